// The bodies of the shape rows beyond the mesh instance itself: the rows
// that change one object's subsets without touching their shared materials
// (colour and value overrides, map overrides and map queries, effect-map UV
// transforms, effect-map movies and the older additional colours; defined
// in AIScriptAPI_ShapeOverrides.cpp), the run-time curves
// (AIScriptAPI_ShapeCurves.cpp) and the skeleton joints
// (AIScriptAPI_ShapeSkeleton.cpp).
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class GFXMeshInstance;
class Object;

// Shared by every shape row: the mesh instance of an object carrying the
// shape block, or null; the subsets of its mesh (0 without a mesh).
GFXMeshInstance* ShapeMeshInstanceOf(Object* object);
// The count is unsigned, so loop with index < count: for 0 that runs no pass, while count - 1
// would wrap to 4294967295.
u32 ShapeSubsetCountOf(const GFXMeshInstance* instance);

// Token pasting builds the names: Emissive gives ShapeOverrideSubsetEmissive,
// ShapeGetSubsetEmissiveOverride and ShapeOverrideMeshEmissive, so a text search for a full name
// misses its declaration here. The u32 appears only in the subset forms; the mesh form needs none
// and has no query of its own.
#define QOV_SHAPE_COLOUR_BODIES(Slot)                                                                                  \
    bool ShapeOverrideSubset##Slot(ScriptCall&, Object*, u32, f32, f32, f32, f32);                                     \
    bool ShapeGetSubset##Slot##Override(ScriptCall&, Object*, u32, f32&, f32&, f32&, f32&);                            \
    bool ShapeOverrideMesh##Slot(ScriptCall&, Object*, f32, f32, f32, f32);
// The macro ends in its own semicolon, so none follows a use. The four uses make twelve
// declarations.
QOV_SHAPE_COLOUR_BODIES(Emissive)
QOV_SHAPE_COLOUR_BODIES(Ambient)
QOV_SHAPE_COLOUR_BODIES(Diffuse)
QOV_SHAPE_COLOUR_BODIES(Specular)
#undef QOV_SHAPE_COLOUR_BODIES

#define QOV_SHAPE_VALUE_BODIES(Value)                                                                                  \
    bool ShapeOverrideSubset##Value(ScriptCall&, Object*, u32, f32, f32);                                              \
    bool ShapeGetSubset##Value##Override(ScriptCall&, Object*, u32, f32&, f32&);
QOV_SHAPE_VALUE_BODIES(Opacity)
QOV_SHAPE_VALUE_BODIES(OpacityThreshold)
QOV_SHAPE_VALUE_BODIES(EffectIntensity)
#undef QOV_SHAPE_VALUE_BODIES

#define QOV_SHAPE_MAP_BODIES(Map)                                                                                      \
    bool ShapeOverrideSubset##Map(ScriptCall&, Object*, u32, String, const ScriptArgs&);                               \
    bool ShapeOverrideMesh##Map(ScriptCall&, Object*, String, const ScriptArgs&);                                      \
    bool ShapeGetSubset##Map(ScriptCall&, Object*, u32, String&, f32&);
QOV_SHAPE_MAP_BODIES(EffectMap0)
QOV_SHAPE_MAP_BODIES(EffectMap1)
QOV_SHAPE_MAP_BODIES(NormalMap)
QOV_SHAPE_MAP_BODIES(SpecularMap)
#undef QOV_SHAPE_MAP_BODIES
bool ShapeGetSubsetEffectMap0Override(ScriptCall&, Object*, u32, String&, f32&);
// These three give only a name, while the EffectMap0 query above also fills an f32. That
// difference keeps the override queries out of the shared macro.
bool ShapeGetSubsetEffectMap1Override(ScriptCall&, Object*, u32, String&);
bool ShapeGetSubsetNormalMapOverride(ScriptCall&, Object*, u32, String&);
bool ShapeGetSubsetSpecularMapOverride(ScriptCall&, Object*, u32, String&);

// Each map gets a setter and a getter for offset, scale and rotation, six declarations in all.
// Offset and scale carry two floats but rotation carries three, so the rows cannot share one
// generic signature.
#define QOV_SHAPE_UV_BODIES(Map)                                                                                       \
    bool ShapeSetSubset##Map##UVOffset(ScriptCall&, Object*, u32, f32, f32);                                           \
    bool ShapeSetSubset##Map##UVScale(ScriptCall&, Object*, u32, f32, f32);                                            \
    bool ShapeSetSubset##Map##UVRotation(ScriptCall&, Object*, u32, f32, f32, f32);                                    \
    bool ShapeGetSubset##Map##UVOffset(ScriptCall&, Object*, u32, f32&, f32&);                                         \
    bool ShapeGetSubset##Map##UVScale(ScriptCall&, Object*, u32, f32&, f32&);                                          \
    bool ShapeGetSubset##Map##UVRotation(ScriptCall&, Object*, u32, f32&, f32&, f32&);
QOV_SHAPE_UV_BODIES(EffectMap0)
QOV_SHAPE_UV_BODIES(EffectMap1)
#undef QOV_SHAPE_UV_BODIES

bool ShapePlaySubsetMovie(ScriptCall&, Object*, u32);
bool ShapePauseSubsetMovie(ScriptCall&, Object*, u32);
bool ShapeStopSubsetMovie(ScriptCall&, Object*, u32);
// This query and the two after it write a number through the reference and return the bool
// separately, so a progress of 0 need not be read as a failed call.
bool ShapeGetSubsetMovieBufferingProgress(ScriptCall&, Object*, u32, f32&);
bool ShapeGetSubsetMoviePlaybackProgress(ScriptCall&, Object*, u32, f32&);
bool ShapeGetSubsetMoviePlaybackCursor(ScriptCall&, Object*, u32, f32&);
bool ShapeSetSubsetMovieTransparentColor(ScriptCall&, Object*, u32, f32, f32, f32, f32);

// These colours have three components where the overrides above have four, and there are setters
// only, with no query and no Specular form.
#define QOV_SHAPE_ADDITIONAL_BODIES(Slot)                                                                              \
    bool ShapeSetSubsetAdditional##Slot(ScriptCall&, Object*, u32, f32, f32, f32);                                     \
    bool ShapeSetMeshAdditional##Slot(ScriptCall&, Object*, f32, f32, f32);
QOV_SHAPE_ADDITIONAL_BODIES(Emissive)
QOV_SHAPE_ADDITIONAL_BODIES(Ambient)
QOV_SHAPE_ADDITIONAL_BODIES(Diffuse)
#undef QOV_SHAPE_ADDITIONAL_BODIES

// Run-time curves (AIScriptAPI_ShapeCurves.cpp).
bool ShapeAddCurve(ScriptCall&, Object*, u32, bool&);
bool ShapeRemoveCurve(ScriptCall&, Object*, u32);
// Counts leave as f32 because a script number is a float; whole numbers are exact in it up to
// 16777216.
bool ShapeGetCurveCount(ScriptCall&, Object*, f32&);
bool ShapeAddCurvePoint(ScriptCall&, Object*, u32, f32, f32, f32);
// The first number is the one ShapeGetCurvePointCount takes alone, the second picks the point
// within that curve. Both are u32, so swapping them compiles without complaint.
bool ShapeRemoveCurvePoint(ScriptCall&, Object*, u32, u32);
bool ShapeGetCurvePointCount(ScriptCall&, Object*, u32, f32&);
bool ShapeGetCurvePoint(ScriptCall&, Object*, u32, u32, f32&, f32&, f32&);
bool ShapeSetCurvePoint(ScriptCall&, Object*, u32, u32, f32, f32, f32);
bool ShapeSetCurveStartColor(ScriptCall&, Object*, u32, f32, f32, f32);
bool ShapeSetCurveEndColor(ScriptCall&, Object*, u32, f32, f32, f32);
bool ShapeSetCurveStartOpacity(ScriptCall&, Object*, u32, f32);
bool ShapeSetCurveEndOpacity(ScriptCall&, Object*, u32, f32);
bool ShapeGetCurveStartColor(ScriptCall&, Object*, u32, f32&, f32&, f32&);
bool ShapeGetCurveEndColor(ScriptCall&, Object*, u32, f32&, f32&, f32&);
// One f32 goes in and seven come back, told apart by position alone since the parameters are
// unnamed; a reordering must be made in the definition and its users together.
bool ShapeEvaluateCurve(ScriptCall&, Object*, u32, f32, f32&, f32&, f32&, f32&, f32&, f32&, f32&);

// Skeleton joints (AIScriptAPI_ShapeSkeleton.cpp).
bool ShapeGetSkeletonName(ScriptCall&, Object*, String&);
bool ShapeGetSkeletonJointCount(ScriptCall&, Object*, f32&);
// Addresses a joint by number, while the rows below take a name, so a walk over
// ShapeGetSkeletonJointCount uses this to get the names to pass on.
bool ShapeGetSkeletonJointNameAt(ScriptCall&, Object*, u32, String&);
// The trailing u32 and f32 separate this from ShapeSetSkeletonJointTranslation, which takes the
// same joint and three floats without them.
bool ShapeOverrideSkeletonJointTranslation(ScriptCall&, Object*, const char*, f32, f32, f32, u32, f32);
bool ShapeOverrideSkeletonJointRotation(ScriptCall&, Object*, const char*, f32, f32, f32, u32, f32);
bool ShapeSetSkeletonJointCustomScale(ScriptCall&, Object*, const char*, f32, f32, f32);
bool ShapeGetSkeletonJointTranslation(ScriptCall&, Object*, const char*, u32, f32&, f32&, f32&);
bool ShapeGetSkeletonJointRotation(ScriptCall&, Object*, const char*, u32, f32&, f32&, f32&);
bool ShapeGetSkeletonJointXAxis(ScriptCall&, Object*, const char*, u32, f32&, f32&, f32&);
bool ShapeGetSkeletonJointYAxis(ScriptCall&, Object*, const char*, u32, f32&, f32&, f32&);
bool ShapeGetSkeletonJointZAxis(ScriptCall&, Object*, const char*, u32, f32&, f32&, f32&);
// The answer is again a joint name, so passing it back in climbs one step further up the
// hierarchy.
bool ShapeGetSkeletonJointParentJointName(ScriptCall&, Object*, const char*, String&);
bool ShapeAddSkeletonCloneModifier(ScriptCall&, Object*, Object*);
bool ShapeSetSkeletonJointTranslation(ScriptCall&, Object*, const char*, f32, f32, f32);
bool ShapeSetSkeletonJointRotation(ScriptCall&, Object*, const char*, f32, f32, f32);
bool ShapeSetSkeletonJointUniformScale(ScriptCall&, Object*, const char*, f32);
// This and the two after it take raw AIVariable arrays instead of typed parameters, so the body
// has to read the values itself. AIVariable's getters are lenient: text that is not a number reads
// as 0.
int AIScriptAPI_shape_setSkeletonJointRuntimeTranslationOLD(int, const QovX::AIVariable*, QovX::AIVariable*);
int AIScriptAPI_shape_setSkeletonJointRuntimeRotationOLD(int, const QovX::AIVariable*, QovX::AIVariable*);
int AIScriptAPI_shape_setSkeletonJointRuntimeUniformScaleOLD(int, const QovX::AIVariable*, QovX::AIVariable*);

} // namespace EngineCore
} // namespace Halvane
