/*
 * Keeps a music file's bytes in memory and plays them through a stream of the resource device,
 * identified by an id where 0 means none. The stream reads those bytes in place, so it is closed
 * before they are replaced or released.
 */
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include <SDL/SDL.h>

namespace Halvane {
namespace EngineCore {

bool SNDMusic::Create(SNDMusic*& out)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(SNDMusic), MemoryCategory::kSounds, __FILE__, __LINE__);
    out = block ? new (block) SNDMusic() : nullptr;
    return out != nullptr;
}

SNDMusic::~SNDMusic()
{
    // Must come before the buffer is emptied, as the stream still points into it.
    CloseStream();
    m_oData.Empty(true);
}

void SNDMusic::CloseStream()
{
    if (m_iStreamID)
        if (SNDDevice* device = SNDDevice::GetResourceDevice())
            device->StreamClose(m_iStreamID);
    // Cleared even when no device is left to close it, so a stale id is not used again.
    m_iStreamID = 0;
}

f32 SNDMusic::GetCursor() const
{
    SNDDevice* device = SNDDevice::GetResourceDevice();
    return (m_iStreamID && device) ? device->StreamGetCursor(m_iStreamID) : 0.0f;
}

bool SNDMusic::Load()
{
    SNDDevice* device = SNDDevice::GetResourceDevice();
    // Returning here, or when the file does not open, leaves the current stream and bytes
    // untouched.
    if (!device || !device->IsInitialized())
        return false;
    File file;
    if (!OpenForLoad(file, true, nullptr))
        return false;
    // A stream still open reads the old bytes in place: close it first.
    CloseStream();
    m_oData.Empty(false);
    const bool copied = m_oData.AddData(file.GetStream().GetSize(), file.GetStream().GetData());
    file.Close();
    // A failed copy skips the open, leaving the id at 0.
    const bool ok = copied && device->StreamOpen(m_iStreamID, m_oData.GetData(), m_oData.GetSize());
    if (ok)
        m_fLength = device->StreamGetLength(m_iStreamID);
    RemoveFlags(kFlagModified);
    return ok;
}

bool SNDMusic::Reload()
{
    // Unlike a bare Load, this drops the old stream even if loading then fails.
    CloseStream();
    return Load();
}

bool SNDMusic::Save()
{
    RemoveFlags(kFlagModified);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
