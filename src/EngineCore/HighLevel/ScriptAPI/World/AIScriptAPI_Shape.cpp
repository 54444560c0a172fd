// The "shape" package: an object's mesh instance as a whole. Every row
// reaches the instance the same way: an object carrying the shape block
// (type bit 0x10) whose block holds a mesh instance; an instance without a
// mesh has no subsets. A subset index follows the integer rule (-1 and -0.5
// address subset 0). Rows that write per-subset state act only below the
// mesh's subset count; rows that read the material list test the index
// against that list's own length, which may differ.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRowBodies.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

GFXMeshInstance* ShapeMeshInstanceOf(Object* object)
{
    if (!(object->GetTypeMask() & Object::kTypeShape))
        return nullptr;
    const ObjectShapeAttributes* shape = object->GetShapeAttributes();
    return shape ? shape->GetMeshInstance() : nullptr;
}

u32 ShapeSubsetCountOf(const GFXMeshInstance* instance)
{
    return instance->GetMesh() ? instance->GetMesh()->GetSubsetCount() : 0;
}

namespace {

// The material of that name in the running model's folder, with the
// reference the factory gives (the caller releases it), or null.
GFXMaterial* FindMaterial(const String& name)
{
    return static_cast<GFXMaterial*>(ScriptGetNamespacedResource(Resource::kTypeMaterial, name));
}

} // namespace

// [0, 1] (NaN gives 0) x 255, truncated: 0.5 stores 127.
bool ShapeSetMeshOpacity(ScriptCall&, Object* object, f32 opacity)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    instance->SetOpacity((u8)(GFXMeshInstance::Clamp01(opacity) * 255.0f));
    return true;
}

bool ShapeGetMeshOpacity(ScriptCall&, Object* object, f32& opacity)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    opacity = ScriptUnitFromByte(instance->GetOpacity());
    return true;
}

bool ShapeGetMeshSubsetCount(ScriptCall&, Object* object, f32& count)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    count = (f32)ShapeSubsetCountOf(instance);
    return true;
}

// An empty name clears the subset's material; a name no material bears
// changes nothing.
bool ShapeSetMeshSubsetMaterial(ScriptCall&, Object* object, u32 subset, String name)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance || subset >= ShapeSubsetCountOf(instance))
        return false;
    if (name.IsEmpty())
    {
        instance->SetMaterial(subset, nullptr);
        return true;
    }
    GFXMaterial* material = FindMaterial(name);
    if (!material)
        return false;
    instance->SetMaterial(subset, material);
    material->Release();
    return true;
}

// The material's full name (with the folder it was looked up in).
bool ShapeGetMeshSubsetMaterialName(ScriptCall&, Object* object, u32 subset, String& name)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    if (const GFXMaterial* material = instance->GetMaterial(subset))
        name = material->GetName();
    return true;
}

// Every subset in order; nothing at all, no look-up either, for a mesh
// without subsets.
bool ShapeSetMeshMaterial(ScriptCall&, Object* object, String name)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    const u32 count = ShapeSubsetCountOf(instance);
    if (count == 0)
        return true;
    GFXMaterial* material = nullptr;
    if (!name.IsEmpty() && (material = FindMaterial(name)) == nullptr)
        return false;
    for (u32 i = 0; i < count; ++i)
        instance->SetMaterial(i, material);
    if (material)
        material->Release();
    return true;
}

// Exactly the material's name, case included; no folder is added to the
// name given.
bool ShapeCompareMeshSubsetMaterial(ScriptCall&, Object* object, u32 subset, String name, bool& equal)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    const GFXMaterial* material = instance->GetMaterial(subset);
    equal = material && material->GetName().GetTextLength() == name.GetTextLength() &&
            std::memcmp(material->GetName().CStr(), name.CStr(), name.GetTextLength()) == 0;
    return true;
}

// True: every subset gets its culled index buffer where it can (not for a
// skinned instance, a subset without vertices or one above 65534 vertices;
// an existing buffer is kept). False turns culling off again, releasing
// the buffers.
bool ShapeEnableMeshFrustumCulling(ScriptCall&, Object* object, bool enable)
{
    GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    if (!enable)
    {
        instance->DestroyRuntimeDynamicIBs();
        return true;
    }
    const u32 count = ShapeSubsetCountOf(instance);
    for (u32 i = 0; i < count; ++i)
        instance->CreateRuntimeDynamicIB(i);
    return true;
}

bool ShapeGetMeshName(ScriptCall&, Object* object, String& name)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    if (instance->GetMesh())
        name = instance->GetMesh()->GetName();
    return true;
}

// The sum of each subset's floor(n / 3), n its index count when indexed,
// else its vertex count.
bool ShapeGetMeshTriangleCount(ScriptCall&, Object* object, f32& count)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    u32 triangles = 0;
    for (u32 i = 0; i < ShapeSubsetCountOf(instance); ++i)
    {
        const GFXMeshSubset* subset = instance->GetMesh()->GetSubset(i);
        if (!subset)
            continue;
        if (subset->GetIB())
            triangles += subset->GetIB()->GetIndexCount() / 3;
        else if (subset->GetVB())
            triangles += subset->GetVB()->GetVertexCount() / 3;
    }
    count = (f32)triangles;
    return true;
}

bool ShapeGetMeshVertexCount(ScriptCall&, Object* object, f32& count)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    if (!instance)
        return false;
    u32 vertices = 0;
    for (u32 i = 0; i < ShapeSubsetCountOf(instance); ++i)
    {
        const GFXMeshSubset* subset = instance->GetMesh()->GetSubset(i);
        if (subset && subset->GetVB())
            vertices += subset->GetVB()->GetVertexCount();
    }
    count = (f32)vertices;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE shape
#define QOV_PACKAGE_CLASS AIScriptAPI_Shape
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/ShapeRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
