// Fuzzes the game file (".gam") body reader on every version it knows.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Game/GameFile.h"
#include "EngineCore/LowLevel/Core/File.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    // The first byte picks the version; the rest is the body.
    const u8 version = (u8)(data[0] % 17);
    File file;
    // A file opened for saving to nowhere: its buffer is filled by hand and
    // read back, and closing writes nothing that matters.
    file.OpenForSave("/dev/null", true, 0);
    file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);
    GameFileContent content;
    if (ReadGameFileBody(file, version, "fuzz", content))
    {
        if (content.aSceneNames.GetCount() != content.aSceneFlags.GetCount())
            __builtin_trap();
        if (file.GetCursor() > file.GetStream().GetSize())
            __builtin_trap();
    }
    return 0;
}
