/*
 * Turns one audio file into a back-end sample and keeps that sample's id and length. Load gives
 * the file bytes to the device as they are when it takes compressed samples; otherwise it decodes
 * them to PCM in a temporary buffer and hands that over. Load frees no earlier sample itself, so
 * Reload does that before calling it, and the destructor frees the last one. An attached decoder
 * is owned here and is freed when replaced, once finished, or on destruction.
 */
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
    // Without a device there is nothing to free the sample through, so the id is just cleared.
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
    if (device->GetCaps().iCompressedSamples)
    {
        ok = device->SampleLoad(m_iSampleID, bytes.GetData(), size, false, 0, 0);
        if (ok)
        {
            m_fLength = device->SampleGetLength(m_iSampleID);
            // A device length of 0 falls back on the Ogg header; if that cannot be read either,
            // the length stays 0.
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
        if (pcmBytes != 0 && pcmBytes <= 0xFFFFFFFFu - 128)
        {
            // The test above keeps this sum from wrapping: 0xFFFFFFFF + 128 would come to 127, far
            // too small for the decoded data.
            const u32 capacity = pcmBytes + 128;
            u8* pcm = static_cast<u8*>(Memory::OptimizedMalloc(capacity, kMemSounds, __FILE__, __LINE__));
            u32 decoded = 0;
            bool overflow = false;
            if (pcm && SNDDevice::DecompressOGG(bytes.GetData(), size, capacity, pcm, decoded, overflow))
                ok = device->SampleLoad(m_iSampleID, pcm, decoded, true, channels, frequency);
            if (pcm)
                Memory::OptimizedFree(pcm, capacity);
        }
    }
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
    // Polls without blocking: the decoder is freed only after it has stopped running, so
    // FreeDecoder has nothing to wait for here.
    if (!m_pDecoder)
        return true;
    if (m_pDecoder->IsRunning())
        return false;
    FreeDecoder();
    return true;
}

void SNDSound::SetDecoder(SNDDevice::OGGDecompressor* decoder)
{
    // Handing in the decoder already held must do nothing: going on would free it and then keep
    // the dangling pointer.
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
    // Zeroed before Load, so that a failing load does not leave the id of a freed sample behind.
    m_iSampleID = 0;
    return Load();
}

bool SNDSound::Save()
{
    // Writes no file; the resource just counts as unmodified again.
    RemoveFlags(kFlagModified);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
