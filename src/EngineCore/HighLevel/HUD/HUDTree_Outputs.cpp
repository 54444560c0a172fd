// The HUD tree's off-screen outputs: render maps, by name, that receive the
// drawing of some top-level elements instead of the screen.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

// Keeps the outputs in a map by name and moves top-level elements between them and the screen's
// list. An output is created on first use around a render map resource, and is destroyed when its
// last element is taken out. Destroying one that still has elements first hands them back to the
// screen's list.
HUDOutput* HUDTree::GetOffscreenOutput(const String& name) const
{
    HUDOutput* const* o = m_aOutputs.Get(name);
    return o ? *o : nullptr;
}

// Asking for a name that already has an output returns that output. Each failure returns null and
// leaves no new entry in the map.
HUDOutput* HUDTree::CreateOffscreenOutput(const String& name)
{
    if (HUDOutput* existing = GetOffscreenOutput(name))
        return existing;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory || name.IsEmpty())
        return nullptr;
    Resource* map = factory->GetResource(Resource::kTypeRenderMap, name);
    if (!map)
        return nullptr;
    HUDOutput* output = nullptr;
    if (!QOV_ALLOC(HUDOutput, output, 0))
    {
        map->Release();
        return nullptr;
    }
    output->SetRenderMap(static_cast<GFXRenderMap*>(map));
    // Once the map has been found, each way out calls Release on it exactly once, here or in the
    // failed allocation above.
    map->Release();
    if (!m_aOutputs.Add(name, output))
    {
        QOV_FREE(HUDOutput, output);
        return nullptr;
    }
    return output;
}

void HUDTree::DestroyOffscreenOutputAt(u32 index)
{
    if (index >= m_aOutputs.GetCount())
        return;
    HUDOutput* output = m_aOutputs.GetValueAt(index);
    // The elements come back on top of the screen until the next sort.
    while (output->GetTopLevelElementCount())
    {
        // Index 0 is read before it is removed, and each removal brings the next element to the
        // front until the output is empty.
        AddTopLevelElement(output->GetTopLevelElementAt(0));
        output->RemoveTopLevelElementAt(0);
    }
    QOV_FREE(HUDOutput, output);
    m_aOutputs.RemoveAt(index);
}

void HUDTree::DestroyOffscreenOutput(const String& name)
{
    u32 index = 0;
    if (m_aOutputs.SearchIndex(name, index))
        DestroyOffscreenOutputAt(index);
}

void HUDTree::DestroyAllOffscreenOutputs()
{
    // Removing an entry changes the count, so the first one is destroyed until none is left.
    while (m_aOutputs.GetCount())
        DestroyOffscreenOutputAt(0);
}

// Does not put the element back in the screen's list; the caller decides where it goes next.
// Returns false if no output holds it.
bool HUDTree::TakeOutOfOutput(HUDElement* element)
{
    for (u32 i = 0; i < m_aOutputs.GetCount(); ++i)
    {
        HUDOutput* output = m_aOutputs.GetValueAt(i);
        if (!output->HasTopLevelElement(element))
            continue;
        output->RemoveTopLevelElement(element);
        // The output is already empty here, so destroying it returns nothing to the screen. The
        // entry at i is then gone, which is harmless because the loop ends at once.
        if (output->GetTopLevelElementCount() == 0)
            DestroyOffscreenOutputAt(i);
        return true;
    }
    return false;
}

// Accepts only valid elements without a parent. An empty name brings the element back to the
// screen. The result is false when nothing moves, as when the element is already in the named
// output.
bool HUDTree::SetElementOffscreenOutput(HUDElement* element, const String& name)
{
    if (!IsElementValid(element) || element->GetParent())
        return false;
    if (name.IsEmpty())
    {
        for (u32 i = 0; i < m_aOutputs.GetCount(); ++i)
            if (m_aOutputs.GetValueAt(i)->HasTopLevelElement(element))
            {
                AddTopLevelElement(element);
                return TakeOutOfOutput(element);
            }
        return false;
    }
    // The target is obtained before the element leaves its current output, so a failure here
    // leaves the element where it was.
    HUDOutput* target = CreateOffscreenOutput(name);
    if (!target || target->HasTopLevelElement(element))
        return false;
    // An element lies in one output at most: it leaves the one holding it.
    if (TakeOutOfOutput(element))
        target = GetOffscreenOutput(name);
    if (!target || !target->AddTopLevelElement(element))
    {
        AddTopLevelElement(element);
        return false;
    }
    // Reached only once the target has accepted the element, so it is then drawn there instead of
    // on the screen.
    m_aTopLevelElements.Remove(element);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
