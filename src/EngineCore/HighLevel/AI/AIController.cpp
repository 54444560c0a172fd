/*
 * Holds an owner's AI instances in a list and passes frame steps, activation changes, copying,
 * saving and loading on to them. Adding binds a new instance to its model and owner but runs no
 * script; the instance initialises itself on a later step or call. Removal has two stages: the
 * instance leaves the main list at once, and if its script is still running it waits in a second
 * list, which later frame steps empty as calls return. Once an instance has been listed, it is
 * freed through a helper that first cuts script handles into its variables.
 */
#include "EngineCore/HighLevel/AI/AIController.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The running call may still hold handles to the instance's tables, hash
// tables and documents (object.getAIVariable) until it ends: they are cut
// before the instance goes, so that they resolve to nothing instead of
// freed memory.
void ForgetHandlesInto(AIInstance* instance)
{
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    AIStack* stack = game ? game->GetAIStack() : nullptr;
    // With no temporary handles there is nothing to cut, which spares the walk over the variables.
    if (!stack || !stack->GetTemporaryHandleCount())
        return;
    for (u32 i = 0; i < instance->GetVariableCount(); ++i)
    {
        AIVariable* v = instance->GetVariable(i);
        // A handle's target is the storage itself, not the variable, so that address is what gets
        // compared. A variable holding no table, hash table or XML object gives null and is
        // skipped.
        void* storage = v->GetTableValue() ? static_cast<void*>(v->GetTableValue())
                        : v->GetHashTableValue() ? static_cast<void*>(v->GetHashTableValue())
                                                 : static_cast<void*>(v->GetXMLObjectValue());
        if (!storage)
            continue;
        // Handles are numbered from 1, so the last valid number equals the count. The search goes
        // on after a match because several handles can point at the same storage.
        for (u32 h = 1; h <= stack->GetTemporaryHandleCount(); ++h)
        {
            Handle* entry = stack->GetTemporaryHandle(h);
            if (entry->pTarget == storage)
                entry->pTarget = nullptr;
        }
    }
}

// The order matters: the handles are found through the instance's variables, which are gone once
// the memory is freed.
void FreeInstance(AIInstance* instance)
{
    ForgetHandlesInto(instance);
    Memory::Free<AIInstance>(instance, true);
}

} // namespace

AIController::~AIController()
{
    DestroyAll();
}

void AIController::DestroyAll()
{
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
    {
        FreeInstance(m_aInstances[i]);
    }
    m_aInstances.RemoveAll(true);
    FreeRemoved(true);
}

void AIController::FreeRemoved(bool all)
{
    // Runs from the end, so that removing an entry moves only entries already looked at: with
    // three entries, removing entry 1 shifts old entry 2, which was handled first. The test comes
    // before the decrement, so the unsigned index stops at 0 and an empty list runs no step.
    for (u32 i = m_aRemoved.GetCount(); i-- > 0;)
    {
        AIInstance* instance = m_aRemoved[i];
        if (!all && AIInstance::IsOnRunningStack(instance))
            continue;
        m_aRemoved.RemoveAt(i);
        FreeInstance(instance);
    }
}

AIInstance* AIController::AddAIInstance(AIModel* model)
{
    if (!model)
        return nullptr;
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        if (m_aInstances[i]->GetModel() == model)
            return nullptr;
    AIInstance* instance = nullptr;
    if (!Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0))
        return nullptr;
    instance->SetModel(model);
    instance->SetOwners(m_pOwnerObject, m_pOwnerUser);
    // SetModel has already picked the index of the model's initial state. It goes back to -1
    // because no state has been entered yet: Initialize would otherwise call that state's onLeave
    // before onInit.
    instance->SetCurrentState(-1);
    if (m_aInstances.Add(instance) == kInvalidIndex)
    {
        // No script has run on this instance yet, so it is freed directly, without the search for
        // handles.
        Memory::Free<AIInstance>(instance, true);
        return nullptr;
    }
    return instance;
}

void AIController::RemoveAIInstanceAt(u32 index)
{
    if (index >= m_aInstances.GetCount())
        return;
    AIInstance* instance = m_aInstances[index];
    m_aInstances.RemoveAt(index);
    // The instance is already out of m_aInstances here, so it gets no further frame steps or
    // lookups while its current call finishes.
    if (AIInstance::IsOnRunningStack(instance) && m_aRemoved.Add(instance) != kInvalidIndex)
        return;
    FreeInstance(instance);
}

void AIController::RemoveAIInstance(AIModel* model)
{
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        if (m_aInstances[i]->GetModel() == model)
        {
            RemoveAIInstanceAt(i);
            return;
        }
}

AIInstance* AIController::GetAIInstance(const String& name) const
{
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        if (m_aInstances[i]->GetModel() && m_aInstances[i]->GetModel()->GetLuaName() == name)
            return m_aInstances[i];
    return nullptr;
}

bool AIController::RunOneFrame(f32)
{
    CallTrace::Record("AIController::RunOneFrame");
    // Done before the instances step. One that is still on the running stack stays listed for a
    // later frame.
    if (m_aRemoved.GetCount())
        FreeRemoved(false);
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        if (m_aInstances[i]->IsEnabled())
            m_aInstances[i]->RunOneFrame();
    return true;
}

bool AIController::Reinit()
{
    CallTrace::Record("AIController::Reinit");
    // This merely marks the instances; their scripts start over at the next step, activation or
    // call.
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        m_aInstances[i]->Reinit();
    return true;
}

void AIController::InvalidateObjectReferences(const Object* object)
{
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        m_aInstances[i]->InvalidateObjectReferences(object);
}

void AIController::OnObjectActivate()
{
    CallTrace::Record("AIController::OnObjectActivate");
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        m_aInstances[i]->OnObjectActivate();
}

void AIController::OnObjectDeactivate()
{
    CallTrace::Record("AIController::OnObjectDeactivate");
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
        m_aInstances[i]->OnObjectDeactivate();
}

bool AIController::Copy(const AIController& other)
{
    // DestroyAll below would empty the source as well.
    if (&other == this)
        return true;
    DestroyAll();
    // Copies which models run and their initial values, not the current state, live variables or
    // enabled flag. AddAIInstance builds the live variables from the model's defaults; the copied
    // values reach them when Initialize rebuilds them.
    for (u32 i = 0; i < other.m_aInstances.GetCount(); ++i)
        if (AIInstance* added = AddAIInstance(other.m_aInstances[i]->GetModel()))
            added->Copy(other.m_aInstances[i]);
    return true;
}

bool AIController::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified) const
{
    bool added = false;
    for (u32 i = 0; i < m_aInstances.GetCount(); ++i)
    {
        AIModel* model = m_aInstances[i]->GetModel();
        if (!model)
            continue;
        // onlyModified filters the model's own entry here. The model's references are searched
        // below either way, with the same filter passed on.
        if ((typeFilter == Resource::kTypeAIModel || typeFilter == Resource::kTypeAll) &&
            (!onlyModified || model->HasBeenModified()))
            if (out.AddIfNotPresent(ResourceRef(Resource::kTypeAIModel, model->GetName())))
                added = true;
        if (model->SearchReferencedResources(typeFilter, out, onlyModified, false))
            added = true;
    }
    return added;
}

bool AIController::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    u32 count = m_aInstances.GetCount();
    // The count is stored in one byte: 300 would be written as 44 (300 - 256), and Load would stop
    // after 44 entries.
    if (count > 255)
    {
        Log::WarningF(LogCategory::kScripting, "AI controller with %u AI models: only the first 255 are saved", count);
        count = 255;
    }
    file << kSectionVersion << (u8)count;
    for (u32 i = 0; i < count; ++i)
    {
        const AIInstance* instance = m_aInstances[i];
        // An instance without a model writes an empty name, which keeps the count right; Load
        // reads it and adds no instance.
        file << (instance->GetModel() ? instance->GetModel()->GetName() : String());
        file.BeginWriteSection();
        const bool saved = instance->Save(file);
        file.EndWriteSection();
        if (!saved)
        {
            // The instance's own section is closed above, so the outer one is what remains open on
            // this path.
            file.EndWriteSection();
            return false;
        }
    }
    return file.EndWriteSection();
}

bool AIController::Load(File& file)
{
    if (!file.BeginReadSection())
        return false;
    u8 version = 0, count = 0;
    file >> version >> count;
    Kernel* kernel = Kernel::GetInstance();
    for (u32 i = 0; i < count; ++i)
    {
        String name;
        file >> name;
        AIInstance* instance = nullptr;
        if (!name.IsEmpty() && kernel->GetResourceFactory())
        {
            Resource* resource =
                kernel->GetResourceFactory()->GetResource(Resource::kTypeAIModel, kernel->GetPackName() + name);
            if (resource)
            {
                instance = AddAIInstance(static_cast<AIModel*>(resource));
                // Drops the reference GetResource gave. The added instance took its own in
                // SetModel, so the model stays alive with it.
                resource->Release();
            }
        }
        if (version >= 2)
        {
            // Version 1 has no section per instance. From version 2 on it is opened even when no
            // instance was added, for example because the model is already present, so that its
            // values are passed over before the next name is read.
            if (!file.BeginReadSection())
                break;
            if (instance)
                instance->Load(file, version);
            file.EndReadSection();
        }
    }
    file.EndReadSection();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
