// The animation controller of an object (flag 0x80): one bound bank and
// eight blend layers, each playing one clip of the bank with its own cursor,
// speed, level (weight), key-frame range and playback mode. Each frame the
// layers are evaluated at their cursors and blended into the object's own
// placement (the object channel) and into the joint pose of the object's
// skinned mesh; then the cursors move. A distance level of detail lowers
// the evaluation rate of small or far objects; cursors move every frame.
//
// The controller sits below the object layer: the owner lends it what one
// frame needs through a FrameContext (its transform, bounding box, mesh
// instance and the camera), and reads back whether the joints moved.
//
// Record section: String bank name, String object channel name, u32
// controller flags, f32 full-rate interval, reduced-rate interval, upper
// and lower size thresholds. Layer state is not stored.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class AnimBank;
class AnimClip;
class File;
class GFXMeshInstance;
class Object;
class Transform;
struct ResourceRef;

class AnimController
{
public:
    enum PlaybackMode : u32
    {
        kPlaybackModeOnce = 0,
        kPlaybackModeOnceReversed = 1,
        kPlaybackModeLoop = 2,
        kPlaybackModeLoopReversed = 3,
        kPlaybackModeLoopMirrored = 4
    };
    enum Flag : u32
    {
        kFlagAlwaysEvaluateJoints = 0x1, // even when the mesh was not drawn lately
        kFlagNoJointScale = 0x2,         // joints keep their bind scale
        kFlagLegacyRecord = 0x8          // read from a record of version 39 or older
    };
    enum LayerFlag : u8
    {
        kLayerFlagForward = 0x1,                  // LoopMirrored moving forward
        kLayerFlagOutOfRange = 0x2,               // ended: the layer is left out
        kLayerFlagIgnoreNotAnimatedChannels = 0x4,
        kLayerFlagIgnoreIfCursorOutOfRange = 0x8
    };
    static constexpr u32 kLayerCount = 8;

    struct Layer
    {
        u8 iFlags;
        u32 eMode;
        u32 iClipID;
        f32 fCursor;        // key frames
        f32 fSpeed;         // key frames per second
        f32 fLevel;         // blend weight, [0, 1]
        u32 iKeyFrameBegin;
        u32 iKeyFrameEnd;
        f32 fSkeletonScale; // on the joint translations the clip supplies
    };
    struct JointTBlendKey
    {
        f32 fWeight;
        Vector3 vValue;
    };
    typedef JointTBlendKey JointSBlendKey;
    struct JointRBlendKey
    {
        f32 fWeight;
        Quaternion qValue;
    };

    // What the owning object lends for one frame step.
    struct FrameContext
    {
        Transform* pTransform = nullptr;         // the owner's placement; null: no owner
        Box oBoundingBox;                         // the owner's box (level of detail)
        GFXMeshInstance* pMeshInstance = nullptr; // the shape's mesh instance, or null
        bool bHasCamera = false;
        Vector3 vCameraPosition;                  // global
        f32 fCameraInverseProjectionScale = 0.0f; // 1 / (2 tan(fov))
        bool bBoundingVolumeStale = false;        // out: the joints were posed
    };

    explicit AnimController(Object* owner);
    ~AnimController();

    Object* GetObject() const { return m_pObject; }

    // --- Layers (an index above 7 changes nothing) ---------------------------
    void ChangeClip(u8 layer, u32 clipID);
    void ChangePlaybackSpeed(u8 layer, f32 speed);
    void ChangePlaybackLevel(u8 layer, f32 level);
    void ChangePlaybackKeyFrameBegin(u8 layer, u32 frame);
    void ChangePlaybackKeyFrameEnd(u8 layer, u32 frame);
    void ChangePlaybackMode(u8 layer, u32 mode);
    void ChangePlaybackIgnoreNotAnimatedChannels(u8 layer, bool ignore);
    void ChangePlaybackIgnoreIfCursorOutOfRange(u8 layer, bool ignore);
    void ChangeSkeletonScale(u8 layer, f32 scale);
    // The cursor written as it is (not limited to the range); clears 0x2.
    void SetPlaybackCursor(u8 layer, f32 cursor);
    // Null above 7.
    Layer* GetLayer(u8 layer) { return layer < kLayerCount ? &m_aLayers[layer] : nullptr; }
    const Layer* GetLayer(u8 layer) const { return layer < kLayerCount ? &m_aLayers[layer] : nullptr; }

    // --- Bank, channel, settings ---------------------------------------------
    // The same bank does nothing; otherwise layer 0 takes the range of the
    // clip with the lowest id.
    void SetAnimBank(AnimBank* bank);
    AnimBank* GetAnimBank() const { return m_pAnimBank; }
    void SetObjectChannel(const String& name);
    const String& GetObjectChannelName() const { return m_sObjectChannelName; }
    u32 GetObjectChannelID() const { return m_iObjectChannelID; }
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    // Level of detail: evaluation interval at full and reduced rate (s), and
    // the size ratios between which it is interpolated.
    void SetLODSettings(f32 fullRate, f32 reducedRate, f32 upper, f32 lower);
    f32 GetLODFullRateInterval() const { return m_fLODFullRateInterval; }
    f32 GetLODReducedRateInterval() const { return m_fLODReducedRateInterval; }
    f32 GetLODUpperThreshold() const { return m_fLODUpperThreshold; }
    f32 GetLODLowerThreshold() const { return m_fLODLowerThreshold; }

    // --- Frame -----------------------------------------------------------------
    // Poses at the cursors, then moves them. True.
    bool RunOneFrame(f32 dt, FrameContext& ctx, bool force);
    bool RunOneFrame_Object(f32 dt, FrameContext& ctx, bool force);
    bool RunOneFrame_Joints(f32 dt, FrameContext& ctx, bool force);
    void UpdateCursors(f32 dt);

    // Blends of n >= 1 keys, weights normalised; rotations by successive
    // slerps in key order, not renormalised.
    static Vector3 ComputeFinalTranslation(u32 n, const JointTBlendKey* keys);
    static Quaternion ComputeFinalRotation(u32 n, const JointRBlendKey* keys);
    static Vector3 ComputeFinalScale(u32 n, const JointSBlendKey* keys);

    // A scene restart keeps the animation state.
    bool Reinit();
    // Bank, object channel, flags and level-of-detail settings.
    bool Copy(const AnimController* other);
    bool Copy(const AnimController& other) { return Copy(&other); }
    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out, bool onlyModified) const;

    bool Save(File& file) const;
    // The record section of an object record of that version; false when
    // the section cannot be opened.
    bool Load(File& file, u8 version);

private:
    AnimController(const AnimController&) = delete;
    AnimController& operator=(const AnimController&) = delete;

    // The layers taking part this frame and their clips; returns the count.
    u32 CollectLayers(u8* layers, const AnimClip** clips) const;

    Object* m_pObject;
    AnimBank* m_pAnimBank;
    u32 m_iFlags;
    Layer m_aLayers[kLayerCount];
    u32 m_iObjectChannelID;
    String m_sObjectChannelName;
    f32 m_fTimeSinceLastEvaluation;
    f32 m_fLODFullRateInterval;
    f32 m_fLODReducedRateInterval;
    f32 m_fLODUpperThreshold;
    f32 m_fLODLowerThreshold;
};

} // namespace EngineCore
} // namespace Halvane
