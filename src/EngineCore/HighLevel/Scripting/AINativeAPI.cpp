/*
 * Keeps the native script functions in a fixed array addressed by key. Registration and lookup by
 * key both go through FindSlot, so a function is found again at the position its key has in
 * ScriptNativeKeys. FindKey turns a package and function name into the key that GetFunction takes.
 */
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"

#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

AINativeAPI::AINativeAPI()
{
    for (u32 i = 0; i < kSlotCount; ++i)
        m_aSlots[i] = nullptr;
}

u32 AINativeAPI::FindSlot(u32 key)
{
    const u32 slot = ScriptNativeKeys::Find(key);
    // The bound also covers a key table longer than the array, so no index past m_aSlots gets out.
    return slot < kSlotCount ? slot : kInvalidIndex;
}

u32 AINativeAPI::GetKeyAt(u32 slot)
{
    // 0 stands for no key here.
    return (slot < kSlotCount && slot < ScriptNativeKeys::GetCount()) ? ScriptNativeKeys::GetAt(slot).iKey : 0;
}

bool AINativeAPI::FindKey(const char* package, const char* function, u32& key)
{
    if (!package || !function)
        return false;
    for (u32 i = 0; i < ScriptNativeKeys::GetCount(); ++i)
    {
        const ScriptNativeEntry& entry = ScriptNativeKeys::GetAt(i);
        if (std::strcmp(entry.pName, function) == 0 && std::strcmp(entry.pPackage, package) == 0)
        {
            key = entry.iKey;
            return true;
        }
    }
    return false;
}

void AINativeAPI::RegisterCallback(uint32_t key, QovX::AINativeFunction function)
{
    const u32 slot = FindSlot(key);
    if (slot != kInvalidIndex)
        m_aSlots[slot] = function;
}

QovX::AINativeFunction AINativeAPI::GetFunction(u32 key) const
{
    const u32 slot = FindSlot(key);
    return slot == kInvalidIndex ? nullptr : m_aSlots[slot];
}

u32 AINativeAPI::GetFilledSlotCount() const
{
    u32 n = 0;
    for (u32 i = 0; i < kSlotCount; ++i)
        if (m_aSlots[i])
            ++n;
    return n;
}

} // namespace EngineCore
} // namespace Halvane
