/*
 * Keeps reads of an object record within the bytes that are present. BeginReadSection opens a
 * section and gives its end offset, which the caller then hands to GetRemaining and ReadCount as
 * their limit. A successful open must be matched by the caller's EndReadSection.
 */
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"

#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {
namespace ObjectRecordIO {

bool BeginReadSection(File& file, u32* end)
{
    if (file.GetRemaining() < 4)
    {
        Log::Warning(LogCategory::kLoadSave, "Object record truncated: a section header is missing");
        file.SetCursor(file.GetStream().GetSize());
        return false;
    }
    if (!file.BeginReadSection())
        return false;
    const u32 size = file.GetCurrentSectionSize();
    if (size > file.GetRemaining())
    {
        Log::WarningF(LogCategory::kLoadSave, "Object record truncated: a section of %u bytes holds only %u", size,
                      file.GetRemaining());
        file.EndReadSection();
        return false;
    }
    if (end)
        *end = file.GetCursor() + size;
    return true;
}

u32 GetRemaining(const File& file, u32 end)
{
    const u32 cursor = file.GetCursor();
    // Compared before subtracting, because the unsigned difference would wrap to a huge size once
    // the cursor has passed end.
    return cursor < end ? end - cursor : 0;
}

u32 ReadCount(File& file, u32 end, u32 recordSize, const char* what)
{
    u32 count = 0;
    if (GetRemaining(file, end) >= 4)
        file >> count;
    // Measured after the count itself is read: 10 records of 8 bytes announced with 20 bytes left
    // give 2.
    const u32 fit = CapCountToData(count, recordSize, GetRemaining(file, end));
    if (fit != count)
        Log::WarningF(LogCategory::kLoadSave, "Object record: %u %s announced, the %u bytes left hold %u", count, what,
                      GetRemaining(file, end), fit);
    return fit;
}

} // namespace ObjectRecordIO
} // namespace EngineCore
} // namespace Halvane
