// The AI message queue: 100,000 messages of three arguments (the handler
// name, a number, a boolean) sent or posted, then aged and flushed; beside
// it a plain std::vector that takes and gives back the same record bytes,
// and for the posts a std::priority_queue that keeps the same records by the
// time they fall due and moves them to such a vector when they do.
// The engine's senders hold the model and handler names as Strings (a
// model's short name, a handler's name), so the queue is given Strings.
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

void BM_SendAndFlush(benchmark::State& state)
{
    MessageManager m;
    m.SetAIMessageFlushCallback(&Consume, nullptr);
    const String handler("onSomething"), model("PlayerModel");
    for (auto _ : state)
    {
        for (int i = 0; i < kMessages; ++i)
        {
            PushArguments(m, handler, i);
            m.SendAIMessage(nullptr, model, MessageManager::kTypeUserHandler);
        }
        m.FlushAIMessages();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SendAndFlush)->Unit(benchmark::kMillisecond);

void BM_PostAgeAndFlush(benchmark::State& state)
{
    MessageManager m;
    m.SetAIMessageFlushCallback(&Consume, nullptr);
    const String handler("onSomething"), model("PlayerModel");
    for (auto _ : state)
    {
        for (int i = 0; i < kMessages; ++i)
        {
            PushArguments(m, handler, i);
            m.PostAIMessage(nullptr, model, MessageManager::kTypeUserHandler, 0.0f);
        }
        m.UpdateAIPendingMessages(0.016f);
        m.FlushAIMessages();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PostAgeAndFlush)->Unit(benchmark::kMillisecond);

// The bytes of one record as the queue sends it.
std::vector<u8> SampleRecord()
{
    MessageManager m;
    PushArguments(m, String("onSomething"), 1);
    m.SendAIMessage(nullptr, "PlayerModel", MessageManager::kTypeUserHandler);
    return std::vector<u8>(m.GetImmediateQueue().GetData(),
                           m.GetImmediateQueue().GetData() + m.GetImmediateQueueSize());
}

// Walks the records of queue by their length fields, then empties it.
void WalkAndEmpty(std::vector<u8>& queue)
{
    size_t p = 0;
    u32 sum = 0;
    while (p + 2 <= queue.size())
    {
        const u16 length = (u16)(queue[p] | (queue[p + 1] << 8));
        sum += queue[p + 2];
        p += 2u + length;
    }
    benchmark::DoNotOptimize(sum);
    queue.clear();
}

// The same bytes through a std::vector: append each record, then walk the
// records by their length fields and empty the vector.
void BM_VectorPushPop(benchmark::State& state)
{
    const std::vector<u8> record = SampleRecord();
    std::vector<u8> queue;
    for (auto _ : state)
    {
        for (int i = 0; i < kMessages; ++i)
        {
            // The record's bytes appended, its number argument written in.
            queue.insert(queue.end(), record.begin(), record.end());
            const float value = (float)i;
            std::memcpy(&queue[queue.size() - 6], &value, 4);
        }
        WalkAndEmpty(queue);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_VectorPushPop)->Unit(benchmark::kMillisecond);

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
    const std::vector<u8> record = SampleRecord();
    std::priority_queue<Due> delayed;
    std::vector<u8> store, queue;
    float clock = 0.0f;
    u32 serial = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kMessages; ++i)
        {
            const u32 at = (u32)store.size();
            store.insert(store.end(), record.begin(), record.end());
            const float value = (float)i;
            std::memcpy(&store[store.size() - 6], &value, 4);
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
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PriorityQueuePostAgePop)->Unit(benchmark::kMillisecond);

} // namespace
