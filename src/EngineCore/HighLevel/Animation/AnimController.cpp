/*
 * Plays up to eight weighted clip layers on one object and blends them into its transform and the
 * joints of its skinned mesh. RunOneFrame drives a frame: a size-based rate check may skip the
 * pose work, otherwise the object pass and then the joint pass evaluate curves at the layer
 * cursors, and UpdateCursors moves the cursors last. CollectLayers picks the layers that take
 * part. Each pass gathers their values in file-level key caches, which the ComputeFinal functions
 * reduce to one value per target, so the caches must be emptied before each target.
 */
#include "EngineCore/HighLevel/Animation/AnimController.h"

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/Private/AnimFileIO.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cfloat>
#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Blend-key caches shared by every controller: refilled for each target
// that is evaluated (main thread only). A layer adds at most one key of
// each kind, so eight entries suffice.
AnimController::JointTBlendKey aTBlendKeyCache[AnimController::kLayerCount];
AnimController::JointRBlendKey aRBlendKeyCache[AnimController::kLayerCount];
AnimController::JointSBlendKey aSBlendKeyCache[AnimController::kLayerCount];
u8 iTBlendKeyCacheSize = 0;
u8 iRBlendKeyCacheSize = 0;
u8 iSBlendKeyCacheSize = 0;

// Resets only the counts; old entries stay and are overwritten. It must run before each target,
// since the Add functions append without a bound check and keys of a second target could run past
// the eight entries.
void EmptyCaches()
{
    iTBlendKeyCacheSize = iRBlendKeyCacheSize = iSBlendKeyCacheSize = 0;
}

void AddT(f32 w, const Vector3& v)
{
    aTBlendKeyCache[iTBlendKeyCacheSize++] = {w, v};
}

// The three counts move separately, because a layer may supply a rotation but no translation. Each
// kind is later normalised over its own keys alone.
void AddR(f32 w, const Quaternion& q)
{
    aRBlendKeyCache[iRBlendKeyCacheSize].fWeight = w;
    aRBlendKeyCache[iRBlendKeyCacheSize++].qValue = q;
}

void AddS(f32 w, const Vector3& v)
{
    aSBlendKeyCache[iSBlendKeyCacheSize++] = {w, v};
}

// Joint evaluation is skipped for meshes not drawn within this time (s).
const f32 kJointIdleTime = 1.0f;

} // namespace

// Only layer 0 starts with a weight, so a new controller plays one layer until another level is
// raised. The elapsed time starts at FLT_MAX so that the first rate check finds the interval long
// past. With both thresholds at 0, every clamped size ratio reaches the upper one, so the full
// rate applies until other thresholds are set.
AnimController::AnimController(Object* owner)
    : m_pObject(owner), m_pAnimBank(nullptr), m_iFlags(0), m_iObjectChannelID(0),
      m_fTimeSinceLastEvaluation(FLT_MAX), m_fLODFullRateInterval(0.0f), m_fLODReducedRateInterval(0.1f),
      m_fLODUpperThreshold(0.0f), m_fLODLowerThreshold(0.0f)
{
    for (u32 i = 0; i < kLayerCount; ++i)
    {
        Layer& l = m_aLayers[i];
        l.iFlags = kLayerFlagForward | kLayerFlagIgnoreNotAnimatedChannels | kLayerFlagIgnoreIfCursorOutOfRange;
        l.eMode = kPlaybackModeLoop;
        l.iClipID = 0;
        l.fCursor = 1.0f;
        l.fSpeed = 60.0f;
        l.fLevel = i == 0 ? 1.0f : 0.0f;
        // A placeholder range with the cursor on its end; the clip's own range comes in through
        // ChangeClip or, for layer 0, SetAnimBank.
        l.iKeyFrameBegin = 0;
        l.iKeyFrameEnd = 1;
        l.fSkeletonScale = 1.0f;
    }
}

AnimController::~AnimController()
{
    if (m_pAnimBank)
        m_pAnimBank->Release();
}

// --- Layers -------------------------------------------------------------------

void AnimController::ChangeClip(u8 layer, u32 clipID)
{
    // Asking for the clip that is already set changes nothing, so a repeated call neither restarts
    // the cursor nor brings back a layer that has ended.
    Layer* l = GetLayer(layer);
    if (!l || l->iClipID == clipID)
        return;
    l->iClipID = clipID;
    // A new clip starts forward and back in the blend, even if the old one had ended in a once
    // mode.
    l->iFlags = (u8)((l->iFlags | kLayerFlagForward) & ~kLayerFlagOutOfRange);
    // The id is stored even when no bank is bound or the bank lacks the clip. The range and cursor
    // then keep their old values, and CollectLayers leaves the layer out for as long as the clip
    // is not found.
    const AnimClip* clip = m_pAnimBank ? m_pAnimBank->GetClip(clipID) : nullptr;
    if (clip)
    {
        l->iKeyFrameBegin = clip->GetFirstKeyFrame();
        l->iKeyFrameEnd = clip->GetLastKeyFrame();
        l->fCursor = (f32)l->iKeyFrameBegin;
    }
}

void AnimController::ChangePlaybackSpeed(u8 layer, f32 speed)
{
    if (Layer* l = GetLayer(layer))
        l->fSpeed = speed;
}

void AnimController::ChangePlaybackLevel(u8 layer, f32 level)
{
    // Levels need not add up to 1 across layers, because the blend normalises them. A level under
    // Math::kEpsilon takes the layer out of the blend while its cursor goes on moving.
    if (Layer* l = GetLayer(layer))
        l->fLevel = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
}

void AnimController::ChangePlaybackKeyFrameBegin(u8 layer, u32 frame)
{
    if (Layer* l = GetLayer(layer))
    {
        // A cursor left before the new begin is moved onto it: with the cursor at 5, a begin of 12
        // gives 12, while a begin of 3 leaves 5.
        l->iKeyFrameBegin = frame;
        if (l->fCursor < (f32)frame)
            l->fCursor = (f32)frame;
    }
}

void AnimController::ChangePlaybackKeyFrameEnd(u8 layer, u32 frame)
{
    if (Layer* l = GetLayer(layer))
    {
        // A cursor past the new end is pulled back onto it. In the once mode that is the finished
        // position, which the next UpdateCursors acts on.
        l->iKeyFrameEnd = frame;
        if (l->fCursor > (f32)frame)
            l->fCursor = (f32)frame;
    }
}

void AnimController::ChangePlaybackMode(u8 layer, u32 mode)
{
    if (Layer* l = GetLayer(layer))
    {
        // The mode is stored unchecked; a value outside PlaybackMode reaches the default case of
        // UpdateCursors and freezes the cursor. Clearing the flag lets an ended layer take part
        // again, until UpdateCursors finds it at its end once more.
        l->eMode = mode;
        l->iFlags &= (u8)~kLayerFlagOutOfRange;
    }
}

void AnimController::ChangePlaybackIgnoreNotAnimatedChannels(u8 layer, bool ignore)
{
    // With the flag set, a joint that has no channel in the clip gets no key from this layer.
    // Without it, the layer adds the bind pose at its own level and so pulls the blend toward
    // bind.
    if (Layer* l = GetLayer(layer))
        l->iFlags = ignore ? (u8)(l->iFlags | kLayerFlagIgnoreNotAnimatedChannels)
                           : (u8)(l->iFlags & ~kLayerFlagIgnoreNotAnimatedChannels);
}

void AnimController::ChangePlaybackIgnoreIfCursorOutOfRange(u8 layer, bool ignore)
{
    // Takes effect when UpdateCursors finds a once-mode cursor on its end: the flag decides there
    // whether the layer drops out or holds its last pose.
    if (Layer* l = GetLayer(layer))
        l->iFlags = ignore ? (u8)(l->iFlags | kLayerFlagIgnoreIfCursorOutOfRange)
                           : (u8)(l->iFlags & ~kLayerFlagIgnoreIfCursorOutOfRange);
}

void AnimController::ChangeSkeletonScale(u8 layer, f32 scale)
{
    if (Layer* l = GetLayer(layer))
        l->fSkeletonScale = scale;
}

void AnimController::SetPlaybackCursor(u8 layer, f32 cursor)
{
    if (Layer* l = GetLayer(layer))
    {
        l->fCursor = cursor;
        l->iFlags &= (u8)~kLayerFlagOutOfRange;
    }
}

// --- Bank and settings ----------------------------------------------------------

void AnimController::SetAnimBank(AnimBank* bank)
{
    // The early return also protects the reference: if the controller held the last one, releasing
    // the bank before taking it again would destroy it.
    if (bank == m_pAnimBank)
        return;
    if (m_pAnimBank)
        m_pAnimBank->Release();
    m_pAnimBank = bank;
    if (!bank)
        return;
    // This reference belongs to the controller and is dropped by the next change of bank or by the
    // destructor. The caller keeps its own.
    bank->AddRef();
    // Only the range and cursor of layer 0 are set. Its clip id and the state of layers 1 to 7
    // stay as they were.
    if (bank->GetClipCount() > 0 && bank->GetClipAt(0))
    {
        const AnimClip* first = bank->GetClipAt(0);
        Layer& l = m_aLayers[0];
        l.iKeyFrameBegin = first->GetFirstKeyFrame();
        l.iKeyFrameEnd = first->GetLastKeyFrame();
        l.fCursor = (f32)l.iKeyFrameBegin;
    }
}

void AnimController::SetObjectChannel(const String& name)
{
    // The name is kept for Save, while the id computed from it is what RunOneFrame_Object looks
    // up, so the two must change together.
    m_sObjectChannelName = name;
    m_iObjectChannelID = AnimClip::ComputeChannelID(name);
}

void AnimController::SetLODSettings(f32 fullRate, f32 reducedRate, f32 upper, f32 lower)
{
    m_fLODFullRateInterval = fullRate;
    m_fLODReducedRateInterval = reducedRate;
    m_fLODUpperThreshold = upper;
    m_fLODLowerThreshold = lower;
}

bool AnimController::Copy(const AnimController* other)
{
    if (!other)
        return false;
    // Going through SetAnimBank keeps the reference counts right. When the bank differs, it can
    // also reset the range and cursor of layer 0; no layer state is taken from the other
    // controller.
    SetAnimBank(other->m_pAnimBank);
    m_iObjectChannelID = other->m_iObjectChannelID;
    m_sObjectChannelName = other->m_sObjectChannelName;
    m_iFlags = other->m_iFlags;
    SetLODSettings(other->m_fLODFullRateInterval, other->m_fLODReducedRateInterval, other->m_fLODUpperThreshold,
                   other->m_fLODLowerThreshold);
    return true;
}

bool AnimController::SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out, bool onlyModified) const
{
    if (!m_pAnimBank)
        return false;
    bool added = false;
    if (type == Resource::kTypeAnimBank || type == Resource::kTypeAll)
    {
        const ResourceRef ref(Resource::kTypeAnimBank, m_pAnimBank->GetName());
        if (!out.Contains(ref) && (!onlyModified || m_pAnimBank->HasBeenModified()))
        {
            out.Add(ref);
            added = true;
        }
    }
    // The bank's own search runs even when the bank is already listed or unmodified, so the
    // resources it refers to are still reached.
    if (m_pAnimBank->SearchReferencedResources(type, out, onlyModified, false))
        added = true;
    return added;
}

// --- Frame ------------------------------------------------------------------------

u32 AnimController::CollectLayers(u8* layers, const AnimClip** clips) const
{
    // Needs a bound bank, which both callers check first, and room for kLayerCount entries in each
    // array. The results are packed: if only layers 0 and 3 take part, layers holds 0 and 3, and
    // clips holds their clips at the same positions.
    u32 n = 0;
    for (u32 i = 0; i < kLayerCount; ++i)
    {
        const Layer& l = m_aLayers[i];
        if ((l.iFlags & kLayerFlagOutOfRange) || l.fLevel < Math::kEpsilon)
            continue;
        const AnimClip* clip = m_pAnimBank->GetClip(l.iClipID);
        if (!clip)
            continue;
        layers[n] = (u8)i;
        clips[n++] = clip;
    }
    return n;
}

bool AnimController::Reinit()
{
    CallTrace::Record("AnimController::Reinit");
    return true;
}

bool AnimController::RunOneFrame(f32 dt, FrameContext& ctx, bool force)
{
    CallTrace::Record("AnimController::RunOneFrame");
    // Without a bank or an owner transform nothing is posed and the cursors stand still.
    if (!m_pAnimBank || !ctx.pTransform)
        return true;
    // The rate check needs a camera and a reduced interval longer than the full one. Otherwise, or
    // when forced, the call evaluates without looking at the elapsed time.
    if (!force && ctx.bHasCamera && m_fLODReducedRateInterval > m_fLODFullRateInterval + Math::kEpsilon)
    {
        // Time adds up only while the rate check is active. With an interval of 0.1 and a dt of
        // 0.04, the sums 0.04 and 0.08 skip the evaluation and 0.12 lets it run on the third
        // frame.
        m_fTimeSinceLastEvaluation += dt;
        const Vector3 c = (ctx.oBoundingBox.min + ctx.oBoundingBox.max) * 0.5f;
        const f32 g = (ctx.oBoundingBox.max - ctx.oBoundingBox.min).Length();
        const f32 d = (c - ctx.vCameraPosition).Length();
        const f32 f = fabsf(d) < Math::kEpsilon ? 0.0f : 1.0f / d;
        // The size ratio is the box diagonal over the camera distance, times the projection scale,
        // limited to 0 to 1. A diagonal of 2 at distance 10 with a scale of 0.5 gives 0.1.
        f32 r = g * f * ctx.fCameraInverseProjectionScale;
        r = r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
        f32 interval;
        if (r >= m_fLODUpperThreshold)
            interval = m_fLODFullRateInterval;
        else if (r <= m_fLODLowerThreshold)
            interval = m_fLODReducedRateInterval;
        else
        {
            // Between the thresholds the interval is linear in the ratio. With thresholds 0.1 and
            // 0.5 and intervals 0 and 0.1, a ratio of 0.3 gives t = 0.5 and an interval of 0.05. A
            // near-zero span is not divided by.
            const f32 span = m_fLODUpperThreshold - m_fLODLowerThreshold;
            const f32 t = fabsf(span) < Math::kEpsilon ? 0.0f : (r - m_fLODLowerThreshold) / span;
            interval = m_fLODFullRateInterval + (1.0f - t) * (m_fLODReducedRateInterval - m_fLODFullRateInterval);
        }
        if (m_fTimeSinceLastEvaluation < interval)
        {
            // The cursors move on skipped frames too, so playback keeps its speed and the next
            // evaluated pose lands where the clip has got to.
            UpdateCursors(dt);
            return true;
        }
    }
    // Both passes read the cursors before UpdateCursors moves them, so an evaluated frame shows
    // the cursor as the setters left it. The results are not used: the elapsed time is reset even
    // when the joint pass declines.
    RunOneFrame_Object(dt, ctx, force);
    RunOneFrame_Joints(dt, ctx, force);
    m_fTimeSinceLastEvaluation = 0.0f;
    UpdateCursors(dt);
    return true;
}

bool AnimController::RunOneFrame_Object(f32, FrameContext& ctx, bool)
{
    if (!m_pAnimBank || !ctx.pTransform)
        return false;
    // One reset serves the whole pass, because the object is a single target.
    EmptyCaches();
    u8 layers[kLayerCount];
    const AnimClip* clips[kLayerCount];
    const u32 n = CollectLayers(layers, clips);
    for (u32 k = 0; k < n; ++k)
    {
        const Layer& l = m_aLayers[layers[k]];
        // A clip without the object channel, or with an empty one, adds nothing here, whatever the
        // layer's kLayerFlagIgnoreNotAnimatedChannels says.
        const AnimChannel* channel = clips[k]->GetChannel(m_iObjectChannelID);
        if (!channel || channel->GetTrackCount() == 0)
            continue;
        Vector3 v;
        Quaternion q;
        const AnimTrack* t = channel->GetTrack(AnimTrack::kTypeTranslation);
        if (t && t->GetCurve().Evaluate(l.fCursor, v))
            AddT(l.fLevel, v);
        const AnimTrack* r = channel->GetTrack(AnimTrack::kTypeRotation);
        if (r && r->GetCurve().Evaluate(l.fCursor, q))
            AddR(l.fLevel, q);
        const AnimTrack* s = channel->GetTrack(AnimTrack::kTypeScale);
        if (s && s->GetCurve().Evaluate(l.fCursor, v))
            AddS(l.fLevel, v);
    }
    Transform& tr = *ctx.pTransform;
    // A kind with no keys leaves that part of the transform untouched, so a clip that only rotates
    // does not move or scale the object.
    if (iTBlendKeyCacheSize)
        tr.SetTranslation(ComputeFinalTranslation(iTBlendKeyCacheSize, aTBlendKeyCache), Transform::kParentSpace);
    if (iRBlendKeyCacheSize)
        tr.SetRotation(ComputeFinalRotation(iRBlendKeyCacheSize, aRBlendKeyCache), Transform::kParentSpace);
    if (iSBlendKeyCacheSize)
        tr.SetScale(ComputeFinalScale(iSBlendKeyCacheSize, aSBlendKeyCache));
    return true;
}

bool AnimController::RunOneFrame_Joints(f32, FrameContext& ctx, bool force)
{
    GFXMeshInstance* instance = ctx.pMeshInstance;
    if (!m_pAnimBank || !instance)
        return false;
    if (!force && !(m_iFlags & kFlagAlwaysEvaluateJoints))
    {
        // The renderer stamps drawn shapes by the kernel's frame timer.
        const f32 now = GFXFrameClock::Now();
        // RunOneFrame still moves the cursors after this return, so a mesh that is drawn again
        // resumes at the current position, not where it was last posed.
        if (instance->GetLastRenderingTimeDelta(now) > kJointIdleTime)
            return false;
    }
    const GFXMesh* mesh = instance->GetMesh();
    if (!mesh || !(mesh->GetMeshFlags() & GFXMesh::kFlagSkinned) || !(instance->GetState() & GFXMeshInstance::kStateSkinned))
        return false;
    GFXSkinningData* data = instance->GetSkinningData();
    const GFXSkeleton* skeleton = data ? data->GetSkeleton() : nullptr;
    // After a successful lock there is no return before Unlock; a new early exit below has to
    // release the lock as well.
    if (!skeleton || !data->Lock(GFXSkinningData::kLockWrite))
        return false;

    u8 layers[kLayerCount];
    const AnimClip* clips[kLayerCount];
    const u32 n = CollectLayers(layers, clips);
    const bool noScale = (m_iFlags & kFlagNoJointScale) != 0;
    // The count is cut to the smallest of the skeleton, the skinning data and kMaxJoints, so that
    // one index is valid for both the bind joints and the pose joints.
    u32 count = skeleton->GetJointCount();
    if (count > data->GetJointCount())
        count = data->GetJointCount();
    if (count > GFXSkeleton::kMaxJoints)
        count = GFXSkeleton::kMaxJoints;
    // Each clip's curves per joint index, kept by the clip between frames.
    const AnimJointBinding* bindings[kLayerCount];
    for (u32 k = 0; k < n; ++k)
        bindings[k] = clips[k]->GetJointBindings(*skeleton, count);
    for (u32 i = 0; i < count; ++i)
    {
        const GFXSkeleton::Joint& bind = skeleton->GetJointAt(i);
        EmptyCaches();
        for (u32 k = 0; k < n; ++k)
        {
            const Layer& l = m_aLayers[layers[k]];
            AnimJointBinding looked;
            const AnimJointBinding* b = bindings[k] ? &bindings[k][i] : nullptr;
            // When the clip gives no binding table, the joint's curves are looked up by its key
            // instead, into a local that lasts for this layer's turn.
            if (!b)
            {
                clips[k]->BindJoint(skeleton->GetJointKeyAt(i), looked);
                b = &looked;
            }
            Vector3 t = bind.vTranslation;
            Quaternion r = bind.qRotation;
            Vector3 s = bind.vScale;
            if (b->bHasChannel)
            {
                // The skeleton scale applies to a translation from the clip, not to the bind
                // value. When the curve is missing or fails, the bind value is set again, so
                // nothing rests on what a failed Evaluate left behind.
                if (b->pTranslation && b->pTranslation->Evaluate(l.fCursor, t))
                {
                    if (l.fSkeletonScale != 1.0f)
                        t = t * l.fSkeletonScale;
                }
                else
                    t = bind.vTranslation;
                if (!b->pRotation || !b->pRotation->Evaluate(l.fCursor, r))
                    r = bind.qRotation;
                if (!noScale && (!b->pScale || !b->pScale->Evaluate(l.fCursor, s)))
                    s = bind.vScale; // unused under kFlagNoJointScale
            }
            else if (l.iFlags & kLayerFlagIgnoreNotAnimatedChannels)
                continue;
            // A layer that gets this far adds both a translation and a rotation, from its curves
            // or from the bind pose, all at the same level.
            AddT(l.fLevel, t);
            AddR(l.fLevel, r);
            if (!noScale)
                AddS(l.fLevel, s);
        }
        if (!iTBlendKeyCacheSize && !iRBlendKeyCacheSize && !iSBlendKeyCacheSize)
            continue; // no layer supplies this joint: it keeps its pose
        GFXSkinningData::Joint& j = data->GetJointAt(i);
        j.vPoseTranslation =
            iTBlendKeyCacheSize ? ComputeFinalTranslation(iTBlendKeyCacheSize, aTBlendKeyCache) : bind.vTranslation;
        j.qPoseRotation = iRBlendKeyCacheSize ? ComputeFinalRotation(iRBlendKeyCacheSize, aRBlendKeyCache) : bind.qRotation;
        // Under kFlagNoJointScale no scale keys are gathered, so the bind scale is written on each
        // evaluation and replaces whatever scale the pose held.
        j.vPoseScale = (iSBlendKeyCacheSize && !noScale) ? ComputeFinalScale(iSBlendKeyCacheSize, aSBlendKeyCache)
                                                         : bind.vScale;
    }
    data->Unlock();
    // Tells the owner that its bounds no longer fit the pose. The early returns above leave this
    // as the caller set it.
    ctx.bBoundingVolumeStale = true;
    return true;
}

// Runs over all layers, even those with no level or no clip, so a layer raised later joins in at
// the point its cursor has reached.
void AnimController::UpdateCursors(f32 dt)
{
    for (u32 i = 0; i < kLayerCount; ++i)
    {
        Layer& l = m_aLayers[i];
        const f32 step = dt * l.fSpeed;
        const f32 b = (f32)l.iKeyFrameBegin;
        const f32 e = (f32)l.iKeyFrameEnd;
        switch (l.eMode)
        {
        case kPlaybackModeOnce:
        case kPlaybackModeOnceReversed:
        {
            const bool once = l.eMode == kPlaybackModeOnce;
            // The exact compare works because the clamp below stores e or b itself. The end is
            // acted on one update after it is reached, which leaves a frame to show the last pose.
            // With e = 10, a cursor at 9 and a step of 2, the first update stores 10 and the
            // second sets the flag.
            if (l.fCursor == (once ? e : b))
            {
                if (l.iFlags & kLayerFlagIgnoreIfCursorOutOfRange)
                    l.iFlags |= kLayerFlagOutOfRange;
                else
                    l.iFlags &= (u8)~kLayerFlagOutOfRange;
            }
            else if (once)
                l.fCursor = l.fCursor + step < e ? l.fCursor + step : e;
            else
                l.fCursor = l.fCursor - step > b ? l.fCursor - step : b;
            break;
        }
        case kPlaybackModeLoop:
            l.fCursor += step;
            // The wrap goes to the begin exactly and drops the overshoot: in a range of 0 to 10, a
            // cursor at 9 with a step of 2 gives 0, not 1.
            if (l.fCursor >= e)
                l.fCursor = b;
            break;
        case kPlaybackModeLoopReversed:
            l.fCursor -= step;
            // Landing on the begin already counts as a wrap, so the cursor goes to the end in the
            // same update.
            if (l.fCursor <= b)
                l.fCursor = e;
            break;
        case kPlaybackModeLoopMirrored:
            if (l.iFlags & kLayerFlagForward)
            {
                l.fCursor += step;
                if (l.fCursor >= e)
                {
                    l.iFlags &= (u8)~kLayerFlagForward;
                    // The overshoot is reflected: with e = 10, a cursor at 9 and a step of 2, 11
                    // becomes 9 and the next update moves backward.
                    l.fCursor = e - (l.fCursor - e);
                }
            }
            else
            {
                l.fCursor -= step;
                if (l.fCursor <= b)
                {
                    l.iFlags |= kLayerFlagForward;
                    // The same reflection at the begin: with b = 0, a cursor at 1 and a step of 2,
                    // -1 becomes 1.
                    l.fCursor = b + (b - l.fCursor);
                }
            }
            break;
        default:
            break;
        }
    }
}

Vector3 AnimController::ComputeFinalTranslation(u32 n, const JointTBlendKey* keys)
{
    f32 total = 0.0f;
    for (u32 j = 0; j < n; ++j)
        total += keys[j].fWeight;
    // Levels 1.0 and 0.5 become shares of 2/3 and 1/3. A single key gets a share of 1, so one
    // layer alone at level 0.25 still shows its full pose.
    const f32 inv = Math::InvIfNotNull(total);
    Vector3 v(0.0f, 0.0f, 0.0f);
    for (u32 j = 0; j < n; ++j)
        v = v + keys[j].vValue * (keys[j].fWeight * inv);
    return v;
}

Vector3 AnimController::ComputeFinalScale(u32 n, const JointSBlendKey* keys)
{
    // The scale key is a typedef of the translation key, so the same weighted mean serves both.
    // Giving the scale key its own type would break this call.
    return ComputeFinalTranslation(n, keys);
}

Quaternion AnimController::ComputeFinalRotation(u32 n, const JointRBlendKey* keys)
{
    f32 total = 0.0f;
    for (u32 j = 0; j < n; ++j)
        total += keys[j].fWeight;
    const f32 inv = Math::InvIfNotNull(total);
    // The first key is read before the loop, so n must be at least 1. Its weight counts only
    // through the total: weights 1.0 and 0.5 slerp one third of the way from key 0 to key 1. With
    // three or more keys the order of the layers affects the result.
    Quaternion q = keys[0].qValue;
    for (u32 j = 1; j < n; ++j)
        q = AnimSlerp(q, keys[j].qValue, keys[j].fWeight * inv);
    return q;
}

// --- Record ----------------------------------------------------------------------

bool AnimController::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    // The order of these fields is the record format; Load reads them back in the same order, so a
    // change here needs a matching change and version test there.
    file << (m_pAnimBank ? m_pAnimBank->GetNameForSave() : String()) << m_sObjectChannelName << m_iFlags
         << m_fLODFullRateInterval << m_fLODReducedRateInterval << m_fLODUpperThreshold << m_fLODLowerThreshold;
    return file.EndWriteSection();
}

bool AnimController::Load(File& file, u8 version)
{
    // The old bank goes first, so a section that cannot be opened, or a bank that is not found,
    // leaves the controller without one.
    SetAnimBank(nullptr);
    u32 end = 0;
    if (!AnimFileIO::OpenSection(file, AnimFileIO::Limit(file), end))
    {
        Log::Warning(LogCategory::kLoadSave, "Animation controller section runs past the end of the record");
        return false;
    }
    String bankName;
    if (AnimFileIO::ReadString(file, end, bankName) && !bankName.IsEmpty())
    {
        ResourceFactory* factory = Resource::GetFactory();
        // The bank is looked up under the pack name followed by the stored name. A bank that
        // cannot be fetched does not fail the load; the remaining fields are still read.
        String fullName = GFXResourceHost::Get()->GetPackName();
        fullName += bankName;
        Resource* bank = factory ? factory->GetResource(Resource::kTypeAnimBank, fullName) : nullptr;
        if (bank)
        {
            SetAnimBank(static_cast<AnimBank*>(bank));
            // SetAnimBank has taken its own reference, so the one that came with GetResource is
            // given back.
            bank->Release();
        }
    }
    if (version >= 30)
    {
        String channel;
        AnimFileIO::ReadString(file, end, channel);
        SetObjectChannel(channel);
        // The 20 bytes are the u32 flags and four f32 settings. A shorter section, or a version
        // from 30 to 36, leaves the current values in place.
        if (version >= 37 && AnimFileIO::Left(file, end) >= 20)
        {
            file >> m_iFlags >> m_fLODFullRateInterval >> m_fLODReducedRateInterval >> m_fLODUpperThreshold >>
                m_fLODLowerThreshold;
            if (version <= 39)
                m_iFlags |= kFlagLegacyRecord;
        }
    }
    // This must follow the reading of the flags, which would overwrite the bit. A complete version
    // 38 record gains both this flag and kFlagLegacyRecord, a version 40 record only this one.
    if (version <= 40)
        m_iFlags |= kFlagNoJointScale;
    file.EndReadSection();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
