// The scene file: a scene built in code saved, loaded and saved again byte
// for byte; files of older versions made by hand and read under their
// gates; the header checks, identifiers that collide, the load and save
// paths, refused names, corrupted and truncated files, and the copy.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"
#include "Support/XMLChain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::gWarnings;
using QovTest::HasWarning;

namespace {

std::vector<std::string> gMessages;

class SceneFileTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        gMessages.clear();
        Log::SetMessageCallback([](int, const char* t) { gMessages.push_back(t); });
    }
    void TearDown() override
    {
        for (Scene* s : scenes)
            s->Release();
        Log::SetMessageCallback(nullptr);
        KernelFixture::TearDown();
    }
    Scene* NewScene(const char* name)
    {
        Scene* s = Kernel::GetInstance()->GetSceneFactory()->GetScene(String(name));
        if (s)
            scenes.push_back(s);
        return s;
    }
    void Drop(Scene* s)
    {
        for (size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i] == s)
                scenes.erase(scenes.begin() + (long)i);
        s->Release();
    }
    static Object* NewObject(u32 type, u32 id = 0)
    {
        return Object::GetFactory()->CreateObject(type, id);
    }
    std::string Bytes(const std::string& relative)
    {
        std::string out;
        QovTest::ReadFile(home + relative, out);
        return out;
    }
    void Put(const std::string& relative, const std::string& bytes)
    {
        MakeFolder(relative.substr(0, relative.rfind('/') + 1));
        ASSERT_TRUE(QovTest::WriteFile(home + relative, bytes));
        // The player keeps the files it read: forget the old content.
        Kernel::GetInstance()->GetFileManager()->InvalidateEntry(String((home + relative).c_str()));
    }
    static bool HasMessage(const std::string& text)
    {
        for (const auto& m : gMessages)
            if (m == text)
                return true;
        return false;
    }
    static bool HasMessagePrefix(const std::string& prefix)
    {
        for (const auto& m : gMessages)
            if (m.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    static bool HasWarningPrefix(const std::string& prefix)
    {
        for (const auto& w : gWarnings)
            if (w.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    // A scene with an object of every block type (a group with a child
    // among them), a dummy, tags, an active camera and changed settings.
    void Populate(Scene* s)
    {
        for (u32 bit = 1; bit <= Object::kTypeProjector; bit <<= 1)
        {
            if (bit == Object::kTypeGroup)
                continue;
            Object* o = s->CreateObject(bit);
            ASSERT_NE(o, nullptr);
            o->GetTransform().SetTranslation(Vector3((f32)bit, 1.0f, -2.0f), Transform::kParentSpace);
        }
        Object* group = NewObject(Object::kTypeGroup);
        Object* child = NewObject(Object::kTypeShape);
        ASSERT_TRUE(group->AddSubObject(child));
        ASSERT_TRUE(s->AddObject(group));
        group->Release();
        child->Release();
        ASSERT_NE(s->CreateObject(Object::kTypeDummy), nullptr);
        Object* runtime = NewObject(Object::kTypeShape, 0x80000010u); // never saved
        ASSERT_TRUE(s->AddObject(runtime));
        runtime->Release();

        SceneObjectIterator it(s);
        Object* camera = it.GetFirstObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        s->SetActiveCamera(camera);
        ASSERT_TRUE(s->AddObjectTag(String("eye"), camera->GetID()));
        ASSERT_TRUE(s->AddObjectTag(String("box"), it.GetFirstObject(Object::kTypeShape)->GetID()));

        s->GetSettings().fFogDensity = 0.25f;
        s->GetSettings().iFogColor = 0x10203040u;
        s->GetSettings().iFogFlags = 3;
        s->SetBloomExposure(2.0f);
        s->SetContrastMaster(4.0f);
        s->SetSSAODistance(0.75f);
        s->SetDepthOutlineRed(0.5f);
        s->GetSettings().iShadowByte = 7;
        s->SetBackgroundTextureUVScale(Vector2(2.0f, 3.0f));
        s->SetSkyBoxColor(0x01020304u);
        s->GetSettings().afVisibility[SceneSettings::kDynamicShadowsMaxDistance] = 555.0f;
        s->UpdateAllObjects();
    }

    std::vector<Scene*> scenes;
};

TEST_F(SceneFileTest, SavedLoadedAndSavedAgainByteForByte)
{
    Scene* s = NewScene("Level");
    ASSERT_NE(s, nullptr);
    Populate(s);
    ASSERT_FALSE(HasFatalFailure());
    const u32 saveable = s->SearchSaveableObjectCount(Object::kTypeAll);
    const u32 total = s->GetObjectCount();
    const u32 cameraID = s->GetActiveCamera()->GetID();
    ASSERT_TRUE(s->Save());
    EXPECT_TRUE(HasMessage("Saved scene 'Level' ( " + std::to_string(total - 1) + " objects )"));
    const std::string first = Bytes("Scenes/Level.scn");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.substr(0, 6), std::string("\x03\0\0\0Nc", 6));
    EXPECT_EQ(first[7], 34);

    // Types, identifiers and parents of the objects as saved.
    std::vector<std::vector<u32>> before;
    for (u32 i = 0; i < s->GetObjectCount(); ++i)
    {
        const Object* o = s->GetObjectTable().GetValueAt(i);
        if (!(o->GetID() & Object::kRuntimeIDFlag))
            before.push_back({o->GetID(), o->GetTypeMask(), o->GetParent() ? o->GetParent()->GetID() : 0u});
    }
    Drop(s);

    Scene* t = NewScene("Level");
    ASSERT_TRUE(t->Load());
    EXPECT_TRUE(t->IsLoaded());
    EXPECT_TRUE(HasMessagePrefix("Scene 'Level' loaded (" + std::to_string(total - 1) + " objects, memory used: "));
    // The file held no sectors: they were built on loading, announced first.
    const auto sectorizing = std::find(gMessages.begin(), gMessages.end(), "Sectorizing scene 'Level'");
    ASSERT_NE(sectorizing, gMessages.end());
    ASSERT_NE(sectorizing + 1, gMessages.end());
    EXPECT_EQ(sectorizing[1].rfind("Scene 'Level' successfully sectorized (", 0), 0u) << sectorizing[1];
    std::vector<std::vector<u32>> after;
    for (u32 i = 0; i < t->GetObjectCount(); ++i)
    {
        const Object* o = t->GetObjectTable().GetValueAt(i);
        after.push_back({o->GetID(), o->GetTypeMask(), o->GetParent() ? o->GetParent()->GetID() : 0u});
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(t->SearchSaveableObjectCount(Object::kTypeAll), saveable);
    EXPECT_EQ(t->GetTerrain(), nullptr); // its terrain section is empty
    ASSERT_NE(t->GetActiveCamera(), nullptr);
    EXPECT_EQ(t->GetActiveCamera()->GetID(), cameraID);
    ASSERT_NE(t->GetTaggedObject(String("eye")), nullptr);
    EXPECT_EQ(t->GetTaggedObject(String("eye"))->GetID(), cameraID);
    EXPECT_NE(t->GetTaggedObject(String("box")), nullptr);
    const SceneSettings& g = t->GetSettings();
    EXPECT_EQ(g.fFogDensity, 0.25f);
    EXPECT_EQ(g.iFogColor, 0x10203040u);
    EXPECT_EQ(g.iFogFlags, 3);
    EXPECT_EQ(g.fBloomExposure, 2.0f);
    EXPECT_EQ(g.fContrast, 4.0f);
    EXPECT_EQ(g.fSSAODistance, 0.75f);
    EXPECT_EQ(g.fDepthOutlineRed, 0.5f);
    EXPECT_EQ(g.iShadowByte, 7);
    EXPECT_EQ(g.vBackgroundUVScale.y, 3.0f);
    EXPECT_EQ(g.iSkyBoxColor, 0x01020304u);
    EXPECT_EQ(g.afVisibility[SceneSettings::kDynamicShadowsMaxDistance], 555.0f);

    ASSERT_TRUE(t->Save());
    EXPECT_EQ(Bytes("Scenes/Level.scn"), first);

    // Loading again asks nothing of the file.
    EXPECT_TRUE(t->Load());
    EXPECT_TRUE(HasWarning("Scene already loaded..."));
    // A reload reads it afresh.
    EXPECT_TRUE(t->Reload());
    EXPECT_EQ(t->SearchSaveableObjectCount(Object::kTypeAll), saveable);
}

// What a file of each older version holds, written the way that version
// laid it out, and read back under its gates.
class SceneOldVersionTest : public SceneFileTest, public ::testing::WithParamInterface<u8>
{
protected:
    // Writes Scenes/Old.scn of that version: every item its gates expect,
    // each value distinct from the cleared one; one camera record (ID 3),
    // tagged "cam" and active where the version stores those.
    void Write(u8 v)
    {
        MakeFolder("Scenes");
        Object* camera = NewObject(Object::kTypeCamera, 3);
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Scenes/Old.scn").c_str(), true, 0));
        f << String("NcI") << v;
        auto section = [&f](auto body) {
            f.BeginWriteSection();
            body();
            f.EndWriteSection();
        };
        if (v > 23)
            section([&] { f << (u32)0; });
        if (v > 9)
        {
            const u32 n = v < 14 ? 2 : v < 26 ? 4 : v < 27 ? 8 : v < 28 ? 9 : 11;
            section([&] {
                for (u32 i = 0; i < n; ++i)
                    f << (f32)(100 + i);
            });
        }
        section([&] {
            f << 0.5f << (u32)0x11223344u;
            if (v >= 21)
                f << (u8)3 << 7.0f;
        });
        if (v > 16)
        {
            section([&] { f << 0.5f << 1.5f << 1.25f << 0.75f; });
            section([&] { f << 0.1f << 0.2f << 0.3f << 0.4f; });
        }
        if (v > 31)
            section([&] { f << 42.0f << 1.0f << 1.0f; });
        if (v > 12)
            section([&] {
                f << 2.0f << 0.3f << 2.5f;
                if (v >= 15)
                    f << 0.9f;
                if (v >= 25)
                    f << 0.6f;
            });
        if (v > 19)
            section([&] { f << 0.5f << 0.1f << 0.2f << 0.3f; });
        if (v > 28)
        {
            section([&] { f << 0.5f << 0.1f << 0.2f << 0.3f << 0.9f; });
            section([&] { f << 0.5f << 0.1f << 0.2f << 0.3f << 0.8f; });
        }
        if (v >= 2)
            section([&] { f << (u32)0xAABBCCFFu; });
        if (v > 2)
            section([&] {
                f << (u32)0x01020304u;
                if (v >= 11)
                    f << String();
                if (v >= 23)
                    f << Vector2(1.0f, 2.0f) << Vector2(3.0f, 4.0f);
            });
        if (v > 18)
            section([&] {
                f << (u32)0x0A0B0C0Du;
                for (int i = 0; i < 6; ++i)
                    f << String();
            });
        if (v > 30)
            section([&] { f << (u8)0; });
        if (v >= 4)
            section([&] {
                f << (u32)0x55667788u;
                if (v >= 34)
                    f << (u8)9;
            });
        auto record = [&] {
            f.BeginWriteSection();
            camera->Save(f);
            f.EndWriteSection();
        };
        if (v >= 7)
        {
            f << (u32)1;
            record();
        }
        else
            for (u32 list = 0; list < 7; ++list)
            {
                // Cameras are the third list.
                f << (u32)(list == 2 ? 1 : 0);
                if (list == 2)
                    record();
            }
        if (v >= 6)
            f << (u32)3;
        if (v > 11)
            section([&] { f << (u32)1 << String("cam") << (u32)3; });
        if (v >= 8)
            section([] {});
        if (v > 8)
            section([&] { f << (u8)1 << (u32)0; });
        if (v > 15)
            section([] {});
        if (v > 17)
            section([] {});
        if (v > 21)
            section([] {});
        section([] {});
        ASSERT_TRUE(f.Close());
        camera->Release();
    }
};

TEST_P(SceneOldVersionTest, ReadUnderItsGates)
{
    const u8 v = GetParam();
    Write(v);
    ASSERT_FALSE(HasFatalFailure());
    const std::string written = Bytes("Scenes/Old.scn");
    Scene* s = NewScene("Old");
    ASSERT_TRUE(s->Load()) << (gWarnings.empty() ? "" : gWarnings.back());
    EXPECT_EQ(s->GetHeaderKind(), 2);
    const SceneSettings& g = s->GetSettings();
    const SceneSettings cleared = [] {
        SceneSettings c;
        c.Clear();
        return c;
    }();

    u32 visibility = 0;
    for (u32 i = 0; i < SceneSettings::kVisibilityCount; ++i)
        if (g.afVisibility[i] == (f32)(100 + i))
            ++visibility;
        else
            EXPECT_EQ(g.afVisibility[i], cleared.afVisibility[i]) << i;
    EXPECT_EQ(visibility, v <= 9 ? 0u : v < 14 ? 2u : v < 26 ? 4u : v < 27 ? 8u : v < 28 ? 9u : 11u);
    EXPECT_EQ(g.fFogDensity, 0.5f);
    EXPECT_EQ(g.iFogFlags, v >= 21 ? 3 : 1);
    EXPECT_EQ(g.fFogValue, v >= 21 ? 7.0f : 0.0f);
    EXPECT_EQ(g.fLevelsRed, v > 16 ? 1.5f : 1.0f);
    EXPECT_EQ(g.fSaturationBlue, v > 16 ? 0.4f : 0.0f);
    EXPECT_EQ(g.fContrast, v > 31 ? 42.0f : 0.0f);
    EXPECT_EQ(g.fBloomExposure, v > 12 ? 2.0f : 0.0f);
    EXPECT_EQ(g.fBloomColoring, v >= 15 ? 0.9f : 0.5f);
    EXPECT_EQ(g.fBloomMotionBlur, v >= 25 ? 0.6f : 0.25f);
    EXPECT_EQ(g.fMonochromeMaster, v > 19 ? 0.5f : 0.0f);
    EXPECT_EQ(g.fSSAODistance, v > 28 ? 0.9f : 0.3f);
    EXPECT_EQ(g.fDepthOutlineDistance, v > 28 ? 0.8f : 0.1f);
    EXPECT_EQ(g.iAmbientColor, v >= 2 ? 0xAABBCCFFu : 0x808080FFu);
    EXPECT_EQ(g.iBackgroundColor, v > 2 ? 0x01020304u : 0x8C808CFFu);
    EXPECT_EQ(g.vBackgroundUVScale.x, v >= 23 ? 3.0f : 1.0f);
    EXPECT_EQ(g.iSkyBoxColor, v > 18 ? 0x0A0B0C0Du : 0x7F7F7FFFu);
    EXPECT_EQ(g.iShadowAmbientColor, v >= 4 ? 0x55667788u : 0x808080FFu);
    EXPECT_EQ(g.iShadowByte, v >= 34 ? 9 : 0);

    ASSERT_EQ(s->GetObjectCount(), 1u);
    const Object* camera = s->GetObjectWithID(3);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetTypeMask(), (u32)Object::kTypeCamera);
    EXPECT_EQ(s->GetActiveCamera(), v >= 6 ? camera : nullptr);
    EXPECT_EQ(s->GetTaggedObject(String("cam")), v > 11 ? camera : nullptr);
    // Files of version 6 and below are written back at once in the current
    // form; newer ones are left as they are.
    if (v <= 6)
    {
        const std::string rewritten = Bytes("Scenes/Old.scn");
        ASSERT_GT(rewritten.size(), 8u);
        EXPECT_EQ(rewritten.substr(4, 3), "NcI");
        EXPECT_EQ((u8)rewritten[7], 34);
    }
    else
        EXPECT_EQ(Bytes("Scenes/Old.scn"), written);
}

INSTANTIATE_TEST_SUITE_P(Versions, SceneOldVersionTest,
                         ::testing::Values(1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 17, 19, 20, 21, 22, 23, 24,
                                           25, 26, 27, 28, 29, 31, 32, 33, 34));

// The player writes an old file back where it was read, also for a scene
// in a folder (whose save path is another one), once: the rewritten file
// is of the current version and holds the navigation and light-map
// sections even when they are empty, so it reads back to the same scene
// and saves to the same bytes.
TEST_F(SceneOldVersionTest, OldFilesAreWrittenBackOnceWhereTheyWereRead)
{
    Write(6);
    ASSERT_FALSE(HasFatalFailure());
    Put("Area/Scenes/Old.scn", Bytes("Scenes/Old.scn"));
    Scene* s = NewScene("Area/Old");
    ASSERT_TRUE(s->Load());
    EXPECT_EQ(Bytes("Scenes/Area/Old.scn"), ""); // nothing under the save path
    const std::string rewritten = Bytes("Area/Scenes/Old.scn");
    ASSERT_GT(rewritten.size(), 8u);
    EXPECT_EQ((u8)rewritten[7], 34);
    EXPECT_TRUE(HasMessage("Saved scene 'Area/Old' ( 1 objects )"));
    Drop(s);

    Put("Area/Scenes/Old.scn", rewritten);
    s = NewScene("Area/Old");
    gMessages.clear();
    ASSERT_TRUE(s->Load());
    EXPECT_FALSE(HasMessagePrefix("Saved scene")); // read as it is now
    ASSERT_NE(s->GetObjectWithID(3), nullptr);
    EXPECT_EQ(s->GetActiveCamera(), s->GetObjectWithID(3));
    EXPECT_EQ(s->GetSettings().iShadowAmbientColor, 0x55667788u);
    ASSERT_TRUE(s->Save());
    EXPECT_EQ(Bytes("Scenes/Area/Old.scn"), rewritten);
}

// An object whose AI value cannot be written (an XML tree too deep for its
// text to be held): the save answers false, says so, and the earlier file
// keeps its bytes.
TEST_F(SceneFileTest, AnAIValueTooLargeToWriteFailsTheSaveAndKeepsTheEarlierFile)
{
    AIModel* ai = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeAIModel, String("Keeper")));
    ASSERT_NE(ai, nullptr);
    ASSERT_TRUE(ai->AddVariable(String("v")));
    Scene* s = NewScene("Kept");
    Object* o = s->CreateObject(Object::kTypeDummy);
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(s->Save());
    const std::string earlier = Bytes("Scenes/Kept.scn");
    ASSERT_FALSE(earlier.empty());

    AIVariable deep;
    deep.SetType(AIVariable::kTypeXML);
    ASSERT_NE(QovTest::AppendChain(deep.GetXMLObjectValue()->RootElement()), nullptr);
    ASSERT_TRUE(o->CreateAIController());
    o->GetAIController()->AddAIInstance(ai)->GetInitialValues().Add(String("v"), deep);
    gWarnings.clear();
    gMessages.clear();
    EXPECT_FALSE(s->Save());
    EXPECT_TRUE(HasWarning("Could not write XML document : more than 4294967294 bytes of text or no memory"));
    EXPECT_FALSE(HasMessagePrefix("Saved scene"));
    EXPECT_EQ(Bytes("Scenes/Kept.scn"), earlier);
    ai->Release();
}

TEST_F(SceneFileTest, Header)
{
    struct Row
    {
        std::string bytes;
        bool loads;
        const char* warning;
    };
    const std::string path = home + "Scenes/H.scn";
    const std::string bad = "Trying to load scene file '" + path + "' with a bad magic number";
    const std::string newer = "Trying to load file '" + path + "' which has been saved in a more recent format...";
    // The body of an empty scene of version 1: the fog section, seven empty
    // object lists, the edition-data section.
    const std::string v1Body = std::string("\0\0\0\0", 4) + std::string(28, '\0') + std::string("\0\0\0\0", 4);
    const Row rows[] = {
        {std::string("\x03\0\0\0NcX\x01", 8) + v1Body, true, nullptr},
        {std::string("\x03\0\0\0NcQ\x01", 8) + v1Body, false, bad.c_str()},
        {std::string("\x02\0\0\0Nc\x01", 7) + v1Body, false, bad.c_str()},
        {std::string("\xff\xff\xff\xff", 4), false, bad.c_str()},
        // A version byte past the end is what the stream gives there.
        {std::string("\x03\0\0\0NcP", 7), true, nullptr},
        {std::string(), false, nullptr}, // an empty file does not open: nothing is logged
    };
    for (const Row& row : rows)
    {
        gWarnings.clear();
        Put("Scenes/H.scn", row.bytes);
        Scene* s = NewScene("H");
        EXPECT_EQ(s->Load(), row.loads) << row.bytes.size();
        if (row.warning)
        {
            EXPECT_TRUE(HasWarning(row.warning)) << row.bytes.size();
        }
        EXPECT_EQ(s->IsLoaded(), row.loads);
        Drop(s);
    }

    // A newer version loads after its warning (here it ends like version
    // 34, which is what a newer file most likely starts with).
    Scene* s = NewScene("H");
    ASSERT_TRUE(s->Save());
    std::string bytes = Bytes("Scenes/H.scn");
    bytes[7] = 35;
    Put("Scenes/H.scn", bytes);
    Drop(s);
    s = NewScene("H");
    gWarnings.clear();
    EXPECT_TRUE(s->Load());
    EXPECT_TRUE(HasWarning(newer));

    Scene* nameless = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
    gWarnings.clear();
    EXPECT_FALSE(nameless->Load());
    EXPECT_FALSE(nameless->Save());
    EXPECT_TRUE(HasWarning("Trying to load a scene file an empty file name"));
    EXPECT_TRUE(HasWarning("Trying to save a scene file an empty file name"));
    nameless->Release();
}

TEST_F(SceneFileTest, CollidingIdentifiersAreGivenNewOnesAfterTheWholeList)
{
    // Records with the IDs 2, 2, 5 and 0 (none): the second 2 and the
    // nameless one get 6 and 7, the next free IDs once all are read.
    Scene* s = NewScene("Twins");
    ASSERT_TRUE(s->Save());
    const std::string empty = Bytes("Scenes/Twins.scn");
    Drop(s);
    File f;
    ASSERT_TRUE(f.OpenForSave((home + "Scenes/Twins.scn").c_str(), true, 0));
    // Everything of the empty scene up to its object count, then four
    // records, then the rest. The empty scene's objects item is a lone zero count followed by the
    // camera ID 0xFFFFFFFF: find it.
    const std::string pattern("\0\0\0\0\xff\xff\xff\xff", 8);
    const size_t at = empty.find(pattern);
    ASSERT_NE(at, std::string::npos);
    f.WriteBuffer(empty.data(), 1, (u32)at);
    f << (u32)4;
    for (u32 id : {2u, 2u, 5u, 0u})
    {
        Object* o = NewObject(Object::kTypeShape, id);
        f.BeginWriteSection();
        o->Save(f);
        f.EndWriteSection();
        o->Release();
    }
    f.WriteBuffer(empty.data() + at + 4, 1, (u32)(empty.size() - at - 4));
    ASSERT_TRUE(f.Close());

    s = NewScene("Twins");
    gWarnings.clear();
    ASSERT_TRUE(s->Load());
    EXPECT_EQ(s->GetObjectTable().GetKeys().GetCount(), 4u);
    for (u32 id : {2u, 5u, 6u, 7u})
        EXPECT_NE(s->GetObjectWithID(id), nullptr) << id;
    EXPECT_TRUE(HasWarning("Changed ID of object '' to 0x00000006"));
    EXPECT_TRUE(HasWarning("Changed ID of object '' to 0x00000007"));
    EXPECT_EQ(s->GetNextObjectID(), 8u);
}

TEST_F(SceneFileTest, PathsOfNamesWithAFolderAndRefusedNames)
{
    Scene* s = NewScene("Area/Cave");
    ASSERT_NE(s->CreateObject(Object::kTypeShape), nullptr);
    ASSERT_TRUE(s->Save());
    EXPECT_FALSE(Bytes("Scenes/Area/Cave.scn").empty());
    EXPECT_EQ(s->GetFilePathForLoad(), String((home + "Area/Scenes/Cave.scn").c_str()));
    const std::string bytes = Bytes("Scenes/Area/Cave.scn");
    Drop(s);
    s = NewScene("Area/Cave");
    gWarnings.clear();
    EXPECT_FALSE(s->Load()); // read from Area/Scenes/, where nothing is yet
    EXPECT_TRUE(gWarnings.empty()); // a file that cannot be opened logs nothing here
    Put("Area/Scenes/Cave.scn", bytes);
    EXPECT_TRUE(s->Load());
    EXPECT_EQ(s->GetObjectCount(), 1u);

    for (const char* name : {"../Out", "/abs", "a/../../b", "Scenes/../../x"})
    {
        Scene* bad = NewScene(name);
        gWarnings.clear();
        EXPECT_FALSE(bad->Save()) << name;
        EXPECT_FALSE(bad->Load()) << name;
        EXPECT_TRUE(HasWarning(std::string("Scene name '") + name + "' cannot be used as a file name")) << name;
        EXPECT_EQ(bad->GetFilePathForSave(), String()) << name;
    }
}

// A file cut short loads what it holds and ends loaded; a count or section
// size beyond the data is held back (the list skipped, the section read to
// the end of the data) with one warning, and the rest goes on.
TEST_F(SceneFileTest, TruncatedFilesLoadWhatTheyHold)
{
    Scene* s = NewScene("Bad");
    Populate(s);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(s->Save());
    const std::string good = Bytes("Scenes/Bad.scn");
    Drop(s);
    s = NewScene("Bad");
    Put("Scenes/Bad.scn", good);
    ASSERT_TRUE(s->Load());
    const u32 all = s->GetObjectCount();
    ASSERT_GT(all, 11u);

    // The object count follows the header and the fifteen sections of the
    // settings; the eleven records follow it.
    size_t objects = 8;
    for (int i = 0; i < 15; ++i)
    {
        u32 size = 0;
        ASSERT_LE(objects + 4, good.size());
        memcpy(&size, good.data() + objects, 4);
        objects += 4 + size;
    }
    ASSERT_EQ(good.compare(objects, 4, std::string("\x0b\0\0\0", 4)), 0);
    size_t records = objects + 4;
    for (int i = 0; i < 11; ++i)
    {
        u32 size = 0;
        memcpy(&size, good.data() + records, 4);
        records += 4 + size;
    }

    // Every cut from a whole header on loads; one that keeps every record
    // keeps every object.
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    const std::string path = home + "Scenes/Bad.scn";
    for (size_t n = 7; n < good.size(); n += (n >= records && n < records + 8) ? 1 : 5)
    {
        ASSERT_TRUE(QovTest::WriteFile(path, good.substr(0, n)));
        files->InvalidateEntry(String(path.c_str()));
        ASSERT_TRUE(s->Reload()) << n;
        ASSERT_TRUE(s->IsLoaded()) << n;
        if (n >= records)
            ASSERT_EQ(s->GetObjectCount(), all) << n;
    }
    // Shorter than the header: a bad magic.
    ASSERT_TRUE(QovTest::WriteFile(path, good.substr(0, 6)));
    files->InvalidateEntry(String(path.c_str()));
    EXPECT_FALSE(s->Reload());
    EXPECT_FALSE(s->IsLoaded());

    // Counts and sizes far beyond the data, placed where the reader meets
    // them: the first section's size (the section then holds the whole
    // rest), the object count (the list is skipped) and the first record's
    // size (the first object, without children, is read; the others lie
    // past the end).
    struct Row
    {
        size_t offset;
        u32 objects;
        const char* what;
    };
    const Row rows[] = {{8, 0, "section"}, {objects, 0, "object count"}, {objects + 4, 1, "record size"}};
    for (const Row& row : rows)
    {
        std::string bytes = good;
        bytes.replace(row.offset, 4, std::string("\xf0\xff\xff\x7f", 4));
        Put("Scenes/Bad.scn", bytes);
        gWarnings.clear();
        EXPECT_TRUE(s->Reload()) << row.what;
        EXPECT_TRUE(s->IsLoaded()) << row.what;
        EXPECT_TRUE(HasWarningPrefix("Scene file '" + home + "Scenes/Bad.scn' is truncated")) << row.what;
        EXPECT_EQ(s->GetObjectCount(), row.objects) << row.what;
    }
    Put("Scenes/Bad.scn", good);
    EXPECT_TRUE(s->Reload());
    EXPECT_EQ(s->GetObjectCount(), all);
}

TEST_F(SceneFileTest, CopyTakesObjectsTagsAndSettings)
{
    Scene* source = NewScene("Source");
    Populate(source);
    ASSERT_FALSE(HasFatalFailure());
    Object* group = SceneObjectIterator(source).GetFirstObject(Object::kTypeGroup);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(source->AddObjectTag(String("inner"), group->GetSubObjectAt(0)->GetID()));
    // A value stored past its clamp by the file is clamped by the copy.
    source->GetSettings().fBloomExposure = 9.0f;

    Scene* copy = NewScene("Copy");
    ASSERT_NE(copy->CreateObject(Object::kTypeLight), nullptr); // replaced
    ASSERT_TRUE(copy->Copy(*source));
    EXPECT_EQ(copy->GetObjectCount(), source->GetObjectCount());
    EXPECT_EQ(copy->SearchObjectCount(Object::kTypeCamera), 1u);
    EXPECT_EQ(copy->SearchInGroupObjectCount(Object::kTypeAll), 1u);
    for (const char* tag : {"eye", "box", "inner"})
    {
        Object* o = copy->GetTaggedObject(String(tag));
        ASSERT_NE(o, nullptr) << tag;
        EXPECT_EQ(o->GetScene(), copy) << tag;
        EXPECT_EQ(o->GetTypeMask(), source->GetTaggedObject(String(tag))->GetTypeMask()) << tag;
    }
    EXPECT_EQ(copy->GetTaggedObject(String("inner"))->GetParent(), SceneObjectIterator(copy).GetFirstObject(Object::kTypeGroup));
    EXPECT_EQ(copy->GetActiveCamera(), nullptr);
    EXPECT_EQ(copy->GetSettings().fBloomExposure, 3.0f);
    EXPECT_EQ(copy->GetSettings().fContrast, 4.0f);
    EXPECT_EQ(copy->GetSettings().iFogColor, 0x10203040u);
    EXPECT_EQ(copy->GetSettings().afVisibility[SceneSettings::kDynamicShadowsMaxDistance], 555.0f);
    EXPECT_EQ(copy->GetName(), String("Copy"));
}

// Light maps and their per-subset buffers follow the copied objects to
// their new identifiers. The source's first object is removed, so every
// copy gets an identifier one below its source's: the lit shape's old
// identifier is the plain shape's new one.
TEST_F(SceneFileTest, CopyCarriesLightmapsUnderTheNewIdentifiers)
{
    Scene* source = NewScene("LitSource");
    GFXMesh* mesh = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->CreateSubset(), nullptr);
    Object* gone = source->CreateObject(Object::kTypeDummy);
    Object* lit = source->CreateObject(Object::kTypeShape);
    Object* plain = source->CreateObject(Object::kTypeShape);
    Object* group = NewObject(Object::kTypeGroup);
    Object* child = NewObject(Object::kTypeShape);
    ASSERT_TRUE(gone && lit && plain && group && child);
    ASSERT_TRUE(group->AddSubObject(child));
    ASSERT_TRUE(source->AddObject(group));
    group->Release();
    child->Release();
    ASSERT_TRUE(source->RemoveObject(gone, true));
    ASSERT_TRUE(source->AddObjectTag(String("lit"), lit->GetID()));
    ASSERT_TRUE(source->AddObjectTag(String("plain"), plain->GetID()));
    ASSERT_TRUE(source->AddObjectTag(String("child"), child->GetID()));

    SceneLightmapManager* maps = source->GetLightmapManager();
    ASSERT_NE(maps, nullptr);
    std::vector<GFXVertexBuffer*> buffers;
    for (Object* o : {lit, plain, child})
    {
        ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        if (o == plain)
            continue;
        const u8 texels[2 * 3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        ASSERT_TRUE(maps->AddLightmap(o->GetID(), SceneLightmapManager::kFormatRGB, o == lit ? 2 : 3,
                                      o == lit ? 3 : 2, texels));
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatT1, GFXVertexBuffer::kUsageStatic, 3, &vb));
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 i = 0; i < vb->GetLockedSize(); ++i)
            vb->GetLockedData()[i] = (u8)(o == lit ? i : 100 + i);
        vb->Unlock();
        o->GetShapeAttributes()->GetMeshInstance()->SetLightMapVB(0, vb);
        buffers.push_back(vb);
        vb->Release();
    }
    source->UpdateAllObjects();

    Scene* copy = NewScene("LitCopy");
    ASSERT_TRUE(copy->Copy(*source));
    Object* litCopy = copy->GetTaggedObject(String("lit"));
    Object* plainCopy = copy->GetTaggedObject(String("plain"));
    Object* childCopy = copy->GetTaggedObject(String("child"));
    ASSERT_TRUE(litCopy && plainCopy && childCopy);
    ASSERT_EQ(plainCopy->GetID(), lit->GetID());

    const SceneLightmapManager* copied = copy->GetLightmapManager();
    EXPECT_EQ(copied->GetLightmapCount(), 2u);
    EXPECT_EQ(copied->GetLightmap(plainCopy->GetID()), nullptr);
    EXPECT_EQ(plainCopy->GetShapeAttributes()->GetMeshInstance()->GetLightMapVBCount(), 0u);
    struct Expect
    {
        Object* copy;
        u16 width, height;
        GFXVertexBuffer* source;
    };
    for (const Expect& e : {Expect{litCopy, 2, 3, buffers[0]}, Expect{childCopy, 3, 2, buffers[1]}})
    {
        const SceneLightmapManager::Lightmap* map = copied->GetLightmap(e.copy->GetID());
        ASSERT_NE(map, nullptr) << e.width;
        EXPECT_EQ(map->iWidth, e.width);
        EXPECT_EQ(map->iHeight, e.height);
        const GFXMeshInstance* instance = e.copy->GetShapeAttributes()->GetMeshInstance();
        ASSERT_EQ(instance->GetLightMapVBCount(), 1u);
        GFXVertexBuffer* vb = instance->GetLightMapVB(0);
        ASSERT_NE(vb, nullptr);
        EXPECT_NE(vb, e.source);
        EXPECT_TRUE(instance->GetState() & GFXMeshInstance::kStateLightMapVBs);
        ASSERT_EQ(vb->GetVertexCount(), 3u);
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        ASSERT_TRUE(e.source->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        EXPECT_EQ(std::memcmp(vb->GetLockedData(), e.source->GetLockedData(), vb->GetLockedSize()), 0);
        e.source->Unlock();
        vb->Unlock();
    }
    mesh->Release();
}

} // namespace
