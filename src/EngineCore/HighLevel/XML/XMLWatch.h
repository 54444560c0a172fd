// Objects of XML trees that something outside the tree refers to by address
// (the handles of scripts and plug-ins): each watched document, node or
// attribute gets a serial of its own, and destroying the object drops it.
// A holder that kept the address and the serial can then tell whether the
// object still exists without touching it; an object made later at the same
// address is watched under another serial. Serials are never reused.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class XMLAttr;
class XMLNode;
class XMLObject;

class XMLWatch
{
public:
    // The object's serial, made when it is not watched yet; 0 for null or
    // when memory is short. A watched node or attribute that lives in an
    // arena marks the arena loose: its document then takes the tree apart
    // object by object, and each one drops its watch.
    static u64 Watch(const XMLObject* document);
    static u64 Watch(const XMLNode* node);
    static u64 Watch(const XMLAttr* attribute);
    // Whether the object at that address is alive and watched under serial.
    // The address is only compared, never read through.
    static bool IsWatched(const void* object, u64 serial);
    // Moves on whenever a watched object is destroyed: an answer of
    // IsWatched stays good while the generation has not moved.
    static u64 GetGeneration() { return s_iGeneration.load(std::memory_order_acquire); }

    // Called as a document, node or attribute is destroyed (any thread).
    static void Forget(const void* object)
    {
        if (s_iCount.load(std::memory_order_acquire) != 0)
            ForgetWatched(object);
    }

private:
    struct Table;
    static Table& GetTable();
    static u64 Add(const void* object);
    static void ForgetWatched(const void* object);

    static std::atomic<u32> s_iCount;
    static std::atomic<u64> s_iGeneration;
};

} // namespace EngineCore
} // namespace Halvane
