// Sound resource (type 12, "Sounds/", "snd"): a short sample played on a
// mixing channel. The file is the audio file itself (as a rule Ogg Vorbis)
// with no engine header; the sound device makes the back-end sample from it.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace EngineCore {

class SNDSound : public Resource
{
public:
    // Files past this size draw a warning: a sample lives decoded in memory.
    static constexpr u32 kBigFileSize = 102400;

    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(SNDSound*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    bool Reload() override;
    bool Save() override;
    // True when no background decode is pending; false while it runs; once
    // it has ended it is freed and the result is true.
    bool FinishLoading() override;
    // Hands the sound a background decode (made with QOV_ALLOC), which it
    // owns from then on; an earlier one is waited for and freed. Nothing in the player makes one:
    // sounds load whole on the loading thread.
    void SetDecoder(SNDDevice::OGGDecompressor* decoder);
    bool HasDecoder() const { return m_pDecoder != nullptr; }

    // The back end's sample (0 = none) and the length from the file header.
    u32 GetSampleID() const { return m_iSampleID; }
    f32 GetLength() const { return m_fLength; }

    SNDSound() : Resource(kTypeSound), m_iSampleID(0), m_fLength(0.0f), m_pDecoder(nullptr) {}
    ~SNDSound() override;

private:
    void FreeDecoder();

    u32 m_iSampleID;
    f32 m_fLength;
    SNDDevice::OGGDecompressor* m_pDecoder;
};

} // namespace EngineCore
} // namespace Halvane
