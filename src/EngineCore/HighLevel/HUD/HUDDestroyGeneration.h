// A count that moves on whenever anything a script may hold a handle on
// leaves the HUD: an element, action or timer destroyed in any tree, or a
// user (and so its tree) leaving a game. Whoever resolved an object by its
// tree's identity may keep the answer while the count has not moved: the
// object then still exists, in a tree of a user still in its game. Kept in
// 64 bits so that it never comes round to an earlier value.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class HUDDestroyGeneration
{
public:
    static u64 Get() { return s_iValue.load(std::memory_order_relaxed); }
    static void Advance() { s_iValue.fetch_add(1, std::memory_order_relaxed); }

private:
    static std::atomic<u64> s_iValue;
};

} // namespace EngineCore
} // namespace Halvane
