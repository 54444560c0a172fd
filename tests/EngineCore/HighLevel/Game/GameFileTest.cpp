// The game file: round trip, older versions, corrupt files, options.
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "GameFixture.h"
#include "Support/XMLChain.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

class GameFileTest : public KernelFixture
{
protected:
    Game* NewGame(const char* name)
    {
        Game* g = nullptr;
        Memory::Alloc<Game>(g, true, __FILE__, __LINE__, 0);
        g->SetName(String(name));
        return g;
    }
    std::string ReadGameFile(const char* name)
    {
        std::string bytes;
        QovTest::ReadFile(home + "Games/" + name + ".gam", bytes);
        return bytes;
    }
    void WriteGameFile(const char* name, const std::string& bytes)
    {
        MakeFolder("Games");
        ASSERT_TRUE(QovTest::WriteFile(home + "Games/" + name + ".gam", bytes));
    }
    // Header and body written with the engine's own file writer.
    template <typename F> std::string Build(u8 version, F body)
    {
        const std::string path = home + "scratch.bin";
        File file;
        file.OpenForSave(path.c_str(), true, 0);
        file << String("NcX") << version;
        body(file);
        file.Close();
        std::string bytes;
        QovTest::ReadFile(path, bytes);
        return bytes;
    }
};

TEST_F(GameFileTest, SavedLoadedAndSavedAgainIsIdentical)
{
    MakeFolder("Games");
    Game* g = NewGame("Demo");
    ASSERT_TRUE(g->AddReferencedScene(String("Level1"), 0));
    ASSERT_TRUE(g->AddReferencedScene(String("Level2"), Game::kSceneRefExternal));
    ASSERT_TRUE(g->AddReferencedScene(String("Extra/Runtime"), 3)); // added at run time: not saved
    g->AddAdditionalResourceReference(Resource::kTypeTexture, String("Logo"));
    g->AddAdditionalObjectModelReference(String("Car"));
    g->AddReferencedNativePlugin(String("Physics"));
    g->SetGameIdentifier(0xCAFE1234);
    g->SetStoredText(String("notes"));
    g->SetStoredFlag(1);
    g->SetOption(Game::kOptionTexturesQuality, 3, true);
    g->SetOption(Game::kOptionAudioMasterVolume, 50, true);
    g->AddPlayerInitialEnvironmentVariable(String("score"))->SetNumberValue(12.0f);
    g->AddPlayerInitialEnvironmentVariable(String("title"))->SetStringValue("Knight");
    // The user's AI models (found again by name when the file is loaded) and
    // its main object and camera models: the first blocks of the body.
    Kernel* k = Kernel::GetInstance();
    Resource* hero = k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String("Hero"));
    Resource* boss = k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String("Folder/Boss"));
    ASSERT_TRUE(hero && boss);
    ASSERT_TRUE(g->AddPlayerMainAIModel(static_cast<AIModel*>(hero)));
    ASSERT_TRUE(g->AddPlayerMainAIModel(static_cast<AIModel*>(boss)));
    ObjectModel* body = k->GetObjectModelFactory()->CreateObjectModel(Object::kTypeShape);
    ObjectModel* eye = k->GetObjectModelFactory()->CreateObjectModel(Object::kTypeCamera);
    ASSERT_TRUE(body && eye);
    body->SetName(String("Body"));
    eye->SetName(String("Eye"));
    g->SetPlayerMainObjectModel(body);
    g->SetPlayerMainCameraModel(eye);
    body->Release();
    eye->Release();
    ASSERT_TRUE(g->Save());
    g->Release();

    const std::string first = ReadGameFile("Demo");
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(first.substr(0, 8), std::string("\x03\x00\x00\x00NcX\x0f", 8));
    const auto text = [](const std::string& s) {
        return std::string("\0\0\0\0", 4).replace(0, 1, 1, (char)s.size()) + s;
    };
    const std::string models = std::string("\x02\0\0\0", 4) + text("Hero") + text("Folder/Boss");
    const std::string names = text("Body") + text("Eye");
    EXPECT_EQ(first.substr(8, models.size() + names.size()), models + names);

    Game* h = NewGame("Demo");
    ASSERT_TRUE(h->Load());
    EXPECT_EQ(h->GetReferencedSceneCount(), 2u);
    EXPECT_EQ(h->GetGameIdentifier(), 0xCAFE1234u);
    EXPECT_EQ(h->GetOption(Game::kOptionTexturesAnisotropyLevel), 8u);
    EXPECT_TRUE(h->HasAdditionalResourceReference(Resource::kTypeTexture, String("Logo")));
    ASSERT_EQ(h->GetPlayerInitialEnvironmentVariableCount(), 2u);
    EXPECT_EQ(h->AddPlayerInitialEnvironmentVariable(String("score"))->GetNumberValue(), 12.0f);
    EXPECT_STREQ(h->AddPlayerInitialEnvironmentVariable(String("title"))->GetStringValue().CStr(), "Knight");
    // Loading again duplicates nothing.
    ASSERT_TRUE(h->Load());
    EXPECT_EQ(h->GetReferencedSceneCount(), 2u);
    EXPECT_EQ(h->GetAdditionalResourceReferenceCount(), 1u);
    EXPECT_EQ(h->GetAdditionalObjectModelReferenceCount(), 1u);
    EXPECT_EQ(h->GetReferencedNativePluginCount(), 1u);
    ASSERT_EQ(h->GetPlayerMainAIModelCount(), 2u);
    EXPECT_EQ(h->GetPlayerMainAIModelAt(0), hero);
    EXPECT_EQ(h->GetPlayerMainAIModelAt(1), boss);
    ASSERT_TRUE(h->Save());
    h->Release();
    // The object models were never saved as model files, so loading finds
    // none by name: their names come back empty, and everything else as it
    // was.
    std::string expected = first;
    expected.replace(8 + models.size(), names.size(), std::string(8, '\0'));
    EXPECT_EQ(ReadGameFile("Demo"), expected);
    hero->Release();
    boss->Release();
}

TEST_F(GameFileTest, OlderVersionsReadTheirOwnBlocks)
{
    // Version 2: one ignored string in place of the model names.
    WriteGameFile("V2", Build(2, [](File& f) {
                      f << String("") << String("ignored") << (u32)1 << String("Level1");
                  }));
    // Version 5: models, scenes without flags, resources; no options.
    WriteGameFile("V5", Build(5, [](File& f) {
                      f << String("") << String("") << String("") << (u32)2 << String("Level1") << String("Level2")
                        << (u32)1 << (u8)1 << String("Logo");
                  }));
    // Version 12: options without 23 and 24.
    WriteGameFile("V12", Build(12, [](File& f) {
                      f << (u32)0 << String("") << String("") << (u32)0 << (u32)0 << (u32)0;
                      f.BeginWriteSection();
                      f << (u32)0;
                      f.EndWriteSection();
                      f.BeginWriteSection();
                      const u32 values[13] = {4, 1, 0, 1, 2, 0, 0, 4, 1024, 1, 0, 0, 1};
                      for (u32 v : values)
                          f << v;
                      f.EndWriteSection();
                      f.BeginWriteSection();
                      f.EndWriteSection();
                      f << (u32)77;
                  }));

    Game* v2 = NewGame("V2");
    ASSERT_TRUE(v2->Load());
    EXPECT_EQ(v2->GetReferencedSceneCount(), 1u);
    v2->Release();

    Game* v5 = NewGame("V5");
    v5->SetOption(Game::kOptionTexturesQuality, 2, false);
    ASSERT_TRUE(v5->Load());
    EXPECT_EQ(v5->GetReferencedSceneCount(), 2u);
    EXPECT_EQ(v5->GetAdditionalResourceReferenceCount(), 1u);
    EXPECT_EQ(v5->GetOption(Game::kOptionTexturesQuality), 2u);
    EXPECT_EQ(v5->GetGameIdentifier(), 0u);
    v5->Release();

    Game* v12 = NewGame("V12");
    ASSERT_TRUE(v12->Load());
    EXPECT_EQ(v12->GetOption(Game::kOptionTexturesQuality), 4u);
    EXPECT_EQ(v12->GetOption(Game::kOptionTexturesAnisotropyLevel), 16u);
    EXPECT_EQ(v12->GetGameIdentifier(), 77u);
    v12->Release();
}

TEST_F(GameFileTest, EachVersionReadsOnlyItsBlocksAndReloadingKeepsTheEnvironment)
{
    // One AIVariable in its stored form, written by the engine's own writer.
    const auto variable = [](File& f, const char* name, f32 number) {
        AIVariable v;
        v.SetNumberValue(number);
        f << String(name);
        v.Save(f);
    };
    // Version 3: the ignored string, then both model names, then the scenes.
    WriteGameFile("V3", Build(3, [](File& f) {
                      f << String("") << String("ignored") << String("Body") << String("Eye") << (u32)2
                        << String("Level1") << String("Level2") << (u32)0;
                  }));
    // Version 9: an initial environment with "a" = 1; no options after it.
    WriteGameFile("V9", Build(9, [&](File& f) {
                      f << (u32)0 << String("") << String("") << (u32)0 << (u32)0 << (u32)0;
                      f.BeginWriteSection();
                      f << (u32)1;
                      variable(f, "a", 1.0f);
                      f.EndWriteSection();
                      f.BeginWriteSection();
                      f.EndWriteSection();
                  }));
    // Version 13: 13 options (option 1 = 0 gives level 1 in option 23), then
    // the edition data, the identifier, the stored text and flag.
    WriteGameFile("V13", Build(13, [](File& f) {
                      f << (u32)0 << String("") << String("") << (u32)1 << String("Level1") << (u32)0 << (u32)0
                        << (u32)0;
                      f.BeginWriteSection();
                      f << (u32)0;
                      f.EndWriteSection();
                      f.BeginWriteSection();
                      const u32 values[13] = {0, 2, 0, 1, 2, 0, 1, 4, 1024, 1, 0, 0, 1};
                      for (u32 v : values)
                          f << v;
                      f.EndWriteSection();
                      f.BeginWriteSection();
                      f.EndWriteSection();
                      f << (u32)99 << String("kept") << (u8)1;
                  }));

    const struct
    {
        const char* name;
        u32 scenes, identifier, quality, anisotropy, swap, keyboard, mipmap;
        const char* text;
    } cases[] = {
        // Constructor options: quality 1 gives level 2; nothing else set.
        {"V3", 2, 0, 1, 2, 0, 0, 0xDEAD, ""},
        {"V9", 0, 0, 1, 2, 0, 0, 0xDEAD, ""},
        {"V13", 1, 99, 0, 1, 2, 1, 0xDEAD, "kept"},
    };
    for (const auto& c : cases)
    {
        Game* g = NewGame(c.name);
        // Not among the options of any of these versions: keeps its value.
        g->SetOption(Game::kOptionTexturesMipmapBias, 0xDEAD, false);
        ASSERT_TRUE(g->Load()) << c.name;
        EXPECT_EQ(g->GetReferencedSceneCount(), c.scenes) << c.name;
        EXPECT_EQ(g->GetGameIdentifier(), c.identifier) << c.name;
        EXPECT_EQ(g->GetOption(Game::kOptionTexturesQuality), c.quality) << c.name;
        EXPECT_EQ(g->GetOption(Game::kOptionTexturesAnisotropyLevel), c.anisotropy) << c.name;
        EXPECT_EQ(g->GetOption(Game::kOptionSwapInterval), c.swap) << c.name;
        EXPECT_EQ(g->GetOption(Game::kOptionAutomaticVirtualKeyboard), c.keyboard) << c.name;
        EXPECT_EQ(g->GetOption(Game::kOptionTexturesMipmapBias), c.mipmap) << c.name;
        EXPECT_STREQ(g->GetStoredText().CStr(), c.text) << c.name;
        g->Release();
    }

    // Reloading keeps variables added since and overwrites those of the file.
    Game* g = NewGame("V9");
    ASSERT_TRUE(g->Load());
    ASSERT_EQ(g->GetPlayerInitialEnvironmentVariableCount(), 1u);
    g->AddPlayerInitialEnvironmentVariable(String("a"))->SetNumberValue(5.0f);
    g->AddPlayerInitialEnvironmentVariable(String("b"))->SetNumberValue(7.0f);
    ASSERT_TRUE(g->Load());
    ASSERT_EQ(g->GetPlayerInitialEnvironmentVariableCount(), 2u);
    EXPECT_EQ(g->AddPlayerInitialEnvironmentVariable(String("a"))->GetNumberValue(), 1.0f);
    EXPECT_EQ(g->AddPlayerInitialEnvironmentVariable(String("b"))->GetNumberValue(), 7.0f);
    g->Release();
}

TEST_F(GameFileTest, AUserAIModelThatDoesNotLoadIsNamedOnceAndTheGameRunsWithoutIt)
{
    // Version 5: one model name, stored; no such model file exists.
    WriteGameFile("NoModel", Build(5, [](File& f) {
                      f << String("Missing\xFF") << String("") << String("") << (u32)1 << String("Level1") << (u32)0;
                  }));
    Game* g = NewGame("NoModel");
    gWarnings.clear();
    ASSERT_TRUE(g->Load());
    EXPECT_EQ(g->GetPlayerMainAIModelCount(), 0u);
    EXPECT_EQ(g->GetReferencedSceneCount(), 1u);
    // The factory's own line names it; the game adds none.
    const std::string line = "Cannot load Resource 'Missing\\xFF'";
    u32 said = 0;
    for (const std::string& w : gWarnings)
    {
        said += w == line;
        EXPECT_EQ(w.find("runs without"), std::string::npos) << w;
        EXPECT_EQ(w.find('\xFF'), std::string::npos) << w; // every line shows the name escaped
    }
    EXPECT_EQ(said, 1u);
    g->Release();
}

TEST_F(GameFileTest, CorruptFilesChangeNothing)
{
    MakeFolder("Games");
    Game* g = NewGame("Demo");
    ASSERT_TRUE(g->AddReferencedScene(String("Level1"), 0));
    ASSERT_TRUE(g->Save());
    const std::string good = ReadGameFile("Demo");

    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 3)},
        {"huge scene count", good.substr(0, 8) + std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                                             "\xff\xff\xff\xff",
                                                             16)},
        {"bad magic", std::string("\x03\x00\x00\x00NcQ\x0f", 8) + good.substr(8)},
        {"empty", std::string()},
    };
    // Each case under its own name: the file manager keeps what it read.
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = "Bad" + std::to_string(n++);
        WriteGameFile(name.c_str(), c.bytes);
        g->SetName(String(name.c_str()));
        ASSERT_TRUE(g->AddReferencedScene(String("Kept"), 0));
        EXPECT_FALSE(g->Load()) << c.what;
        EXPECT_NE(g->GetReferencedScene(String("Kept")), nullptr) << c.what;
    }
    g->Release();
}

TEST_F(GameFileTest, SaveReportsAFileThatNeverReachedTheDisk)
{
    // No "Games" folder under the home folder: the write fails at close.
    Game* g = NewGame("Demo");
    EXPECT_FALSE(g->Save());
    g->SetName(String(""));
    EXPECT_FALSE(g->Save());
    EXPECT_TRUE(HasWarning("Trying to save a Game file an empty file name"));
    g->Release();
}

// A tree whose text passes what a text can hold (the indentation of 70,000
// nested elements alone is about 70,000 * 69,999 bytes) cannot be stored:
// the save answers false, says so, and the earlier file keeps its bytes,
// whether the tree is a value of its own or inside a table.
TEST_F(GameFileTest, AnXMLValueTooLargeToWriteFailsTheSaveAndKeepsTheEarlierFile)
{
    MakeFolder("Games");
    Game* g = NewGame("Demo");
    g->AddPlayerInitialEnvironmentVariable(String("score"))->SetNumberValue(12.0f);
    ASSERT_TRUE(g->Save());
    const std::string earlier = ReadGameFile("Demo");
    ASSERT_FALSE(earlier.empty());

    for (const bool inTable : {false, true})
    {
        AIVariable* v = g->AddPlayerInitialEnvironmentVariable(String("records"));
        AIVariable xml;
        xml.SetType(AIVariable::kTypeXML);
        ASSERT_NE(QovTest::AppendChain(xml.GetXMLObjectValue()->RootElement()), nullptr);
        if (inTable)
        {
            v->SetType(AIVariable::kTypeTable);
            v->GetTableValue()->Add(xml);
        }
        else
            *v = xml;
        gWarnings.clear();
        EXPECT_FALSE(g->Save()) << inTable;
        EXPECT_TRUE(HasWarning("Could not write XML document : more than 4294967294 bytes of text or no memory")) << inTable;
        EXPECT_EQ(ReadGameFile("Demo"), earlier) << inTable;
    }
    g->Release();
}

TEST_F(GameFileTest, OptionsAreStoredThenApplied)
{
    Game* g = NewGame("Demo");
    EXPECT_EQ(g->GetOption(Game::kOptionRenderingEnabled), 1u);
    EXPECT_EQ(g->GetOption(Game::kOptionDynamicShadowsBufferSize), 1024u);
    g->SetOption(Game::kOptionTexturesQuality, 3, true);
    EXPECT_EQ(g->GetOption(Game::kOptionTexturesAnisotropyLevel), 8u);
    u32 before[Game::kOptionCount];
    for (u32 i = 0; i < Game::kOptionCount; ++i)
        before[i] = g->GetOption(i);
    g->SetOption(Game::kOptionDynamicShadowsBufferCount, 7, true);
    EXPECT_EQ(g->GetOption(Game::kOptionDynamicShadowsBufferCount), 7u);
    for (u32 i = 0; i < Game::kOptionCount; ++i)
    {
        if (i != Game::kOptionDynamicShadowsBufferCount)
        {
            EXPECT_EQ(g->GetOption(i), before[i]) << i;
        }
    }
    EXPECT_TRUE(HasWarning("kOptionDynamicShadowsBufferCount : invalid parameter (use 1, 2, 3 or 4)"));
    g->SetOption(40, 1, true); // ignored
    EXPECT_EQ(g->GetOption(40), 0u);

    // With an option callback installed the device is left alone.
    g->SetOptionCallback([](Game*, u32, u32, void*) {}, nullptr);
    StartRecordingCalls();
    g->SetOption(Game::kOptionFullscreen, 1, true);
    EXPECT_TRUE(gCalls.empty());
    g->Release();
}

TEST_F(GameFileTest, GameFactoryLoadsOnce)
{
    MakeFolder("Games");
    Game* g = NewGame("Demo");
    ASSERT_TRUE(g->Save());
    g->Release();
    GameFactory* factory = Kernel::GetInstance()->GetGameFactory();
    Game* a = factory->GetGame(String("Demo"));
    Game* b = factory->GetGame(String("Demo"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(factory->GetGame(String("Missing")), nullptr);
    EXPECT_EQ(factory->GetGame(String("../Demo")), nullptr);
    EXPECT_EQ(factory->GetGame(String("Sub\\..\\..\\Demo")), nullptr);
    EXPECT_EQ(factory->GetGameCount(), 1u);
    a->Release();

    // A ":" is an ordinary character and a backslash a folder separator.
    MakeFolder("Games/Sub");
    for (const char* saved : {"a:b", "Sub/Demo"})
    {
        Game* s = NewGame(saved);
        ASSERT_TRUE(s->Save()) << saved;
        s->Release();
    }
    for (const char* asked : {"a:b", "Sub\\Demo"})
    {
        Game* found = factory->GetGame(String(asked));
        ASSERT_NE(found, nullptr) << asked;
        found->Release();
    }
    // The factory still forces the game out at shutdown.
}

std::vector<std::pair<int, std::string>> gMessages;
void RecordMessage(int category, const char* text)
{
    gMessages.emplace_back(category, text);
}

// A name without a file leaves the list as it was; games enter in load
// order; at shutdown the factory lists its games and destroys each, also
// one the caller still holds twice.
TEST_F(GameFileTest, GameFactoryListsAndDestroysItsGamesAtShutdown)
{
    MakeFolder("Games");
    for (const char* name : {"Demo", "Other"})
    {
        Game* g = NewGame(name);
        ASSERT_TRUE(g->Save()) << name;
        g->Release();
    }
    GameFactory* factory = Kernel::GetInstance()->GetGameFactory();
    EXPECT_EQ(factory->GetGame(String("Missing")), nullptr);
    EXPECT_EQ(factory->GetGameCount(), 0u);

    Game* demo = factory->GetGame(String("Demo"));
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(factory->GetGame(String("Demo")), demo);
    Game* other = factory->GetGame(String("Other"));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(factory->GetGameCount(), 2u);
    EXPECT_EQ(factory->GetGameAt(0), demo);
    EXPECT_EQ(factory->GetGameAt(1), other);
    EXPECT_EQ(demo->GetRefCount(), 2u);
    EXPECT_EQ(other->GetRefCount(), 1u);
    EXPECT_FALSE(factory->RemoveGame(nullptr));

    gMessages.clear();
    Log::SetMessageCallback(&RecordMessage);
    Kernel::GetInstance()->Shutdown(); // demo and other are gone with it
    Log::SetMessageCallback(nullptr);

    const std::string line(24, '=');
    const std::vector<std::pair<int, std::string>> dump = {
        {0, line}, {0, "Dumping Game Factory :"}, {0, line}, {0, "Games (2) :"},
        {0, "    -> 'Demo' (2)"}, {0, "    -> 'Other' (1)"}, {0, line},
    };
    auto start = std::find(gMessages.begin(), gMessages.end(), dump[1]);
    ASSERT_NE(start, gMessages.end());
    ASSERT_GE(start - gMessages.begin(), 1);
    ASSERT_GE(gMessages.end() - start, (long)dump.size() - 1);
    const std::vector<std::pair<int, std::string>> logged(start - 1, start - 1 + dump.size());
    EXPECT_EQ(logged, dump);
    // Each destroyed game reports its frame rate as it goes: the default
    // average frame time, 0.03 s in 32 bits, is 33.333336 frames a second.
    size_t destroyed = 0;
    for (const auto& m : gMessages)
        destroyed += m.second == "Average FPS : 33.333336";
    EXPECT_EQ(destroyed, 2u);
}

} // namespace
