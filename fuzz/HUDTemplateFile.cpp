// Fuzzes the HUD template body reader (general, element, action and timer
// sections) on every version it knows: the first byte picks it, 1 to 11.
// A body that loads whole must save, and what was saved must load again
// into as many elements, actions and timers. Every loaded template is also
// instanced into a tree, which runs a few frames.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x40000)
        return 0;
    static bool silenced = false;
    if (!silenced)
    {
        Log::SetWarningCallback([](int, const char*) {});
        Log::SetMessageCallback([](int, const char*) {});
        silenced = true;
    }
    const u8 version = (u8)(1 + data[0] % HUDTemplate::kFileVersion);
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);

    HUDTemplate* t = nullptr;
    if (!HUDTemplate::Create(t))
        return 0;
    const bool whole = t->LoadBody(file, version);
    if (whole)
    {
        File saved;
        saved.OpenForSave("/dev/null", true, 0);
        t->SaveBody(saved);
        saved.SetCursor(0);
        HUDTemplate* again = nullptr;
        if (HUDTemplate::Create(again))
        {
            if (!again->LoadBody(saved, HUDTemplate::kFileVersion) ||
                again->GetElementCount() != t->GetElementCount() || again->GetActionCount() != t->GetActionCount() ||
                again->GetTimerCount() != t->GetTimerCount())
                __builtin_trap();
            again->Release();
        }
    }
    HUDTree* tree = nullptr;
    if (Memory::Alloc<HUDTree>(tree, true, __FILE__, __LINE__, 0))
    {
        tree->InstanciateTemplate(t, "a");
        tree->InstanciateTemplate(t, "a");
        for (int i = 0; i < 4; ++i)
            tree->RunOneFrame(0.25f);
        tree->DestroyTemplateInstance("a");
        tree->Release();
    }
    t->Release();
    return 0;
}
