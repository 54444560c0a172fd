// Music resource (type 13, "Musics/", "mus"): played as a stream on the music
// channel. The whole file stays in memory while the stream lives, since the
// back end reads it in place.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class SNDMusic : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(SNDMusic*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    bool Reload() override;
    bool Save() override;
    u32 ComputeSystemMemoryUsed() const override { return Resource::ComputeSystemMemoryUsed() + m_oData.GetSize(); }

    u32 GetStreamID() const { return m_iStreamID; }
    f32 GetLength() const { return m_fLength; }
    // The stream's cursor in seconds; 0 without a stream.
    f32 GetCursor() const;

    SNDMusic() : Resource(kTypeMusic), m_iStreamID(0), m_fLength(0.0f) {}
    ~SNDMusic() override;

private:
    void CloseStream();

    Buffer m_oData;
    u32 m_iStreamID;
    f32 m_fLength;
};

} // namespace EngineCore
} // namespace Halvane
