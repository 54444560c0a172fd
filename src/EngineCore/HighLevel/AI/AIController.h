// The AI of a user or an object: one AIInstance per AI model, in order.
// Not built yet: instances run no script.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/Kernel/CallTrace.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class AIModel;
class Object;

// One running behaviour: its model, its flags (bit 1 running) and one value
// per variable of the model.
class AIInstance
{
public:
    enum Flag
    {
        kFlagRunning = 0x02
    };

    explicit AIInstance(AIModel* model);
    ~AIInstance();

    AIModel* GetModel() const { return m_pModel; }
    bool IsRunning() const { return (m_iFlags & kFlagRunning) != 0; }
    void SetRunning(bool running)
    {
        if (running)
            m_iFlags |= kFlagRunning;
        else
            m_iFlags &= ~(u32)kFlagRunning;
    }
    bool CallHandler(const char* name, u8 argCount, const AIVariable* args);
    bool CallState(const char* name);
    // The value of the model's variable at index, or null.
    AIVariable* GetVariable(u32 index) { return index < m_aVariables.GetCount() ? &m_aVariables[index] : nullptr; }

private:
    AIModel* m_pModel;
    u32 m_iFlags;
    Array<AIVariable, 11> m_aVariables;
};

class AIController
{
public:
    explicit AIController(void* owner) : m_pOwner(owner) {}
    ~AIController();

    void* GetOwner() const { return m_pOwner; }
    u32 GetAIInstanceCount() const { return m_aInstances.GetCount(); }
    AIInstance* GetAIInstanceAt(u32 i) const { return m_aInstances[i]; }

    bool AddAIInstance(AIModel* model);
    // Runs every instance's current state; false when one failed.
    bool RunOneFrame(f32 seconds);
    bool Reinit();
    void InvalidateObjectReferences(const Object* object);
    // The owner object entered or left the active set (recorded only).
    void OnObjectActivate() { CallTrace::Record("AIController::OnObjectActivate"); }
    void OnObjectDeactivate() { CallTrace::Record("AIController::OnObjectDeactivate"); }
    bool Copy(const AIController&) { return true; }

private:
    void* m_pOwner;
    Array<AIInstance*, 11> m_aInstances;
};

} // namespace EngineCore
} // namespace Halvane
