// The "sfx" package: drives the particle emitters and polygon trails of an
// object carrying the effects block (type bit 0x8). Scripts cannot add or
// remove them; they count them, start, pause and stop them, place and turn
// an emitter, set its run-time factors, and place a trail's anchors. An
// index at or past the list's count, or an object without the block, does
// nothing (getters answer their failure value); nothing is logged.
//
// Emitter values set here apply from the emitter's next update: an update
// already queued on the particle updater works on the values captured when
// it was queued.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

namespace Halvane {
namespace EngineCore {

namespace {

ObjectSfxAttributes* SfxOf(Object* object)
{
    return (object->GetTypeMask() & Object::kTypeSfx) ? object->GetSfxAttributes() : nullptr;
}

GFXParticleSystemInstance* EmitterOf(Object* object, u32 index)
{
    ObjectSfxAttributes* sfx = SfxOf(object);
    return sfx && index < sfx->GetParticleEmitterCount() ? sfx->GetParticleEmitterAt(index) : nullptr;
}

GFXPolygonTrailInstance* TrailOf(Object* object, u32 index)
{
    ObjectSfxAttributes* sfx = SfxOf(object);
    return sfx && index < sfx->GetPolygonTrailCount() ? sfx->GetPolygonTrailAt(index) : nullptr;
}

// A point given in space (0 global, 1 parent, others local) in the object's
// local space, carried as a point (translation, rotation, scale and shear).
Vector3 PointToLocal(const Object* object, f32 x, f32 y, f32 z, u32 space)
{
    Vector3 v(x, y, z);
    const Transform& t = object->GetTransform();
    if (space == 0)
        t.GlobalToLocal(v, true, true, true, true);
    else if (space == 1)
        t.ParentToLocal(v, true, true, true, true);
    return v;
}

template <class F> bool ForEachEmitter(Object* object, F f)
{
    ObjectSfxAttributes* sfx = SfxOf(object);
    if (!sfx)
        return false;
    for (u32 i = 0; i < sfx->GetParticleEmitterCount(); ++i)
        f(*sfx->GetParticleEmitterAt(i));
    return true;
}

template <class F> bool ForEachTrail(Object* object, F f)
{
    ObjectSfxAttributes* sfx = SfxOf(object);
    if (!sfx)
        return false;
    for (u32 i = 0; i < sfx->GetPolygonTrailCount(); ++i)
        f(*sfx->GetPolygonTrailAt(i));
    return true;
}

} // namespace

// --- Emitters ------------------------------------------------------------------------

bool SfxGetParticleEmitterCount(ScriptCall&, Object* object, f32& count)
{
    const ObjectSfxAttributes* sfx = SfxOf(object);
    if (!sfx)
        return false;
    count = (f32)sfx->GetParticleEmitterCount();
    return true;
}

bool SfxStartParticleEmitterAt(ScriptCall&, Object* object, u32 index)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (e->Play(), true);
}

bool SfxStopParticleEmitterAt(ScriptCall&, Object* object, u32 index)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (e->Stop(), true);
}

bool SfxPauseParticleEmitterAt(ScriptCall&, Object* object, u32 index)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (e->Pause(), true);
}

bool SfxStartAllParticleEmitters(ScriptCall&, Object* object)
{
    return ForEachEmitter(object, [](GFXParticleSystemInstance& e) { e.Play(); });
}

bool SfxStopAllParticleEmitters(ScriptCall&, Object* object)
{
    return ForEachEmitter(object, [](GFXParticleSystemInstance& e) { e.Stop(); });
}

bool SfxPauseAllParticleEmitters(ScriptCall&, Object* object)
{
    return ForEachEmitter(object, [](GFXParticleSystemInstance& e) { e.Pause(); });
}

bool SfxSetParticleEmitterTranslationAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetPosition(PointToLocal(object, x, y, z, space));
    return true;
}

bool SfxSetParticleEmitterRotationAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    Quaternion q = ScriptEulerDegreesToRotation(x, y, z);
    const Transform& t = object->GetTransform();
    if (space == 0)
        t.GlobalToLocal(q);
    else if (space == 1)
        t.ParentToLocal(q);
    e->SetRotation(q);
    return true;
}

bool SfxSetParticleEmitterPositionAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetPosition(Vector3(x, y, z));
    return true;
}

bool SfxSetParticleEmitterOrientationAt(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetRotation(ScriptEulerDegreesToRotation(x, y, z));
    return true;
}

// Scale and speed keep what is above 0, else 0; the life factor what is
// above 0.0001, else 0.0001; the rate is held to [0, 1]. NaN fails every
// "above" test and takes the floor.
bool SfxSetParticleEmitterUniformScaleAt(ScriptCall&, Object* object, u32 index, f32 scale)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetUniformScale(scale > 0.0f ? scale : 0.0f);
    return true;
}

bool SfxSetParticleEmitterGenerationRateAt(ScriptCall&, Object* object, u32 index, f32 rate)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetGenerationRateFactor(!(rate > 0.0f) ? 0.0f : (rate < 1.0f ? rate : 1.0f));
    return true;
}

bool SfxSetParticleEmitterLifeTimeFactorAt(ScriptCall&, Object* object, u32 index, f32 factor)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetLifeTimeFactor(factor > 0.0001f ? factor : 0.0001f);
    return true;
}

// The emitter keeps the speed itself: 8 units per second for factor 1.
bool SfxSetParticleEmitterInitialSpeedFactorAt(ScriptCall&, Object* object, u32 index, f32 factor)
{
    GFXParticleSystemInstance* e = EmitterOf(object, index);
    if (!e)
        return false;
    e->SetInitialSpeedFactor(factor > 0.0f ? 8.0f * factor : 0.0f);
    return true;
}

bool SfxGetParticleEmitterUniformScaleAt(ScriptCall&, Object* object, u32 index, f32& scale)
{
    const GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (scale = e->GetUniformScale(), true);
}

bool SfxGetParticleEmitterGenerationRateAt(ScriptCall&, Object* object, u32 index, f32& rate)
{
    const GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (rate = e->GetGenerationRateFactor(), true);
}

bool SfxGetParticleEmitterLifeTimeFactorAt(ScriptCall&, Object* object, u32 index, f32& factor)
{
    const GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (factor = e->GetLifeTimeFactor(), true);
}

bool SfxGetParticleEmitterInitialSpeedFactorAt(ScriptCall&, Object* object, u32 index, f32& factor)
{
    const GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (factor = e->GetInitialSpeedFactor() * 0.125f, true);
}

bool SfxGetParticleEmitterAliveParticleCountAt(ScriptCall&, Object* object, u32 index, f32& count)
{
    const GFXParticleSystemInstance* e = EmitterOf(object, index);
    return e && (count = (f32)e->GetParticleCount(), true);
}

// --- Trails ----------------------------------------------------------------------------

bool SfxGetTrailCount(ScriptCall&, Object* object, f32& count)
{
    const ObjectSfxAttributes* sfx = SfxOf(object);
    if (!sfx)
        return false;
    count = (f32)sfx->GetPolygonTrailCount();
    return true;
}

bool SfxSetTrailAnchor0At(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    GFXPolygonTrailInstance* t = TrailOf(object, index);
    return t && (t->SetAnchor0(PointToLocal(object, x, y, z, space)), true);
}

bool SfxSetTrailAnchor1At(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z, u32 space)
{
    GFXPolygonTrailInstance* t = TrailOf(object, index);
    return t && (t->SetAnchor1(PointToLocal(object, x, y, z, space)), true);
}

bool SfxStartTrailAt(ScriptCall&, Object* object, u32 index)
{
    GFXPolygonTrailInstance* t = TrailOf(object, index);
    return t && (t->Play(), true);
}

bool SfxPauseTrailAt(ScriptCall&, Object* object, u32 index)
{
    GFXPolygonTrailInstance* t = TrailOf(object, index);
    return t && (t->Pause(), true);
}

bool SfxStopTrailAt(ScriptCall&, Object* object, u32 index)
{
    GFXPolygonTrailInstance* t = TrailOf(object, index);
    return t && (t->Stop(), true);
}

bool SfxStartAllTrails(ScriptCall&, Object* object)
{
    return ForEachTrail(object, [](GFXPolygonTrailInstance& t) { t.Play(); });
}

bool SfxPauseAllTrails(ScriptCall&, Object* object)
{
    return ForEachTrail(object, [](GFXPolygonTrailInstance& t) { t.Pause(); });
}

bool SfxStopAllTrails(ScriptCall&, Object* object)
{
    return ForEachTrail(object, [](GFXPolygonTrailInstance& t) { t.Stop(); });
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE sfx
#define QOV_PACKAGE_CLASS AIScriptAPI_Sfx
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/SfxRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
