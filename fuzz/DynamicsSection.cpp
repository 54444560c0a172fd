// Fuzzes the dynamics controller's section of the object record: the input
// is one section, read at the current record version. A section that loads
// must save, and what was saved must load again and save to the same bytes.
// fuzz-libs: QovDynamics
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Transform.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

// The object record version that reads every field of the section.
const u8 kRecordVersion = 42;

// A file opened for saving to nowhere, holding bytes to read from its start.
void Fill(File& file, const uint8_t* data, size_t size)
{
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    static bool quiet = (Log::SetWarningCallback([](int, const char*) {}), true);
    (void)quiet;
    Transform transform;
    DYNController controller(nullptr, &transform);
    File file;
    Fill(file, data, size);
    if (!controller.Load(file, kRecordVersion))
        return 0;
    if (file.GetCursor() > file.GetStream().GetSize() || file.GetSectionDepth() != 0)
        __builtin_trap();
    File saved;
    saved.OpenForSave("/dev/null", true, 0);
    if (!controller.Save(saved))
        __builtin_trap();
    File again;
    Fill(again, saved.GetStream().GetData(), saved.GetStream().GetSize());
    DYNController reloaded(nullptr, &transform);
    if (!reloaded.Load(again, kRecordVersion))
        __builtin_trap();
    File resaved;
    resaved.OpenForSave("/dev/null", true, 0);
    reloaded.Save(resaved);
    const Buffer& a = saved.GetStream();
    const Buffer& b = resaved.GetStream();
    if (a.GetSize() != b.GetSize() || __builtin_memcmp(a.GetData(), b.GetData(), a.GetSize()) != 0)
        __builtin_trap();
    return 0;
}
