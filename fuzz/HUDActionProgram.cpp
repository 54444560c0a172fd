// Fuzzes the HUD action interpreter over arbitrary programs: the bytes are
// the program of one action in a tree holding an element of every kind, a
// timer and two more actions whose identities the handles may name. The
// program runs a bounded number of frames, paused and resumed once.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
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
    HUDTree* tree = nullptr;
    if (!Memory::Alloc<HUDTree>(tree, true, __FILE__, __LINE__, 0))
        return 0;
    // Identities 1 to 14: elements of every kind in type order (the list is
    // 3), then a timer and the actions.
    for (u32 type = 1; type <= 15; ++type)
        if (HUDElement::IsValidType(type))
            tree->CreateElement(type, nullptr);
    tree->GetElementFromID(3)->ListAddItem(String("x"), nullptr);
    tree->CreateTimer(nullptr);
    HUDAction* other = tree->CreateAction(nullptr);
    other->BeginCommand(HUDAction::kCommandTypeSleep);
    other->PushCommandArgument(HUDAction::kArgumentTypeFloat, 0x43C80000u); // 400 ms
    other->EndCommand();
    HUDAction* action = tree->CreateAction(nullptr);
    action->GetProgram().AddData((u32)size, data);
    action->Start();
    for (int i = 0; i < 16; ++i)
    {
        if (i == 5)
            tree->PauseAllActions();
        if (i == 7)
            tree->ResumeAllActions();
        tree->RunOneFrame(0.1f);
        if (!action->IsRunning() && i < 12)
            action->Start();
    }
    tree->Release();
    return 0;
}
