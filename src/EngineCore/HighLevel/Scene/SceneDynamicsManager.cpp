#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <ode/ode.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kMemoryDynamics = 13;
bool bInitialized = false;

// ODE hands the size back on free and realloc, which is what the engine's
// allocator needs. Sizes beyond 32 bits are refused.
void* AllocHandler(dsizeint size)
{
    if (size == 0 || size > 0xFFFFFFF0u)
        return nullptr;
    return Memory::OptimizedMalloc((u32)size, kMemoryDynamics, __FILE__, __LINE__);
}

void FreeHandler(void* block, dsizeint size)
{
    if (block)
        Memory::OptimizedFree(block, (u32)size);
}

void* ReallocHandler(void* block, dsizeint oldSize, dsizeint newSize)
{
    if (!block)
        return AllocHandler(newSize);
    if (newSize == 0)
    {
        FreeHandler(block, oldSize);
        return nullptr;
    }
    void* moved = AllocHandler(newSize);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    FreeHandler(block, oldSize);
    return moved;
}

} // namespace

void SceneDynamicsManager::Init()
{
    CallTrace::Record("SceneDynamicsManager::Init");
    if (bInitialized)
        return;
    dSetAllocHandler(&AllocHandler);
    dSetReallocHandler(&ReallocHandler);
    dSetFreeHandler(&FreeHandler);
    if (!dInitODE2(0))
    {
        Log::Warning(LogCategory::kDynamics, "Physics library could not be initialised");
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        dSetFreeHandler(nullptr);
        return;
    }
    bInitialized = true;
}

void SceneDynamicsManager::Shutdown()
{
    CallTrace::Record("SceneDynamicsManager::Shutdown");
    if (!bInitialized)
        return;
    dCloseODE();
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    bInitialized = false;
}

void SceneDynamicsManager::RunOneFrame(f32)
{
    CallTrace::Record("SceneDynamicsManager::RunOneFrame");
}

void SceneDynamicsManager::Reinit()
{
    CallTrace::Record("SceneDynamicsManager::Reinit");
}

void SceneDynamicsManager::Clear()
{
    CallTrace::Record("SceneDynamicsManager::Clear");
}

bool SceneDynamicsManager::IsInitialized()
{
    return bInitialized;
}

} // namespace EngineCore
} // namespace Halvane
