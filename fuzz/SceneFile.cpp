// Fuzzes the scene file body reader on every version it knows (the first
// byte picks it, 1 to 35). Every body loads; it must save, and what was
// saved must load again into as many objects. The kernel starts once; an input
// only fills the files and loads into the scene, which it leaves cleared.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

// What no input changes lives from one input to the next: the kernel (in
// player mode, its log silenced) with its factories, the scene every input
// is read into, and the two files whose buffers the input and the saved
// scene fill. Each input leaves the scene cleared.
struct Fixture
{
    Scene* pScene = nullptr;
    // Files with no path: reopening one drops what it held (nothing is
    // written anywhere) and resets its cursor and sections.
    File oInput, oSaved;

    Fixture()
    {
        Log::SetWarningCallback([](int, const char*) {});
        Log::SetMessageCallback([](int, const char*) {});
        Kernel* kernel = Kernel::GetInstance();
        if (!kernel->Init(Kernel::kModePlayer))
            __builtin_trap();
        pScene = kernel->GetSceneFactory()->GetScene(String("Fuzz"));
        if (!pScene)
            __builtin_trap();
        pScene->Clear();
    }
};

Fixture& TheFixture()
{
    static Fixture* fixture = new Fixture; // never torn down: the process ends
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    Fixture& f = TheFixture();
    Scene* scene = f.pScene;
    const u8 version = (u8)(1 + data[0] % 35);
    File& file = f.oInput;
    file.OpenForSave("", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);
    // A body cut short is read on past its end (the stream's cursor with
    // it) and still loads.
    if (scene->Load(file, version))
    {
        const u32 saveable = scene->SearchSaveableObjectCount(0x7fffffff);
        File& saved = f.oSaved;
        saved.OpenForSave("", true, 0);
        scene->Save(saved);
        saved.SetCursor(0);
        scene->Clear();
        if (!scene->Load(saved, Scene::kFileVersion) || scene->SearchSaveableObjectCount(0x7fffffff) != saveable)
            __builtin_trap();
    }
    scene->Clear();
    return 0;
}
