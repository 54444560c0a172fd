// The tracks that animate one target of a clip (the object itself or one
// skeleton joint): translation, rotation and scale curves keyed by track
// type. A channel's identity is the key its clip stores it under.
//
// Channel section (a nested File section): u32 track count, then per track
// in ascending type the u32 type and the track's curve section.
#pragma once

#include "EngineCore/HighLevel/Animation/AnimCurve.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class File;

class AnimTrack
{
public:
    enum Type : u32
    {
        kTypeTranslation = 1, // Vector3 keys
        kTypeRotation = 2,    // Quaternion keys
        kTypeScale = 3        // Vector3 keys
    };

    AnimCurve& GetCurve() { return m_oCurve; }
    const AnimCurve& GetCurve() const { return m_oCurve; }
    bool Save(File& file) const { return m_oCurve.Save(file); }
    bool Load(File& file, u8 version, u32 limit = 0) { return m_oCurve.Load(file, version, limit); }

private:
    AnimCurve m_oCurve;
};

class AnimChannel
{
public:
    AnimChannel() : m_iTrackMask(0) {}
    AnimChannel(const AnimChannel& other) : m_iTrackMask(0) { Copy(other); }
    AnimChannel& operator=(const AnimChannel& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }

    // An empty track under the type (mask bit set for types below 32);
    // false when the type is present.
    bool AddTrack(u32 type);
    // Null when the type's mask bit is clear or the table lacks it.
    // Null when the channel has no track of that type. Inline: the
    // controller asks for each track of each joint of each layer.
    AnimTrack* GetTrack(u32 type)
    {
        return type < 32 && (m_iTrackMask & (1u << type)) ? m_oTracks.Get(type) : nullptr;
    }
    const AnimTrack* GetTrack(u32 type) const
    {
        return type < 32 && (m_iTrackMask & (1u << type)) ? m_oTracks.Get(type) : nullptr;
    }
    void RemoveAllTracks();
    u32 GetTrackMask() const { return m_iTrackMask; }
    u32 GetTrackCount() const { return m_oTracks.GetCount(); }
    const AnimTrack& GetTrackAt(u32 index) const { return m_oTracks.GetValueAt(index); }

    const String& GetName() const { return m_sName; }
    void SetName(const String& name) { m_sName = name; }
    // Mask, tracks (keys by value) and name.
    void Copy(const AnimChannel& other);

    // Scales the translation curves only; AND of their results.
    bool Scale(f32 factor);
    bool Optimize();
    u32 ComputeSystemMemoryUsed() const;

    bool Save(File& file) const;
    // False when the section cannot be opened or its count cannot fit.
    bool Load(File& file, u8 version, u32 limit = 0);

    // A number shared by every channel and clip that changes whenever a
    // track or channel is added, removed, copied over or read anywhere, that
    // is whenever the address of a track may have changed. Curve addresses
    // kept under an older number are stale (AnimClip::GetJointBindings).
    static u32 GetLayoutStamp();
    static void NoteLayoutChange();

private:
    u32 m_iTrackMask;
    IntegerHashTable<AnimTrack, MemoryCategory::kAnimations> m_oTracks;
    String m_sName;
};

} // namespace EngineCore
} // namespace Halvane
