// Fuzzes the scene file body reader on every version it knows (the first
// byte picks it, 1 to 35). A body that loads must save, and what was saved
// must load again into as many objects.
// fuzz-libs: QovRuntime QovDynamics QovAnimation QovWeb QovVideo QovMovie QovInput QovSound QovGraphics QovResource QovXML QovEdition QovLUA QovPlatform QovCore
// fuzz-ldflags: -lode -lSDL_mixer -lSDL -lEGL -lGLESv2 -llua5.1 -lvorbisfile -lvorbisenc -lvorbis -logg -ltheora
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

// The scene every input is read into, made once with the kernel, which
// runs in player mode with its log silenced.
Scene* TheScene()
{
    static Scene* scene = nullptr;
    if (!scene)
    {
        Log::SetWarningCallback([](int, const char*) {});
        Log::SetMessageCallback([](int, const char*) {});
        Kernel* kernel = Kernel::GetInstance();
        if (!kernel->Init(Kernel::kModePlayer))
            __builtin_trap();
        scene = kernel->GetSceneFactory()->GetScene(String("Fuzz"));
        if (!scene)
            __builtin_trap();
    }
    return scene;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    Scene* scene = TheScene();
    const u8 version = (u8)(1 + data[0] % 35);
    scene->Clear();
    // Files opened for saving to nowhere: their buffers are filled and read
    // back here, and closing them writes nothing that matters.
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);
    if (scene->Load(file, version))
    {
        if (file.GetCursor() > file.GetStream().GetSize())
            __builtin_trap();
        const u32 saveable = scene->SearchSaveableObjectCount(0x7fffffff);
        File saved;
        saved.OpenForSave("/dev/null", true, 0);
        scene->Save(saved);
        saved.SetCursor(0);
        scene->Clear();
        if (!scene->Load(saved, Scene::kFileVersion) || scene->SearchSaveableObjectCount(0x7fffffff) != saveable)
            __builtin_trap();
    }
    scene->Clear();
    return 0;
}
