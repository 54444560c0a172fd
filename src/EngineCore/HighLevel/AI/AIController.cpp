#include "EngineCore/HighLevel/AI/AIController.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/CallTrace.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

AIInstance::AIInstance(AIModel* model) : m_pModel(model), m_iFlags(0)
{
    if (m_pModel)
        m_pModel->AddRef();
}

AIInstance::~AIInstance()
{
    if (m_pModel)
        m_pModel->Release();
}

bool AIInstance::CallHandler(const char*, u8, const AIVariable*)
{
    CallTrace::Record("AIInstance::CallHandler");
    return true;
}

bool AIInstance::CallState(const char*)
{
    CallTrace::Record("AIInstance::CallState");
    return true;
}

AIController::~AIController()
{
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
    {
        AIInstance* instance = m_aInstances[i];
        Memory::Free<AIInstance>(instance, true);
    }
    m_aInstances.RemoveAll(true);
}

bool AIController::AddAIInstance(AIModel* model)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(AIInstance), 11, __FILE__, __LINE__);
    if (!block)
        return false;
    AIInstance* instance = new (block) AIInstance(model);
    if (m_aInstances.Add(instance) == kInvalidIndex)
    {
        Memory::Free<AIInstance>(instance, true);
        return false;
    }
    return true;
}

bool AIController::RunOneFrame(f32)
{
    CallTrace::Record("AIController::RunOneFrame");
    return true;
}

bool AIController::Reinit()
{
    CallTrace::Record("AIController::Reinit");
    return true;
}

void AIController::InvalidateObjectReferences(const Object*) {}

} // namespace EngineCore
} // namespace Halvane
