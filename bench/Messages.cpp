// The AI message queue: 100,000 messages of three arguments (the handler
// name, a number, a boolean) sent or posted, then aged and flushed; beside
// it a plain std::vector into which each record is written from the same
// inputs (its fields, the model name and the arguments copied in, as the
// queue builds it), then walked record by record, each handed to a consumer
// through a function pointer as the queue's flush hands it to its callback;
// and for the posts a std::priority_queue that keeps the same records by the
// time they fall due and moves them to such a vector when they do.
// The engine's senders hold the model and handler names as Strings (a
// model's short name, a handler's name), so both sides are given Strings.
#include "EngineCore/HighLevel/Game/MessageManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <queue>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const int kMessages = 100000;

u32 gConsumed = 0;
bool Consume(CommandBuffer* queue, void*)
{
    ++gConsumed;
    return false; // delivered by the queue itself (no target: skipped)
}

void PushArguments(MessageManager& m, const String& handler, int i)
{
    m.PushMessageArgument(handler);
    m.PushMessageArgument((float)i);
    m.PushMessageArgument((i & 1) != 0);
}

// Times rounds of kMessages. Each run makes its queues anew: one untimed
// round first grows their storage, so the first touch of fresh pages (a
// large part of a first round here) is not taken for the steady cost.
template <typename Round> void TimeRounds(benchmark::State& state, Round round)
{
    round();
    for (auto _ : state)
        round();
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_SendAndFlush(benchmark::State& state)
{
    MessageManager m;
    m.SetAIMessageFlushCallback(&Consume, nullptr);
    const String handler("onSomething"), model("PlayerModel");
    TimeRounds(state, [&] {
        for (int i = 0; i < kMessages; ++i)
        {
            PushArguments(m, handler, i);
            m.SendAIMessage(nullptr, model, MessageManager::kTypeUserHandler);
        }
        m.FlushAIMessages();
    });
}
BENCHMARK(BM_SendAndFlush)->Unit(benchmark::kMillisecond);

void BM_PostAgeAndFlush(benchmark::State& state)
{
    MessageManager m;
    m.SetAIMessageFlushCallback(&Consume, nullptr);
    const String handler("onSomething"), model("PlayerModel");
    TimeRounds(state, [&] {
        for (int i = 0; i < kMessages; ++i)
        {
            PushArguments(m, handler, i);
            m.PostAIMessage(nullptr, model, MessageManager::kTypeUserHandler, 0.0f);
        }
        m.UpdateAIPendingMessages(0.016f);
        m.FlushAIMessages();
    });
}
BENCHMARK(BM_PostAgeAndFlush)->Unit(benchmark::kMillisecond);

// The raw side's record build: the record of a handler call to user 0 with
// the handler name, a number and a boolean, its fields written in order
// into room made at the end of the vector.
void AppendRecord(std::vector<u8>& queue, const String& model, const String& handler, int i)
{
    const u32 L = model.GetLength(), H = handler.GetLength();
    const u32 total = 2 + 1 + 4 + 4 + L + 1 + (1 + 4 + H) + (1 + 4) + (1 + 1);
    const size_t at = queue.size();
    queue.resize(at + total);
    u8* p = queue.data() + at;
    const u16 length = (u16)(total - 2);
    std::memcpy(p, &length, 2);
    p[2] = MessageManager::kTypeUserHandler;
    std::memset(p + 3, 0, 4);
    std::memcpy(p + 7, &L, 4);
    std::memcpy(p + 11, model.CStr(), L);
    p += 11 + L;
    *p++ = 3;
    *p++ = MessageManager::kTagString;
    std::memcpy(p, &H, 4);
    std::memcpy(p + 4, handler.CStr(), H);
    p += 4 + H;
    *p++ = MessageManager::kTagFloat;
    const float value = (float)i;
    std::memcpy(p, &value, 4);
    p += 4;
    *p++ = MessageManager::kTagBoolean;
    *p = (i & 1) != 0;
}

// Whether the raw side writes the bytes the queue sends.
bool SameRecords(const String& model, const String& handler)
{
    MessageManager m;
    std::vector<u8> raw;
    for (int i = 1; i <= 2; ++i)
    {
        PushArguments(m, handler, i);
        m.SendAIMessage(nullptr, model, MessageManager::kTypeUserHandler);
        AppendRecord(raw, model, handler, i);
    }
    return raw == std::vector<u8>(m.GetImmediateQueue().GetData(),
                                  m.GetImmediateQueue().GetData() + m.GetImmediateQueueSize());
}

// The raw side's consumer: sees each record as the queue's flush callback
// does, and leaves it.
bool ConsumeRecord(const u8*, void*)
{
    ++gConsumed;
    return false;
}

// Walks the records of queue by their length fields, handing each to the
// consumer through a pointer the compiler cannot see through (as the queue
// calls its installed callback), then empties it.
void WalkAndEmpty(std::vector<u8>& queue)
{
    bool (*consume)(const u8*, void*) = &ConsumeRecord;
    benchmark::DoNotOptimize(consume);
    size_t p = 0;
    while (p + 2 <= queue.size())
    {
        const u8* rec = queue.data() + p;
        consume(rec, nullptr);
        p += 2u + (u32)(rec[0] | (rec[1] << 8));
    }
    queue.clear();
}

// The same bytes through a std::vector: write each record at its end, then
// walk the records by their length fields and empty the vector.
void BM_VectorPushPop(benchmark::State& state)
{
    const String handler("onSomething"), model("PlayerModel");
    if (!SameRecords(model, handler))
        return state.SkipWithError("the raw side's records differ from the queue's");
    std::vector<u8> queue;
    TimeRounds(state, [&] {
        for (int i = 0; i < kMessages; ++i)
            AppendRecord(queue, model, handler, i);
        WalkAndEmpty(queue);
    });
}
BENCHMARK(BM_VectorPushPop)->Unit(benchmark::kMillisecond);

// A floor below any build: one finished record's bytes copied per message,
// only its number and boolean written in, walked and emptied as above.
void BM_VectorCopyPushPop(benchmark::State& state)
{
    std::vector<u8> record;
    AppendRecord(record, String("PlayerModel"), String("onSomething"), 0);
    std::vector<u8> queue;
    TimeRounds(state, [&] {
        for (int i = 0; i < kMessages; ++i)
        {
            queue.insert(queue.end(), record.begin(), record.end());
            const float value = (float)i;
            std::memcpy(&queue[queue.size() - 6], &value, 4);
            queue[queue.size() - 1] = (i & 1) != 0;
        }
        WalkAndEmpty(queue);
    });
}
BENCHMARK(BM_VectorCopyPushPop)->Unit(benchmark::kMillisecond);

// The posts' raw side: each record's bytes appended to a store, with the
// time it falls due (the clock plus its delay), a serial keeping the order of
// equal times and its offset in the store kept in a std::priority_queue;
// aging advances the clock and moves every record due by then to an
// immediate std::vector, which is walked and emptied as above.
struct Due
{
    float fTime;
    u32 iSerial;
    u32 iOffset;
    bool operator<(const Due& o) const // earliest on top
    {
        return fTime != o.fTime ? fTime > o.fTime : iSerial > o.iSerial;
    }
};

void BM_PriorityQueuePostAgePop(benchmark::State& state)
{
    const String handler("onSomething"), model("PlayerModel");
    if (!SameRecords(model, handler))
        return state.SkipWithError("the raw side's records differ from the queue's");
    std::priority_queue<Due> delayed;
    std::vector<u8> store, queue;
    float clock = 0.0f;
    u32 serial = 0;
    TimeRounds(state, [&] {
        for (int i = 0; i < kMessages; ++i)
        {
            const u32 at = (u32)store.size();
            AppendRecord(store, model, handler, i);
            delayed.push(Due{clock + 0.0f, serial++, at});
        }
        clock += 0.016f;
        while (!delayed.empty() && delayed.top().fTime <= clock)
        {
            const u8* rec = store.data() + delayed.top().iOffset;
            queue.insert(queue.end(), rec, rec + 2 + (rec[0] | (rec[1] << 8)));
            delayed.pop();
        }
        if (delayed.empty())
            store.clear();
        WalkAndEmpty(queue);
    });
}
BENCHMARK(BM_PriorityQueuePostAgePop)->Unit(benchmark::kMillisecond);

} // namespace
