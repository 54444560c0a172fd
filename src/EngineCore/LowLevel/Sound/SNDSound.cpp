#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Sound/OGGMemoryFile.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <SDL/SDL.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {
const int kLogKernel = LogCategory::kNone;
const int kLogLoadSave = LogCategory::kLoadSave;
const u8 kMemSounds = MemoryCategory::kSounds;
} // namespace

const char* SNDSound::DescribeDecoderFailure(const void* data, u32 size)
{
    // An Ogg stream gets the Ogg decoder's reason; other bytes, and Ogg
    // bytes the decoder opens, were refused by the mixer, whose message SDL
    // keeps.
    const bool ogg = data && size >= 4 && std::memcmp(data, "OggS", 4) == 0;
    if (ogg)
        if (const char* why = OGGMemoryFile::DescribeOpenFailure(data, size))
            return why;
    const char* mixer = SDL_GetError();
    if (mixer && *mixer)
        return mixer;
    return ogg ? "the sound device refused it" : "it is not an Ogg stream (no \"OggS\" at its start)";
}

bool SNDSound::Create(SNDSound*& out)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(SNDSound), kMemSounds, __FILE__, __LINE__);
    out = block ? new (block) SNDSound() : nullptr;
    if (!out)
        Log::Error(kLogKernel, "Not enougth memory to allocate sound");
    return out != nullptr;
}

SNDSound::~SNDSound()
{
    FreeDecoder(); // waits for a decode still running
    if (m_iSampleID)
        if (SNDDevice* device = SNDDevice::GetResourceDevice())
            device->SampleFree(m_iSampleID);
    m_iSampleID = 0;
}

bool SNDSound::Load()
{
    SNDDevice* device = SNDDevice::GetResourceDevice();
    if (!device || !device->IsInitialized())
        return false;
    File file;
    if (!OpenForLoad(file, true, nullptr))
        return false;
    const Buffer& bytes = file.GetStream();
    const u32 size = bytes.GetSize();
    if (size > kBigFileSize)
        Log::WarningF(kLogLoadSave, "Loading a big sound file : '%s' (%d bytes)", LogBytes(m_sName.CStr()).CStr(),
                      (int)size);

    bool ok = false;
    u32 channels = 0, frequency = 0, pcmBytes = 0;
    f32 seconds = 0.0f;
    // The reason of a refusal that is not the decoder's.
    const char* why = nullptr;
    SDL_ClearError();
    if (device->GetCaps().iCompressedSamples)
    {
        ok = device->SampleLoad(m_iSampleID, bytes.GetData(), size, false, 0, 0);
        if (ok)
        {
            m_fLength = device->SampleGetLength(m_iSampleID);
            if (m_fLength == 0.0f &&
                SNDDevice::ReadHeaderInfosOGG(bytes.GetData(), size, channels, frequency, seconds, pcmBytes))
                m_fLength = seconds;
        }
    }
    else if (!SNDDevice::ReadHeaderInfosOGG(bytes.GetData(), size, channels, frequency, seconds, pcmBytes))
        ok = device->SampleLoad(m_iSampleID, bytes.GetData(), size, false, 0, 0);
    else
    {
        m_fLength = seconds;
        // An unknown PCM length (all bits set) is refused as well: the buffer
        // could not be sized from it.
        if (pcmBytes == 0 || pcmBytes > 0xFFFFFFFFu - 128)
            why = "its decoded length is unknown or too large";
        else
        {
            const u32 capacity = pcmBytes + 128;
            u8* pcm = static_cast<u8*>(Memory::OptimizedMalloc(capacity, kMemSounds, __FILE__, __LINE__));
            u32 decoded = 0;
            bool overflow = false;
            if (!pcm)
                why = "there is no memory for its decoded samples";
            else if (!SNDDevice::DecompressOGG(bytes.GetData(), size, capacity, pcm, decoded, overflow))
                why = overflow ? "it decodes to more samples than its header says" : "its samples do not decode";
            else
                ok = device->SampleLoad(m_iSampleID, pcm, decoded, true, channels, frequency);
            if (pcm)
                Memory::OptimizedFree(pcm, capacity);
        }
    }
    if (!ok)
        Log::WarningF(kLogLoadSave, "Could not load sound '%s' : %s", LogBytes(m_sName.CStr()).CStr(),
                      why ? why : DescribeDecoderFailure(bytes.GetData(), size));
    file.Close();
    RemoveFlags(kFlagModified);
    return ok;
}

void SNDSound::FreeDecoder()
{
    if (m_pDecoder)
        QOV_FREE(SNDDevice::OGGDecompressor, m_pDecoder);
    m_pDecoder = nullptr;
}

bool SNDSound::FinishLoading()
{
    if (!m_pDecoder)
        return true;
    if (m_pDecoder->IsRunning())
        return false;
    FreeDecoder();
    return true;
}

void SNDSound::SetDecoder(SNDDevice::OGGDecompressor* decoder)
{
    if (decoder == m_pDecoder)
        return;
    FreeDecoder();
    m_pDecoder = decoder;
}

bool SNDSound::Reload()
{
    FinishLoading();
    if (m_iSampleID)
        if (SNDDevice* device = SNDDevice::GetResourceDevice())
            device->SampleFree(m_iSampleID);
    m_iSampleID = 0;
    return Load();
}

bool SNDSound::Save()
{
    RemoveFlags(kFlagModified);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
