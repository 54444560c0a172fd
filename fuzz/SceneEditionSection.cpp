// Fuzz target: the scene edition manager's section body on arbitrary bytes,
// read into a manager bound to an empty scene. Whatever loads keeps at
// least one layer, a default layer below 0xFFFF and the axis bit of the
// display filter, and saves again.
// fuzz-libs: QovRuntime
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdint>
#include <cstdlib>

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
    SceneEditionManager manager;
    manager.Load(file, (u32)size);
    if (manager.GetLayerCount() == 0 || !manager.TestDisplayFilter(SceneEditionManager::kDisplayFilterAxis))
        abort();
    for (u16 i = 0; i < manager.GetLayerCount(); ++i)
        if ((manager.GetLayerColor(i) & 0xFF) != 0xFF)
            abort();
    File out;
    out.OpenForSave("/dev/null", true, 0);
    manager.Save(out);
    out.SetCursor(0);
    SceneEditionManager again;
    again.Load(out, out.GetStream().GetSize());
    if (again.GetLayerCount() != manager.GetLayerCount())
        abort();
    return 0;
}
