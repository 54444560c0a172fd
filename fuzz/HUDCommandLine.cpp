// Fuzzes the command-text parser of HUD templates: the input is one command
// line, parsed into the program of an action of a small instanced template
// (so its element, timer and action names resolve), which then runs a few
// frames. The parser must never read past the line.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x10000)
        return 0;
    static bool silenced = false;
    if (!silenced)
    {
        Log::SetWarningCallback([](int, const char*) {});
        Log::SetMessageCallback([](int, const char*) {});
        silenced = true;
    }
    HUDTemplate* t = nullptr;
    if (!HUDTemplate::Create(t))
        return 0;
    t->CreateElement(String("e"), HUDElement::kTypeLabel);
    t->CreateElement(String("l"), HUDElement::kTypeList);
    t->CreateTimer(String("t"))->sAction = "b";
    t->CreateAction(String("b"));
    String line;
    line.AddData((u32)size, reinterpret_cast<const char*>(data));
    t->CreateAction(String("a"))->aLines.Add(line);
    t->SetInitialAction(String("a"));

    HUDTree* tree = nullptr;
    if (Memory::Alloc<HUDTree>(tree, true, __FILE__, __LINE__, 0))
    {
        tree->InstanciateTemplate(t, "i");
        for (int i = 0; i < 4; ++i)
            tree->RunOneFrame(0.3f);
        tree->Release();
    }
    t->Release();
    return 0;
}
