// The native key table: the keyed entries of every built package's rows,
// then the keys of the functions not built yet, in one order (by package
// name, then by position in the package's list, or in the plug-in
// interface's order where ScriptNativeSlotOrder.inc gives one). The lists
// are static; the table is put together on first use and never changes
// afterwards.
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

#include <algorithm>
#include <cstring>

namespace Halvane {
namespace EngineCore {

#define QOV_SCRIPT_PACKAGE(name) const ScriptNativeEntry* AIScriptAPI_GetNatives_##name(u32& count);
#include "EngineCore/HighLevel/Scripting/ScriptPackages.inc"
#undef QOV_SCRIPT_PACKAGE

namespace {

const ScriptNativeEntry kNotYetBuilt[] = {
#define NOT_YET_BUILT(package, function, key) {#package, #function, key, nullptr},
#include "EngineCore/HighLevel/Scripting/ScriptRowsNotYetBuilt.inc"
#undef NOT_YET_BUILT
};

struct SlotOrder
{
    const char* pPackage;
    const char* pFunctions;
};

const SlotOrder kSlotOrders[] = {
#define NATIVE_SLOT_ORDER(package, functions) {#package, functions},
#include "EngineCore/HighLevel/Scripting/ScriptNativeSlotOrder.inc"
#undef NATIVE_SLOT_ORDER
};

// The place of function among the blank-separated names of functions; names
// not there come after all of them.
u32 PlaceIn(const char* functions, const char* function)
{
    const size_t length = std::strlen(function);
    u32 place = 0;
    for (const char* p = functions; *p;)
    {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        if (end > p && (size_t)(end - p) == length && std::strncmp(p, function, length) == 0)
            return place;
        if (end > p)
            ++place;
        p = end;
    }
    return 0xFFFFFFFFu;
}

// Room for every key of the plug-in interface and then some: entries past
// it are dropped (and the key table's test fails on the count).
const u32 kCapacity = 1536;

struct KeyTable
{
    ScriptNativeEntry aEntries[kCapacity];
    u32 aSortedKeys[kCapacity];
    u32 aSortedIndices[kCapacity];
    u32 iCount = 0;

    void Add(const ScriptNativeEntry* entries, u32 count)
    {
        for (u32 i = 0; i < count && iCount < kCapacity; ++i)
            if (entries[i].iKey != 0)
                aEntries[iCount++] = entries[i];
    }

    KeyTable()
    {
        u32 count = 0;
        const ScriptNativeEntry* natives = nullptr;
#define QOV_SCRIPT_PACKAGE(name)                                                                                   \
    natives = AIScriptAPI_GetNatives_##name(count);                                                                \
    Add(natives, count);
#include "EngineCore/HighLevel/Scripting/ScriptPackages.inc"
#undef QOV_SCRIPT_PACKAGE
        (void)natives;
        Add(kNotYetBuilt, (u32)(sizeof(kNotYetBuilt) / sizeof(kNotYetBuilt[0])));
        std::stable_sort(aEntries, aEntries + iCount, [](const ScriptNativeEntry& a, const ScriptNativeEntry& b) {
            return std::strcmp(a.pPackage, b.pPackage) < 0;
        });
        for (const SlotOrder& order : kSlotOrders)
        {
            u32 begin = 0;
            while (begin < iCount && std::strcmp(aEntries[begin].pPackage, order.pPackage) != 0)
                ++begin;
            u32 end = begin;
            while (end < iCount && std::strcmp(aEntries[end].pPackage, order.pPackage) == 0)
                ++end;
            std::stable_sort(aEntries + begin, aEntries + end,
                             [&order](const ScriptNativeEntry& a, const ScriptNativeEntry& b) {
                                 return PlaceIn(order.pFunctions, a.pName) < PlaceIn(order.pFunctions, b.pName);
                             });
        }
        for (u32 i = 0; i < iCount; ++i)
            aSortedIndices[i] = i;
        std::sort(aSortedIndices, aSortedIndices + iCount,
                  [this](u32 a, u32 b) { return aEntries[a].iKey < aEntries[b].iKey; });
        for (u32 i = 0; i < iCount; ++i)
            aSortedKeys[i] = aEntries[aSortedIndices[i]].iKey;
    }
};

const KeyTable& Table()
{
    static const KeyTable oTable;
    return oTable;
}

} // namespace

namespace ScriptNativeKeys {

u32 GetCount()
{
    return Table().iCount;
}

const ScriptNativeEntry& GetAt(u32 index)
{
    return Table().aEntries[index];
}

u32 Find(u32 key)
{
    const KeyTable& t = Table();
    const u32* at = std::lower_bound(t.aSortedKeys, t.aSortedKeys + t.iCount, key);
    if (at == t.aSortedKeys + t.iCount || *at != key)
        return kInvalidIndex;
    return t.aSortedIndices[at - t.aSortedKeys];
}

} // namespace ScriptNativeKeys

} // namespace EngineCore
} // namespace Halvane
