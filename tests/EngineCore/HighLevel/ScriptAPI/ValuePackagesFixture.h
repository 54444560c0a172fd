// A started kernel with a game whose Lua state has the value packages
// (math, string, table, hashtable, xml) opened, and a running instance of a
// model with a table variable t, a hash table variable h and XML variables
// x and y: scripts reach them with ai.set ( 't' ) and so on, as the
// generated glue does. Native forms are called from the package rows inside
// a plug-in call scope of the game's stack.
#pragma once

#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace ValuePackages {

using namespace Halvane::EngineCore;

inline QovX::AIVariable Num(float f)
{
    QovX::AIVariable v;
    v.SetNumberValue(f);
    return v;
}
inline QovX::AIVariable Str(const char* s)
{
    QovX::AIVariable v;
    v.SetStringValue(s);
    return v;
}
inline QovX::AIVariable Bool(bool b)
{
    QovX::AIVariable v;
    v.SetBooleanValue(b);
    return v;
}
inline QovX::AIVariable Nil()
{
    QovX::AIVariable v;
    v.SetNil();
    return v;
}
inline QovX::AIVariable Hnd(u32 h)
{
    QovX::AIVariable v;
    v.SetHandleValue(h);
    return v;
}

class ValuePackagesTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        stack = game->GetAIStack();
        L = stack->GetLuaState();
        registry = k->GetAIScriptAPI();
        for (const char* name : {"math", "string", "table", "hashtable", "xml"})
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(registry->FindPackage(name))) << name;
        ASSERT_TRUE(AIModel::Create(model));
        model->SetName(String("Values"));
        const struct
        {
            const char* name;
            u8 type;
        } variables[] = {{"t", AIVariable::kTypeTable},
                         {"u", AIVariable::kTypeTable},
                         {"h", AIVariable::kTypeHashtable},
                         {"x", AIVariable::kTypeXML},
                         {"y", AIVariable::kTypeXML}};
        for (const auto& v : variables)
        {
            ASSERT_TRUE(model->AddVariable(String(v.name)));
            u32 i;
            ASSERT_TRUE(model->GetVariableIndex(String(v.name), i));
            model->SetVariableType(i, v.type);
        }
        ASSERT_TRUE(Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0));
        instance->SetModel(model);
        ASSERT_TRUE(AIInstance::PushRunningInstance(instance));
    }
    void TearDown() override
    {
        if (instance)
        {
            AIInstance::PopRunningInstance();
            Memory::Free(instance, true);
        }
        if (model)
            model->Release();
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game)
            game->Release();
        KernelFixture::TearDown();
    }

    // The instance's variable of that name.
    AIVariable* Variable(const char* name)
    {
        u32 i;
        return model->GetVariableIndex(String(name), i) ? instance->GetVariable(i) : nullptr;
    }

    bool Run(const std::string& text) { return stack->RunCommand(text.c_str()); }

    // The value of expression text (a list is joined with ","): numbers in
    // Lua's own form, strings as they are, nil, true and false by name.
    std::string Eval(const std::string& text)
    {
        const std::string script = "do local function j ( ... ) local s = '' for i = 1, select ( '#', ... ) do "
                                   "if i > 1 then s = s .. ',' end s = s .. tostring ( ( select ( i, ... ) ) ) end "
                                   "return s end R = j ( " +
                                   text + " ) end";
        EXPECT_TRUE(Run(script)) << text;
        lua_getglobal(L, "R");
        std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }

    const ScriptAPIFunction* Row(const char* package, const char* name)
    {
        const ScriptAPIPackage* p = registry->FindPackage(package);
        for (u32 i = 0; p && i < p->GetFunctionsCount(); ++i)
            if (std::strcmp(p->GetFunctionAt(i)->pName, name) == 0)
                return p->GetFunctionAt(i);
        return nullptr;
    }

    // The native form of package.name with args; results land in out.
    int Native(const char* package, const char* name, std::vector<QovX::AIVariable> args, QovX::AIVariable* out)
    {
        const ScriptAPIFunction* row = Row(package, name);
        EXPECT_TRUE(row && row->pNative) << package << "." << name;
        if (!row || !row->pNative)
            return -1;
        ScriptNativeCallScope scope(stack);
        return row->pNative((int)args.size(), args.data(), out);
    }

    Game* game = nullptr;
    AIStack* stack = nullptr;
    lua_State* L = nullptr;
    AIScriptAPI* registry = nullptr;
    AIModel* model = nullptr;
    AIInstance* instance = nullptr;
};

} // namespace ValuePackages
