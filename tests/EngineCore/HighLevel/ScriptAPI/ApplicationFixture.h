// A started kernel with a running game (its default user made by
// Game::Run) whose Lua state has the packages under test opened: scripts run
// in the game's own state and read back through globals; native forms are
// called from the package rows inside a plug-in call scope of that state.
#pragma once

#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/KernelFixture.h"
#include "ValuePackagesFixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace ScriptAPITests {

using namespace Halvane::EngineCore;
using QovTest::gWarnings;
using QovTest::HasWarning;

inline std::vector<std::string>& Messages()
{
    static std::vector<std::string> lines;
    return lines;
}

// The plug-in value makers of the value packages' tests.
using ValuePackages::Bool;
using ValuePackages::Hnd;
using ValuePackages::Nil;
using ValuePackages::Num;
using ValuePackages::Str;

class PackageFixture : public QovTest::KernelFixture
{
protected:
    // The packages opened in the game's Lua state.
    explicit PackageFixture(std::vector<const char*> packages) : m_aPackages(std::move(packages)) {}

    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Messages().clear();
        Log::SetMessageCallback([](int, const char* t) { Messages().push_back(t); });
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        game->SetName(String("Demo"));
        BeforeRun();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(game->Run());
        ASSERT_NE(game->GetCurrentPlayer(), nullptr);
        k->SetCurrentGame(game);
        stack = game->GetAIStack();
        OpenPackages();
        Messages().clear();
        gWarnings.clear();
    }
    void TearDown() override
    {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game)
        {
            game->Stop();
            game->Release();
        }
        Log::SetMessageCallback(nullptr);
        KernelFixture::TearDown();
    }
    // Opens the packages under test in the game's (current) Lua state.
    void OpenPackages()
    {
        L = stack->GetLuaState();
        for (const char* name : m_aPackages)
        {
            const ScriptAPIPackage* p = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage(name);
            ASSERT_NE(p, nullptr) << name;
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(p));
        }
    }
    // Called before the game runs (scenes to reference, options...).
    virtual void BeforeRun() {}

    void Run(const std::string& text) { EXPECT_TRUE(stack->RunCommand(text.c_str())) << text; }
    // The value of a Lua expression as text: nil, true/false, numbers as
    // Lua 5.1 prints them, strings as they are, handles as "handle".
    std::string Eval(const std::string& expression)
    {
        Run("R = " + expression);
        lua_getglobal(L, "R");
        std::string out;
        if (lua_isnil(L, -1))
            out = "nil";
        else if (lua_isboolean(L, -1))
            out = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_islightuserdata(L, -1))
            out = "handle";
        else if (const char* s = lua_tostring(L, -1))
            out = s;
        else
            out = "?";
        lua_pop(L, 1);
        return out;
    }
    const ScriptAPIFunction* Row(const char* package, const char* name)
    {
        const ScriptAPIPackage* p = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage(package);
        for (u32 i = 0; p && i < p->GetFunctionsCount(); ++i)
            if (std::string(p->GetFunctionAt(i)->pName) == name)
                return p->GetFunctionAt(i);
        return nullptr;
    }
    // Calls a native form as a plug-in of the game's state does; results
    // land in out (at most 8).
    int Native(const char* package, const char* name, std::vector<QovX::AIVariable> args,
               std::vector<QovX::AIVariable>* out = nullptr)
    {
        const ScriptAPIFunction* row = Row(package, name);
        EXPECT_NE(row, nullptr) << package << "." << name;
        if (!row || !row->pNative)
            return -1;
        std::vector<QovX::AIVariable> results(8);
        ScriptNativeCallScope scope(stack);
        const int n = row->pNative((int)args.size(), args.data(), results.data());
        if (out)
            out->assign(results.begin(), results.begin() + (n > 0 ? n : 0));
        return n;
    }
    bool HasMessage(const std::string& text) const
    {
        for (const auto& m : Messages())
            if (m == text)
                return true;
        return false;
    }
    GamePlayer* User() const { return game->GetCurrentPlayer(); }
    // Puts a new temporary handle to target in a global of the Lua state;
    // returns its number.
    u32 SetHandle(const char* global, u32 kind, void* target)
    {
        const u32 h = stack->CreateTemporaryHandle(kind, target);
        lua_pushlightuserdata(L, (void*)(uintptr_t)h);
        lua_setglobal(L, global);
        return h;
    }

    Game* game = nullptr;
    AIStack* stack = nullptr;
    lua_State* L = nullptr;

private:
    std::vector<const char*> m_aPackages;
};

} // namespace ScriptAPITests
