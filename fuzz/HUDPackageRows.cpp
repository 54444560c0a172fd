// Fuzzes the hud package's native forms as a plug-in calls them: each input
// is a run of calls, every call a row of the package and an argument array
// of any types at any positions (nil, numbers, strings, booleans, handles of
// every kind, live, destroyed or past the list), with an argument count that
// may stop short of the array. The calls run in one game whose current
// user's tree keeps what earlier calls made until the input ends.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Halvane::EngineCore;

namespace {

struct World
{
    Game* pGame = nullptr;
    AIStack* pStack = nullptr;
    const ScriptAPIPackage* pHUD = nullptr;
};

World& TheWorld()
{
    static World w;
    return w;
}

// The game and the kernel go before the process's statics do (their Lua
// state's memory is the kernel's to give back).
void Teardown()
{
    World& w = TheWorld();
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    w.pGame->Stop();
    w.pGame->Release();
    Kernel::GetInstance()->Shutdown();
}

World& Setup()
{
    World& w = TheWorld();
    if (w.pGame)
        return w;
    Log::SetWarningCallback([](int, const char*) {});
    Log::SetMessageCallback([](int, const char*) {});
    Log::SetErrorCallback([](int, const char*) {});
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Kernel* k = Kernel::GetInstance();
    if (!k->Init(Kernel::kModePlayer) || !Memory::Alloc<Game>(w.pGame, true, __FILE__, __LINE__, 0))
        std::abort();
    k->SetHomeDirectory(String("/nonexistent-fuzz-home/"));
    k->SetCurrentGame(w.pGame);
    if (!w.pGame->Run() || !w.pGame->GetCurrentPlayer())
        std::abort();
    w.pStack = w.pGame->GetAIStack();
    w.pHUD = k->GetAIScriptAPI()->FindPackage("hud");
    if (!w.pHUD)
        std::abort();
    std::atexit(&Teardown);
    return w;
}

// The input as a stream of small values.
struct Reader
{
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
};

// Numbers that matter to the conversions beside whatever bits come in.
const float kNumbers[] = {0.0f, 1.0f, -1.0f, 2.9f, 50.0f, 100.0f, 255.9f, 256.0f, 300.0f, 40000.0f, 65536.0f,
                          70000.0f, 4294967296.0f, -2147483648.0f, 1e30f, -1e30f};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x4000)
        return 0;
    World& w = Setup();
    AIStack* stack = w.pStack;
    GamePlayer* user = w.pGame->GetCurrentPlayer();
    HUDTree* tree = user->GetHUDTree();
    stack->Reset();
    // The user, a handle of a kind no hud row reads, then whatever the
    // calls hand out (components, actions, timers).
    stack->CreateTemporaryHandle(Handle::kUser, user);
    stack->CreateTemporaryHandle(Handle::kObject, nullptr);
    char texts[4][24] = {"", "menu", "menu.ok", "Missing"};

    Reader in{data, size};
    const u32 rows = w.pHUD->GetFunctionsCount();
    QovX::AIVariable args[9];
    QovX::AIVariable results[16];
    for (int call = 0; call < 64 && !in.Empty(); ++call)
    {
        const u32 r = (in.Byte() << 8 | in.Byte()) % rows;
        const ScriptAPIFunction* row = w.pHUD->GetFunctionAt(r);
        const int count = in.Byte() % 9;
        // The array is always full; argc may stop short of it, and what lies
        // past argc must not be read.
        const int argc = count - (in.Byte() % 3 == 0 ? (count ? 1 : 0) : 0);
        for (int i = 0; i < 9; ++i)
        {
            const uint8_t kind = i < count ? in.Byte() % 7 : 6;
            switch (kind)
            {
            case 0: args[i].SetNil(); break;
            case 1: args[i].SetNumberValue(kNumbers[in.Byte() % 16]); break;
            case 2:
            {
                const u32 bits = in.U32();
                float f;
                std::memcpy(&f, &bits, sizeof(f));
                args[i].SetNumberValue(f);
                break;
            }
            case 3:
            {
                char* t = texts[in.Byte() % 4];
                if (in.Byte() % 4 == 0)
                    t[0] = (char)(' ' + in.Byte() % 90), t[1] = 0;
                args[i].SetStringValue(t);
                break;
            }
            case 4: args[i].SetBooleanValue(in.Byte() & 1); break;
            case 5:
            {
                // Mostly handles within the list, some past it.
                const u32 count = stack->GetTemporaryHandleCount();
                args[i].SetHandleValue(in.Byte() % (count + 2));
                break;
            }
            default: args[i].SetType(0x55); break; // a type no reader knows
            }
        }
        for (QovX::AIVariable& v : results)
            v.SetNil();
        if (row->pNative)
        {
            ScriptNativeCallScope scope(stack);
            const int n = row->pNative(argc, args, results);
            if (n < 0 || n > 16)
                __builtin_trap();
        }
        if (in.Byte() % 16 == 0)
            tree->RunOneFrame(0.05f, w.pGame);
    }
    // Stale references are the tree's to report (a warning), never a crash.
    (void)tree->CheckValidity();
    tree->Reset();
    return 0;
}
