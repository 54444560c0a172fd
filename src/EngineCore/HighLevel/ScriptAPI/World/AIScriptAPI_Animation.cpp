// The "animation" package: reads and writes the blend layers of an object's
// animation controller. It never creates a controller (object.setAnimBank
// does): every row fails for an object without one. Layer numbers keep
// their low 8 bits (256 is layer 0) and a layer above 7 fails; the clip
// queries cut the clip id to 8 bits, setCurrentClip does not.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"

namespace Halvane {
namespace EngineCore {

namespace {

typedef AnimController::Layer Layer;

// The layer an argument designates, or null (no controller, above 7).
Layer* LayerOf(Object* object, u32 layer)
{
    // Fetched anew on each call, so no controller or layer pointer is kept between script calls.
    AnimController* c = object->GetAnimController();
    // The mask wraps before the range is checked: 263 becomes layer 7 and succeeds, while 264
    // becomes 8 and gives null.
    return c ? c->GetLayer((u8)(layer & 0xFF)) : nullptr;
}

// The bank's clip under the low 8 bits of id, or null.
const AnimClip* ClipOf(Object* object, u32 id)
{
    const AnimController* c = object->GetAnimController();
    const AnimBank* bank = c ? c->GetAnimBank() : nullptr;
    // Null covers three cases alike: no controller, a controller without a bank, and a bank
    // without that clip. An id of 300 looks up clip 44.
    return bank ? bank->GetClip(id & 0xFF) : nullptr;
}

// Calls a controller setter with the reduced layer number; false without a
// controller or above layer 7.
template <typename T, typename V> bool SetLayer(Object* object, u32 layer, void (AnimController::*set)(u8, T), V value)
{
    // T comes from the setter's parameter and V from the argument, deduced separately so that the
    // two types may differ; the cast below joins them.
    AnimController* c = object->GetAnimController();
    const u8 index = (u8)(layer & 0xFF);
    // Checked before the call, so a rejected layer changes nothing in the controller.
    if (!c || !c->GetLayer(index))
        return false;
    (c->*set)(index, (T)value);
    // The setters return void, so true means that the setter was called, not that it accepted the
    // value.
    return true;
}

} // namespace

bool AnimationSetCurrentClip(ScriptCall&, Object* object, u32 layer, u32 clip)
{
    // The clip id goes on without the 0xFF mask that ClipOf applies: 300 is handed over as 300
    // here, though AnimationGetClipName would read clip 44 for it.
    return SetLayer(object, layer, &AnimController::ChangeClip, clip);
}

// Reads the layer's stored id without looking the clip up in the bank. On failure the output is
// left unwritten, as in the other getters here.
bool AnimationGetCurrentClip(ScriptCall&, Object* object, u32 layer, f32& clip)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    clip = (f32)l->iClipID;
    return true;
}

bool AnimationSetPlaybackSpeed(ScriptCall&, Object* object, u32 layer, f32 speed)
{
    // No limit is applied at this level; zero and negative speeds reach the controller as given.
    return SetLayer(object, layer, &AnimController::ChangePlaybackSpeed, speed);
}

bool AnimationGetPlaybackSpeed(ScriptCall&, Object* object, u32 layer, f32& speed)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    speed = l->fSpeed;
    return true;
}

bool AnimationSetPlaybackLevel(ScriptCall&, Object* object, u32 layer, f32 level)
{
    return SetLayer(object, layer, &AnimController::ChangePlaybackLevel, level);
}

bool AnimationGetPlaybackLevel(ScriptCall&, Object* object, u32 layer, f32& level)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    level = l->fLevel;
    return true;
}

// Begin and end are set by separate calls, and neither row compares its frame with the other
// bound, so a script may pass through a range whose begin lies above its end.
bool AnimationSetPlaybackKeyFrameBegin(ScriptCall&, Object* object, u32 layer, u32 frame)
{
    return SetLayer(object, layer, &AnimController::ChangePlaybackKeyFrameBegin, frame);
}

bool AnimationGetPlaybackKeyFrameBegin(ScriptCall&, Object* object, u32 layer, f32& frame)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    // An f32 holds whole numbers exactly only up to 16777216; a larger frame number may come back
    // rounded.
    frame = (f32)l->iKeyFrameBegin;
    return true;
}

bool AnimationSetPlaybackKeyFrameEnd(ScriptCall&, Object* object, u32 layer, u32 frame)
{
    return SetLayer(object, layer, &AnimController::ChangePlaybackKeyFrameEnd, frame);
}

bool AnimationGetPlaybackKeyFrameEnd(ScriptCall&, Object* object, u32 layer, f32& frame)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    frame = (f32)l->iKeyFrameEnd;
    return true;
}

bool AnimationSetPlaybackMode(ScriptCall&, Object* object, u32 layer, u32 mode)
{
    // Cut to 8 bits like the layer number, so 258 selects mode 2, the value of kPlaybackModeLoop.
    return SetLayer(object, layer, &AnimController::ChangePlaybackMode, mode & 0xFF);
}

bool AnimationGetPlaybackMode(ScriptCall&, Object* object, u32 layer, f32& mode)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    mode = (f32)l->eMode;
    return true;
}

// Written as given, not limited to the key-frame range.
bool AnimationSetPlaybackCursor(ScriptCall&, Object* object, u32 layer, f32 cursor)
{
    return SetLayer(object, layer, &AnimController::SetPlaybackCursor, cursor);
}

bool AnimationGetPlaybackCursor(ScriptCall&, Object* object, u32 layer, f32& cursor)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    cursor = l->fCursor;
    return true;
}

// Copies the cursor of layer other into layer, the first number being the destination. It is a
// single copy, not a lasting link: the call has to be repeated if the cursors drift apart later.
bool AnimationMatchPlaybackCursor(ScriptCall&, Object* object, u32 layer, u32 other)
{
    const Layer* from = LayerOf(object, other);
    // The source is tested first, so a missing source layer leaves the destination as it was. The
    // copied cursor is not fitted to the destination's key-frame range.
    return from && SetLayer(object, layer, &AnimController::SetPlaybackCursor, from->fCursor);
}

bool AnimationSetSkeletonScale(ScriptCall&, Object* object, u32 layer, f32 scale)
{
    return SetLayer(object, layer, &AnimController::ChangeSkeletonScale, scale);
}

bool AnimationGetSkeletonScale(ScriptCall&, Object* object, u32 layer, f32& scale)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    scale = l->fSkeletonScale;
    return true;
}

// Applies to the whole controller rather than one layer, hence the test for a controller alone and
// no use of SetLayer.
bool AnimationSetObjectChannel(ScriptCall&, Object* object, String channel)
{
    AnimController* c = object->GetAnimController();
    if (!c)
        return false;
    c->SetObjectChannel(channel);
    return true;
}

// Asks the bank's clip, not a layer, so the clip need not be playing. The result is the clip's own
// first key frame, whatever range a layer was given through AnimationSetPlaybackKeyFrameBegin.
bool AnimationGetClipKeyFrameRangeMin(ScriptCall&, Object* object, u32 id, f32& frame)
{
    const AnimClip* clip = ClipOf(object, id);
    if (!clip)
        return false;
    frame = (f32)clip->GetFirstKeyFrame();
    return true;
}

bool AnimationGetClipKeyFrameRangeMax(ScriptCall&, Object* object, u32 id, f32& frame)
{
    const AnimClip* clip = ClipOf(object, id);
    if (!clip)
        return false;
    frame = (f32)clip->GetLastKeyFrame();
    return true;
}

bool AnimationGetClipName(ScriptCall&, Object* object, u32 id, String& name)
{
    const AnimClip* clip = ClipOf(object, id);
    if (!clip)
        return false;
    // Reached only with a clip found, so a missing clip is reported by false and not by an empty
    // name.
    name = clip->GetName();
    return true;
}

bool AnimationSetPlaybackIgnoreNotAnimatedChannels(ScriptCall&, Object* object, u32 layer, bool ignore)
{
    return SetLayer(object, layer, &AnimController::ChangePlaybackIgnoreNotAnimatedChannels, ignore);
}

bool AnimationGetPlaybackIgnoreNotAnimatedChannels(ScriptCall&, Object* object, u32 layer, bool& ignore)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    // Both ignore options are bits of the same iFlags word, so the mask picks out one and the
    // comparison turns it into a plain bool wherever the bit sits.
    ignore = (l->iFlags & AnimController::kLayerFlagIgnoreNotAnimatedChannels) != 0;
    return true;
}

bool AnimationSetPlaybackIgnoreIfCursorOutOfRange(ScriptCall&, Object* object, u32 layer, bool ignore)
{
    return SetLayer(object, layer, &AnimController::ChangePlaybackIgnoreIfCursorOutOfRange, ignore);
}

bool AnimationGetPlaybackIgnoreIfCursorOutOfRange(ScriptCall&, Object* object, u32 layer, bool& ignore)
{
    const Layer* l = LayerOf(object, layer);
    if (!l)
        return false;
    ignore = (l->iFlags & AnimController::kLayerFlagIgnoreIfCursorOutOfRange) != 0;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// The three macros are the input of the include that follows and must be defined before it. The
// row list named here also feeds QovX::animation, so a change to its constants alters that
// struct's layout too, and plug-ins using it need to be rebuilt.
#define QOV_PACKAGE animation
#define QOV_PACKAGE_CLASS AIScriptAPI_Animation
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/AnimationRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
