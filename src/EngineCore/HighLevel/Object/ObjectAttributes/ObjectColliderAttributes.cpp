/*
 * Keeps the static collision geometry of a scene in step with the object by passing its events on
 * to the scene's dynamics manager. OnObjectSceneWillChange has to run while the object still
 * reports the old scene, and OnObjectSceneChanged once it reports the new one, because both find
 * the manager through the object. Without an object, scene or manager, these events do nothing.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

namespace {

SceneDynamicsManager* DynamicsOf(const Object* object)
{
    Scene* scene = object ? object->GetScene() : nullptr;
    return scene ? scene->GetDynamicsManager() : nullptr;
}

} // namespace

ObjectColliderAttributes::~ObjectColliderAttributes()
{
    // The manager is reached through the owner, so the owner must still be usable when its block
    // is destroyed.
    if (SceneDynamicsManager* dynamics = DynamicsOf(GetObject()))
        dynamics->RemoveObjectStaticGeom(GetObject(), this);
    m_aStaticGeomIDs.RemoveAll(true);
}

void ObjectColliderAttributes::OnObjectSceneWillChange()
{
    if (SceneDynamicsManager* dynamics = DynamicsOf(GetObject()))
        dynamics->RemoveObjectStaticGeom(GetObject(), this);
}

void ObjectColliderAttributes::OnObjectSceneChanged()
{
    if (SceneDynamicsManager* dynamics = DynamicsOf(GetObject()))
        dynamics->CreateObjectStaticGeom(GetObject());
}

void ObjectColliderAttributes::OnObjectUpdate()
{
    SceneDynamicsManager* dynamics = DynamicsOf(GetObject());
    // A missing manager ends the loop before its first pass, so the identifiers are not touched.
    for (u32 i = 0; dynamics && i < m_aStaticGeomIDs.GetCount(); ++i)
        dynamics->UpdateStaticGeom(m_aStaticGeomIDs[i]);
}

bool ObjectColliderAttributes::Load(File& file, u8)
{
    if (!ObjectRecordIO::BeginReadSection(file))
        return false;
    return file.EndReadSection();
}

bool ObjectColliderAttributes::Save(File& file)
{
    return WriteEmptySection(file);
}

bool ObjectColliderAttributes::ComputeBoundingBox(Box& out) const
{
    out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
