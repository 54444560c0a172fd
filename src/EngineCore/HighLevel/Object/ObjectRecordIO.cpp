#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"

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
    return cursor < end ? end - cursor : 0;
}

bool CountFits(const File& file, u32 end, u32 count, u32 recordSize, const char* what)
{
    if ((u64)count * recordSize <= (u64)GetRemaining(file, end))
        return true;
    Log::WarningF(LogCategory::kLoadSave, "Object record: %u %s do not fit in the %u bytes left", count, what,
                  GetRemaining(file, end));
    return false;
}

bool ReadCount(File& file, u32 end, u32 recordSize, const char* what, u32& count)
{
    count = 0;
    if (GetRemaining(file, end) >= 4)
        file >> count;
    return CountFits(file, end, count, recordSize, what);
}

} // namespace ObjectRecordIO
} // namespace EngineCore
} // namespace Halvane
