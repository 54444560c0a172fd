#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"

#include <algorithm>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

struct KeyRow
{
    const char* pPackage;
    const char* pFunction;
    u32 iKey;
};

const KeyRow kKeys[] = {
#define NATIVE_API_KEY(package, function, key) {#package, #function, key},
#include "EngineCore/HighLevel/Scripting/NativeAPIKeys.inc"
#undef NATIVE_API_KEY
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == AINativeAPI::kSlotCount, "one key per slot");

struct SortedKeys
{
    u32 aKeys[AINativeAPI::kSlotCount];
    u32 aSlots[AINativeAPI::kSlotCount];
    SortedKeys()
    {
        u32 order[AINativeAPI::kSlotCount];
        for (u32 i = 0; i < AINativeAPI::kSlotCount; ++i)
            order[i] = i;
        std::sort(order, order + AINativeAPI::kSlotCount, [](u32 a, u32 b) { return kKeys[a].iKey < kKeys[b].iKey; });
        for (u32 i = 0; i < AINativeAPI::kSlotCount; ++i)
        {
            aKeys[i] = kKeys[order[i]].iKey;
            aSlots[i] = order[i];
        }
    }
};

const SortedKeys& Sorted()
{
    static const SortedKeys oSorted;
    return oSorted;
}

} // namespace

AINativeAPI::AINativeAPI()
{
    for (u32 i = 0; i < kSlotCount; ++i)
        m_aSlots[i] = nullptr;
}

u32 AINativeAPI::FindSlot(u32 key)
{
    const SortedKeys& s = Sorted();
    const u32* at = std::lower_bound(s.aKeys, s.aKeys + kSlotCount, key);
    if (at == s.aKeys + kSlotCount || *at != key)
        return kInvalidIndex;
    return s.aSlots[at - s.aKeys];
}

u32 AINativeAPI::GetKeyAt(u32 slot)
{
    return slot < kSlotCount ? kKeys[slot].iKey : 0;
}

bool AINativeAPI::FindKey(const char* package, const char* function, u32& key)
{
    if (!package || !function)
        return false;
    for (u32 i = 0; i < kSlotCount; ++i)
        if (std::strcmp(kKeys[i].pFunction, function) == 0 && std::strcmp(kKeys[i].pPackage, package) == 0)
        {
            key = kKeys[i].iKey;
            return true;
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
