// Resource paths, the common file header and the resource factory.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Warning texts in the order the log reported them, shared by the whole file. SetUp empties it,
// and a test that compares the full list empties it again just before the call it checks, so that
// earlier lines can't count.
std::vector<std::string> gWarnings;
// The category is dropped, so tests match on text only. Storing a std::string copies the text, so
// nothing here depends on how long the log keeps its pointer.
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// Compares whole texts, not parts of them: the expected string has to hold the exact name or path.
// Neither position nor repetition matters; tests that care about those compare gWarnings itself.
bool HasWarning(const std::string& text)
{
    for (const auto& w : gWarnings)
        if (w == text)
            return true;
    return false;
}

// A saveable mesh whose body is one u32; counts its loads.
class TestMesh : public Resource
{
public:
    // Static because a mesh whose load fails is never handed to the test: GetResource returns
    // null, and only a class-wide count still shows that Load ran.
    static int iLoads;
    // Read in the constructor alone, so it has to be set before the mesh is created; changing it
    // later leaves existing meshes as they are.
    static bool bSaveable;

    TestMesh() : Resource(kTypeMesh), iValue(0)
    {
        if (bSaveable)
            AddFlags(kFlagSaveable);
    }
    void Release() override { ReleaseResource(this); }
    bool Load() override
    {
        // Counted before the header is checked, so a failed attempt counts as well.
        // FailedLoadLeavesNoEntryAndIsRetried relies on this to see two tries at a missing file.
        ++iLoads;
        File file;
        u8 version = 0;
        // 11 is the newest version this class accepts without a warning. A file of version 12
        // still loads, with a warning, and its version is handed back here. On false the body is
        // not read and iValue keeps its old value.
        if (!OpenForLoadAndCheckHeader(file, version, 11))
            return false;
        iVersionRead = version;
        file >> iValue;
        file.Close();
        return true;
    }
    bool Reload() override { return Load(); }
    bool Save() override
    {
        File file;
        // Saves version 9, below the 11 that Load passes, so a mesh saved here reads back without
        // the newer-format warning.
        if (!OpenForSaveAndSaveHeader(file, 9))
            return false;
        file << iValue;
        // The result of closing is the result of the save, so a failure that Close reports reaches
        // the caller.
        return file.Close();
    }
    // The creator handed to the factory. It has to be static to be stored as a plain function
    // pointer; out is null when no mesh could be allocated, and the result says the same.
    static bool Create(Resource*& out)
    {
        TestMesh* mesh = nullptr;
        AllocateResource(mesh, __FILE__, __LINE__);
        out = mesh;
        return mesh != nullptr;
    }
    u32 iValue;
    u8 iVersionRead = 0;
};
int TestMesh::iLoads = 0;
bool TestMesh::bSaveable = true;

class ResourceTest : public ::testing::Test
{
protected:
    // The order matters: the factory is fetched after the kernel has started, and the mesh creator
    // is replaced only then, because start-up registers the engine's own. The warning callback
    // comes last, so start-up messages stay out of gWarnings.
    void SetUp() override
    {
        gWarnings.clear();
        TestMesh::iLoads = 0;
        TestMesh::bSaveable = true;
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        // The closing slash lets tests append a relative path directly, and WriteBytes relies on
        // it to find a folder in any path it builds.
        home = dir.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        factory = k->GetResourceFactory();
        factory->SetCreateFunction(Resource::kTypeMesh, &TestMesh::Create);
        Log::SetWarningCallback(&RecordWarning);
    }
    // The callback goes before the kernel does, so nothing logged during shutdown is recorded. The
    // temporary folder is a member and outlives this call, so it still exists while the kernel
    // shuts down.
    void TearDown() override
    {
        Log::SetWarningCallback(nullptr);
        Kernel::GetInstance()->Shutdown();
    }
    // Makes a named mesh without needing a file for it, and the caller has to release it. The
    // static_cast holds only because SetUp made TestMesh::Create the creator for meshes; a null
    // result stays null through it.
    TestMesh* NewMesh(const char* name)
    {
        Resource* r = factory->CreatePersistantResource(Resource::kTypeMesh, String(name), false);
        return static_cast<TestMesh*>(r);
    }
    // Writes a file below the home folder, making its folders first. The ASSERTs end only this
    // helper: after a failure the calling test runs on, already marked as failed.
    void WriteBytes(const std::string& relative, const std::string& bytes)
    {
        std::string path = home + relative;
        // Cuts at the last slash: "Sub/Resources/Meshes/Rock.msh" gives home plus
        // "Sub/Resources/Meshes". With -p, mkdir also succeeds on a folder that exists, so one
        // test can write several files side by side.
        std::string folder = path.substr(0, path.rfind('/'));
        std::string cmd = "mkdir -p '" + folder + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_TRUE(QovTest::WriteFile(path, bytes));
    }

    QovTest::TempDir dir;
    std::string home;
    ResourceFactory* factory = nullptr;
};

TEST_F(ResourceTest, LoadAndSavePaths)
{
    // Load and save place a folder in the name differently: "Level2/Rock" loads from Level2's own
    // Resources tree but saves under Resources/Meshes/Level2. The import mark stays in the load
    // path and is dropped from the save path.
    const struct
    {
        const char* name;
        const char* load;
        const char* save;
    } cases[] = {
        {"Rock", "Resources/Meshes/Rock.msh", "Resources/Meshes/Rock.msh"},
        {"Level2/Rock", "Level2/Resources/Meshes/Rock.msh", "Resources/Meshes/Level2/Rock.msh"},
        {"@@ImPOrT@@Rock", "Resources/Meshes/@@ImPOrT@@Rock.msh", "Resources/Meshes/Rock.msh"},
        {"Level2\\Rock", "Level2/Resources/Meshes/Rock.msh", "Resources/Meshes/Level2/Rock.msh"},
        {"a:b", "Resources/Meshes/a:b.msh", "Resources/Meshes/a:b.msh"},
    };
    for (const auto& c : cases)
    {
        TestMesh* mesh = NewMesh(c.name);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(std::string(mesh->GetLoadPath(nullptr).CStr()), home + c.load) << c.name;
        EXPECT_EQ(std::string(mesh->GetSavePath().CStr()), home + c.save) << c.name;
        mesh->Release();
    }
}

TEST_F(ResourceTest, HeaderIsWrittenAndReadBack)
{
    ASSERT_EQ(system(("mkdir -p '" + home + "Resources/Meshes'").c_str()), 0);
    TestMesh* mesh = NewMesh("Rock");
    mesh->iValue = 0x01020304;
    ASSERT_TRUE(mesh->Save());
    // Drops the only reference, which takes the mesh out of the factory's table. Without this, the
    // GetResource below would find the same object and the file would not be read back.
    mesh->Release();
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Meshes/Rock.msh", bytes));
    // Twelve bytes: the tag length 3 as a little-endian u32, the tag "NcX", the version 9, then
    // 0x01020304 with its lowest byte first. The explicit 12 is needed because a string built from
    // the literal alone would end at the first zero byte.
    EXPECT_EQ(bytes, std::string("\x03\x00\x00\x00NcX\x09\x04\x03\x02\x01", 12));

    Resource* loaded = factory->GetResource(Resource::kTypeMesh, String("Rock"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<TestMesh*>(loaded)->iValue, 0x01020304u);
    // The kind comes from the tag's last letter: "NcX" reads as 3, while "NcI" reads as 2 in the
    // test of header kinds.
    EXPECT_EQ(loaded->GetHeaderKind(), 3);
    EXPECT_TRUE(loaded->GetFlags() & Resource::kFlagLoaded);
    loaded->Release();
}

// A resource file that opens with no bytes (an empty entry of a pack) fails
// to load without a message; one that does not open at all says so.
TEST_F(ResourceTest, EmptyFileFailsSilently)
{
    FileManager* manager = FileEnvironment::GetFileManager();
    ASSERT_NE(manager, nullptr);
    {
        // The builder lives in its own block, so it is gone before the finished pack is opened for
        // reading.
        PakFile builder;
        builder.SetPath(String("Empty"));
        // The default Buffer gives the entry no bytes: the name is found and opens, but there is
        // no header to read.
        ASSERT_TRUE(builder.AddFile(String("Resources/Meshes/Empty.msh"), Buffer(), true));
        ASSERT_TRUE(builder.BuildPakFile(String(), String(dir.Path().c_str()), false, true));
    }
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String((home + "Empty.qpk").c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    // The manager is given the address of a local, so the pack has to be removed again before this
    // test returns.
    manager->AddPakFile(&pak);
    // Building and opening the pack may log too; the exact comparison below is meant for the load
    // alone.
    gWarnings.clear();
    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Empty")), nullptr);
    // Only the factory's own line: opening the file logged nothing.
    EXPECT_EQ(gWarnings, std::vector<std::string>({"Cannot load Resource 'Empty'"}));

    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Absent")), nullptr);
    EXPECT_TRUE(HasWarning("Cannot open resource file '" + home + "Resources/Meshes/Absent.msh' for load"));
    // Reached even when a check above fails: since AddPakFile only EXPECTs are used, and those
    // don't leave the test.
    manager->RemovePakFile(&pak);
}

TEST_F(ResourceTest, HeaderKindsVersionsAndCorruptTags)
{
    // Each file is a u32 tag length, the tag, a version byte and a u32 body. This one has the tag
    // "NcI", version 5 and the value 7.
    WriteBytes("Resources/Meshes/Kind2.msh", std::string("\x03\x00\x00\x00NcI\x05\x07\x00\x00\x00", 12));
    // Version 0x0c is 12, one above the 11 that TestMesh::Load passes.
    WriteBytes("Resources/Meshes/Newer.msh", std::string("\x03\x00\x00\x00NcP\x0c\x07\x00\x00\x00", 12));
    // The length is right and only the last letter of the tag is unknown.
    WriteBytes("Resources/Meshes/Bad.msh", std::string("\x03\x00\x00\x00NcZ\x05\x07\x00\x00\x00", 12));
    // Length and tag agree here, four bytes each, so it is the longer tag that has to be refused.
    WriteBytes("Resources/Meshes/Long.msh", std::string("\x04\x00\x00\x00NcXX\x05\x07\x00\x00\x00", 13));
    // A tag without its version byte, and a length far past the file.
    WriteBytes("Resources/Meshes/Short.msh", std::string("\x03\x00\x00\x00NcX", 7));
    // The length reads as 4294967295 in a file of 8 bytes; the load has to fail rather than take
    // that many bytes.
    WriteBytes("Resources/Meshes/Huge.msh", std::string("\xff\xff\xff\xffNcX\x05", 8));

    Resource* kind2 = factory->GetResource(Resource::kTypeMesh, String("Kind2"));
    ASSERT_NE(kind2, nullptr);
    EXPECT_EQ(kind2->GetHeaderKind(), 2);
    // It writes its kind back.
    ASSERT_EQ(system(("mkdir -p '" + home + "Resources/Meshes'").c_str()), 0);
    // Writes over the file it was loaded from. The kind read from the old header has to survive in
    // the object, or the tag would become that of a new mesh, "NcX".
    ASSERT_TRUE(kind2->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Meshes/Kind2.msh", bytes));
    // Skips the four length bytes to compare the tag alone.
    EXPECT_EQ(bytes.substr(4, 3), "NcI");
    kind2->Release();

    Resource* newer = factory->GetResource(Resource::kTypeMesh, String("Newer"));
    ASSERT_NE(newer, nullptr);
    // The version reaches the class although it is too new: the warning doesn't stop the load.
    EXPECT_EQ(static_cast<TestMesh*>(newer)->iVersionRead, 12);
    EXPECT_TRUE(HasWarning("Trying to load resource file 'Newer' which has been saved in a more recent format"));
    newer->Release();

    // Four kinds of damage, one outcome: null, the same message, and no entry left under the name.
    // The list is emptied each round, so a message from the round before can't satisfy the check.
    for (const char* name : {"Bad", "Long", "Short", "Huge"})
    {
        gWarnings.clear();
        EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String(name)), nullptr);
        EXPECT_TRUE(HasWarning(std::string("Trying to load corrupted resource file '") + name + "'")) << name;
        EXPECT_EQ(factory->SearchResource(Resource::kTypeMesh, String(name)), nullptr);
    }
}

TEST_F(ResourceTest, SavingNeedsTheSaveableFlag)
{
    // Has to come before NewMesh, because the constructor reads it.
    TestMesh::bSaveable = false;
    TestMesh* mesh = NewMesh("Rock");
    EXPECT_FALSE(mesh->Save());
    EXPECT_TRUE(HasWarning("Trying to save a resource that cannot be saved"));
    mesh->Release();
}

TEST_F(ResourceTest, EditionDataIsNeverTouchedInThePlayer)
{
    // SetUp started the kernel in player mode, and that mode is what makes both calls return
    // false; the mesh itself is saveable.
    TestMesh* mesh = NewMesh("Rock");
    EXPECT_FALSE(mesh->SaveEditionData());
    EXPECT_FALSE(mesh->LoadEditionData());
    mesh->Release();
}

TEST_F(ResourceTest, GetResourceLoadsOnceAndCounts)
{
    WriteBytes("Resources/Meshes/Rock.msh", std::string("\x03\x00\x00\x00NcX\x01\x07\x00\x00\x00", 12));
    Resource* a = factory->GetResource(Resource::kTypeMesh, String("Rock"));
    // The second request is answered from the factory's table: the same object with one more
    // reference and no second load.
    Resource* b = factory->GetResource(Resource::kTypeMesh, String("Rock"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(TestMesh::iLoads, 1);
    a->Release();
    b->Release();
    // The table holds no reference of its own: once both callers have released the mesh, the name
    // is no longer found.
    EXPECT_EQ(factory->SearchResource(Resource::kTypeMesh, String("Rock")), nullptr);
}

TEST_F(ResourceTest, FailedLoadLeavesNoEntryAndIsRetried)
{
    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Missing")), nullptr);
    EXPECT_TRUE(HasWarning("Cannot load Resource 'Missing'"));
    EXPECT_EQ(factory->GetPersistantResourceCount(Resource::kTypeMesh), 0u);
    // The failure isn't remembered, so the second request tries the file again and brings the load
    // count to 2.
    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Missing")), nullptr);
    EXPECT_EQ(TestMesh::iLoads, 2);
}

TEST_F(ResourceTest, NoLoadingOnceTheEngineWillShutDown)
{
    Kernel::GetInstance()->SetWillShutdown();
    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Rock")), nullptr);
    // Keeps the index below valid: with a single warning, size() - 2 would wrap around to a huge
    // unsigned number.
    ASSERT_GE(gWarnings.size(), 2u);
    // Counted from the end, as the reason is logged just before the factory's general line.
    EXPECT_EQ(gWarnings[gWarnings.size() - 2], "Cancelled resource loading because engine will shutdown");
    EXPECT_EQ(gWarnings.back(), "Cannot load Resource 'Rock'");
}

TEST_F(ResourceTest, NamesLeavingTheResourceFoldersAreRefused)
{
    // Names that climb out or start at a root, with either separator. "A/../../B" enters one
    // folder and leaves two, so it ends above its start; "\x" begins with a separator and counts
    // as absolute.
    for (const char* name : {"../Secret", "/etc/passwd", "A/../../B", "A\\..\\..\\B", "\\x"})
    {
        gWarnings.clear();
        EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String(name)), nullptr) << name;
        EXPECT_EQ(gWarnings, std::vector<std::string>{std::string("Cannot load Resource '") + name + "'"});
    }
    // The names are refused before Load is called, not by a file that fails to open.
    EXPECT_EQ(TestMesh::iLoads, 0);
    // A ":" is an ordinary character and a backslash a folder separator:
    // both names load their files.
    WriteBytes("Resources/Meshes/C:x.msh", std::string("\x03\x00\x00\x00NcX\x09\x05\x00\x00\x00", 12));
    WriteBytes("Sub/Resources/Meshes/Rock.msh", std::string("\x03\x00\x00\x00NcX\x09\x06\x00\x00\x00", 12));
    // The values are the bodies written just above, so a match shows which file was read:
    // "Sub\Rock" has to find the one below Sub/Resources/Meshes.
    const struct
    {
        const char* name;
        u32 value;
    } loaded[] = {{"C:x", 5}, {"Sub\\Rock", 6}};
    for (const auto& c : loaded)
    {
        Resource* r = factory->GetResource(Resource::kTypeMesh, String(c.name));
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(static_cast<TestMesh*>(r)->iValue, c.value) << c.name;
        r->Release();
    }
}

TEST_F(ResourceTest, TypesFromExtensionsAndFileNames)
{
    // An extension is matched by its exact case, so "TGA" is unknown here, while the lookup by
    // file name below accepts "Rock.TGA".
    EXPECT_EQ(factory->GetResourceTypeFromExtension(String("TGA")), 0u);
    // Scripts have two extensions; "lub" is the one that isn't the default.
    EXPECT_EQ(factory->GetResourceTypeFromExtension(String("lub")), (u32)Resource::kTypeScript);
    EXPECT_EQ(factory->GetResourceTypeFromFileName(String("Rock.TGA")), (u32)Resource::kTypeTexture);
    EXPECT_EQ(factory->GetResourceTypeFromFileName(String("a.tga")), (u32)Resource::kTypeTexture);
    // Without a dot there is no extension to look up, even though the name itself spells one: the
    // result is 0 with a warning.
    EXPECT_EQ(factory->GetResourceTypeFromFileName(String("tga")), 0u);
    EXPECT_TRUE(HasWarning("Invalid file name ( 'tga' ) : format must be 'filename.ext'"));
    EXPECT_EQ(factory->GetResourceTypeFromExtension(String("ta")), 0u);
    EXPECT_TRUE(HasWarning("Invalid file extension ( 'ta' )"));
    EXPECT_TRUE(ResourceFactory::CanResourceTypeHaveReferences(Resource::kTypeCount));
    EXPECT_FALSE(ResourceFactory::CanResourceTypeHaveReferences(Resource::kTypeTexture));
    EXPECT_TRUE(ResourceFactory::CanResourceTypeBeStreamed(Resource::kTypeMovie));
}

// Every type of the table: folder, extensions, flags, and the creator its
// subsystem registered when the kernel started.
TEST_F(ResourceTest, EveryTypeHasItsRowAndItsRegisteredCreator)
{
    // One row per type: its folder with the closing slash, its default extension, how many
    // extensions it accepts, and whether it can refer to other resources.
    const struct
    {
        u32 type;
        const char* folder;
        const char* extension;
        u32 extensions;
        bool references;
    } cases[] = {
        {Resource::kTypeTexture, "Textures/", "tga", 6, false},   {Resource::kTypeMesh, "Meshes/", "msh", 1, true},
        {Resource::kTypeMaterial, "Materials/", "mat", 1, true},  {Resource::kTypeFont, "Fonts/", "fnt", 1, true},
        {Resource::kTypeScript, "Scripts/", "lua", 2, false},     {Resource::kTypeAIModel, "AIModels/", "aim", 1, true},
        {Resource::kTypeAnimClip, "AnimClips/", "ani", 1, false}, {Resource::kTypeAnimBank, "AnimBanks/", "anb", 1, true},
        {Resource::kTypeSkeleton, "Skeletons/", "ske", 1, false}, {Resource::kTypeSound, "Sounds/", "snd", 1, false},
        {Resource::kTypeMusic, "Musics/", "mus", 1, false},       {Resource::kTypeParticle, "Particles/", "par", 1, true},
        {Resource::kTypeCursor, "Cursors/", "cur", 1, false},     {Resource::kTypeMovie, "Movies/", "ogg", 1, false},
        {Resource::kTypeTextureClip, "TextureClips/", "txc", 1, true},
        {Resource::kTypeSoundBank, "SoundBanks/", "snb", 1, true}, {Resource::kTypeHUD, "HUD/", "hud", 1, true},
        {Resource::kTypeTrail, "Trails/", "tra", 1, true},
        {Resource::kTypeTextureCube, "TextureCubes/", "tcm", 1, true},
        {Resource::kTypeRenderMap, "RenderMaps/", "rmp", 1, false},
        {Resource::kTypeHeightMap, "HeightMaps/", "hmp", 1, false},
        {Resource::kTypePixelMap, "PixelMaps/", "pmp", 1, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(ResourceFactory::IsKnownResourceType(c.type)) << c.type;
        EXPECT_STRNE(ResourceFactory::GetResourceTypeName(c.type), "") << c.type;
        EXPECT_STREQ(factory->GetTypeDirectory(c.type).CStr(), c.folder) << c.type;
        EXPECT_STREQ(factory->GetTypeDefaultExtension(c.type).CStr(), c.extension) << c.type;
        EXPECT_EQ(factory->GetTypeExtensionCount(c.type), c.extensions) << c.type;
        // The default extension has to lead back to its own type, which also shows that no two
        // rows share one.
        EXPECT_EQ(factory->GetResourceTypeFromExtension(String(c.extension)), c.type);
        EXPECT_EQ(ResourceFactory::CanResourceTypeHaveReferences(c.type), c.references) << c.type;
        EXPECT_EQ(ResourceFactory::CanResourceTypeBeStreamed(c.type), c.type == Resource::kTypeMovie) << c.type;
        // Runs the creator in force for the type: TestMesh::Create for meshes, since SetUp
        // replaced it, and the registered one for the others. The type check below catches a
        // creator registered under the wrong number.
        Resource* r = factory->CreateTemporaryResource(c.type);
        ASSERT_NE(r, nullptr) << c.type;
        EXPECT_EQ((u32)r->GetType(), c.type);
        r->Release();
    }
    // 0, 6 and 7 have no row: no folder, no creator; 6, 7 and numbers past
    // the table count as referencing others.
    for (u32 type : {0u, 6u, 7u, (u32)Resource::kTypeCount})
    {
        EXPECT_FALSE(ResourceFactory::IsKnownResourceType(type)) << type;
        EXPECT_STREQ(ResourceFactory::GetResourceTypeName(type), "") << type;
        EXPECT_EQ(factory->GetTypeExtensionCount(type), 0u) << type;
        // A number without a row can't be given a creator, so the creation on the next line still
        // returns null.
        EXPECT_FALSE(factory->RegisterCreator(type, &TestMesh::Create)) << type;
        EXPECT_EQ(factory->CreateTemporaryResource(type), nullptr) << type;
        EXPECT_EQ(ResourceFactory::CanResourceTypeHaveReferences(type), type != 0) << type;
    }
    EXPECT_STREQ(factory->GetTypeDirectory(6).CStr(), "Unknown/");

    // A replaced creator gives way to the registered one again when cleared.
    factory->SetCreateFunction(Resource::kTypeMesh, nullptr);
    Resource* mesh = factory->CreateTemporaryResource(Resource::kTypeMesh);
    ASSERT_NE(mesh, nullptr);
    // The object is a mesh but not a TestMesh, so the creator registered at start-up made it.
    EXPECT_EQ(dynamic_cast<TestMesh*>(mesh), nullptr);
    mesh->Release();
}

TEST_F(ResourceTest, TemporaryResources)
{
    // 6 is a number between types, without a class.
    EXPECT_EQ(factory->CreateTemporaryResource(6), nullptr);
    // A type without a creator is reported with the same words as a failed allocation.
    EXPECT_TRUE(HasWarning("Cannot allocate memory for a resource"));

    Resource* mesh = factory->CreateTemporaryResource(Resource::kTypeMesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetName().CStr(), "Temporary resource");
    EXPECT_EQ(factory->GetTemporaryResourceCount(Resource::kTypeMesh), 1u);
    // A search for another type never returns it.
    EXPECT_EQ(factory->SearchResource(Resource::kTypeTexture, String("Temporary resource")), nullptr);
    // A search covers temporary resources too, by name within the type. It adds no reference: the
    // single Release below is enough to make the mesh go.
    EXPECT_EQ(factory->SearchResource(Resource::kTypeMesh, String("Temporary resource")), mesh);
    mesh->Release();
    EXPECT_EQ(factory->GetTemporaryResourceCount(Resource::kTypeMesh), 0u);
}

// Keeps the category next to the text, because the dump test checks both.
std::vector<std::pair<int, std::string>> gMessages;
void RecordMessage(int category, const char* text)
{
    gMessages.emplace_back(category, text);
}

// The dump, in the debug category: each type in order, its temporary
// resources first and then its named ones (by name), numbered over all.
TEST_F(ResourceTest, DumpListsEveryResourceByType)
{
    // Created in a different order from the one the dump should show: "Rock" comes before "Arch"
    // here, and the dump has to sort them by name.
    Resource* texture = factory->CreateTemporaryResource(Resource::kTypeTexture);
    Resource* temporary = factory->CreateTemporaryResource(Resource::kTypeMesh);
    Resource* unnamed = factory->CreateTemporaryResource(Resource::kTypeMesh);
    Resource* rock = factory->CreatePersistantResource(Resource::kTypeMesh, String("Rock"));
    Resource* arch = factory->CreatePersistantResource(Resource::kTypeMesh, String("Arch"));
    ASSERT_TRUE(texture && temporary && unnamed && rock && arch);
    // An empty name is printed as 'Unknown'.
    unnamed->SetName(String());
    // Gives "Rock" a count of 2, so the dump's ref column shows more than a constant 1. The extra
    // Release at the end takes it back.
    rock->AddRef();

    gMessages.clear();
    Log::SetMessageCallback(&RecordMessage);
    factory->DumpContent();
    Log::SetMessageCallback(nullptr);

    const std::string line(26, '=');
    // The number in brackets runs on across types, 000 to 004. T marks a temporary and P a named
    // resource; cat is the type number, 1 for textures and 2 for meshes.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, line},
        {1, "Dumping Resource Factory :"},
        {1, line},
        {1, "    [000] 'Temporary resource' (type: T, cat: 1, ref: 1)"},
        {1, "    [001] 'Temporary resource' (type: T, cat: 2, ref: 1)"},
        {1, "    [002] 'Unknown' (type: T, cat: 2, ref: 1)"},
        {1, "    [003] 'Arch' (type: P, cat: 2, ref: 1)"},
        {1, "    [004] 'Rock' (type: P, cat: 2, ref: 2)"},
        {1, line},
    };
    EXPECT_EQ(gMessages, expected);

    rock->Release();
    for (Resource* r : {texture, temporary, unnamed, rock, arch})
        r->Release();
}

std::vector<std::string> gCallbacks;
// One function serves both events: the user pointer carries the word that starts the entry, so a
// mesh named "Rock" gives "loaded 2 Rock" or "unloaded 2 Rock".
void RecordCallback(u32 type, const String& name, void* user)
{
    gCallbacks.push_back(std::string(static_cast<const char*>(user)) + " " + std::to_string(type) + " " +
                         name.CStr());
}

// Loads and unloads of named resources reach the callbacks (an unload each
// time a named resource goes, in its table or not); releasing all releases
// each listed resource once and empties every list and table.
TEST_F(ResourceTest, CallbacksAndReleasingEverything)
{
    static const char kLoaded[] = "loaded", kUnloaded[] = "unloaded";
    factory->SetResourceLoadedCallback(&RecordCallback, (void*)kLoaded);
    factory->SetResourceUnloadedCallback(&RecordCallback, (void*)kUnloaded);
    WriteBytes("Resources/Meshes/Rock.msh", std::string("\x03\x00\x00\x00NcX\x01\x07\x00\x00\x00", 12));
    WriteBytes("Resources/Meshes/Arch.msh", std::string("\x03\x00\x00\x00NcX\x01\x08\x00\x00\x00", 12));
    Resource* rock = factory->GetResource(Resource::kTypeMesh, String("Rock"));
    Resource* arch = factory->GetResource(Resource::kTypeMesh, String("Arch"));
    Resource* once = factory->CreateTemporaryResource(Resource::kTypeMesh);
    Resource* twice = factory->CreateTemporaryResource(Resource::kTypeMesh);
    ASSERT_TRUE(rock && arch && once && twice);
    // Only the two named meshes are reported; the temporary ones were created without a callback.
    EXPECT_EQ(gCallbacks, (std::vector<std::string>{"loaded 2 Rock", "loaded 2 Arch"}));
    // With a second reference, "arch" and "twice" survive ReleaseAllResources, while "rock" and
    // "once" go.
    arch->AddRef();
    twice->AddRef();

    gCallbacks.clear();
    factory->ReleaseAllResources();
    // "once" went as well, but a temporary resource isn't reported. "Arch" is still alive, so its
    // unload has not happened yet.
    EXPECT_EQ(gCallbacks, (std::vector<std::string>{"unloaded 2 Rock"}));
    EXPECT_EQ(factory->GetTemporaryResourceCount(Resource::kTypeMesh), 0u);
    EXPECT_EQ(factory->GetPersistantResourceCount(Resource::kTypeMesh), 0u);
    // One reference of the two was taken. The object stays valid for its holder although no table
    // lists it any more.
    EXPECT_EQ(arch->GetRefCount(), 1u);
    EXPECT_EQ(twice->GetRefCount(), 1u);
    arch->Release();
    twice->Release();
    EXPECT_EQ(gCallbacks, (std::vector<std::string>{"unloaded 2 Rock", "unloaded 2 Arch"}));

    // A load that fails goes as a named resource too; a second resource
    // under an entered name leaves the first one's entry in place.
    gCallbacks.clear();
    EXPECT_EQ(factory->GetResource(Resource::kTypeMesh, String("Missing")), nullptr);
    Resource* first = factory->CreatePersistantResource(Resource::kTypeMesh, String("Rock"));
    // CreatePersistantResource doesn't look for an existing entry, so this is a second object
    // under the same name.
    Resource* second = factory->CreatePersistantResource(Resource::kTypeMesh, String("Rock"));
    ASSERT_TRUE(first && second);
    second->Release();
    // Releasing the second must not remove the entry by name alone, or the first would be alive
    // but impossible to find.
    EXPECT_EQ(factory->SearchResource(Resource::kTypeMesh, String("Rock")), first);
    first->Release();
    EXPECT_EQ(factory->SearchResource(Resource::kTypeMesh, String("Rock")), nullptr);
    // "Missing" has an unload without a load: the callback for loads is only for those that
    // succeed.
    EXPECT_EQ(gCallbacks, (std::vector<std::string>{"unloaded 2 Missing", "unloaded 2 Rock", "unloaded 2 Rock"}));
    factory->SetResourceLoadedCallback(nullptr, nullptr);
    factory->SetResourceUnloadedCallback(nullptr, nullptr);
}

// Finishes when its flag is set.
class PendingMesh : public TestMesh
{
public:
    // Asked by FlushPendingResources: false keeps the mesh in the pending list, true lets the list
    // drop it.
    bool FinishLoading() override { return bDone; }
    void Release() override { ReleaseResource(this); }
    bool bDone = false;
};

TEST_F(ResourceTest, PendingResourcesFinishInOrder)
{
    PendingMesh* m[3];
    for (auto& p : m)
    {
        p = nullptr;
        // Allocated directly, so no factory table knows these meshes; the test's own reference
        // keeps them alive.
        ASSERT_TRUE(Memory::Alloc<PendingMesh>(p, true, __FILE__, __LINE__, 0));
        factory->AddPendingResource(p);
    }
    // Adding a mesh that is already pending changes nothing: the count stays 3, and its references
    // stay 2, one for the test and one for the list.
    factory->AddPendingResource(m[0]);
    EXPECT_EQ(factory->GetPendingResourceCount(), 3u);
    EXPECT_EQ(m[0]->GetRefCount(), 2u);

    m[1]->bDone = true;
    // Returns how many are still pending. The middle mesh finishes, the other two keep their
    // order, and the list gives up its reference to the finished one.
    EXPECT_EQ(factory->FlushPendingResources(), 2u);
    EXPECT_EQ(factory->GetPendingResourceAt(0), m[0]);
    EXPECT_EQ(factory->GetPendingResourceAt(1), m[2]);
    EXPECT_EQ(m[1]->GetRefCount(), 1u);

    m[0]->bDone = m[2]->bDone = true;
    EXPECT_EQ(factory->FlushPendingResources(), 0u);
    for (auto* p : m)
        p->Release();
}

} // namespace
