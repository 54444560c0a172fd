// AIModel: the .aim file (version 9 round trip, older versions, bad data),
// editing with its skeleton texts, names, referenced scripts and the script
// API dependency scan on compiled Lua 5.1 code served from a pack.
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"
#include "Support/XMLChain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Log takes a plain function pointer, which cannot carry a fixture, so the texts are gathered
// here. Start empties the list, and tests that judge one case at a time empty it again before that
// case.
std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// Little-endian bytes of the .aim layout, written by hand.
struct Bytes
{
    // The U8, U32, F32, Str, Raw and List calls append here and return the object itself, so a
    // whole file can be written as one chained expression.
    std::string s;
    Bytes& U8(u8 v)
    {
        s += (char)v;
        return *this;
    }
    // Copies the value as it lies in memory, so the result is little-endian when the host is. F32
    // works the same way.
    Bytes& U32(u32 v)
    {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& F32(f32 v)
    {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    // A length in four bytes, then the characters without a terminator: "v" becomes 1, 0, 0, 0,
    // 'v', five bytes, and an empty text is four zero bytes.
    Bytes& Str(const std::string& v)
    {
        U32((u32)v.size());
        s += v;
        return *this;
    }
    // Appends without count or size in front, which lets a test write a section by hand and lie
    // about its length.
    Bytes& Raw(const Bytes& b)
    {
        s += b.s;
        return *this;
    }
    // A list of sections.
    Bytes& List(const std::vector<Bytes>& entries)
    {
        // The count comes first, then for each entry its size in bytes and its content. One entry
        // holding Str("f") gives 4 + 4 + 5 = 13 bytes. The size is what lets a loader step over an
        // entry it cannot read.
        U32((u32)entries.size());
        for (const Bytes& e : entries)
        {
            U32((u32)e.s.size());
            s += e.s;
        }
        return *this;
    }
    // The tag takes 4 + 3 bytes, so the version lands at offset 7, which is where the tests look
    // for it in saved files.
    static Bytes Header(u8 version)
    {
        Bytes b;
        b.Str("NcP").U8(version);
        return b;
    }
};

// An empty section to chain onto. It carries no size itself; List adds that once the section is
// complete.
Bytes Entry()
{
    return Bytes();
}

class AIModelTest : public ::testing::Test
{
protected:
    // Brings up the kernel in the given mode on the given folder. The factory is fetched after the
    // asserts, so if the first Start of a test fails in one of them, it stays null and TearDown
    // leaves the kernel alone.
    void Start(Kernel::Mode mode, const std::string& folder)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(mode));
        // The closing slash matters: the helpers below append relative paths directly to this
        // string.
        home = folder + "/";
        k->SetHomeDirectory(String(home.c_str()));
        // The quotes keep a folder name with spaces in one piece, and -p makes existing folders no
        // error.
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts' '" + home + "Resources/AIModels'").c_str()), 0);
        factory = k->GetResourceFactory();
        gWarnings.clear();
        Log::SetWarningCallback(&RecordWarning);
    }
    void Start(Kernel::Mode mode) { Start(mode, dir.Path()); }
    // The callback is taken off first, so nothing logged during the shutdown reaches gWarnings.
    // Besides TearDown, the pack test calls this halfway to change from the editor to the player.
    void Stop()
    {
        Log::SetWarningCallback(nullptr);
        Kernel::GetInstance()->Shutdown();
    }
    void TearDown() override
    {
        if (factory)
            Stop();
    }
    // The cast is unchecked and rests on asking the factory for kTypeAIModel. The tests give the
    // reference back with Release.
    AIModel* NewModel(const char* name)
    {
        return static_cast<AIModel*>(factory->CreatePersistantResource(Resource::kTypeAIModel, String(name)));
    }
    // Answers null when the file is refused, so callers check the result before they use it.
    AIModel* LoadModel(const char* name)
    {
        return static_cast<AIModel*>(factory->GetResource(Resource::kTypeAIModel, String(name)));
    }
    void WriteModelFile(const char* name, const Bytes& b)
    {
        ASSERT_TRUE(QovTest::WriteFile(home + "Resources/AIModels/" + name + ".aim", b.s));
    }
    // Also used on the binary .aim files: std::string keeps zero bytes, so whole files can be
    // compared with ==.
    std::string ReadText(const std::string& relative)
    {
        std::string text;
        EXPECT_TRUE(QovTest::ReadFile(home + relative, text)) << relative;
        return text;
    }
    // Lets the tests address variables by name instead of relying on their positions. A failed
    // lookup is reported with the name and leaves kInvalidIndex as the answer.
    u32 Index(const AIModel* m, const char* variable)
    {
        u32 index = kInvalidIndex;
        EXPECT_TRUE(m->GetVariableIndex(String(variable), index)) << variable;
        return index;
    }

    // The default home folder. The pack test starts on another folder first and comes to this one
    // later, while it is still empty.
    QovTest::TempDir dir;
    std::string home;
    ResourceFactory* factory = nullptr;
};

// The separator line of the generated scripts, with its line break, so the expected texts can be
// joined without adding one.
const char* const kRule = "--------------------------------------------------------------------------------\n";

} // namespace

// Fills a model with a variable of each value type, a function, two handlers and two states, saves
// it, loads it again by name and compares. The later part uses the loaded model to check the
// script search and the modified state.
TEST_F(AIModelTest, Version9RoundTrip)
{
    Start(Kernel::kModeEditor);
    AIModel* m = NewModel("Mover");
    ASSERT_NE(m, nullptr);
    m->SetModelFlags(0xA5A5);
    // The order is significant: the name at position i belongs to the value type numbered i in the
    // types array used after the load.
    const char* names[] = {"vNil", "vNumber", "vString", "vBoolean", "vTable", "vObject", "vHash", "vXML"};
    for (const char* n : names)
        ASSERT_TRUE(m->AddVariable(String(n)));
    // Variable names are unique, so the second add is refused; the count of eight after the load
    // confirms that nothing was added.
    EXPECT_FALSE(m->AddVariable(String("vNil")));
    m->SetVariableType(Index(m, "vNil"), AIVariable::kTypeNil);
    m->SetVariableNumberInitValue(Index(m, "vNumber"), 2.5f);
    m->SetVariableStringInitValue(Index(m, "vString"), String("hello"));
    m->SetVariableBooleanInitValue(Index(m, "vBoolean"), true);
    AIVariableArray elements;
    elements.AddEmpty(2, true);
    elements[0].SetNumberValue(4.0f);
    elements[1].SetStringValue("four");
    m->SetVariableTableInitValue(Index(m, "vTable"), elements);
    // The array is emptied before the save, yet the loaded table must have two elements. The model
    // therefore has to hold its own copy.
    elements.RemoveAll(true);
    m->SetVariableType(Index(m, "vObject"), AIVariable::kTypeObject);
    AIVariableHashTable hash;
    AIVariable one;
    one.SetNumberValue(1.0f);
    hash.Add(String("one"), one);
    m->SetVariableHashTableInitValue(Index(m, "vHash"), hash);
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<config level=\"3\"/>"));
    m->SetVariableXMLObjectInitValue(Index(m, "vXML"), xml);
    m->SetVariableDescription(Index(m, "vString"), String("a greeting"));
    m->SetVariableDesignerViewType(Index(m, "vString"), 7);
    m->SetVariableDesignerViewParams(Index(m, "vString"), String("min=0"));
    // The stored flag means hidden, the reverse of the argument. Hiding and exposing again must
    // clear the bit, hence 0 below.
    m->SetVariableExposedToDesigners(Index(m, "vString"), false);
    m->SetVariableExposedToDesigners(Index(m, "vString"), true);
    EXPECT_EQ(m->GetVariableAt(Index(m, "vString")).iFlags, 0);
    // Stays hidden, so that a set flag is also carried through the file.
    m->SetVariableExposedToDesigners(Index(m, "vNumber"), false);

    ASSERT_TRUE(m->AddFunction(String("Move"), String("A"), String("\tlocal x = 1\n")));
    // A body with nothing but a comment counts as empty: after the load this handler has
    // kFlagEmpty. The false marks it as not custom, unlike onHit below.
    ASSERT_TRUE(m->AddHandler(String("onInit"), String(""), false, String("A"), String("\t-- nothing\n")));
    ASSERT_TRUE(m->AddHandler(String("onHit"), String("hOther, nX"), true, String("A"), String("\tx = nX\n")));
    // The last three texts are onEnter, onLoop and onLeave. Idle has a loop text alone and Run an
    // enter text alone, so the two states end up with different empty flags.
    ASSERT_TRUE(m->AddState(String("Idle"), String("A"), String(""), String("\tx = 1\n"), String("")));
    ASSERT_TRUE(m->AddState(String("Run"), String("A"), String("\ty = 2\n"), String(""), String("")));
    m->SetStateAsInitial(0); // shorter names sort first: "Run", "Idle"
    EXPECT_STREQ(m->GetStateNameAt(0).CStr(), "Run");
    EXPECT_TRUE(m->HasBeenModified());
    ASSERT_TRUE(m->Save());
    EXPECT_FALSE(m->HasBeenModified());
    // The reference is dropped before the same name is requested, so that the checks below judge
    // what came from the file.
    m->Release();

    const std::string file = ReadText("Resources/AIModels/Mover.aim");
    // Guards the access to offset 7 below.
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[7], 9); // version byte after the tag

    AIModel* back = LoadModel("Mover");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetModelFlags(), 0xA5A5u);
    ASSERT_EQ(back->GetVariableCount(), 8u);
    const u8 types[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(back->GetVariableAt(Index(back, names[i])).oInitValue.GetType(), types[i]) << names[i];
    EXPECT_EQ(back->GetVariableAt(Index(back, "vNumber")).oInitValue.GetNumberValue(), 2.5f);
    EXPECT_EQ(back->GetVariableAt(Index(back, "vNumber")).iFlags, AIVariableTemplate::kFlagHiddenFromDesigners);
    const AIVariableTemplate& s = back->GetVariableAt(Index(back, "vString"));
    EXPECT_STREQ(s.oInitValue.GetStringValue().CStr(), "hello");
    EXPECT_STREQ(s.sDescription.CStr(), "a greeting");
    EXPECT_EQ(s.iDesignerViewType, 7);
    EXPECT_STREQ(s.sDesignerViewParams.CStr(), "min=0");
    EXPECT_TRUE(back->GetVariableAt(Index(back, "vBoolean")).oInitValue.GetBooleanValue());
    const AIVariableArray* table = back->GetVariableAt(Index(back, "vTable")).oInitValue.GetTableValue();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetCount(), 2u);
    EXPECT_EQ((*table)[0].GetNumberValue(), 4.0f);
    EXPECT_STREQ((*table)[1].GetStringValue().CStr(), "four");
    // One entry was set before the save, but the file brings back the type without entries. This
    // also shows that the values were read from the file and are not those of the model that was
    // saved.
    EXPECT_EQ(back->GetVariableAt(Index(back, "vHash")).oInitValue.GetHashTableValue()->GetCount(), 0u);
    const XMLObject* doc = back->GetVariableAt(Index(back, "vXML")).oInitValue.GetXMLObjectValue();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->RootElement(), nullptr);
    EXPECT_STREQ(doc->RootElement()->GetName().CStr(), "config");

    ASSERT_EQ(back->GetFunctionCount(), 1u);
    ASSERT_NE(back->GetFunction(String("Move")), nullptr);
    ASSERT_NE(back->GetFunction(String("Move"))->GetScript(), nullptr);
    // Script names are built from the model, the kind of member and the member's name. State
    // scripts also end in the procedure, as in Mover_State_Idle_onLoop below.
    EXPECT_STREQ(back->GetFunction(String("Move"))->GetScript()->GetName().CStr(), "Mover_Function_Move");
    ASSERT_EQ(back->GetHandlerCount(), 2u);
    EXPECT_EQ(back->GetHandler(String("onInit"))->GetFlags(), AIHandler::kFlagEmpty);
    EXPECT_EQ(back->GetHandler(String("onHit"))->GetFlags(), AIHandler::kFlagCustom);
    EXPECT_EQ(back->GetHandler(String("onMissing")), nullptr);
    // The bits name the procedures without code: Idle has just a loop, so enter and leave are
    // marked; for Run it is loop and leave.
    EXPECT_EQ(back->GetState(String("Idle"))->GetFlags(), AIState::kFlagOnEnterEmpty | AIState::kFlagOnLeaveEmpty);
    EXPECT_EQ(back->GetState(String("Run"))->GetFlags(), AIState::kFlagOnLoopEmpty | AIState::kFlagOnLeaveEmpty);
    EXPECT_STREQ(back->GetInitialState().CStr(), "Run");
    EXPECT_STREQ(back->GetState(String("Idle"))->GetOnLoopScript()->GetName().CStr(), "Mover_State_Idle_onLoop");
    EXPECT_FALSE(back->HasBeenModified());

    // Referenced scripts: states (without empty procedures), functions,
    // handlers (without empty ones).
    Array<Script*> scripts;
    ASSERT_TRUE(back->SearchReferencedScripts(scripts));
    std::vector<std::string> order;
    for (u32 i = 0; i < scripts.GetCount(); ++i)
        order.push_back(scripts[i]->GetName().CStr());
    // Four of the nine scripts remain. States come in their sorted order, so Run is before Idle
    // although it was added later, and onInit is missing because its comment-only body counts as
    // empty.
    EXPECT_EQ(order, (std::vector<std::string>{"Mover_State_Run_onEnter", "Mover_State_Idle_onLoop",
                                                "Mover_Function_Move", "Mover_Handler_onHit"}));
    Array<ResourceRef, 0> refs;
    // The result tells whether something of the asked type was found; this model refers to no
    // material.
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kTypeMaterial, refs, false, false));
    EXPECT_TRUE(back->SearchReferencedResources(Resource::kTypeAll, refs, false, false));
    // Two states with three scripts each, one function and two handlers make 6 + 1 + 2 = 9, so
    // empty scripts count here, unlike in the script search above.
    EXPECT_EQ(refs.GetCount(), 9u);

    // Run at position 0 is already the initial state, and setting the same one again must not mark
    // the model as modified.
    back->SetStateAsInitial(0);
    EXPECT_FALSE(back->HasBeenModified());
    // The model's answer includes its scripts: a flag set on one of them is enough, without any
    // change to the model itself.
    back->GetFunction(String("Move"))->GetScript()->AddFlags(Resource::kFlagModified);
    EXPECT_TRUE(back->HasBeenModified());
    back->Release();
}

// An initial value whose XML text passes what a text can hold (the
// indentation of 70,000 nested elements alone is about 70,000 * 69,999
// bytes), alone or in a table: the save answers false, says so, leaves the
// earlier file whole and the model still modified.
TEST_F(AIModelTest, AnXMLInitialValueTooLargeToWriteFailsTheSaveAndKeepsTheEarlierFile)
{
    Start(Kernel::kModeEditor);
    AIModel* m = NewModel("Keeper");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->AddVariable(String("v")));
    // A small value is saved first, so there is a good file that the failing saves could damage.
    m->SetVariableNumberInitValue(Index(m, "v"), 1.0f);
    ASSERT_TRUE(m->Save());
    const std::string earlier = ReadText("Resources/AIModels/Keeper.aim");
    ASSERT_FALSE(earlier.empty());

    XMLObject deep;
    ASSERT_TRUE(deep.CreateFromString("<r/>"));
    // By the figures above, the indentation alone comes to 70,000 * 69,999 = 4,899,930,000 bytes,
    // more than the 4,294,967,294 named in the warning.
    ASSERT_NE(QovTest::AppendChain(deep.RootElement()), nullptr);
    // Tries the document as the variable's own value and then as a table element, since both ways
    // of storing it must pass the failure up to Save.
    for (const bool inTable : {false, true})
    {
        if (inTable)
        {
            AIVariableArray elements;
            elements.AddEmpty(1, true);
            elements[0].SetXMLObjectValue(deep);
            m->SetVariableTableInitValue(Index(m, "v"), elements);
        }
        else
            m->SetVariableXMLObjectInitValue(Index(m, "v"), deep);
        // Emptied for each pass, because exactly one warning per failed save is expected below.
        gWarnings.clear();
        EXPECT_FALSE(m->Save()) << inTable;
        EXPECT_TRUE(m->HasBeenModified()) << inTable;
        // Compares the whole content. The second pass still expects the very first file, as
        // neither save may have replaced it.
        EXPECT_EQ(ReadText("Resources/AIModels/Keeper.aim"), earlier) << inTable;
        ASSERT_EQ(gWarnings.size(), 1u) << inTable;
        EXPECT_EQ(gWarnings[0], "Could not write XML document : more than 4294967294 bytes of text or no memory");
    }
    m->Release();
}

TEST_F(AIModelTest, SkeletonTexts)
{
    Start(Kernel::kModeEditor);
    AIModel* m = NewModel("Mover");
    ASSERT_NE(m, nullptr);
    // The body "B" has no line break of its own, which shows exactly where the generated text
    // around it begins and ends.
    ASSERT_TRUE(m->AddFunction(String("Move"), String("A"), String("B")));
    const std::string header = std::string(kRule) + "--  Function......... : Move\n" + "--  Author........... : A\n" +
                               "--  Description...... : \n" + kRule + "\n" + kRule;
    // Follows directly after the body, so "B" becomes "B", a tab and a line break, then the
    // closing rule, end and one more rule.
    const std::string tail = std::string("\t\n") + kRule + "end\n" + kRule;
    EXPECT_EQ(ReadText("Resources/Scripts/Mover_Function_Move.lua"),
              header + "function Mover.Move ( )\n" + kRule + "\t\nB" + tail);

    // With an empty body the opening and the closing tab lines stand next to each other. The
    // parameter text appears between the parentheses as it was given.
    ASSERT_TRUE(m->AddHandler(String("onHit"), String("hA, hB"), true, String("A"), String("")));
    EXPECT_EQ(ReadText("Resources/Scripts/Mover_Handler_onHit.lua"),
              std::string(kRule) + "--  Handler.......... : onHit\n--  Author........... : A\n" +
                  "--  Description...... : \n" + kRule + "\n" + kRule + "function Mover.onHit ( hA, hB )\n" + kRule +
                  "\t\n" + tail);
    ASSERT_TRUE(m->AddState(String("Idle"), String("A"), String("E"), String("L"), String("X")));
    // Pairs of procedure and body. The different letters would reveal texts that ended up in the
    // wrong procedure.
    const char* procs[][2] = {{"onEnter", "E"}, {"onLoop", "L"}, {"onLeave", "X"}};
    for (const auto& p : procs)
        EXPECT_EQ(ReadText(std::string("Resources/Scripts/Mover_State_Idle_") + p[0] + ".lua"),
                  std::string(kRule) + "--  State............ : Idle\n--  Author........... : A\n" +
                      "--  Description...... : \n" + kRule + "\n" + kRule + "function Mover.Idle_" + p[0] +
                      " ( )\n" + kRule + "\t\n" + p[1] + tail);

    // A second add of the same name fails and leaves one script.
    const u32 scripts = factory->GetPersistantResourceCount(Resource::kTypeScript);
    EXPECT_FALSE(m->AddFunction(String("Move"), String("A"), String("C")));
    EXPECT_FALSE(m->AddFunction(String(""), String("A"), String("C")));
    EXPECT_FALSE(m->AddState(String("Idle"), String("A"), String(""), String(""), String("")));
    EXPECT_EQ(m->GetFunctionCount(), 1u);
    EXPECT_EQ(factory->GetPersistantResourceCount(Resource::kTypeScript), scripts);

    m->Release();
}

TEST_F(AIModelTest, OlderVersions)
{
    Start(Kernel::kModePlayer);
    // Version 2: six older lists; meta handlers carry no flags.
    Bytes v2 = Bytes::Header(2);
    // The order is variables, functions, states, the initial state, then variables, functions and
    // handlers. The second group repeats "speed" and "f", so the merge of both groups is tested
    // along with the reading.
    v2.List({Entry().Str("speed").U32(1).Str("d").U8(0).F32(3.0f)});
    v2.List({Entry().Str("f").U8(0)});
    v2.List({Entry().Str("s")});
    v2.Str("s");
    v2.List({Entry().Str("speed").U32(3).Str("other").U8(0).U8(1), Entry().Str("on").U32(3).Str("").U8(0).U8(1)});
    v2.List({Entry().Str("f"), Entry().Str("g")});
    v2.List({Entry().Str("onInit"), Entry().Str("onHit"), Entry().Str("onenterframe")});
    WriteModelFile("Old", v2);
    // Named after the first group's function. The single byte is enough for HasByteCode below, so
    // the load does not check the content as Lua code.
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Scripts/Old_BaseFunction_f.lub", "x"));
    AIModel* m = LoadModel("Old");
    ASSERT_NE(m, nullptr);
    // Three declarations, two names: "speed" appears in both groups, as a number and as a boolean,
    // and stays the number 3.
    ASSERT_EQ(m->GetVariableCount(), 2u);
    EXPECT_EQ(m->GetVariableAt(Index(m, "speed")).oInitValue.GetNumberValue(), 3.0f); // first declaration wins
    EXPECT_TRUE(m->GetVariableAt(Index(m, "on")).oInitValue.GetBooleanValue());
    ASSERT_EQ(m->GetFunctionCount(), 2u);
    ASSERT_NE(m->GetFunction(String("f"))->GetScript(), nullptr);
    EXPECT_STREQ(m->GetFunction(String("f"))->GetScript()->GetName().CStr(), "Old_BaseFunction_f");
    EXPECT_TRUE(m->GetFunction(String("f"))->GetScript()->HasByteCode());
    // "g" stands in the second group alone and gets the Meta name, while "f", found in both, keeps
    // the Base name of its first declaration.
    EXPECT_STREQ(m->GetFunction(String("g"))->GetScript()->GetName().CStr(), "Old_MetaFunction_g");
    EXPECT_STREQ(m->GetState(String("s"))->GetOnEnterScript()->GetName().CStr(), "Old_BaseState_s_onEnter");
    EXPECT_STREQ(m->GetInitialState().CStr(), "s");
    // With no flags in the file, they follow from the name: onInit is a known handler and gets 0,
    // onHit is custom. The comparison respects case, so "onenterframe" is custom too.
    EXPECT_EQ(m->GetHandler(String("onInit"))->GetFlags(), 0);
    EXPECT_EQ(m->GetHandler(String("onHit"))->GetFlags(), AIHandler::kFlagCustom);
    EXPECT_EQ(m->GetHandler(String("onenterframe"))->GetFlags(), AIHandler::kFlagCustom);
    EXPECT_STREQ(m->GetHandler(String("onHit"))->GetScript()->GetName().CStr(), "Old_MetaHandler_onHit");
    m->Release();

    // Version 6: an XML value holds nothing and loads as a new document;
    // no designer fields yet. Version 5: tables stay empty.
    for (u8 version : {5, 6})
    {
        Bytes b = Bytes::Header(version);
        b.U32(7);
        // In version 6 "t" is a number with the value 1. In version 5 the same four bytes follow a
        // table type and must not turn into elements.
        b.List({Entry().Str("doc").U32(7).Str("d"), Entry().Str("t").U32(version == 6 ? 1 : 4).Str("d").F32(1.0f)});
        b.List({});
        b.List({Entry().Str("a")});
        b.Str("nowhere");
        b.List({Entry().Str("onInit").U8(4)});
        const std::string name = "V" + std::to_string(version);
        WriteModelFile(name.c_str(), b);
        AIModel* v = LoadModel(name.c_str());
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->GetModelFlags(), 7u);
        const XMLObject* doc = v->GetVariableAt(Index(v, "doc")).oInitValue.GetXMLObjectValue();
        ASSERT_NE(doc, nullptr);
        // The new document is not bare: it has a root element named "xml".
        EXPECT_STREQ(doc->RootElement()->GetName().CStr(), "xml");
        if (version == 5)
        {
            EXPECT_EQ(v->GetVariableAt(Index(v, "t")).oInitValue.GetTableValue()->GetCount(), 0u);
        }
        EXPECT_EQ(v->GetState(String("a"))->GetFlags(), 0); // flags only from version 9
        EXPECT_TRUE(v->GetInitialState().IsEmpty());         // "nowhere" is no state
        EXPECT_EQ(v->GetHandler(String("onInit"))->GetFlags(), AIHandler::kFlagEmpty);
        v->Release();
    }

    // Version 9: two sections with the same variable name, the first wins.
    Bytes v9 = Bytes::Header(9);
    v9.U32(0);
    // The two sections differ in type, description and value, so the description checked below
    // tells which one was kept.
    v9.List({Entry().Str("n").U32(1).Str("first").F32(1.0f).U8(0).U8(0).Str(""),
             Entry().Str("n").U32(2).Str("second").Str("text").U8(0).U8(0).Str("")});
    v9.List({});
    // The byte is the state's flags; 2 is expected to arrive as kFlagOnLoopEmpty.
    v9.List({Entry().Str("s").U8(2)});
    v9.Str("s");
    v9.List({});
    WriteModelFile("Dup", v9);
    AIModel* d = LoadModel("Dup");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetVariableCount(), 1u);
    EXPECT_STREQ(d->GetVariableAt(0).sDescription.CStr(), "first");
    EXPECT_EQ(d->GetState(String("s"))->GetFlags(), AIState::kFlagOnLoopEmpty);
    EXPECT_STREQ(d->GetInitialState().CStr(), "s");
    d->Release();
}

// Loading an old file in the editor also writes it back in the current format, without a call to
// Save by the test. The player test above loads old files too but does not look at them
// afterwards.
TEST_F(AIModelTest, Version4IsRewrittenInEditorMode)
{
    Start(Kernel::kModeEditor);
    Bytes v4 = Bytes::Header(4);
    // After the flags come three lists, the initial state and three more lists, with the handlers
    // last. All but the handlers are empty.
    v4.U32(1);
    for (int i = 0; i < 3; ++i)
        v4.List({});
    v4.Str("");
    v4.List({});
    v4.List({});
    v4.List({Entry().Str("onInit").U8(0)});
    WriteModelFile("Four", v4);
    AIModel* m = LoadModel("Four");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ReadText("Resources/AIModels/Four.aim")[7], 9);
    // The file already matches the upgraded model, so the user has nothing left to save.
    EXPECT_FALSE(m->HasBeenModified());
    ASSERT_NE(m->GetHandler(String("onInit")), nullptr);
    m->Release();
}

// A damaged entry or a count larger than the file loses only what is not
// there: every entry read whole, before or after the fault, stays.
TEST_F(AIModelTest, DamagedEntriesAreDroppedAlone)
{
    Start(Kernel::kModePlayer);
    // The section that must survive: 5 + 4 + 4 + 4 + 1 + 1 + 4 = 23 bytes. Its value 2.5 is
    // checked later to prove that reading resumed at the right byte.
    const Bytes good = Entry().Str("w").U32(1).Str("").F32(2.5f).U8(0).U8(0).Str("");
    // One function, one state that is also the initial one, and one handler. If the loader lost
    // its place in a broken variable, these would not be found.
    const Bytes tail = Bytes().List({Entry().Str("f")}).List({Entry().Str("s").U8(0)}).Str("s").List(
        {Entry().Str("onHit").U8(2)});
    const struct
    {
        const char* name;
        // Some cases break the end of the file: a count of 4,294,967,295 with nothing behind it,
        // or a section of 1000 bytes with 5 present. Others break one section, such as a name of
        // 64 bytes inside a section of 8, and must leave the next one readable.
        Bytes bytes;
        const char* variables; // names kept, in order
        // Also the expected number of handlers, since the tail brings one of both. Zero means that
        // the tail is not appended.
        u32 functions;
        const char* initialState;
    } cases[] = {
        {"HugeCount", Bytes::Header(9).U32(0).U32(0xFFFFFFFFu), "", 0, ""},
        {"SectionBeyondEnd", Bytes::Header(9).U32(0).U32(2).U32((u32)good.s.size()).Raw(good).U32(1000).Str("v"), "w", 0,
         ""},
        {"BadTypeFirst", Bytes::Header(9).U32(0).List({Entry().Str("v").U32(9).Str("").U8(0).U8(0).Str(""), good}),
         "w", 1, "s"},
        {"TruncatedVariable", Bytes::Header(9).U32(0).List({Entry().Str("v").U32(1).Str(""), good}), "w", 1, "s"},
        {"NameLongerThanSection", Bytes::Header(9).U32(0).List({Entry().U32(64).U32(0), good}), "w", 1, "s"},
        {"HugeTable", Bytes::Header(9).U32(0).List({Entry().Str("t").U32(4).Str("").U32(0x40000000), good}), "w", 1,
         "s"},
        {"MissingInitialState", Bytes::Header(9).U32(0).List({good}).List({}).List({}), "w", 0, ""},
    };
    for (const auto& c : cases)
    {
        // The table is const, so the tail goes onto a copy.
        Bytes bytes = c.bytes;
        if (c.functions)
            bytes.s += tail.s;
        WriteModelFile(c.name, bytes);
        gWarnings.clear();
        AIModel* m = LoadModel(c.name);
        ASSERT_NE(m, nullptr) << c.name;
        std::string names;
        for (u32 i = 0; i < m->GetVariableCount(); ++i)
            names += m->GetVariableNameAt(i).CStr();
        EXPECT_EQ(names, c.variables) << c.name;
        // Wherever a variable is kept it is "w" from the good section, so one value fits all
        // cases.
        if (!names.empty())
        {
            EXPECT_FLOAT_EQ(m->GetVariableAt(0).oInitValue.GetNumberValue(), 2.5f) << c.name;
        }
        EXPECT_EQ(m->GetFunctionCount(), c.functions) << c.name;
        EXPECT_STREQ(m->GetInitialState().CStr(), c.initialState) << c.name;
        EXPECT_EQ(m->GetHandlerCount(), c.functions) << c.name;
        bool logged = false;
        // Looks for the message among all warnings, so others logged during the same load do no
        // harm.
        for (const auto& w : gWarnings)
            logged = logged || w.find("Corrupted AI model file") != std::string::npos;
        EXPECT_TRUE(logged) << c.name;
        m->Release();
    }
}

// A file that ends before the model's flags, or of no known version, holds no
// model.
TEST_F(AIModelTest, FilesWithoutABodyAreRefused)
{
    // Unlike the damaged files above, these give no model at all. "NoFlags" has one byte where the
    // flags need four; "BadTag" has a version in use but another tag in front.
    Start(Kernel::kModePlayer);
    WriteModelFile("VersionZero", Bytes::Header(0));
    WriteModelFile("NoFlags", Bytes::Header(9).U8(0));
    WriteModelFile("BadTag", Bytes().Str("XYZ").U8(9));
    for (const char* name : {"VersionZero", "NoFlags", "BadTag"})
        EXPECT_EQ(LoadModel(name), nullptr) << name;
}

TEST_F(AIModelTest, NamesAndCustomHandlers)
{
    Start(Kernel::kModePlayer);
    AIModel* a = NewModel("Mover");
    // The Lua name is the last part of the path. What precedes it is one namespace, "a/b", and not
    // two.
    AIModel* b = NewModel("a/b/Mover");
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->GetLuaName().CStr(), "Mover");
    EXPECT_EQ(a->GetNamespaceCount(), 0u);
    EXPECT_STREQ(b->GetLuaName().CStr(), "Mover");
    ASSERT_EQ(b->GetNamespaceCount(), 1u);
    EXPECT_STREQ(b->GetNamespaceAt(0).CStr(), "a/b");
    // Duplication starts by copying the model's file, which this platform's
    // file layer does not do.
    EXPECT_FALSE(a->Duplicate(String("Copy")));
    a->Release();
    b->Release();
    // Names of built-in handlers are refused in their exact spelling; another case, as in
    // "onenterframe" below, makes a custom name. An empty name passes this check.
    EXPECT_FALSE(AIModel::IsValidCustomHandlerName(String("onEnterFrame")));
    EXPECT_FALSE(AIModel::IsValidCustomHandlerName(String("onApplicationHasResumed")));
    EXPECT_TRUE(AIModel::IsValidCustomHandlerName(String("onenterframe")));
    EXPECT_TRUE(AIModel::IsValidCustomHandlerName(String("onHit")));
    EXPECT_TRUE(AIModel::IsValidCustomHandlerName(String("")));
}

namespace {

// Derives from the native model class so that its member functions can be converted to
// AINativeProcedure. Nothing here calls them; the test compares the pointers.
struct Native : QovX::AIModel
{
    void Enter(int, const QovX::AIVariable*) {}
    void Hit(int, const QovX::AIVariable*) {}
};

} // namespace

// A native model's procedures are stored in the member records and travel
// with their copies; a new record has none.
TEST(AIModelRecords, NativeProceduresAreStoredAndCopied)
{
    const QovX::AINativeProcedure enter = static_cast<QovX::AINativeProcedure>(&Native::Enter);
    const QovX::AINativeProcedure hit = static_cast<QovX::AINativeProcedure>(&Native::Hit);
    AIState state;
    // Indices 0 to 2 cover the three procedures of a state, and a new state must answer null for
    // each.
    for (u32 p = 0; p < 3; ++p)
        EXPECT_EQ(state.GetNativeProc(p), nullptr);
    state.SetOnEnterNativeProc(enter);
    state.SetOnLeaveNativeProc(hit);
    state.SetOnLoopNativeProc(enter);
    // Set and then cleared, to show that null removes a stored procedure and that the copies keep
    // the gap.
    state.SetOnLoopNativeProc(nullptr);
    const AIState copy(state);
    // Built first and assigned on its own line, because an initialisation with = would run the
    // copy constructor a second time instead of the assignment.
    AIState assigned;
    assigned = state;
    // Holds pointers, so the three objects themselves are checked and not further copies of them.
    for (const AIState* s : std::vector<const AIState*>{&state, &copy, &assigned})
    {
        EXPECT_EQ(s->GetNativeProc(AIState::kOnEnter), enter);
        EXPECT_EQ(s->GetNativeProc(AIState::kOnLoop), nullptr);
        EXPECT_EQ(s->GetNativeProc(AIState::kOnLeave), hit);
    }
    AIHandler handler;
    EXPECT_EQ(handler.GetNativeProc(), nullptr);
    handler.SetNativeProc(hit);
    const AIHandler handlerCopy(handler);
    AIHandler handlerAssigned;
    handlerAssigned = handler;
    EXPECT_EQ(handlerCopy.GetNativeProc(), hit);
    EXPECT_EQ(handlerAssigned.GetNativeProc(), hit);
}

namespace {

// A package "object" with two functions and one constant.
class ObjectPackage : public ScriptAPIPackage
{
public:
    const char* GetName() const override { return "object"; }
    u32 GetFunctionsCount() const override { return 2; }
    u32 GetConstantsCount() const override { return 1; }
    // Hands out the address of a static entry, which the dependency test compares directly. The
    // index is not checked and must be below the count.
    const ScriptAPIFunction* GetFunctionAt(u32 i) const override { return &kFunctions[i]; }
    const ScriptAPIConstant* GetConstantAt(u32 i) const override { return &kConstants[i]; }
    static const ScriptAPIFunction kFunctions[2];
    static const ScriptAPIConstant kConstants[1];
};
// The script in the test below calls getParent but not setTranslation, so the second entry must
// stay out of the dependencies.
const ScriptAPIFunction ObjectPackage::kFunctions[2] = {{"getParent", nullptr, "hParent", "hObject", "", 0},
                                                        {"setTranslation", nullptr, "", "hObject, x, y, z", "", 0}};
const ScriptAPIConstant ObjectPackage::kConstants[1] = {{"kGlobalSpace", 0.0f, 0}};

} // namespace

TEST_F(AIModelTest, DependenciesFromCompiledCodeInAPack)
{
    // Authoring: two models, their scripts compiled to Lua 5.1 chunks.
    QovTest::TempDir authoring;
    // A folder apart from the fixture's, so the player later finds no loose files and has to read
    // from the pack.
    Start(Kernel::kModeEditor, authoring.Path());
    AIModel* user = NewModel("User");
    // One call and one constant read through the object table, matching the two kinds of entry the
    // package offers.
    ASSERT_TRUE(user->AddFunction(String("f"), String("A"),
                                  String("\tlocal p = object.getParent ( this )\n\tlocal s = object.kGlobalSpace\n")));
    ASSERT_TRUE(user->AddHandler(String("onInit"), String(""), false, String("A"), String("")));
    AIModel* other = NewModel("Other");
    // The same function name without the table in front, which must not count as a use of the
    // package.
    ASSERT_TRUE(other->AddFunction(String("g"), String("A"), String("\tgetParent ( )\n")));
    String error;
    // The result is the number of scripts compiled: a function and a handler here, one function
    // for the other model.
    EXPECT_EQ(Halvane::Tools::CompileAIModelScripts(*user, error), 2) << error.CStr();
    EXPECT_EQ(Halvane::Tools::CompileAIModelScripts(*other, error), 1) << error.CStr();
    ASSERT_TRUE(user->Save());
    ASSERT_TRUE(other->Save());
    user->Release();
    other->Release();

    PakFile builder;
    builder.SetPath(String("Content"));
    // The .lub files go in without their .lua texts, which is why the scripts have byte code and
    // no text later on.
    for (const char* entry : {"Resources/AIModels/User.aim", "Resources/AIModels/Other.aim",
                              "Resources/Scripts/User_Function_f.lub", "Resources/Scripts/User_Handler_onInit.lub",
                              "Resources/Scripts/Other_Function_g.lub"})
        ASSERT_TRUE(builder.AddFile(String(entry), String((home + entry).c_str()), false)) << entry;
    ASSERT_TRUE(builder.BuildPakFile(String(""), String(authoring.Path().c_str()), false, true));
    // Copied into a std::string because it is needed after the editor kernel has been shut down.
    const std::string built = builder.GetBuiltPath().CStr();
    Stop();

    // The player: an empty home folder and the pack.
    Start(Kernel::kModePlayer);
    PakFile* pak = nullptr;
    // Allocated by the test, which also closes and frees it at the end, before TearDown shuts the
    // kernel down.
    ASSERT_TRUE(Memory::Alloc<PakFile>(pak, true, __FILE__, __LINE__, 0));
    ASSERT_TRUE(pak->LoadPakFile(String(built.c_str()), nullptr, String(""), 0, nullptr));
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pak);
    pak->SetUsePakSystem(true);

    // Declared before the registry, which receives its address, so it is destroyed after the
    // registry.
    ObjectPackage package;
    ScriptAPI registry;
    ASSERT_TRUE(registry.AddPackage(&package));

    AIModel* m = LoadModel("User");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->GetFunction(String("f"))->GetScript(), nullptr);
    EXPECT_TRUE(m->GetFunction(String("f"))->GetScript()->HasByteCode());
    EXPECT_TRUE(m->GetFunction(String("f"))->GetScript()->GetText().IsEmpty());
    // The empty flag comes from the file; Optimize in the player, with no
    // text to judge, clears it.
    EXPECT_EQ(m->GetHandler(String("onInit"))->GetFlags(), AIHandler::kFlagEmpty);
    ASSERT_TRUE(m->RebuildAPIDependencies(&registry));
    const auto& functions = m->GetAPIFunctionsDependencies();
    ASSERT_EQ(functions.GetCount(), 1u);
    EXPECT_STREQ(functions.GetKeyAt(0).CStr(), "object.getParent");
    // Compares addresses: the dependency must point at the package's own entry and not at a copy
    // with the same name.
    EXPECT_EQ(functions.GetValueAt(0).pFunction, &ObjectPackage::kFunctions[0]);
    ASSERT_EQ(m->GetAPIConstantsDependencies().GetCount(), 1u);
    EXPECT_STREQ(m->GetAPIConstantsDependencies().GetKeyAt(0).CStr(), "object.kGlobalSpace");
    m->Optimize();
    EXPECT_EQ(m->GetHandler(String("onInit"))->GetFlags(), 0);
    m->Release();

    AIModel* o = LoadModel("Other");
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->RebuildAPIDependencies(&registry));
    EXPECT_EQ(o->GetAPIFunctionsDependencies().GetCount(), 0u);
    // A null registry is accepted and the rebuild still reports success.
    ASSERT_TRUE(o->RebuildAPIDependencies(nullptr));
    o->Release();
    pak->Close();
    Memory::Free<PakFile>(pak, true);
}
