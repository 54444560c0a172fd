// Every row of every registered package, generated from the registry: each
// function called with handles that cannot be used (nil, a handle of another
// kind, a number past the handle list, a number in place of a handle) gives
// its row's declared failure results and changes nothing, in its Lua form
// (as a script calls it) and its native form (as a plug-in calls it through
// the keys it was handed); every native key resolves to its row's form; and
// for the world packages one ordinary call per row answers alike in both
// forms, which checks the wiring of the two forms, not the results: the
// getters whose answer is cheap to state are also checked against it, the
// results of the others are checked by their package's own tests. Packages
// that land later are covered without more work here.
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "NativeProbe.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// --- A plug-in that keeps the native forms it is handed, by key, and runs
// test code from inside its own function (where the engine has set up the
// plug-in call).

std::function<void()> gInside;

int ProbeRun(int, const QovX::AIVariable*, QovX::AIVariable*)
{
    if (gInside)
        gInside();
    return 0;
}

// --- Values as both forms give them.

struct Value
{
    enum Kind
    {
        kNil,
        kNumber,
        kString,
        kBoolean,
        kHandle,
        kOther
    } eKind = kNil;
    double fNumber = 0;
    std::string sText;
    bool bBoolean = false;
    uintptr_t iHandle = 0;
};

std::string Describe(const std::vector<Value>& values)
{
    std::ostringstream s;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const Value& v = values[i];
        s << (i ? ", " : "");
        switch (v.eKind)
        {
        case Value::kNil: s << "nil"; break;
        case Value::kNumber: s << v.fNumber; break;
        case Value::kString: s << "'" << v.sText << "'"; break;
        case Value::kBoolean: s << (v.bBoolean ? "true" : "false"); break;
        case Value::kHandle: s << "handle " << v.iHandle; break;
        default: s << "?"; break;
        }
    }
    return s.str();
}

// The failure results a row declares ("nil, 0, false, ''"), read here on
// their own so that the engine's reading of them is checked too.
std::vector<Value> ParseFailure(const char* text)
{
    std::vector<Value> out;
    std::string s = text ? text : "";
    size_t p = 0;
    while (p < s.size())
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == ','))
            ++p;
        if (p >= s.size())
            break;
        Value v;
        if (s[p] == '\'')
        {
            const size_t end = s.find('\'', p + 1);
            v.eKind = Value::kString;
            v.sText = s.substr(p + 1, end - p - 1);
            p = end + 1;
        }
        else
        {
            size_t end = s.find(',', p);
            if (end == std::string::npos)
                end = s.size();
            std::string word = s.substr(p, end - p);
            while (!word.empty() && word.back() == ' ')
                word.pop_back();
            if (word == "nil")
                v.eKind = Value::kNil;
            else if (word == "true" || word == "false")
            {
                v.eKind = Value::kBoolean;
                v.bBoolean = word == "true";
            }
            else
            {
                v.eKind = Value::kNumber;
                v.fNumber = (double)std::strtof(word.c_str(), nullptr);
            }
            p = end;
        }
        out.push_back(v);
    }
    return out;
}

bool SameValue(const Value& a, const Value& b)
{
    if (a.eKind != b.eKind)
        return false;
    switch (a.eKind)
    {
    case Value::kNumber: return a.fNumber == b.fNumber || (std::isnan(a.fNumber) && std::isnan(b.fNumber));
    case Value::kString: return a.sText == b.sText;
    case Value::kBoolean: return a.bBoolean == b.bBoolean;
    case Value::kHandle: return a.iHandle == b.iHandle;
    default: return true;
    }
}

bool SameValues(const std::vector<Value>& a, const std::vector<Value>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameValue(a[i], b[i]))
            return false;
    return true;
}

Value FromNative(const QovX::AIVariable& r)
{
    Value v;
    switch (r.GetType())
    {
    case QovX::AIVariable::eTypeNil: v.eKind = Value::kNil; break;
    case QovX::AIVariable::eTypeNumber:
        v.eKind = Value::kNumber;
        v.fNumber = r.GetNumberValue();
        break;
    case QovX::AIVariable::eTypeString:
        v.eKind = Value::kString;
        v.sText = r.GetStringValue();
        break;
    case QovX::AIVariable::eTypeBoolean:
        v.eKind = Value::kBoolean;
        v.bBoolean = r.GetBooleanValue();
        break;
    case QovX::AIVariable::eTypeHandle:
        v.eKind = Value::kHandle;
        v.iHandle = (uintptr_t)r.GetHandleValue();
        break;
    default: v.eKind = Value::kOther; break;
    }
    return v;
}

Value FromLua(lua_State* L, int i)
{
    Value v;
    switch (lua_type(L, i))
    {
    case LUA_TNIL: v.eKind = Value::kNil; break;
    case LUA_TNUMBER:
        v.eKind = Value::kNumber;
        v.fNumber = lua_tonumber(L, i);
        break;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* t = lua_tolstring(L, i, &n);
        v.eKind = Value::kString;
        v.sText.assign(t, n);
        break;
    }
    case LUA_TBOOLEAN:
        v.eKind = Value::kBoolean;
        v.bBoolean = lua_toboolean(L, i) != 0;
        break;
    case LUA_TLIGHTUSERDATA:
        v.eKind = Value::kHandle;
        v.iHandle = (uintptr_t)lua_touserdata(L, i);
        break;
    default: v.eKind = Value::kOther; break;
    }
    return v;
}

// --- One argument of a call, in the words of the arguments doc.

struct Argument
{
    enum Kind
    {
        kNil,
        kNumber,
        kString,
        kBoolean,
        kHandle
    } eKind = kNil;
    double fNumber = 0;
    std::string sText;
    bool bBoolean = false;
    u32 iHandle = 0;
};

// The documented argument names of a row, without a "..." tail.
std::vector<std::string> ArgumentNames(const ScriptAPIFunction* row)
{
    std::vector<std::string> names;
    std::string s = row->pArguments ? row->pArguments : "";
    size_t p = 0;
    while (p < s.size())
    {
        size_t end = s.find(',', p);
        if (end == std::string::npos)
            end = s.size();
        std::string word = s.substr(p, end - p);
        while (!word.empty() && word.front() == ' ')
            word.erase(0, 1);
        while (!word.empty() && word.back() == ' ')
            word.pop_back();
        if (!word.empty() && word != "...")
            names.push_back(word);
        p = end + 1;
    }
    return names;
}

bool IsHandleName(const std::string& name)
{
    return name.size() > 1 && name[0] == 'h' && std::isupper((unsigned char)name[1]);
}

class EveryRowTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Kernel* k = Kernel::GetInstance();
        registry = k->GetAIScriptAPI();
        ASSERT_NE(registry, nullptr);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        ASSERT_TRUE(game->Run());
        scene = k->GetSceneFactory()->GetScene(String("Rows"));
        ASSERT_NE(scene, nullptr);
        game->SetCurrentPlayerScene(scene);
        object = scene->CreateObject(Object::kTypeDummy);
        ASSERT_NE(object, nullptr);
        object->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
        object->Update(false);
        stack = game->GetAIStack();
        L = stack->GetLuaState();
        for (u32 p = 0; p < registry->GetPackageCount(); ++p)
            ASSERT_TRUE(stack->RegisterScriptAPIPackage(registry->GetPackageAt(p)));
        ASSERT_TRUE(stack->RegisterNativePlugin(&plugin));
        Log::SetErrorCallback(&RecordError);
        gErrors.clear();
        QovTest::gWarnings.clear();
    }
    void TearDown() override
    {
        Log::SetErrorCallback(nullptr);
        gInside = nullptr;
        if (stack)
            stack->UnregisterAllNativePlugins();
        if (scene)
        {
            game->SetCurrentPlayerScene(nullptr);
            scene->Release();
        }
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        KernelFixture::TearDown();
    }

    static void RecordError(int, const char* text) { gErrors.push_back(text); }

    // What the calls below must leave alone: the test object, the scene, the
    // message queues and the log.
    std::string Snapshot() const
    {
        std::ostringstream s;
        const Transform& t = object->GetTransform();
        const Vector3 p = t.GetTranslation(Transform::kParentSpace);
        const Quaternion q = t.GetRotation(Transform::kParentSpace);
        s << p.x << " " << p.y << " " << p.z << " " << q.x << " " << q.y << " " << q.z << " " << q.w << " "
          << t.GetScale().x << " " << object->GetFlags() << " " << object->GetTypeMask() << " " << object->GetState()
          << " " << scene->GetObjectCount();
        const String* tag = scene->GetObjectTag(object);
        s << " " << (tag ? tag->CStr() : "(no tag)");
        const MessageManager* m = game->GetMessageManager();
        s << " " << m->GetImmediateQueueSize() << " " << m->GetDelayedQueueSize() << " " << m->GetPendingArgumentCount();
        s << " " << game->GetCurrentPlayerScene() << " " << QovTest::gWarnings.size() << " " << gErrors.size();
        return s.str();
    }

    u32 MakeHandle(u32 kind, void* target) { return stack->CreateTemporaryHandle(kind, target); }

    // The Lua form, as a script calls it: the function stored in the
    // package's table.
    std::vector<Value> CallLua(const char* package, const char* name, const std::vector<Argument>& args,
                               std::string& error)
    {
        lua_settop(L, 0);
        lua_getglobal(L, package);
        lua_getfield(L, -1, name);
        lua_remove(L, 1);
        for (const Argument& a : args)
        {
            switch (a.eKind)
            {
            case Argument::kNil: lua_pushnil(L); break;
            case Argument::kNumber: lua_pushnumber(L, a.fNumber); break;
            case Argument::kString: lua_pushstring(L, a.sText.c_str()); break;
            case Argument::kBoolean: lua_pushboolean(L, a.bBoolean); break;
            case Argument::kHandle: lua_pushlightuserdata(L, (void*)(uintptr_t)a.iHandle); break;
            }
        }
        std::vector<Value> out;
        if (lua_pcall(L, (int)args.size(), LUA_MULTRET, 0) != 0)
        {
            error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_settop(L, 0);
            return out;
        }
        for (int i = 1; i <= lua_gettop(L); ++i)
            out.push_back(FromLua(L, i));
        lua_settop(L, 0);
        return out;
    }

    // The native form, as a plug-in calls it: by the key the engine handed
    // it, from inside a plug-in function.
    std::vector<Value> CallNative(QovX::AINativeFunction function, const std::vector<Argument>& args)
    {
        std::vector<Value> out;
        gInside = [&]() {
            std::vector<QovX::AIVariable> in(args.size() + 1);
            for (size_t i = 0; i < args.size(); ++i)
            {
                const Argument& a = args[i];
                switch (a.eKind)
                {
                case Argument::kNil: in[i].SetNil(); break;
                case Argument::kNumber: in[i].SetNumberValue((float)a.fNumber); break;
                case Argument::kString: in[i].SetStringValue(a.sText.c_str()); break;
                case Argument::kBoolean: in[i].SetBooleanValue(a.bBoolean); break;
                case Argument::kHandle: in[i].SetHandleValue(a.iHandle); break;
                }
            }
            in.back().SetNil();
            QovX::AIVariable results[64];
            for (QovX::AIVariable& r : results)
                r.SetType(0x55); // a type no form writes
            const int n = function((int)args.size(), in.data(), results);
            for (int i = 0; i < n && i < 64; ++i)
                out.push_back(FromNative(results[i]));
        };
        EXPECT_TRUE(stack->RunCommand("probe.run ( )"));
        gInside = nullptr;
        return out;
    }

    QovX::AINativeFunction HandedFunction(const ScriptAPIFunction* row)
    {
        return plugin.oKept.Find(row->iNativeKey);
    }

    static std::vector<std::string> gErrors;
    AIScriptAPI* registry = nullptr;
    Game* game = nullptr;
    Scene* scene = nullptr;
    Object* object = nullptr; // held by the scene
    AIStack* stack = nullptr;
    lua_State* L = nullptr;
    QovTest::OneFunctionPlugin plugin{"probe", "run", &ProbeRun};
};

std::vector<std::string> EveryRowTest::gErrors;

// Rows whose only handle is a user argument there for form's sake: they
// work on the current user's HUD whatever it holds, so unusable handles do
// not stop them (they make an object or clear a setting). Their package's
// own tests call them without a current user instead.
const std::set<std::string> kUserForFormsSake = {"hud.newComponent", "hud.newAction", "hud.newTimer",
                                                 "hud.setDefaultFont", "hud.setSoundBank",
                                                 // Actions by tag: an unknown tag is warned about.
                                                 "hud.callAction", "hud.stopAction", "hud.pauseAction",
                                                 "hud.resumeAction", "hud.isActionRunning", "hud.isActionPaused"};

TEST_F(EveryRowTest, UnusableHandlesGiveTheDeclaredFailureResultsAndChangeNothing)
{
    enum Variant
    {
        kNilHandle,
        kOtherKind,
        kPastTheList,
        kNumberInstead,
        kVariantCount
    };
    const char* variantNames[kVariantCount] = {"nil", "another kind", "past the list", "a number"};
    u32 checkedRows = 0;
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            const std::vector<std::string> names = ArgumentNames(row);
            bool anyHandle = false;
            for (const std::string& n : names)
                anyHandle = anyHandle || IsHandleName(n);
            const std::string where = std::string(package->GetName()) + "." + row->pName;
            if (!anyHandle || kUserForFormsSake.count(where))
                continue;
            ++checkedRows;
            const std::vector<Value> expected = ParseFailure(row->pFailure);
            for (int v = 0; v < kVariantCount; ++v)
            {
                std::vector<Argument> args(names.size());
                for (size_t i = 0; i < names.size(); ++i)
                {
                    if (!IsHandleName(names[i]))
                        continue;
                    Argument& a = args[i];
                    switch (v)
                    {
                    case kNilHandle: a.eKind = Argument::kNil; break;
                    case kOtherKind:
                        a.eKind = Argument::kHandle;
                        // A live target of a kind this argument never takes.
                        a.iHandle = names[i] == "hScene" ? MakeHandle(Handle::kObject, object)
                                                         : MakeHandle(Handle::kScene, scene);
                        break;
                    case kPastTheList:
                        a.eKind = Argument::kHandle;
                        a.iHandle = stack->GetTemporaryHandleCount() + 100;
                        break;
                    default:
                        a.eKind = Argument::kNumber;
                        a.fNumber = 1;
                        break;
                    }
                }
                const std::string before = Snapshot();
                std::string error;
                const std::vector<Value> lua = CallLua(package->GetName(), row->pName, args, error);
                EXPECT_EQ(error, "") << where << " with " << variantNames[v];
                EXPECT_TRUE(SameValues(lua, expected)) << where << " (Lua) with " << variantNames[v] << ": got "
                                                       << Describe(lua) << ", declared " << Describe(expected);
                if (row->pNative)
                {
                    // Natives kept from plug-ins are reached through the row.
                    const std::vector<Value> native = CallNative(row->pNative, args);
                    EXPECT_TRUE(SameValues(native, expected))
                        << where << " (native) with " << variantNames[v] << ": got " << Describe(native)
                        << ", declared " << Describe(expected);
                }
                EXPECT_EQ(Snapshot(), before) << where << " with " << variantNames[v];
                if (!QovTest::gWarnings.empty())
                    ADD_FAILURE() << where << " logged: " << QovTest::gWarnings[0];
                if (!gErrors.empty())
                    ADD_FAILURE() << where << " logged: " << gErrors[0];
                QovTest::gWarnings.clear();
                gErrors.clear();
            }
        }
    }
    // The object and group packages at least (a check that rows were found).
    EXPECT_GE(checkedRows, 60u);
}

TEST_F(EveryRowTest, EveryKeyResolvesToItsRowsNativeForm)
{
    const AINativeAPI* table = Kernel::GetInstance()->GetAINativeAPI();
    ASSERT_NE(table, nullptr);
    std::set<u32> rowKeys;
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            const std::string where = std::string(package->GetName()) + "." + row->pName;
            if (row->iNativeKey == 0)
            {
                // Lua only, or kept from plug-ins: nothing under the row's name.
                u32 key = 0;
                EXPECT_FALSE(AINativeAPI::FindKey(package->GetName(), row->pName, key) && key != 0 &&
                             table->GetFunction(key) == row->pNative && row->pNative)
                    << where;
                continue;
            }
            rowKeys.insert(row->iNativeKey);
            u32 key = 0;
            ASSERT_TRUE(AINativeAPI::FindKey(package->GetName(), row->pName, key)) << where;
            EXPECT_EQ(key, row->iNativeKey) << where;
            // The engine's table, and what a plug-in was handed, hold this
            // row's native form under its key.
            EXPECT_EQ(table->GetFunction(key), row->pNative) << where;
            EXPECT_EQ(HandedFunction(row), row->pNative) << where;
            EXPECT_NE(row->pNative, nullptr) << where;
        }
    }
    // A plug-in is handed exactly the built forms: every row key, plus the
    // natives that have no row.
    for (const auto& handed : plugin.oKept.aFunctions)
    {
        const u32 slot = ScriptNativeKeys::Find(handed.first);
        ASSERT_NE(slot, kInvalidIndex);
        const ScriptNativeEntry& entry = ScriptNativeKeys::GetAt(slot);
        EXPECT_EQ(entry.pFunction, handed.second) << entry.pPackage << "." << entry.pName;
        EXPECT_NE(registry->FindPackage(entry.pPackage), nullptr) << entry.pPackage << "." << entry.pName;
    }
    for (u32 key : rowKeys)
        EXPECT_EQ(plugin.oKept.aFunctions.count(key), 1u) << std::hex << key;
}

// The world packages: no call of theirs reaches outside the game (files,
// network, the host), so any of their rows can be called with ordinary
// arguments.
const char* const kWorldPackages[] = {"scene",  "object",    "group",  "shape",  "mesh",      "animation", "dynamics",
                                      "sensor", "navigation", "camera", "light",  "projector", "sfx",       "pixelmap"};

// The answers of getters on the fresh objects below (a at (1, 2, 3), b at
// (-4, 0, 2), neither turned, scaled nor parented; space 0 is global),
// worked out by hand.
const std::map<std::string, std::string> kWorldAnswers = {
    {"object.getTranslation", "1, 2, 3"},
    {"object.getScale", "1, 1, 1"},
    {"object.getXAxis", "1, 0, 0"},
    {"object.getYAxis", "0, 1, 0"},
    {"object.getZAxis", "0, 0, 1"},
    {"object.getDistanceToObject", "5.47723"}, // sqrt(5^2 + 2^2 + 1^2)
    {"object.isEqualTo", "false"},
    {"object.getParent", "nil"},
};

TEST_F(EveryRowTest, WorldNativeFormsAnswerLikeTheirLuaForms)
{
    u32 compared = 0, answered = 0;
    for (const char* name : kWorldPackages)
    {
        const ScriptAPIPackage* package = registry->FindPackage(name);
        if (!package)
            continue;
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            if (!row->pNative)
                continue;
            const std::string where = std::string(name) + "." + row->pName;
            // Fresh objects for every row: a row may re-parent, hide or
            // destroy what it is given.
            Object* a = scene->CreateObject(Object::kTypeDummy);
            Object* b = scene->CreateObject(Object::kTypeDummy);
            ASSERT_TRUE(a && b);
            a->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
            b->GetTransform().SetTranslation(Vector3(-4, 0, 2), Transform::kParentSpace);
            const std::vector<std::string> names = ArgumentNames(row);
            auto arguments = [&]() {
                std::vector<Argument> args(names.size());
                bool firstObject = true;
                for (size_t i = 0; i < names.size(); ++i)
                {
                    const std::string& n = names[i];
                    Argument& arg = args[i];
                    if (IsHandleName(n))
                    {
                        arg.eKind = Argument::kHandle;
                        if (n == "hScene")
                            arg.iHandle = MakeHandle(Handle::kScene, scene);
                        else if (n == "hUser")
                            arg.iHandle = MakeHandle(Handle::kUser, game->GetCurrentPlayer());
                        else if (n.find("Object") != std::string::npos || n == "hParent")
                        {
                            arg.iHandle = MakeHandle(Handle::kObject, firstObject ? a : b);
                            firstObject = false;
                        }
                        else
                            arg.eKind = Argument::kNil;
                    }
                    else if (n[0] == 'n' || n[0] == 'k' || n[0] == 'v')
                    {
                        arg.eKind = Argument::kNumber;
                        arg.fNumber = n[0] == 'k' ? 0 : 1;
                    }
                    else if (n[0] == 's')
                    {
                        arg.eKind = Argument::kString;
                        arg.sText = "Missing";
                    }
                    else if (n[0] == 'b')
                    {
                        arg.eKind = Argument::kBoolean;
                        arg.bBoolean = true;
                    }
                }
                return args;
            };
            std::string error;
            const std::vector<Value> lua = CallLua(name, row->pName, arguments(), error);
            EXPECT_EQ(error, "") << where;
            const std::vector<Value> native = CallNative(row->pNative, arguments());
            ++compared;
            const auto answer = kWorldAnswers.find(where);
            if (answer != kWorldAnswers.end())
            {
                EXPECT_EQ(Describe(lua), answer->second) << where;
                ++answered;
            }
            ASSERT_EQ(lua.size(), native.size()) << where << ": " << Describe(lua) << " / " << Describe(native);
            // Getters read the same state twice; other rows may change what
            // they return (a new runtime object, a new index): kinds only.
            const std::string n = row->pName;
            const bool getter = n.rfind("get", 0) == 0 || n.rfind("is", 0) == 0 || n.rfind("has", 0) == 0 ||
                                n.rfind("can", 0) == 0;
            for (size_t i = 0; i < lua.size(); ++i)
            {
                ASSERT_EQ(lua[i].eKind, native[i].eKind) << where << " result " << i;
                if (lua[i].eKind == Value::kHandle)
                {
                    const Handle* x = stack->GetTemporaryHandle((u32)lua[i].iHandle);
                    const Handle* y = stack->GetTemporaryHandle((u32)native[i].iHandle);
                    ASSERT_TRUE(x && y) << where;
                    EXPECT_EQ(x->iKind, y->iKind) << where;
                    if (getter)
                        EXPECT_EQ(x->pTarget, y->pTarget) << where;
                }
                else if (getter)
                    EXPECT_TRUE(SameValue(lua[i], native[i]))
                        << where << ": " << Describe(lua) << " / " << Describe(native);
            }
        }
    }
    EXPECT_GE(compared, 60u);
    EXPECT_EQ(answered, (u32)kWorldAnswers.size());
}

} // namespace
