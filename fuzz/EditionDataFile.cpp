// Fuzz target: the ".edf" edition data reader on arbitrary bytes. A file
// that loads saves to bytes that load again into as many entries.
// fuzz-libs: QovEdition
#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Log::SetWarningCallback([](int, const char*) {});
    Log::SetMessageCallback([](int, const char*) {});
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
    EditionData store;
    if (!store.LoadFromFile(file))
    {
        if (store.GetEntryCount() != 0)
            abort();
        return 0;
    }
    const std::string path = "/tmp/qov-fuzz-edf-" + std::to_string(getpid()) + ".edf";
    if (!store.Save(String(path.c_str())))
        abort();
    EditionData again;
    if (!again.Load(String(path.c_str())) || again.GetEntryCount() != store.GetEntryCount())
        abort();
    unlink(path.c_str());
    return 0;
}
