// The object and group packages driven by Lua: AI models are written and
// compiled in an editor session, then a player game runs them on the
// objects of a scene. The handlers of the model Probe call the packages and
// record what they see in a global table (R [ key ] = { n = count, ... }),
// which the tests read back and compare with values worked out by hand.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "NativeProbe.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// The log callbacks are plain functions and can't reach the fixture, so what they receive is kept
// here. The two lists outlive a single test: Play empties them at its end, Logged empties them
// when it reads them, and Run looks through the warnings after every handler call.
std::vector<std::string> gWarnings;
std::vector<std::string> gErrors;
// The int argument is ignored. The text is copied into a std::string, so the record doesn't depend
// on how long the log keeps its buffer.
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}
void RecordError(int, const char* text)
{
    gErrors.push_back(text);
}

// native.call ( sPackage, sFunction, ... ): the native form of that row,
// by the key under which the engine handed it to the plug-in, called with
// the remaining arguments.
QovTest::KeptNativeForms* gKept = nullptr;

// The first two arguments name the row and the rest go on unchanged: native.call ( "object",
// "getTranslation", hB, "0" ) arrives with argc 4, and the native form gets 2 arguments starting
// at hB. That form writes straight into results, and its return value, the number of results, is
// passed on as it is.
int NativeCall(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    u32 key = 0;
    // The count is tested first, so args [ 0 ] and args [ 1 ] are read when both are there. gKept
    // is null outside the span from Play to TearDown. An unknown name gives 0 results, which a
    // script sees as no value rather than as an error.
    if (argc < 2 || !gKept || !AINativeAPI::FindKey(args[0].GetStringValue(), args[1].GetStringValue(), key))
        return 0;
    // A key that is known may still have no kept function; the call then ends with 0 results as
    // well.
    const QovX::AINativeFunction function = gKept->Find(key);
    return function ? function(argc - 2, args + 2, results) : 0;
}

// One handler in the form AddHandler takes: its name, its parameter list as Lua source ("hP, hC",
// or "..." for a variable list) and its body.
struct Handler
{
    std::string sName;
    std::string sParameters;
    std::string sBody;
};

// Every Probe handler starts with rec ( key, ... ), which keeps the values
// it is given, nils and their count included.
const char* const kPrelude = "\tR = R or { }\n"
                             "\tlocal function rec ( k, ... ) R [ k ] = { n = select ( \"#\", ... ), ... } end\n";

// A test goes through Author, Play, Add, Run and then Seen or ExpectSeen, in that order. Author
// and Play are two separate sessions of the one Kernel instance: the first writes the models and
// the scene below home ( ) and shuts down, the second starts in player mode and loads them from
// there. Nothing but the files passes from one to the other.
class ObjectPackageTest : public ::testing::Test
{
protected:
    // The order matters. The plug-in is a member of the fixture, so the game lets go of it before
    // the game is released, and gKept, which points into it, is cleared first. The Kernel stops
    // naming the game as current before the last reference held here is dropped, and the Kernel
    // itself is shut down at the end.
    void TearDown() override
    {
        gKept = nullptr;
        if (game)
        {
            game->GetAIStack()->UnregisterAllNativePlugins();
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        // Gives back one reference for each successful call of Model, while the resource factory
        // that supplied them still exists.
        for (AIModel* m : models)
            m->Release();
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        // Author normally shuts its session down itself. When one of its assertions fails it
        // returns early with the editor session still running, and this ends that session so that
        // the next test can start its own.
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // Writes the models: Probe with the given handlers; Target, whose onHit
    // records its arguments and keeps a first object argument in buddy, with
    // variables speed (7), label ("walker"), on (true) and buddy (an object),
    // a state Idle that it enters first, and a handler onMiss;
    // Folder/Walker, a model in a folder. Then an empty scene "World".
    void Author(const std::vector<Handler>& probe)
    {
        // The ASSERT macros leave just the function they stand in, so a failure in here doesn't
        // stop the test by itself. The tests ask HasFatalFailure after Play and their Add calls.
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String(home().c_str()));
        // Scripts and AIModels both need the Folder level, because Folder/Walker is saved one
        // level down. The paths stand in single quotes so that a blank in the temporary
        // directory's name doesn't split them.
        ASSERT_EQ(std::system(("mkdir -p '" + home() + "Resources/Scripts/Folder' '" + home() +
                               "Resources/AIModels/Folder'")
                                  .c_str()),
                  0);
        ResourceFactory* factory = k->GetResourceFactory();
        // Creates, fills, compiles, saves and releases one model. The target flag does two things:
        // it leaves out the rec prelude, and it adds the variables and the Idle state. An
        // assertion that fails in here returns from the lambda alone.
        const auto write = [&](const char* name, const std::vector<Handler>& handlers, bool target) {
            AIModel* m = static_cast<AIModel*>(factory->CreatePersistantResource(Resource::kTypeAIModel, String(name)));
            ASSERT_NE(m, nullptr) << name;
            // The prelude goes in front of each body because rec is a local function, visible just
            // in the body that defines it. Target's handlers do without it and fill R themselves.
            for (const Handler& h : handlers)
                ASSERT_TRUE(m->AddHandler(String(h.sName.c_str()), String(h.sParameters.c_str()), false, String("T"),
                                          String((std::string(target ? "" : kPrelude) + h.sBody).c_str())))
                    << h.sName;
            if (target)
            {
                u32 i;
                for (const char* v : {"speed", "label", "on", "buddy"})
                    ASSERT_TRUE(m->AddVariable(String(v)));
                // The container variables come in pairs. onKeep takes a handle to the first of a
                // pair, then assigns the second to it, and looks at whether the old handle follows
                // the new content.
                for (const auto& v : {std::make_pair("list", AIVariable::kTypeTable),
                                      std::make_pair("spare", AIVariable::kTypeTable),
                                      std::make_pair("map", AIVariable::kTypeHashtable),
                                      std::make_pair("spareMap", AIVariable::kTypeHashtable),
                                      std::make_pair("doc", AIVariable::kTypeXML),
                                      std::make_pair("spareDoc", AIVariable::kTypeXML)})
                {
                    ASSERT_TRUE(m->AddVariable(String(v.first)));
                    ASSERT_TRUE(m->GetVariableIndex(String(v.first), i));
                    m->SetVariableType(i, v.second);
                }
                ASSERT_TRUE(m->GetVariableIndex(String("buddy"), i));
                m->SetVariableType(i, AIVariable::kTypeObject);
                ASSERT_TRUE(m->GetVariableIndex(String("speed"), i));
                m->GetVariableAt(i).oInitValue.SetNumberValue(7.0f);
                ASSERT_TRUE(m->GetVariableIndex(String("label"), i));
                m->SetVariableType(i, AIVariable::kTypeString);
                m->GetVariableAt(i).oInitValue.SetStringValue(String("walker"));
                ASSERT_TRUE(m->GetVariableIndex(String("on"), i));
                m->SetVariableType(i, AIVariable::kTypeBoolean);
                m->GetVariableAt(i).oInitValue.SetBooleanValue(true);
                // Idle is the first state added, so index 0 below names it. Its three script names
                // are empty; the tests need just the state's name.
                ASSERT_TRUE(m->AddState(String("Idle"), String("T"), String(""), String(""), String("")));
                m->SetStateAsInitial(0);
            }
            m->Optimize();
            String error;
            // A negative result means that the compilation failed, and the compiler's text is then
            // shown with the failure. Zero counts as success, which Folder/Walker with its empty
            // handler list relies on not being treated as an error.
            ASSERT_GE(Halvane::Tools::CompileAIModelScripts(*m, error), 0) << error.CStr();
            ASSERT_TRUE(m->Save());
            // The player reads a model in a folder from below that folder.
            const std::string from = m->GetSavePath().CStr(), to = m->GetLoadPath(nullptr).CStr();
            // When both paths are the same the copy must be skipped: cp refuses to copy a file
            // onto itself and its exit code would fail the assertion. Otherwise the target's
            // directory is made first, since it may not exist yet.
            if (from != to)
                ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + to + "')\" && cp '" + from + "' '" + to + "'").c_str()),
                          0);
            m->Release();
        };
        write("Probe", probe, false);
        // onHit stores its arguments in the shape rec uses, a table with n and the values, so Seen
        // ( "hit" ) can read it. R.hits counts the deliveries over the whole test. Handles reach
        // Lua as userdata, so the type test keeps a first argument in buddy when it is a handle
        // and passes over numbers and strings.
        write("Target",
              {{"onHit", "...",
                "\tR = R or { }\n\tR.hit = { n = select ( \"#\", ... ), ... }\n"
                "\tR.hits = ( R.hits or 0 ) + 1\n"
                "\tlocal a = ...\n"
                "\tif type ( a ) == \"userdata\" then this.buddy ( a ) end\n"},
               {"onMiss", "", "\tR.missed = true\n"},
               // Handles to the storage of the model's own variables, kept
               // across a new value given to each variable.
               {"onKeep", "",
                "\tR = R or { }\n"
                "\tlocal t, u = this.list ( ), this.spare ( )\n"
                "\ttable.add ( t, 1 )\n"
                "\ttable.add ( u, 5 )\n"
                "\ttable.add ( u, 6 )\n"
                "\tthis.list ( u )\n"
                "\ttable.add ( t, 7 )\n"
                "\tR.list = { n = 4, table.getSize ( t ), table.getAt ( t, 0 ), table.getAt ( t, 2 ),"
                " table.getSize ( this.list ( ) ) }\n"
                "\tlocal h, g = this.map ( ), this.spareMap ( )\n"
                "\thashtable.add ( h, \"a\", 1 )\n"
                "\thashtable.add ( g, \"b\", 2 )\n"
                "\tthis.map ( g )\n"
                "\thashtable.add ( h, \"c\", 3 )\n"
                "\tR.map = { n = 4, hashtable.getSize ( h ), hashtable.get ( h, \"a\" ), hashtable.get ( h, \"b\" ),"
                " hashtable.get ( this.map ( ), \"c\" ) }\n"
                "\tlocal x, y = this.doc ( ), this.spareDoc ( )\n"
                "\txml.createFromString ( y, \"<r><s/></r>\" )\n"
                "\tthis.doc ( y )\n"
                "\tR.doc = { n = 1, xml.getElementName ( xml.getRootElement ( x ) ) }\n"}},
              true);
        // Walker needs no handlers: the tests use it to see how a model name with a folder in it
        // is listed, looked up and removed.
        write("Folder/Walker", {}, false);
        Scene* empty = k->GetSceneFactory()->GetScene(String("World"));
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(empty->Save());
        empty->Release();
        // The session must end here, because Play initializes the same Kernel again in another
        // mode.
        k->Shutdown();
    }

    // The player on the scene, with one object (runner) carrying Probe.
    void Play()
    {
        // The home directory is the one Author wrote to. The game becomes the current one before
        // its scene is referenced and loaded, the scene is there before runner is created in it,
        // and the plug-in is registered before a handler can use native.call.
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String(home().c_str()));
        Log::SetWarningCallback(&RecordWarning);
        Log::SetErrorCallback(&RecordError);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        ASSERT_TRUE(game->AddReferencedScene(String("World"), 0));
        ASSERT_TRUE(game->Run());
        scene = game->GetReferencedScene(String("World"));
        ASSERT_NE(scene, nullptr);
        // Running the game may already have loaded the scene; Load is called just when it hasn't.
        ASSERT_TRUE(scene->IsLoaded() || scene->Load());
        game->SetCurrentPlayerScene(scene);
        runner = Add(Object::kTypeDummy, "Probe");
        ASSERT_NE(runner, nullptr);
        // Points at the native forms kept by this fixture's own plug-in, which is where NativeCall
        // looks them up.
        gKept = &plugin.oKept;
        ASSERT_TRUE(game->GetAIStack()->RegisterNativePlugin(&plugin));
        // Cleared last, so that messages from loading and registering don't count as output of the
        // handlers, and nothing is left over from an earlier test.
        gWarnings.clear();
        gErrors.clear();
    }

    // Each successful call adds an entry to models, and with it a reference that TearDown
    // releases; asking twice for the same name gives two entries. A model that can't be found is
    // reported as a failure and comes back as null.
    AIModel* Model(const char* name)
    {
        AIModel* m = static_cast<AIModel*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(name)));
        EXPECT_NE(m, nullptr) << name;
        if (m)
            models.push_back(m);
        return m;
    }

    // A new object of the scene with those type bits, running model (none for null).
    Object* Add(u32 type, const char* model)
    {
        // The type is a set of bits, so Object::kTypeShape | Object::kTypeLight makes one object
        // that is both. The pointer is returned without a reference of its own: the scene holds
        // the object.
        Object* o = scene->CreateObject(type);
        EXPECT_NE(o, nullptr);
        if (o && model)
        {
            // A new object has no AI controller, and the instance is added through it, so it has
            // to be created first.
            EXPECT_TRUE(o->CreateAIController());
            EXPECT_NE(o->GetAIController()->AddAIInstance(Model(model)), nullptr);
        }
        return o;
    }

    // Calls Probe's handler with the objects as its arguments (handles in Lua).
    void Run(const char* handler, const std::vector<Object*>& objects)
    {
        // The vector gets its full size first and is then filled, so CallHandler can take it as
        // one array. The same object may be listed twice, which gives the handler two handles to
        // it; the identity test uses this.
        std::vector<AIVariable> args(objects.size());
        for (size_t i = 0; i < objects.size(); ++i)
            args[i].SetObjectValue(objects[i]);
        Kernel::GetInstance()->SetCurrentGame(game);
        // Instance 0 must be Probe. Runner starts with just that one, and a test whose handler
        // removes it has to add it again before the next Run.
        EXPECT_TRUE(runner->GetAIController()->GetAIInstanceAt(0)->CallHandler(handler, (u8)args.size(), args.data()))
            << handler;
        // A warning that has "line" in it fails the test, which catches script errors reported
        // with their position. The warnings some tests provoke on purpose, such as "Unsupported
        // argument : ...", don't contain the word and pass.
        for (const std::string& w : gWarnings)
            EXPECT_EQ(w.find("line"), std::string::npos) << w;
    }

    // What rec recorded under key: its values joined by blanks (numbers
    // rounded to 4 decimals, handles as "h"), "?" when nothing was.
    std::string Seen(const std::string& key)
    {
        // The stack is left as it was found: R, the record and each value are popped on every
        // path. "?" stands for no record at all, while a record with n = 0 gives an empty text, so
        // the two can be told apart.
        lua_State* L = game->GetAIStack()->GetLuaState();
        std::string out = "?";
        lua_getglobal(L, "R");
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, key.c_str());
            if (lua_istable(L, -1))
            {
                out.clear();
                lua_getfield(L, -1, "n");
                const int n = (int)lua_tonumber(L, -1);
                lua_pop(L, 1);
                // The loop runs up to the stored n rather than the length of the table, because a
                // nil among the values leaves a hole and Lua's length is not reliable there. A
                // hole is read as nil and printed as "nil".
                for (int i = 1; i <= n; ++i)
                {
                    lua_rawgeti(L, -1, i);
                    // An empty string still gets its blank, so expected texts can hold two blanks
                    // in a row or end in one: true, "" and nil give "true  nil", and "Idle"
                    // followed by "" gives "Idle ".
                    out += (i > 1 ? " " : "") + Text(L, -1);
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return out;
    }
    // Each key's record against its expected text.
    struct Expected
    {
        // The key is a literal, but the text is a std::string because one row, the hash code, is
        // put together at run time.
        const char* pKey;
        std::string sText;
    };
    void ExpectSeen(const std::vector<Expected>& rows)
    {
        for (const Expected& r : rows)
            EXPECT_EQ(Seen(r.pKey), r.sText) << r.pKey;
    }
    static std::string Text(lua_State* L, int i)
    {
        // Goes by the actual type. lua_isstring would also accept numbers, and they would then
        // skip the rounding below.
        switch (lua_type(L, i))
        {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
        case LUA_TLIGHTUSERDATA: return "h";
        case LUA_TSTRING: return lua_tostring(L, i);
        case LUA_TNUMBER:
        {
            // Rounding takes out single precision noise: 0.4330127 becomes 0.433 and 0.99999994
            // becomes 1. Infinities pass through unchanged and print as "inf" or "-inf".
            double v = std::round(lua_tonumber(L, i) * 10000.0) / 10000.0;
            // -0.0 == 0 holds, so this also replaces a negative zero, for example what is left of
            // -0.00000004 after the rounding. A test that cares about the sign has to record it in
            // another way.
            if (v == 0)
                v = 0; // no "-0"
            char text[64];
            std::snprintf(text, sizeof(text), "%g", v);
            return text;
        }
        default: return "?";
        }
    }
    // Ends in a slash because callers append relative paths such as "Resources/Scripts" directly.
    std::string home() const { return dir.Path() + "/"; }

    // What the handlers logged since the last call (their own lines only).
    std::vector<std::string> Logged()
    {
        // Errors come before warnings whatever the order in which they were logged, so an index
        // into the result says nothing about time. Both lists are emptied, and a second call
        // returns just what came after.
        std::vector<std::string> out = gErrors;
        out.insert(out.end(), gWarnings.begin(), gWarnings.end());
        gErrors.clear();
        gWarnings.clear();
        return out;
    }

    // Holds the files that the editor session writes and the player session reads, so it has to
    // last for the whole test.
    QovTest::TempDir dir;
    // Registered under the Lua name native.call. As a member it still exists while TearDown takes
    // it out of the game.
    QovTest::OneFunctionPlugin plugin{"native", "call", &NativeCall};
    // Null until Play allocates it; TearDown uses this to tell whether there is a game to take
    // down.
    Game* game = nullptr;
    Scene* scene = nullptr;  // held by the game
    Object* runner = nullptr; // held by the scene
    std::vector<AIModel*> models;
};

// A parent at (10, 0, 0), turned 90 degrees about Y and scaled by 2: its X
// axis points along -Z and its Z axis along +X. A child one unit along the
// parent's X axis sits at (10, 0, -2); the child's local point (1, 0, 0) is
// the parent's (2, 0, 0), so (10, 0, -4) in the world.
TEST_F(ObjectPackageTest, HierarchyAndTransformsInEverySpace)
{
    // setParent turns hP, a plain dummy, into a group, and the false it is given is followed by an
    // explicit position in the parent's space. The last setParent passes nil to detach and true to
    // keep the place in the world, which "kept" checks. Each transform is read in one direction
    // and back, so that a wrong order of scale, turn and shift shows up.
    Author({{"onRun", "hP, hC",
             "\tobject.setTranslation ( hP, 10, 0, 0, object.kGlobalSpace )\n"
             "\tobject.setRotation ( hP, 0, 90, 0, object.kGlobalSpace )\n"
             "\tobject.setUniformScale ( hP, 2 )\n"
             "\trec ( \"pX\", object.getXAxis ( hP, object.kGlobalSpace ) )\n"
             "\tobject.setParent ( hC, hP, false )\n"
             "\tobject.setTranslation ( hC, 1, 0, 0, object.kParentSpace )\n"
             "\trec ( \"linked\", object.isEqualTo ( object.getParent ( hC ), hP ), group.getSubObjectCount ( hP ),"
             " object.isEqualTo ( group.getSubObjectAt ( hP, 0 ), hC ), object.isKindOf ( hP, object.kTypeGroup ) )\n"
             "\trec ( \"global\", object.getTranslation ( hC, object.kGlobalSpace ) )\n"
             "\trec ( \"parent\", object.getTranslation ( hC, object.kParentSpace ) )\n"
             "\trec ( \"local\", object.getTranslation ( hC, object.kLocalSpace ) )\n"
             "\trec ( \"rotGlobal\", object.getRotation ( hC, object.kGlobalSpace ) )\n"
             "\trec ( \"rotParent\", object.getRotation ( hC, object.kParentSpace ) )\n"
             "\trec ( \"xGlobal\", object.getXAxis ( hC, object.kGlobalSpace ) )\n"
             "\trec ( \"xParent\", object.getXAxis ( hC, object.kParentSpace ) )\n"
             "\trec ( \"zLocal\", object.getZAxis ( hC, object.kLocalSpace ) )\n"
             "\trec ( \"dir\", object.getDirection ( hC, object.kGlobalSpace ) )\n"
             "\trec ( \"scale\", object.getScale ( hC ) )\n"
             "\trec ( \"pScale\", object.getScale ( hP ) )\n"
             "\trec ( \"ptL2G\", object.transformPoint ( hC, 1, 0, 0, object.kLocalSpace, object.kGlobalSpace ) )\n"
             "\trec ( \"vecL2G\", object.transformVector ( hC, 1, 0, 0, object.kLocalSpace, object.kGlobalSpace ) )\n"
             "\trec ( \"ptG2L\", object.transformPoint ( hC, 10, 0, -4, object.kGlobalSpace, object.kLocalSpace ) )\n"
             "\trec ( \"ptP2G\", object.transformPoint ( hC, 1, 0, 0, object.kParentSpace, object.kGlobalSpace ) )\n"
             "\trec ( \"ptG2P\", object.transformPoint ( hC, 10, 0, -2, object.kGlobalSpace, object.kParentSpace ) )\n"
             "\trec ( \"ptL2P\", object.transformPoint ( hC, 1, 0, 0, object.kLocalSpace, object.kParentSpace ) )\n"
             "\trec ( \"ptP2L\", object.transformPoint ( hC, 2, 0, 0, object.kParentSpace, object.kLocalSpace ) )\n"
             "\trec ( \"ptParent\", object.transformPoint ( hP, 0, 0, 1, object.kLocalSpace, object.kGlobalSpace ) )\n"
             "\trec ( \"vecParent\", object.transformVector ( hP, 0, 0, 1, object.kLocalSpace, object.kGlobalSpace ) )\n"
             "\trec ( \"vecG2L\", object.transformVector ( hP, 1, 0, 0, object.kGlobalSpace, object.kLocalSpace ) )\n"
             "\trec ( \"distance\", object.getDistanceToObject ( hC, hP ) )\n"
             // Set in world space under the parent: stored in the parent's space.
             "\tobject.setTranslation ( hC, 0, 0, -6, object.kGlobalSpace )\n"
             "\trec ( \"setGlobal\", object.getTranslation ( hC, object.kParentSpace ) )\n"
             "\trec ( \"setGlobalReadBack\", object.getTranslation ( hC, object.kGlobalSpace ) )\n"
             "\tobject.setParent ( hC, nil, true )\n"
             "\trec ( \"detached\", object.getParent ( hC ), group.getSubObjectCount ( hP ),"
             " object.isKindOf ( hP, object.kTypeGroup ) )\n"
             "\trec ( \"kept\", object.getTranslation ( hC, object.kGlobalSpace ) )\n"}});
    Play();
    Object* p = Add(Object::kTypeDummy, nullptr);
    Object* c = Add(Object::kTypeDummy, nullptr);
    // Author and Play report their fatal failures without ending the test. This stops it before p
    // or c is used as a null pointer.
    ASSERT_FALSE(HasFatalFailure());
    Run("onRun", {p, c});
    // Points are scaled, vectors are just turned: hP's local (0, 0, 1) becomes (12, 0, 0) as a
    // point, 10 plus 2 along +X, but (1, 0, 0) as a vector. For "setGlobal", (0, 0, -6) lies (-10,
    // 0, -6) away from the parent. That is 6 along the parent's X axis (-Z) and -10 along its Z
    // axis (+X), and divided by the scale 2 it gives (3, 0, -5). The child's own scale stays 1 1
    // 1: the parent's 2 isn't part of it.
    ExpectSeen({
        {"pX", "0 0 -1"},
        {"linked", "true 1 true true"},
        {"global", "10 0 -2"},
        {"parent", "1 0 0"},
        {"local", "0 0 0"},
        {"rotGlobal", "0 90 0"},
        {"rotParent", "0 0 0"},
        {"xGlobal", "0 0 -1"},
        {"xParent", "1 0 0"},
        {"zLocal", "0 0 1"},
        {"dir", "-1 0 0"},
        {"scale", "1 1 1"},
        {"pScale", "2 2 2"},
        {"ptL2G", "10 0 -4"},
        {"vecL2G", "0 0 -1"},
        {"ptG2L", "1 0 0"},
        {"ptP2G", "10 0 -2"},
        {"ptG2P", "1 0 0"},
        {"ptL2P", "2 0 0"},
        {"ptP2L", "1 0 0"},
        {"ptParent", "12 0 0"},
        {"vecParent", "1 0 0"},
        {"vecG2L", "0 0 1"},
        {"distance", "2"},
        {"setGlobal", "3 0 -5"},
        {"setGlobalReadBack", "0 0 -6"},
        {"detached", "nil 0 false"},
        {"kept", "0 0 -6"},
    });
    // The same result from the C++ side: with its last child gone, p loses the group block that
    // setParent had given it, which is why isKindOf answered false above.
    EXPECT_EQ(c->GetParent(), nullptr);
    EXPECT_EQ(p->GetGroupAttributes(), nullptr);
}

// Space arguments go through the integer rule: 2.7 is local, -1 and NaN
// global; transformations between spaces above 2 give the input back and
// rotateAround does nothing there, while the setters read any value above
// 1 as local.
TEST_F(ObjectPackageTest, SpaceArgumentsFollowTheIntegerRule)
{
    // The loop numbers its records by position, so get4 belongs to 2.7. 0 / 0 is how a script gets
    // a NaN. The points start in space 2, the local one, so a target space that is refused, such
    // as 3, gives (1, 0, 0) back, the same text as for 2 itself.
    Author({{"onRun", "hP, hC, hQ",
             "\tlocal spaces = { 0, 1, 2, 2.7, -1, 3, 0 / 0, 1.9, 4294967296 }\n"
             "\tfor i, s in ipairs ( spaces ) do\n"
             "\t\trec ( \"get\" .. i, object.getTranslation ( hC, s ) )\n"
             "\t\trec ( \"dir\" .. i, object.getDirection ( hC, s ) )\n"
             "\t\trec ( \"point\" .. i, object.transformPoint ( hC, 1, 0, 0, 2, s ) )\n"
             "\tend\n"
             "\tobject.setTranslation ( hQ, 1, 2, 3, 2.7 )\n"
             "\trec ( \"setLocal\", object.getTranslation ( hQ, object.kGlobalSpace ) )\n"
             "\tobject.setTranslation ( hQ, 1, 2, 3, -1 )\n"
             "\trec ( \"setGlobal\", object.getTranslation ( hQ, object.kGlobalSpace ) )\n"
             "\tobject.rotateAround ( hQ, 0, 0, 0, 0, 90, 0, 3 )\n"
             "\trec ( \"around3\", object.getTranslation ( hQ, object.kGlobalSpace ) )\n"
             "\tobject.rotateAroundTo ( hQ, 1, 2, 0, 0, 180, 0, object.kParentSpace, 0 )\n"
             "\trec ( \"aroundTo\", object.getTranslation ( hQ, object.kGlobalSpace ) )\n"
             "\trec ( \"aroundToTurn\", object.getRotation ( hQ, object.kGlobalSpace ) )\n"}});
    Play();
    Object* p = Add(Object::kTypeDummy, nullptr);
    Object* c = Add(Object::kTypeDummy, nullptr);
    Object* q = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // The parent of the first test, made here directly.
    p->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    // Radians here, and with the opposite sign: this -90 degrees is the turn that
    // object.setRotation ( hP, 0, 90, 0 ) makes in the first test. The row for space 0 confirms
    // it, with the child at (10, 0, -2).
    p->GetTransform().SetRotation(Quaternion().SetAngles(0, -1.5707964f, 0), Transform::kGlobalSpace);
    p->GetTransform().SetScale(Vector3(2, 2, 2));
    // In the first test object.setParent gives the parent its group block. AddSubObject is called
    // directly here, so the block is made first.
    ASSERT_TRUE(p->CreateAttributes(Object::kTypeGroup));
    ASSERT_TRUE(p->AddSubObject(c, false));
    // Set after the link, since the parent space means hP's space from then on.
    c->GetTransform().SetTranslation(Vector3(1, 0, 0), Transform::kParentSpace);
    // A start away from the origin makes the local setter visible: it moves hQ from where it
    // stands instead of placing it.
    q->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    Run("onRun", {p, c, q});
    // Per space: translation, facing direction, the local point (1, 0, 0).
    const struct
    {
        // Used in failure messages alone. The rows must stay in the order of the spaces table in
        // the script, because they are matched by position.
        const char* space;
        const char* translation;
        const char* direction;
        const char* point;
    } rows[] = {
        {"0", "10 0 -2", "-1 0 0", "10 0 -4"},    {"1", "1 0 0", "0 0 -1", "2 0 0"},
        {"2", "0 0 0", "0 0 -1", "1 0 0"},        {"2.7", "0 0 0", "0 0 -1", "1 0 0"},
        {"-1", "10 0 -2", "-1 0 0", "10 0 -4"},   {"3", "0 0 0", "0 0 -1", "1 0 0"},
        {"NaN", "10 0 -2", "-1 0 0", "10 0 -4"},  {"1.9", "1 0 0", "0 0 -1", "2 0 0"},
        {"2^32", "0 0 0", "0 0 -1", "1 0 0"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        // ipairs counts from 1, the C++ array from 0.
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(Seen("get" + n), rows[i].translation) << "space " << rows[i].space;
        EXPECT_EQ(Seen("dir" + n), rows[i].direction) << "space " << rows[i].space;
        EXPECT_EQ(Seen("point" + n), rows[i].point) << "space " << rows[i].space;
    }
    // In local space (1, 2, 3) is added to the position (10, 0, 0), which gives (11, 2, 3). With
    // -1 the same numbers are a world position and replace it.
    EXPECT_EQ(Seen("setLocal"), "11 2 3");
    EXPECT_EQ(Seen("setGlobal"), "1 2 3");
    EXPECT_EQ(Seen("around3"), "1 2 3");
    // Half a turn about Y around (1, 2, 0): the position is its own mirror
    // through the pivot; the orientation stays.
    EXPECT_EQ(Seen("aroundTo"), "1 2 -3");
    // The last argument of rotateAroundTo is 0 and holds back the object's own turn, while the
    // position still makes the whole half turn: 3 in front of the pivot along Z becomes -3.
    EXPECT_EQ(Seen("aroundToTurn"), "0 0 0");
}

// Angles cross the boundary in degrees: Euler angles read back as written;
// a yaw is a turn about Y opposite to the Euler Y angle; rotations compose
// in the spaces asked for.
TEST_F(ObjectPackageTest, AnglesRoundTripAndCompose)
{
    // setRotation replaces the orientation, so the six rows don't depend on each other; the last
    // one has a Y angle beyond 90 degrees, where reading Euler angles back is least direct. The
    // later steps start from resetRotation wherever the previous orientation would otherwise
    // count, up to "halfway". "arrived" and "noFactor" go on from the orientation before them.
    Author({{"onRun", "h",
             "\tlocal angles = { { 30, 0, 0 }, { 0, 45, 0 }, { 0, 0, -60 }, { 10, 20, 30 }, { 0, 90, 0 },"
             " { 20, -150, 70 } }\n"
             "\tfor i, a in ipairs ( angles ) do\n"
             "\t\tobject.setRotation ( h, a [ 1 ], a [ 2 ], a [ 3 ], object.kParentSpace )\n"
             "\t\trec ( \"euler\" .. i, object.getRotation ( h, object.kParentSpace ) )\n"
             "\tend\n"
             "\tobject.setRotationYPR ( h, 90, 0, 0, object.kGlobalSpace )\n"
             "\trec ( \"yaw\", object.getRotation ( h, object.kGlobalSpace ) )\n"
             "\trec ( \"yawZ\", object.getZAxis ( h, object.kGlobalSpace ) )\n"
             "\tobject.setRotationYPR ( h, 0, 90, 0, object.kGlobalSpace )\n"
             "\trec ( \"pitchZ\", object.getZAxis ( h, object.kGlobalSpace ) )\n"
             "\tobject.resetRotation ( h, object.kGlobalSpace )\n"
             "\tobject.rotate ( h, 0, 90, 0, object.kParentSpace )\n"
             "\tobject.rotate ( h, 90, 0, 0, object.kLocalSpace )\n"
             "\trec ( \"composedY\", object.getYAxis ( h, object.kGlobalSpace ) )\n"
             "\tobject.resetRotation ( h, object.kGlobalSpace )\n"
             "\tobject.rotateYPR ( h, 45, 0, 0, object.kGlobalSpace )\n"
             "\tobject.rotateYPR ( h, 45, 0, 0, object.kGlobalSpace )\n"
             "\trec ( \"twoYaws\", object.getRotation ( h, object.kGlobalSpace ) )\n"
             "\tobject.resetRotation ( h, object.kGlobalSpace )\n"
             "\tobject.rotateTo ( h, 0, 90, 0, object.kGlobalSpace, 0.5 )\n"
             "\trec ( \"halfway\", object.getRotation ( h, object.kGlobalSpace ) )\n"
             "\tobject.rotateToYPR ( h, -90, 0, 0, object.kGlobalSpace, 2 )\n"
             "\trec ( \"arrived\", object.getRotation ( h, object.kGlobalSpace ) )\n"
             "\tobject.rotateTo ( h, 0, 0, 0, object.kGlobalSpace )\n"
             "\trec ( \"noFactor\", object.getRotation ( h, object.kGlobalSpace ) )\n"}});
    Play();
    Object* o = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Run("onRun", {o});
    const char* euler[] = {"30 0 0", "0 45 0", "0 0 -60", "10 20 30", "0 90 0", "20 -150 70"};
    for (size_t i = 0; i < sizeof(euler) / sizeof(euler[0]); ++i)
    {
        // Rounded to a hundredth of a degree: single precision in between.
        std::string seen = Seen("euler" + std::to_string(i + 1));
        std::string rounded;
        double v;
        // Takes the text apart again: sscanf reads a number, strchr finds the blank after it, and
        // the loop ends when there is none. A text such as "?" or "nil" gives no number, so
        // rounded stays empty and the comparison fails.
        for (const char* s = seen.c_str(); std::sscanf(s, "%lf", &v) == 1;)
        {
            char text[32];
            // 29.9996 becomes 30. The comparison with 0 turns a "-0" into "0"; the 0 there is
            // converted to double by the other branch, as "%g" needs.
            std::snprintf(text, sizeof(text), "%g", std::round(v * 100) / 100 == 0 ? 0 : std::round(v * 100) / 100);
            rounded += (rounded.empty() ? "" : " ") + std::string(text);
            s = std::strchr(s, ' ');
            if (!s)
                break;
            ++s;
        }
        EXPECT_EQ(rounded, euler[i]) << "row " << i + 1 << ": " << seen;
    }
    EXPECT_EQ(Seen("yaw"), "0 -90 0");
    // The Euler Y angle of +90 turns X onto -Z and Z onto +X (right-handed);
    // yaw and pitch turn the other way: a yaw of 90 puts Z on -X, a pitch
    // of 90 puts Z on +Y.
    EXPECT_EQ(Seen("yawZ"), "-1 0 0");
    EXPECT_EQ(Seen("pitchZ"), "0 1 0");
    // Y first about Y (in the parent), then 90 about the object's own X:
    // the Y axis turns onto the object's Z, which the first turn put on +X.
    EXPECT_EQ(Seen("composedY"), "1 0 0");
    // Two global yaws of 45 add up to 90, which reads as the Euler angle -90, like the single yaw
    // above.
    EXPECT_EQ(Seen("twoYaws"), "0 -90 0");
    // A factor of 0.5 goes half the way from 0 to 90.
    EXPECT_EQ(Seen("halfway"), "0 45 0");
    // A yaw of -90 is the Euler angle +90. The factor 2 stops at the target: from 45 it would
    // otherwise run on to 135.
    EXPECT_EQ(Seen("arrived"), "0 90 0");
    // Without a factor rotateTo does nothing, so the orientation stays at 90 instead of going to
    // 0.
    EXPECT_EQ(Seen("noFactor"), "0 90 0");
}

TEST_F(ObjectPackageTest, MovingTowardAndLookingAt)
{
    // Each step starts from what the previous one left, so their order is part of the expected
    // values. The first lines bring h to (4, 1, -2), and the lookAt calls after that aim from
    // there: at its own position, at (4, 1, 8) straight along +Z, and at (14, 1, -2) straight
    // along +X. From matchTranslation on, hOther is the object that is changed.
    Author({{"onRun", "h, hOther",
             "\tobject.translateTo ( h, 4, 0, 0, object.kGlobalSpace, 0.25 )\n"
             "\trec ( \"quarter\", object.getTranslation ( h, object.kGlobalSpace ) )\n"
             "\tobject.translateTo ( h, 4, 0, 0, object.kGlobalSpace, 2 )\n"
             "\trec ( \"two\", object.getTranslation ( h, object.kGlobalSpace ) )\n"
             "\tobject.translateTo ( h, 0, 0, 0, object.kGlobalSpace, -1 )\n"
             "\trec ( \"minusOne\", object.getTranslation ( h, object.kGlobalSpace ) )\n"
             "\tobject.translate ( h, 0, 1, 0, object.kGlobalSpace )\n"
             "\tobject.translate ( h, 0, 0, -2, object.kLocalSpace )\n"
             "\trec ( \"translated\", object.getTranslation ( h, object.kGlobalSpace ) )\n"
             "\tobject.lookAt ( h, 4, 1, -2, object.kGlobalSpace, 1 )\n"
             "\trec ( \"ownPosition\", object.getRotation ( h, object.kGlobalSpace ) )\n"
             "\tobject.lookAt ( h, 4, 1, 8, object.kLocalSpace, 1 )\n"
             "\trec ( \"lookBack\", object.getDirection ( h, object.kGlobalSpace ) )\n"
             "\tobject.lookAtWithUp ( h, 14, 1, -2, 0, 0, 0, object.kGlobalSpace, 1 )\n"
             "\trec ( \"noUp\", object.getDirection ( h, object.kGlobalSpace ) )\n"
             "\tobject.lookAtWithUp ( h, 14, 1, -2, 0, 0, 1, object.kGlobalSpace, 1 )\n"
             "\trec ( \"lookX\", object.getDirection ( h, object.kGlobalSpace ) )\n"
             "\trec ( \"lookXUp\", object.getYAxis ( h, object.kGlobalSpace ) )\n"
             "\tobject.lookAt ( h, 4, 1, 8, object.kGlobalSpace )\n"
             "\trec ( \"zeroFactor\", object.getDirection ( h, object.kGlobalSpace ) )\n"
             "\tobject.matchTranslation ( hOther, h, object.kGlobalSpace )\n"
             "\tobject.matchRotation ( hOther, h, object.kGlobalSpace )\n"
             "\trec ( \"matched\", object.getTranslation ( hOther, object.kGlobalSpace ) )\n"
             "\trec ( \"matchedDir\", object.getDirection ( hOther, object.kGlobalSpace ) )\n"
             "\tobject.matchTranslation ( h, nil, object.kGlobalSpace )\n"
             "\tobject.resetTranslation ( hOther, object.kGlobalSpace )\n"
             "\tobject.resetRotation ( hOther, object.kGlobalSpace )\n"
             "\trec ( \"reset\", object.getTranslation ( hOther, object.kGlobalSpace ) )\n"
             "\trec ( \"resetDir\", object.getDirection ( hOther, object.kGlobalSpace ) )\n"
             "\tobject.setScale ( hOther, 0, 0, 0 )\n"
             "\trec ( \"zeroScale\", object.getScale ( hOther ) )\n"
             "\tobject.setScale ( hOther, -1, 2, 3 )\n"
             "\trec ( \"scale\", object.getScale ( hOther ) )\n"
             "\trec ( \"sameSpace\", object.transformPoint ( hOther, 5, 6, 7, 1, 1 ) )\n"
             "\trec ( \"failedPoint\", object.transformPoint ( nil, 5, 6, 7, 2, 0 ) )\n"
             "\trec ( \"failedVector\", object.transformVector ( hOther, 5, 6, 7, 4, 0 ) )\n"
             "\tobject.interpolateTranslation ( hOther, 0, 0, 0, 99, 10, 20, 30, object.kGlobalSpace, 0.5 )\n"
             "\trec ( \"deprecated\", object.getTranslation ( hOther, object.kGlobalSpace ) )\n"
             "\tobject.interpolateRotation ( hOther, 0, 0, 0, 99, 0, 90, 0, object.kGlobalSpace, 1 )\n"
             "\trec ( \"deprecatedTurn\", object.getRotation ( hOther, object.kGlobalSpace ) )\n"}});
    Play();
    Object* o = Add(Object::kTypeDummy, nullptr);
    Object* other = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Run("onRun", {o, other});
    // The factor is held between 0 and 1: from 1, a factor of 2 toward 4 ends at 4 and not at 7,
    // and -1 leaves 4 where it is. "ownPosition" and "noUp" show that a look with no direction or
    // no up vector keeps the orientation. Transforms that fail, on nil or from space 4, hand back
    // 5 6 7. In "deprecated" the result is halfway from 0 to (10, 20, 30), and the 99 has no part
    // in it.
    ExpectSeen({
        {"quarter", "1 0 0"},
        {"two", "4 0 0"},
        {"minusOne", "4 0 0"},
        {"translated", "4 1 -2"},
        {"ownPosition", "0 0 0"},
        {"lookBack", "0 0 1"},
        {"noUp", "0 0 1"},
        {"lookX", "1 0 0"},
        {"lookXUp", "0 0 1"},
        {"zeroFactor", "1 0 0"},
        {"matched", "4 1 -2"},
        {"matchedDir", "1 0 0"},
        {"reset", "0 0 0"},
        {"resetDir", "0 0 -1"},
        {"zeroScale", "0 0 0"},
        {"scale", "-1 2 3"},
        {"sameSpace", "5 6 7"},
        {"failedPoint", "5 6 7"},
        {"failedVector", "5 6 7"},
        {"deprecated", "5 10 15"},
        {"deprecatedTurn", "0 90 0"},
    });
}

// Numbers given as text convert alike in both forms: blanks around a number
// are allowed, anything else after it gives 0; a space given as text too.
TEST_F(ObjectPackageTest, NumbersGivenAsTextConvertAlikeInBothForms)
{
    // hA goes through the Lua form and hB through native.call with the same arguments, and the two
    // records must agree. The space "1" is the parent space, which equals the world here because
    // neither object has a parent yet. The children are linked in the order hA, hB, so index 1 is
    // hB.
    Author({{"onRun", "hA, hB, hP",
             "\tobject.setTranslation ( hA, \" 4.5 \", \"4.5x\", 3, \"1\" )\n"
             "\trec ( \"lua\", object.getTranslation ( hA, 0 ) )\n"
             "\tnative.call ( \"object\", \"setTranslation\", hB, \" 4.5 \", \"4.5x\", 3, \"1\" )\n"
             "\trec ( \"native\", native.call ( \"object\", \"getTranslation\", hB, \"0\" ) )\n"
             "\tobject.setParent ( hA, hP, false )\n"
             "\tobject.setParent ( hB, hP, false )\n"
             "\trec ( \"index\", object.isEqualTo ( group.getSubObjectAt ( hP, \"1.9\" ), hB ),"
             " object.isEqualTo ( native.call ( \"group\", \"getSubObjectAt\", hP, 1.9 ), hB ),"
             " native.call ( \"group\", \"getSubObjectCount\", hP ) )\n"}});
    Play();
    Object* a = Add(Object::kTypeDummy, nullptr);
    Object* b = Add(Object::kTypeDummy, nullptr);
    Object* p = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Run("onRun", {a, b, p});
    // " 4.5 " reads as 4.5, "4.5x" as 0, and the plain 3 stays 3.
    EXPECT_EQ(Seen("lua"), "4.5 0 3");
    EXPECT_EQ(Seen("native"), "4.5 0 3");
    // "1.9" and 1.9 are both cut to 1 and reach the second child.
    EXPECT_EQ(Seen("index"), "true true 2");
}

TEST_F(ObjectPackageTest, IdentityKindStateAndBounds)
{
    // hA and hA2 are two handles to one object. The handlers build on each other: hA gets hChild
    // and then hB as children, and the attempt to put hA below hChild comes after that. The
    // visibility and reflection steps later on need hChild still to be below hA.
    Author({{"onRun", "hA, hA2, hB, hS, hChild",
             "\tlocal hScene = object.getScene ( hA )\n"
             "\trec ( \"hash\", object.getHashCode ( hA ), object.getHashCode ( nil ), object.getHashCode ( hScene ) )\n"
             "\trec ( \"equal\", object.isEqualTo ( hA, hA2 ), object.isEqualTo ( nil, nil ), object.isEqualTo ( hA, nil ),"
             " object.isEqualTo ( hA, hB ), hA == hA2 )\n"
             "\trec ( \"kind\", object.isKindOf ( hA, object.kTypeDummy ), object.isKindOf ( hB, object.kTypeDummy ),"
             " object.isKindOf ( hB, object.kTypeShape + object.kTypeLight ), object.isKindOf ( hB, object.kTypeLight ),"
             " object.isKindOf ( hB, object.kTypeCamera ), object.isKindOf ( hA, 2147483647 ),"
             " object.isKindOf ( hB, -1 ), object.isKindOf ( hB, 3221225472 ) )\n"
             "\trec ( \"controllers\", object.hasController ( hA, object.kControllerTypeAny ),"
             " object.hasController ( hS, object.kControllerTypeAny ), object.hasController ( hS, object.kControllerTypeSound ),"
             " object.hasController ( hS, object.kControllerTypeAI ), object.hasController ( hS, 6 ),"
             " object.hasController ( this.getObject ( ), 1.5 ) )\n"
             "\trec ( \"scene\", hScene ~= nil, object.getModelName ( hA ), object.getParent ( hA ) )\n"
             "\tobject.setParent ( hChild, hA, false )\n"
             "\tobject.setParent ( hB, hA, false )\n"
             "\tobject.setVisible ( hChild, true )\n"
             "\trec ( \"children\", group.getSubObjectCount ( hA ), group.getSubObjectCount ( hB ),"
             " object.isEqualTo ( group.getSubObjectAt ( hA, -1 ), hChild ),"
             " object.isEqualTo ( group.getSubObjectAt ( hA, 1.9 ), hB ), group.getSubObjectAt ( hA, 2 ),"
             " group.getSubObjectAt ( hB, 0 ) )\n"
             // Onto its own child: refused, the object stays without a
             // parent and the child keeps the group block it was given.
             "\tobject.setParent ( hA, hChild, true )\n"
             "\trec ( \"loop\", object.getParent ( hA ), object.isEqualTo ( object.getParent ( hChild ), hA ),"
             " object.isKindOf ( hChild, object.kTypeGroup ) )\n"
             "\tobject.setVisible ( hA, false )\n"
             "\trec ( \"hidden\", object.isVisible ( hA ), object.isVisible ( hChild ) )\n"
             "\tobject.setVisible ( hA, true )\n"
             "\tobject.setCanBeReflected ( hA, false )\n"
             "\tobject.setCanBeRefracted ( hChild, false )\n"
             "\trec ( \"visible\", object.isVisible ( hChild ), object.canBeReflected ( hChild ),"
             " object.canBeReflected ( hS ), object.canBeRefracted ( hChild ), object.canBeRefracted ( hA ) )\n"
             "\tobject.setCanBeReflected ( hA, true )\n"
             "\trec ( \"reflected\", object.canBeReflected ( hChild ), object.isActive ( hA ), object.isActive ( nil ) )\n"
             "\tobject.enableDistanceClipping ( hS, true )\n"
             "\tobject.setDistanceClippingThresholds ( hS, 5, 2 )\n"
             "\tobject.setDistanceClippingFadeTime ( hS, -1 )\n"
             "\tobject.setTranslation ( hS, 1, 2, 3, object.kGlobalSpace )\n"
             "\trec ( \"radius\", object.getBoundingSphereRadius ( hS ) )\n"
             "\trec ( \"center\", object.getBoundingSphereCenter ( hS ) )\n"
             "\trec ( \"min\", object.getBoundingBoxMin ( hS ) )\n"
             "\trec ( \"max\", object.getBoundingBoxMax ( hS ) )\n"
             "\trec ( \"failedMax\", object.getBoundingBoxMax ( hScene ) )\n"
             "\trec ( \"failedDistance\", object.getDistanceToObject ( hS, nil ) )\n"}});
    Play();
    Object* a = Add(Object::kTypeDummy, nullptr);
    // Both type bits on one object, for the isKindOf rows that ask for the two together, for one
    // of them and for a type it doesn't have.
    Object* b = Add(Object::kTypeShape | Object::kTypeLight, nullptr);
    Object* s = Add(Object::kTypeDummy, nullptr);
    Object* child = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // Gives s a sound controller and no AI controller, so the hasController rows can tell the
    // kinds apart.
    ASSERT_TRUE(s->CreateSoundController());
    // a is passed twice on purpose, to get two handles to the same object.
    Run("onRun", {a, a, b, s, child});
    char hash[16];
    // A hash code is the object's ID as eight hexadecimal digits with leading zeros; nil and a
    // scene handle give eight zeros.
    std::snprintf(hash, sizeof(hash), "%08x", a->GetID());
    // hA == hA2 is false although isEqualTo says true: handles to one object needn't be equal
    // values, so scripts have to compare with isEqualTo. Child index -1 reads as 0 and 1.9 as 1,
    // while 2 is past the end and gives nil. Hiding hA or stopping its reflection reaches hChild
    // below it, but hChild's refraction setting doesn't reach up to hA.
    ExpectSeen({
        {"hash", std::string(hash) + " 00000000 00000000"},
        {"equal", "true true false false false"},
        // Only 2147483647 (2^31 as a float) asks for every type; a larger
        // value is tested by its bits like any other.
        {"kind", "true false true true false true false false"},
        {"controllers", "false true true false false true"},
        {"scene", "true  nil"},
        {"children", "2 0 true true nil nil"},
        {"loop", "nil true true"},
        {"hidden", "false false"},
        {"visible", "true false true false true"},
        {"reflected", "true true false"},
        // A dummy's box is the unit cube about its position; scripts read
        // half the sphere's radius: a quarter of the diagonal.
        {"radius", "0.433"},
        {"center", "1 2 3"},
        {"min", "0.5 1.5 2.5"},
        {"max", "1.5 2.5 3.5"},
        {"failedMax", "0 0 0"},
        {"failedDistance", "nil"},
    });
    EXPECT_EQ(std::string(hash).size(), 8u);
    // The clipping values are checked on the object itself. They are stored just as given, even
    // with an out distance below the in distance and a negative fade time.
    EXPECT_TRUE(s->GetFlags() & Object::kFlagDistanceClipping);
    EXPECT_EQ(s->GetClippingInDistance(), 5.0f);
    EXPECT_EQ(s->GetClippingOutDistance(), 2.0f);
    EXPECT_EQ(s->GetClippingFadeTime(), -1.0f);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(child->GetParent(), a);
    // The refused setParent had already made hChild a group. The block stays, with no children in
    // it, unlike the block of a parent whose last child leaves.
    ASSERT_NE(child->GetGroupAttributes(), nullptr);
    EXPECT_EQ(child->GetGroupAttributes()->GetSubObjectCount(), 0u);
    // None of the failing calls above, on nil, on a scene handle or with the refused parent,
    // writes to the log.
    EXPECT_TRUE(Logged().empty());
}

// An object in no scene (the user's main camera) still gives a scene
// handle; it resolves to nothing.
TEST_F(ObjectPackageTest, TheSceneOfAnObjectInNoSceneIsAHandleToNothing)
{
    // The second count, taken for hA's scene, shows that the function does count objects, so the 0
    // for hNone comes from the handle.
    Author({{"onRun", "hA",
             "\tlocal hNone = object.getScene ( application.getCurrentUserMainCamera ( ) )\n"
             "\trec ( \"loose\", hNone ~= nil, scene.getObjectCount ( hNone ),"
             " scene.getObjectCount ( object.getScene ( hA ) ) > 0 )\n"}});
    Play();
    Object* a = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // Made by the factory and not by the scene, so it belongs to no scene; the assertion on
    // GetScene makes sure of that before the script runs.
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
    ASSERT_NE(camera, nullptr);
    game->GetCurrentPlayer()->SetMainCamera(camera);
    camera->Release(); // the user holds it
    ASSERT_EQ(camera->GetScene(), nullptr);
    Run("onRun", {a});
    EXPECT_EQ(Seen("loose"), "true 0 true");
}

// Reads give the stored values as they are, a negative zero included.
TEST_F(ObjectPackageTest, ReadsKeepANegativeZero)
{
    // Seen turns -0 into 0, so the sign is recorded through a division: 1 / -0 is -inf, 1 / 0
    // would be inf.
    Author({{"onRun", "hA",
             "\tobject.setTranslation ( hA, -0, 0, 0, object.kParentSpace )\n"
             "\tlocal x = object.getTranslation ( hA, object.kParentSpace )\n"
             "\trec ( \"signs\", 1 / x )\n"}});
    Play();
    Object* a = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Run("onRun", {a});
    EXPECT_EQ(Seen("signs"), "-inf");
}

TEST_F(ObjectPackageTest, AIModelsTheirVariablesStatesAndBanks)
{
    // Two handlers, because some results need a frame in between: getAIState gives "" in onAdd and
    // "Idle" in onRead. In onAdd, Probe removes itself and still calls rec afterwards, so the
    // instance has to last until its handler returns.
    Author({{"onAdd", "hT",
             "\trec ( \"add\", object.addAIModel ( hT, \"Target\" ), object.getAIModelCount ( hT ),"
             " object.hasController ( hT, object.kControllerTypeAI ) )\n"
             "\trec ( \"again\", object.addAIModel ( hT, \"Target\" ), object.getAIModelCount ( hT ) )\n"
             "\trec ( \"missing\", object.addAIModel ( hT, \"Nobody\" ), object.getAIModelCount ( hT ) )\n"
             "\trec ( \"folder\", object.addAIModel ( hT, \"Folder/Walker\" ), object.getAIModelNameAt ( hT, 1 ),"
             " object.getAIModelNameAt ( hT, -1 ), object.getAIModelNameAt ( hT, 2 ) )\n"
             "\tobject.removeAIModel ( hT, \"Walker\" )\n"
             "\trec ( \"short\", object.getAIModelCount ( hT ), object.hasAIModel ( hT, \"Walker\" ),"
             " object.hasAIModel ( hT, \"Folder/Walker\" ), object.hasAIModel ( hT, \"target\" ) )\n"
             "\trec ( \"handlers\", object.hasAIEventHandler ( hT, \"Target\", \"onHit\" ),"
             " object.hasAIEventHandler ( hT, \"Target\", \"onNothing\" ),"
             " object.hasAIEventHandler ( hT, \"Walker\", \"onHit\" ) )\n"
             "\trec ( \"stateBefore\", object.getAIState ( hT, \"Target\" ) )\n"
             "\tobject.removeAIModel ( this.getObject ( ), \"Probe\" )\n"
             "\trec ( \"self\", object.getAIModelCount ( this.getObject ( ) ) )\n"},
            {"onRead", "hT",
             "\trec ( \"variables\", object.getAIVariable ( hT, \"Target\", \"speed\" ),"
             " object.getAIVariable ( hT, \"Target\", \"label\" ), object.getAIVariable ( hT, \"Target\", \"on\" ),"
             " object.getAIVariable ( hT, \"Target\", \"nope\" ), object.getAIVariable ( hT, \"Nobody\", \"speed\" ) )\n"
             "\trec ( \"state\", object.getAIState ( hT, \"Target\" ), object.getAIState ( hT, \"Walker\" ) )\n"
             "\tobject.removeAIModel ( hT, \"Folder/Walker\" )\n"
             "\trec ( \"removed\", object.getAIModelCount ( hT ), object.getAIModelNameAt ( hT, 0 ) )\n"
             "\trec ( \"bankMissing\", object.setSoundBank ( hT, \"Nobody\" ),"
             " object.hasController ( hT, object.kControllerTypeSound ) )\n"
             "\trec ( \"bankNone\", object.setSoundBank ( hT, \"\" ),"
             " object.hasController ( hT, object.kControllerTypeSound ) )\n"
             "\trec ( \"native\", native.call ( \"object\", \"getAIVariable\", hT, \"Target\", \"label\" ),"
             " native.call ( \"object\", \"getAIModelCount\", hT ) )\n"}});
    Play();
    Object* t = Add(Object::kTypeDummy, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    Run("onAdd", {t});
    // Taken right after the first handler, before the frame and the second one can add lines of
    // their own.
    const std::vector<std::string> logged = Logged();
    // The factory's own line for the model it could not load.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "Cannot load Resource 'Nobody'");
    // The instance that removed itself left the list at once; its memory
    // lasted until its call had returned (the sanitizers watch the rest of
    // the handler run), and the next frame frees it.
    EXPECT_EQ(runner->GetAIController()->GetAIInstanceCount(), 0u);
    // This frame also lets Target enter Idle, which the "state" row below expects.
    ASSERT_TRUE(game->RunOneFrame());
    // Run calls instance 0, and runner has none since Probe removed itself.
    ASSERT_NE(runner->GetAIController()->AddAIInstance(Model("Probe")), nullptr);
    Run("onRead", {t});
    // Names with a folder work in two ways. removeAIModel wants the full name: "Walker" leaves the
    // count at 2, and "Folder/Walker" later brings it to 1. hasAIModel wants the short one, and
    // minds upper and lower case. Adding a model twice answers true without a second instance. An
    // unknown sound bank fails but leaves a sound controller behind, and an empty bank name takes
    // it away again.
    ExpectSeen({
        {"add", "true 1 true"},
        {"again", "true 1"},
        {"missing", "false 1"},
        {"folder", "true Folder/Walker Target "},
        {"short", "2 true false false"},
        {"handlers", "true false false"},
        {"stateBefore", ""},
        {"self", "0"},
        {"variables", "7 walker true nil nil"},
        {"state", "Idle "},
        {"removed", "1 Target"},
        {"bankMissing", "false true"},
        {"bankNone", "true false"},
        {"native", "walker 1"},
    });
}

// A handle to a variable's table, hash table or document stays on that
// variable's storage when the variable is given a new value (refilled in
// place); a handle to a variable of a model removed since answers as a
// failed handle.
TEST_F(ObjectPackageTest, HandlesToAModelsVariablesOutliveNewValuesAndTheModel)
{
    // Probe's onKeep just forwards to the handler of the same name in Target, where this.list and
    // the others are within reach. onRemove takes its handles from outside, through getAIVariable,
    // then removes the model and goes on using them.
    Author({{"onKeep", "hT", "\tobject.sendEvent ( hT, \"Target\", \"onKeep\" )\n"},
            {"onRemove", "hT",
             "\tlocal t = object.getAIVariable ( hT, \"Target\", \"list\" )\n"
             "\tlocal h = object.getAIVariable ( hT, \"Target\", \"map\" )\n"
             "\tlocal x = object.getAIVariable ( hT, \"Target\", \"doc\" )\n"
             "\trec ( \"before\", table.getSize ( t ), hashtable.getSize ( h ) )\n"
             "\tobject.removeAIModel ( hT, \"Target\" )\n"
             "\ttable.add ( t, 8 )\n"
             "\thashtable.add ( h, \"d\", 4 )\n"
             "\trec ( \"after\", table.getSize ( t ), table.getAt ( t, 0 ), hashtable.getSize ( h ),"
             " xml.getRootElement ( x ) )\n"}});
    Play();
    Object* t = Add(Object::kTypeDummy, "Target");
    ASSERT_FALSE(HasFatalFailure());
    // Lets Target go through its first frame before an event is sent to it.
    ASSERT_TRUE(game->RunOneFrame());
    Run("onKeep", {t});
    ASSERT_TRUE(game->RunOneFrame()); // the event is delivered
    // For the list, the old handle t holds 1 until the variable is given 5 and 6; after 7 is added
    // through t, both t and the variable hold 5, 6, 7. For the map, "a" disappears with the new
    // value, and "b" and "c" make 2 entries. The document handle taken while it was empty now
    // finds the root element r.
    ExpectSeen({
        {"list", "3 5 7 3"},
        {"map", "2 nil 2 3"},
        {"doc", "r"},
    });
    Run("onRemove", {t});
    // "before" shows that the handles are good until the removal: three list entries and two keys.
    // Afterwards the adds have no effect, sizes are 0 and lookups give nil.
    ExpectSeen({
        {"before", "3 2"},
        {"after", "0 nil 0 nil"},
    });
}

TEST_F(ObjectPackageTest, EventsCarryTheirArgumentsToTheHandler)
{
    // Each handler covers one way an argument travels: mixed types with a scene handle, a table in
    // front of an object, the native form, and posted events. onPost ends with two calls that lack
    // a model name or an object.
    Author({{"onSend", "hT",
             "\tobject.sendEvent ( hT, \"Target\", \"onHit\", 1, nil, \"s\", true, object.getScene ( hT ) )\n"},
            {"onSendObject", "hT", "\tobject.sendEvent ( hT, \"Target\", \"onHit\", { }, hT, 2 )\n"},
            {"onNative", "hT", "\tnative.call ( \"object\", \"sendEvent\", hT, \"Target\", \"onHit\", \"n\", 3 )\n"},
            {"onBuddy", "hT, hOther",
             "\trec ( \"buddy\", object.isEqualTo ( object.getAIVariable ( hT, \"Target\", \"buddy\" ), hT ),"
             " object.getAIVariable ( hOther, \"Target\", \"buddy\" ) )\n"},
            {"onPost", "hT",
             "\tobject.postEvent ( hT, 60, \"Target\", \"onHit\", 9 )\n"
             "\tobject.postEvent ( hT, 0, \"Target\", \"onMiss\", { } )\n"
             "\tobject.sendEvent ( hT, nil, \"onHit\", 5 )\n"
             "\tobject.sendEvent ( nil, \"Target\", \"onHit\", 5 )\n"}});
    Play();
    Object* t = Add(Object::kTypeDummy, "Target");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(game->RunOneFrame());
    // Delivered when the queue is flushed at the next frame, not during the call.
    Run("onSend", {t});
    // R.hit doesn't exist yet, so the event is still waiting.
    EXPECT_EQ(Seen("hit"), "?");
    EXPECT_EQ(Logged(), std::vector<std::string>(
                            {"object.sendEvent ( ) : Unsupported handle argument type : only use object handles"}));
    ASSERT_TRUE(game->RunOneFrame());
    // An argument that isn't supported is left out, not replaced by nil: five were sent and the
    // handler counted four, the nil among them.
    EXPECT_EQ(Seen("hit"), "1 nil s true");

    Run("onSendObject", {t});
    EXPECT_EQ(Logged(), std::vector<std::string>(
                            {"object.sendEvent ( ) : Unsupported argument : please contact support (because it should be)"}));
    ASSERT_TRUE(game->RunOneFrame());
    // With the table left out, the object moves up to first place, so onHit finds a handle there
    // and keeps it in buddy.
    EXPECT_EQ(Seen("hit"), "h 2");
    // The object argument kept in an object variable reads back as a handle
    // to it; an instance that kept none reads nil.
    Object* other = Add(Object::kTypeDummy, "Target");
    // The second object runs the same model but got no event, so its buddy is still unset. This
    // shows that each instance has variables of its own.
    Run("onBuddy", {t, other});
    EXPECT_EQ(Seen("buddy"), "true nil");

    Run("onNative", {t});
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(Seen("hit"), "n 3");

    MessageManager* messages = game->GetMessageManager();
    // Both sizes are taken before the calls, so the checks below measure just what onPost adds.
    const u32 delayed = messages->GetDelayedQueueSize();
    const u32 immediate = messages->GetImmediateQueueSize();
    Run("onPost", {t});
    EXPECT_EQ(Logged(),
              std::vector<std::string>({"Unsupported argument : please contact support (because it should be)"}));
    // The event posted with a delay of 60 waits in this queue. Even the one posted with a delay of
    // 0 doesn't go into the immediate queue, whose size stays the same.
    EXPECT_GT(messages->GetDelayedQueueSize(), delayed);
    // Without a model name, or without an object, nothing is queued.
    EXPECT_EQ(messages->GetImmediateQueueSize(), immediate);
    // No arguments are left pending, neither from the two refused calls nor from the table that
    // was left out.
    EXPECT_EQ(messages->GetPendingArgumentCount(), 0u);
    lua_State* L = game->GetAIStack()->GetLuaState();
    // The frame in which the posted event arrives isn't fixed, so up to 10 frames are run and the
    // loop ends at the first one after which R.missed is set.
    bool missed = false;
    for (int i = 0; i < 10 && !missed; ++i)
    {
        ASSERT_TRUE(game->RunOneFrame());
        lua_getglobal(L, "R");
        lua_getfield(L, -1, "missed");
        missed = lua_toboolean(L, -1);
        // Two values, the table R and its field, are popped in each round to keep the stack level.
        lua_pop(L, 2);
    }
    EXPECT_TRUE(missed);
    // The event an hour away is still waiting; onHit ran three times.
    EXPECT_EQ(Seen("hit"), "n 3");
    // The three are the events of onSend, onSendObject and onNative. A higher count would mean
    // that the event with the delay of 60 or one of the refused calls had been delivered.
    lua_getglobal(L, "R");
    lua_getfield(L, -1, "hits");
    EXPECT_EQ(lua_tonumber(L, -1), 3.0);
    lua_pop(L, 2);
}

} // namespace
