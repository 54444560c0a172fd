// The AI message queue: 100,000 messages of three arguments (the handler
// name, a number, a boolean) sent or posted, then aged and flushed; beside
// it a plain std::vector that takes and gives back the same record bytes.
// The engine's senders hold the model and handler names as Strings (a
// model's short name, a handler's name), so the queue is given Strings.
#include "EngineCore/HighLevel/Game/MessageManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

// The same bytes through a std::vector: append each record, then walk the
// records by their length fields and empty the vector.
void BM_VectorPushPop(benchmark::State& state)
{
    MessageManager m;
    PushArguments(m, String("onSomething"), 1);
    m.SendAIMessage(nullptr, "PlayerModel", MessageManager::kTypeUserHandler);
    const std::vector<u8> record(m.GetImmediateQueue().GetData(),
                                 m.GetImmediateQueue().GetData() + m.GetImmediateQueueSize());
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
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_VectorPushPop)->Unit(benchmark::kMillisecond);

} // namespace
