// The scene package's lighting and shadow threshold rows: the renderer reads
// these visibility values of the scene while it draws; the package keeps
// nothing.
#include "EngineCore/HighLevel/ScriptAPI/World/SceneThresholdBodies.h"

#include "EngineCore/HighLevel/Scene/Scene.h"

namespace Halvane {
namespace EngineCore {

// Generates a setter and getter pair for each of seven visibility values of a scene. Both
// functions of a pair use the same slot of the settings' afVisibility array, so a value reads back
// just as it was written. The getters always succeed, and the macro is undefined again once the
// pairs exist.
#define QOV_SCENE_THRESHOLD(Name, slot)                                                                                \
    void SceneSet##Name(ScriptCall&, Scene* scene, f32 value)                                                          \
    {                                                                                                                  \
        scene->GetSettings().afVisibility[SceneSettings::slot] = value;                                                \
    }                                                                                                                  \
    bool SceneGet##Name(ScriptCall&, Scene* scene, f32& value)                                                         \
    {                                                                                                                  \
        value = scene->GetSettings().afVisibility[SceneSettings::slot];                                                \
        return true;                                                                                                   \
    }

// The first argument is pasted into the function names, here SceneSetPerPixelLightingMinScreenSize
// and its SceneGet twin, so changing it renames both. The second picks the slot. Values are stored
// unchecked, and nothing here keeps a fade threshold in step with its minimum or maximum.
QOV_SCENE_THRESHOLD(PerPixelLightingMinScreenSize, kPerPixelLightingMinScreenSize)
QOV_SCENE_THRESHOLD(NormalMappingMinScreenSize, kNormalMappingMinScreenSize)
QOV_SCENE_THRESHOLD(NormalMappingFadeScreenSize, kNormalMappingFadeScreenSize)
QOV_SCENE_THRESHOLD(SpecularLightingMinScreenSize, kSpecularLightingMinScreenSize)
QOV_SCENE_THRESHOLD(SpecularLightingFadeScreenSize, kSpecularLightingFadeScreenSize)
QOV_SCENE_THRESHOLD(DynamicShadowsFadeDistance, kDynamicShadowsFadeDistance)
QOV_SCENE_THRESHOLD(DynamicShadowsMaxDistance, kDynamicShadowsMaxDistance)

#undef QOV_SCENE_THRESHOLD

} // namespace EngineCore
} // namespace Halvane
