// Fuzzes the AI message record reader: records handed in from outside the
// process (network peers, the host) are checked, queued, aged and flushed.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

bool Peek(CommandBuffer* queue, void*)
{
    // Reads the record at the read position the way a consumer would.
    MessageManager::RecordInfo info;
    const u32 at = queue->GetReadOffset();
    if (MessageManager::CheckRecord(queue->GetData() + at, queue->GetSize() - at, true, info) !=
        MessageManager::kRecordValid)
        __builtin_trap(); // the queue only ever holds checked records
    return (info.iType & 1) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    MessageManager::RecordInfo info;
    MessageManager::CheckRecord(data, (u32)size, true, info);
    MessageManager::CheckRecord(data, (u32)size, false, info);

    CommandBuffer in;
    in.AddData((u32)size, data);
    MessageManager manager;
    manager.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &in);
    // What was kept must read back whole, record by record.
    u32 p = 0;
    const CommandBuffer& queue = manager.GetImmediateQueue();
    while (p < queue.GetSize())
    {
        if (MessageManager::CheckRecord(queue.GetData() + p, queue.GetSize() - p, false, info) !=
            MessageManager::kRecordValid)
            __builtin_trap();
        p += info.iSize;
    }
    manager.PushMessageArgument("onFuzz");
    manager.PostAIMessage(nullptr, "Model", MessageManager::kTypeUserHandler, size ? data[0] * 0.01f : 0.0f);
    Object object;
    manager.InvalidateObjectReferences(&object);
    manager.UpdateAIPendingMessages(0.5f);
    manager.SetAIMessageFlushCallback(&Peek, nullptr);
    manager.FlushAIMessages();
    manager.SetAIMessageFlushCallback(nullptr, nullptr);
    manager.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &in);
    manager.FlushAIMessages();
    return 0;
}
