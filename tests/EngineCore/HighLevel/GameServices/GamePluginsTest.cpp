// Shared-library plug-ins: packed with their manifest, extracted from a
// local pack and registered; refused from the cache, for bad names, and for
// manifests without an entry for this machine.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "ServicesFixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace Halvane::EngineCore;
using namespace ServicesTests;

namespace {

// Packs a compiled shared library with a manifest, has PakFile extract it into the home folder,
// and checks when Game loads, lists or refuses the plug-in. Manifest writes the XML and its binary
// trailer, PackAndOpen turns both into a pack on disk, and the resulting path goes to SetPackPath
// before a plug-in is registered from it. Refusals show in return values and in the warnings
// gathered in gWarnings, so some tests clear that list between steps. Statically linked plug-ins
// take another route, through a process-wide table and without a pack.
const char kPluginName[] = "TestPlugin";
const char kLibrary[] = "libTestNativePlugin.so";
// One string serves as the entry's name in the pack and as the input of its name checksum in the
// manifest, so the two cannot drift apart. The extracted file has the same relative path below the
// home folder.
const std::string kLibraryEntry = std::string("Plugins/TestPlugin/Contents/Palm/") + kLibrary;

// Appends the value lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void PutU32(std::string& s, u32 v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back((char)((v >> (8 * i)) & 0xFF));
}

// The manifest as a pack carries it: the XML, then the checksums of the
// plug-in's files.
std::string Manifest(const std::string& platforms, const std::string& library)
{
    std::string m = "<manifest><plugin name=\"TestPlugin\"><files>" + platforms + "</files></plugin></manifest>\n";
    // Taken before the trailer is appended, so it covers the XML and its newline and nothing else.
    const u32 crc = Crc32::Compute((u32)m.size(), m.data());
    m.push_back(1);
    m.push_back(0);
    PutU32(m, crc);
    PutU32(m, Crc32::Compute(kLibraryEntry.c_str()));
    // The library is summed in four equal quarters. The division drops a remainder of up to three
    // bytes, which no checksum covers: with 10 bytes q is 2, and the last two are left out.
    const u32 q = (u32)library.size() / 4;
    for (u32 i = 0; i < 4; ++i)
        PutU32(m, Crc32::Compute(q, library.data() + (size_t)i * q));
    return m;
}

// The length comes from the string and not from a terminator, so the zero bytes in the manifest's
// trailer and in the library are kept.
Buffer ToBuffer(const std::string& bytes)
{
    Buffer b;
    b.AddData((u32)bytes.size(), bytes.data());
    return b;
}

// GoogleTest makes a new fixture object for each test, so the paths, the library bytes and the
// Game are not shared between tests. The environment variables set here belong to the whole
// process.
class GamePluginsTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        // Must come first, because the lines below build their paths on the home folder.
        KernelFixture::SetUp();
        application = dir.Path() + "/app/";
        ASSERT_EQ(mkdir(application.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "Cache").c_str(), 0755), 0);
        // Names the application folder. A pack inside it counts as local, while copies in the
        // cache or the temporary folder's root are refused.
        ASSERT_EQ(setenv("QOV_CALLING_PATH", application.c_str(), 1), 0);
        ASSERT_EQ(setenv("TEMP", dir.Path().c_str(), 1), 0);
        ASSERT_TRUE(QovTest::ReadFile(QOV_TEST_PLUGIN_PATH, library));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    }
    void TearDown() override
    {
        // The game goes before the base class shuts the kernel down.
        game->Release();
        unsetenv("QOV_CALLING_PATH");
        KernelFixture::TearDown();
    }

    // Builds a pack holding the plug-in in the application folder, opens it
    // as the client opens a local pack (plug-ins extracted into the home
    // folder) and returns its path.
    std::string PackAndOpen(const std::string& platforms)
    {
        PakFile builder;
        builder.SetPath(String("Plugged"));
        // EXPECT is used throughout because GoogleTest's ASSERT macros need a function returning
        // void, and this one returns the path.
        EXPECT_TRUE(builder.AddFile(String("Plugins/TestPlugin/Manifest.xml"),
                                    ToBuffer(Manifest(platforms, library)), false));
        // These are the same bytes that Manifest summed, so contents and checksums agree.
        EXPECT_TRUE(builder.AddFile(String(kLibraryEntry.c_str()), ToBuffer(library), false));
        EXPECT_TRUE(builder.BuildPakFile(String(""), String(application.c_str()), false, true));
        const std::string built = builder.GetBuiltPath().CStr();
        PakFile pak;
        String plugins(home.c_str());
        // The extracted files stay on disk when pak goes out of scope; the tests look for them
        // after this method has returned.
        EXPECT_TRUE(pak.LoadPakFile(String(built.c_str()), nullptr, String(), 0, &plugins));
        return built;
    }

    std::string application;
    std::string library;
    // Allocated in SetUp and released in TearDown.
    Game* game = nullptr;
};

const char kThisMachine[] = "<platform type=\"linux-x86_64\" file=\"libTestNativePlugin.so\"/>";

TEST_F(GamePluginsTest, RegistersFromALocalPackAndNotFromTheCache)
{
    // The foreign entry stands first, so the reader has to pass over it to find the one for this
    // machine.
    const std::string pack = PackAndOpen(std::string("<platform type=\"webos-arm\" file=\"other.so\"/>") +
                                         kThisMachine);
    struct stat st;
    // Opening the pack has already extracted the library, before the game knows of the pack.
    ASSERT_EQ(stat((home + "Plugins/TestPlugin/Contents/Palm/" + kLibrary).c_str(), &st), 0);

    game->SetPackPath(String(pack.c_str()));
    EXPECT_TRUE(game->IsPackTrustedForNativePlugins());
    ASSERT_TRUE(game->AddNativePluginReference(String(kPluginName)));
    EXPECT_FALSE(game->AddNativePluginReference(String(kPluginName))); // listed once
    EXPECT_TRUE(game->RegisterNativePlugin(String(kPluginName)));
    EXPECT_TRUE(game->IsNativePluginRegistered(String(kPluginName)));
    EXPECT_FALSE(game->RegisterNativePlugin(String(kPluginName))); // already registered
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 1u);

    // The loaded library received its Contents folder.
    void* handle = dlopen((home + "Plugins/TestPlugin/Contents/Palm/" + kLibrary).c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, so a non-null result
    // proves that registering loaded this very file.
    ASSERT_NE(handle, nullptr);
    typedef const char* (*ContentsFunction)();
    ContentsFunction contents = reinterpret_cast<ContentsFunction>(dlsym(handle, "TestNativePluginContents"));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(std::string(contents()), home + "Plugins/TestPlugin/Contents");
    // Gives back the reference taken by the dlopen above, which would otherwise keep the library
    // loaded after the game has let go of it.
    dlclose(handle);

    // Forced loading keeps the plug-ins across a reset.
    game->UnregisterAllNativePlugins();
    // Unregistering leaves the reference list alone: the forced loading below finds the plug-in
    // again and the count returns to 1.
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 0u);
    EXPECT_TRUE(game->ForceAllNativePluginsToBeLoaded(true));
    game->Reset();
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 1u);
    // False is the expected answer to switching the forcing off, and the plug-in it held is
    // dropped with it.
    EXPECT_FALSE(game->ForceAllNativePluginsToBeLoaded(false));
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 0u);

    // The same pack in the cache folder: nothing is loaded.
    const std::string cached = home + "Cache/Plugged.qpk";
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(pack, bytes));
    // The bytes are the same and the extracted library is still in the home folder, so the pack's
    // location is what causes the refusal.
    ASSERT_TRUE(QovTest::WriteFile(cached, bytes));
    game->SetPackPath(String(cached.c_str()));
    EXPECT_FALSE(game->IsPackTrustedForNativePlugins());
    gWarnings.clear();
    EXPECT_FALSE(game->RegisterNativePlugin(String(kPluginName)));
    EXPECT_FALSE(game->IsNativePluginRegistered(String(kPluginName)));
    EXPECT_TRUE(HasWarning("Native plugin TestPlugin not loaded : the application pack is not a local one"));
    // Nor from outside the application folder.
    const std::string elsewhere = dir.Path() + "/Plugged.qpk";
    // This place is neither the application folder nor the cache, which shows that being outside
    // the cache is not enough.
    ASSERT_TRUE(QovTest::WriteFile(elsewhere, bytes));
    game->SetPackPath(String(elsewhere.c_str()));
    EXPECT_FALSE(game->RegisterNativePlugin(String(kPluginName)));
}

TEST_F(GamePluginsTest, NamesAreOnePathComponent)
{
    // A valid pack is set, so the refusals below come from the names alone.
    game->SetPackPath(String(PackAndOpen(kThisMachine).c_str()));
    // "TestPlugin/../TestPlugin" would lead to the real plug-in folder once resolved, yet it is
    // refused: the rule applies to the text of the name, not to where it points.
    for (const char* bad : {"..", ".", "../TestPlugin", "TestPlugin/../TestPlugin", "/tmp/x", "a b", ""})
    {
        EXPECT_FALSE(Game::IsValidNativePluginName(String(bad))) << bad;
        EXPECT_FALSE(game->RegisterNativePlugin(String(bad))) << bad;
    }
    EXPECT_TRUE(HasWarning("Refused native plugin name : ../TestPlugin"));
    // Dots, dashes, underscores and digits are accepted within a name; it is "." and ".." as whole
    // names that are refused.
    EXPECT_TRUE(Game::IsValidNativePluginName(String("My_Plugin-1.2")));
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 0u);
}

// Each row fails at a later stage than the one before: no entry for the platform, an entry whose
// file name leaves the folder, then a proper name with no file behind it.
TEST_F(GamePluginsTest, ManifestNeedsAnEntryForThisMachine)
{
    const struct
    {
        const char* platforms;
        // The start of the expected warning; a path follows it in the real text.
        const char* warning;
    } cases[] = {
        {"<platform type=\"webos-arm\" file=\"libTestNativePlugin.so\"/>",
         "No native library file found for this platform in native plugin manifest file : "},
        {"<platform type=\"linux-x86_64\" file=\"../../../Cache/evil.so\"/>",
         "Refused native library file name in native plugin manifest file : "},
        {"<platform type=\"linux-x86_64\" file=\"missing.so\"/>", "Could not open native plugin file : "},
    };
    for (const auto& c : cases)
    {
        // Without this a warning from an earlier row could satisfy the search below.
        gWarnings.clear();
        game->SetPackPath(String(PackAndOpen(c.platforms).c_str()));
        EXPECT_FALSE(game->RegisterNativePlugin(String(kPluginName))) << c.platforms;
        EXPECT_FALSE(game->IsNativePluginRegistered(String(kPluginName)));
        bool found = false;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        for (const auto& w : gWarnings)
            found = found || w.rfind(c.warning, 0) == 0;
        EXPECT_TRUE(found) << c.warning;
    }

    // Malformed and unreadable manifests.
    String library;
    // The plugin element has no name and its file list is empty. From here on the manifest is
    // parsed directly, without a pack.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("m.xml"), "<manifest><plugin><files/></plugin></manifest>"));
    EXPECT_FALSE(game->ParseAndValidateNativePluginManifest(String(dir.File("m.xml").c_str()), library));
    EXPECT_TRUE(HasWarning("Malformed native plugin manifest file : " + dir.File("m.xml")));
    EXPECT_FALSE(game->ParseAndValidateNativePluginManifest(String(dir.File("none.xml").c_str()), library));
    EXPECT_TRUE(HasWarning("Could not open or parse native plugin manifest file : " + dir.File("none.xml")));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("ok.xml"), std::string("<manifest><plugin name=\"P\"><files>") +
                                                           kThisMachine + "</files></plugin></manifest>"));
    // No checksum trailer follows the XML here, and the parser accepts it all the same.
    EXPECT_TRUE(game->ParseAndValidateNativePluginManifest(String(dir.File("ok.xml").c_str()), library));
    EXPECT_STREQ(library.CStr(), kLibrary);
}

TEST_F(GamePluginsTest, ManifestsOfAnySizeAreReadUpToTheirClosingTag)
{
    // A valid manifest padded behind its closing tag (where a pack puts its
    // checksums) to the given size, however large; a file past 4 GiB (sparse)
    // is refused before it is read.
    const std::string xml =
        std::string("<manifest><plugin name=\"P\"><files>") + kThisMachine + "</files></plugin></manifest>";
    const struct
    {
        // Needs 64 bits: 5 GiB cut to 32 bits would read as 1 GiB, below the limit.
        u64 size;
        bool ok;
    } rows[] = {{0, false}, {xml.size(), true}, {0x10000, true}, {0x10001, true}, {8ull << 20, true},
                {5ull << 30, false}};
    for (const auto& r : rows)
    {
        const std::string path = dir.File("sized.xml");
        ASSERT_TRUE(QovTest::WriteFile(path, r.size >= xml.size() ? xml : std::string()));
        // Extends the file with zero bytes up to the wanted size, without writing them out.
        ASSERT_EQ(truncate(path.c_str(), (off_t)r.size), 0) << r.size;
        gWarnings.clear();
        String library;
        EXPECT_EQ(game->ParseAndValidateNativePluginManifest(String(path.c_str()), library), r.ok) << r.size;
        // The warning appears exactly when the manifest is refused.
        EXPECT_EQ(HasWarning("Could not open or parse native plugin manifest file : " + path), !r.ok) << r.size;
    }
}

// Lives in the test program itself, so the test can read sContents directly. Its SDK version is
// higher than the engine's, which brings a warning but does not prevent registration.
class StaticPlugin : public QovX::Plugin
{
public:
    uint32_t GetSDKVersion() const override { return 0x20000; }
    // A std::string must not be assigned a null pointer, so null becomes an empty text.
    void SetContentsDirectory(const char* path) override { sContents = path ? path : ""; }
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 0; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return nullptr; }
    std::string sContents;
};

TEST_F(GamePluginsTest, StaticallyLinkedPlugins)
{
    // The table is process-wide and keeps its entries: this test adds two.
    static StaticPlugin oStatic;
    // The next free index. Counting from it keeps the test independent of entries added earlier.
    const int first = GetStaticallyLinkedPluginCount();
    ASSERT_EQ(RegisterStaticallyLinkedPlugin(&oStatic, kPluginName), 1);
    // An entry without an instance is accepted into the table and fails later, when it is
    // registered.
    ASSERT_EQ(RegisterStaticallyLinkedPlugin(nullptr, "Hollow"), 1);

    EXPECT_TRUE(game->RegisterStaticallyLinkedNativePluginAt((u32)first));
    // The folder is built from the identifier given to the table, as the plug-in itself reports no
    // name.
    EXPECT_EQ(oStatic.sContents, home + "Plugins/TestPlugin/Contents");
    EXPECT_TRUE(HasWarning("Statically linked native plugin file " + std::to_string(first) +
                           " (TestPlugin) has been compiled with a more recent SDK version"));
    EXPECT_FALSE(game->RegisterStaticallyLinkedNativePluginAt((u32)first + 1));
    EXPECT_TRUE(HasWarning("Failed to register statically linked native plugin " + std::to_string(first + 1) +
                           " (Hollow) : no instance found."));
    // Far beyond the table's end, so the warning speaks of a missing identifier and not of a
    // missing instance.
    EXPECT_FALSE(game->RegisterStaticallyLinkedNativePluginAt(1000));
    EXPECT_TRUE(HasWarning("Failed to register statically linked native plugin 1000 : no identifier found."));
    // Static registrations stay out of the table of shared-library plug-ins,
    // so a referenced plug-in of the same name reports its own failure.
    EXPECT_EQ(game->GetRegisteredNativePluginCount(), 0u);
    EXPECT_FALSE(game->RegisterNativePlugin(String(kPluginName)));
}

// References are plain names: "A" and "B" are listed although no such plug-ins exist, and a
// missing one matters only when it is registered.
TEST_F(GamePluginsTest, ReferenceList)
{
    EXPECT_TRUE(game->AddNativePluginReference(String("A")));
    EXPECT_TRUE(game->AddNativePluginReference(String("B")));
    EXPECT_TRUE(game->HasNativePluginReference(String("B")));
    game->RemoveNativePluginReference(String("A"));
    EXPECT_FALSE(game->HasNativePluginReference(String("A")));
    // Removing "A" moved "B" down to index 0.
    EXPECT_STREQ(game->GetNativePluginReferenceAt(0)->CStr(), "B");
    game->RemoveNativePluginReferenceAt(0);
    EXPECT_EQ(game->GetReferencedNativePluginCount(), 0u);
    // A referenced plug-in that cannot load makes the whole registration false.
    game->AddNativePluginReference(String("Absent"));
    EXPECT_FALSE(game->RegisterAllNativePlugins());
}

} // namespace
