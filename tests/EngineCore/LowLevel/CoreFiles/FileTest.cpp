// The sectioned stream: its byte format, reading past the end, text mode,
// saving, and the order in which opening looks for a file.
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Wave.h"

#include "LogCapture.h"
#include "PackFixtures.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

using namespace Halvane::EngineCore;
using QovTest::MakeBuffer;
using QovTest::Random;
using QovTest::ToString;

namespace {

std::string Bytes(const File& f)
{
    return ToString(f.GetStream());
}

std::string Hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s)
    {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A file manager installed as the environment's for one test.
class ManagerScope
{
public:
    ManagerScope() { FileEnvironment::SetFileManager(&manager); }
    ~ManagerScope()
    {
        FileEnvironment::SetFileManager(nullptr);
        FileEnvironment::SetPlayerMode(false);
        FileEnvironment::SetHomeDirectory(String(""));
    }
    FileManager manager;
};

} // namespace

TEST(FileTest, BinaryLayout)
{
    QovTest::TempDir dir;
    File f;
    ASSERT_TRUE(f.OpenForSave(dir.File("a.bin").c_str()));
    f << (u32)7 << String("ab") << 1.0f;
    EXPECT_EQ(Hex(Bytes(f)), "07 00 00 00 02 00 00 00 61 62 00 00 80 3F");
    EXPECT_TRUE(f.Close());

    File s;
    s.OpenForSave(dir.File("b.bin").c_str());
    s.BeginWriteSection();
    s << (u16)5;
    s.EndWriteSection();
    EXPECT_EQ(Hex(Bytes(s)), "02 00 00 00 05 00");

    // Nested sections patch each size; the cursor ends behind the outer one.
    File n;
    n.OpenForSave(dir.File("c.bin").c_str());
    n << (u8)0xAA;
    n.BeginWriteSection();
    n << (u8)1;
    n.BeginWriteSection();
    n << (u32)2 << String("");
    n.EndWriteSection();
    n << (i16)-1;
    n.EndWriteSection();
    n << (u8)0xBB;
    EXPECT_EQ(Hex(Bytes(n)), "AA 0F 00 00 00 01 08 00 00 00 02 00 00 00 00 00 00 00 FF FF BB");
    EXPECT_EQ(n.GetCursor(), 21u);
    EXPECT_FALSE(n.EndWriteSection());
}

TEST(FileTest, ValuesRoundTripAndSectionsSkip)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("v.bin");
    const std::string blob = Random(5000, 1);
    {
        File f;
        f.OpenForSave(path.c_str());
        FileUtils::FileTime t = {2011, 2, 6, 5, 10, 20, 30, 0};
        Wave w;
        w.type = 3;
        w.base = 0.5f;
        w.frequency = 2.0f;
        f << (i8)-3 << (u16)65535 << (i32)-123456 << String("hello") << Vector3(1, 2, 3) << Quaternion(0, 0, 0, 1)
          << w << t;
        f.BeginWriteSection();
        f << String("an unknown section") << (u32)42;
        f.EndWriteSection();
        f.WriteCompressedBuffer(blob.data(), 1, (u32)blob.size());
        f << (u32)0xC0FFEE;
        ASSERT_TRUE(f.Close());
    }
    File f;
    ASSERT_TRUE(f.OpenForLoad(path.c_str()));
    i8 a;
    u16 b;
    i32 c;
    String s;
    Vector3 v;
    Quaternion q;
    Wave w;
    FileUtils::FileTime t;
    f >> a >> b >> c >> s >> v >> q >> w >> t;
    EXPECT_EQ(a, -3);
    EXPECT_EQ(b, 65535);
    EXPECT_EQ(c, -123456);
    EXPECT_STREQ(s.CStr(), "hello");
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(w.type, 3);
    EXPECT_EQ(w.frequency, 2.0f);
    EXPECT_EQ(t.wYear, 2011);
    EXPECT_EQ(t.wSecond, 30);
    // A reader that opens the section, reads nothing and ends it lands
    // exactly behind it.
    ASSERT_TRUE(f.BeginReadSection());
    EXPECT_EQ(f.GetCurrentSectionSize(), 4u + 18u + 4u);
    ASSERT_TRUE(f.EndReadSection());
    std::string back(blob.size(), 0);
    EXPECT_TRUE(f.ReadCompressedBuffer(&back[0], 1, (u32)back.size()));
    EXPECT_TRUE(back == blob);
    u32 tail = 0;
    f >> tail;
    EXPECT_EQ(tail, 0xC0FFEEu);
    EXPECT_FALSE(f.EndReadSection());
    EXPECT_EQ(f.GetCurrentSectionSize(), 0u);
}

TEST(FileTest, ReadingPastTheEndStaysInside)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("r.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, std::string("\x05\x00\x00\x00" "abcde" "\x09", 10)));
    File f;
    ASSERT_TRUE(f.OpenForLoad(path.c_str()));
    String s;
    f.GetSecureString(s, 4); // 5 characters over the limit of 4
    EXPECT_TRUE(s.IsEmpty());
    u32 next = 0;
    f >> next; // the string's first four characters as a number
    EXPECT_EQ(next, 0x64636261u);
    u8 e, nine, end1, end2;
    f >> e >> nine >> end1 >> end2;
    EXPECT_EQ(e, 'e');
    EXPECT_EQ(nine, 9);
    EXPECT_EQ(end1, 5); // at the end: the first byte of the buffer
    EXPECT_EQ(f.GetLastByte(), 5);
    // At or past the end a wider value is read from the start of the data;
    // one that starts inside and runs past the end keeps what is there.
    u32 big = 0;
    u16 half = 0;
    float real = 1.0f;
    f >> big >> half;
    EXPECT_EQ(big, 5u);
    EXPECT_EQ(half, 5u);
    EXPECT_EQ(f.GetCursor(), 18u);
    f.SetCursor(8);
    f >> big;
    EXPECT_EQ(big, 0x0965u); // 'e', 9, then two missing bytes as 0
    f.SetCursor(10);
    f >> real;
    u32 bits = 0;
    std::memcpy(&bits, &real, 4);
    EXPECT_EQ(bits, 5u); // the bytes 05 00 00 00
    // A length that runs past the data takes what remains.
    f.SetCursor(0);
    String whole;
    f >> whole;
    EXPECT_STREQ(whole.CStr(), "abcde");
    char buf[8] = {0};
    f.SetCursor(8);
    f.ReadBuffer(buf, 1, 8);
    EXPECT_EQ(f.GetCursor(), 10u);
    f.SetCursor(0);
    f.BeginReadSection(); // size 5 from the data: behind it is offset 9
    EXPECT_TRUE(f.EndReadSection());
    EXPECT_EQ(f.GetCursor(), 9u);
    f.SetCursor(4);
    f.BeginReadSection(); // a size far beyond the data: clamped to the end
    EXPECT_TRUE(f.EndReadSection());
    EXPECT_EQ(f.GetCursor(), 10u);
    std::string dst(100, 'x');
    f.SetCursor(0);
    EXPECT_FALSE(f.ReadCompressedBuffer(&dst[0], 1, 100)); // not a zlib block
}

TEST(FileTest, TextMode)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("t.txt");
    ASSERT_TRUE(QovTest::WriteFile(path, "  alpha beta"));
    File f;
    ASSERT_TRUE(f.OpenForLoad(path.c_str(), false, " ", true));
    String a, b, c;
    f >> a >> b >> c;
    EXPECT_STREQ(a.CStr(), "alpha");
    EXPECT_STREQ(b.CStr(), "beta");
    EXPECT_TRUE(c.IsEmpty());
    u8 end;
    f >> end;
    EXPECT_EQ(end, 255);

    // No separators and no skipping: the whole text in one string.
    File w;
    ASSERT_TRUE(w.OpenForLoad(path.c_str(), false, "", false));
    String all;
    w >> all;
    EXPECT_STREQ(all.CStr(), "  alpha beta");

    File o;
    o.OpenForSave(dir.File("o.txt").c_str(), false);
    o << String("x=") << (u32)12 << (i32)-3 << (u8)'!' << (u8)0 << 1.5f << String(" ") << Vector3(1, 2, 3);
    EXPECT_EQ(Bytes(o), "x=12-3!1.500 1.000 2.000 3.000");
    EXPECT_TRUE(o.Close());

    ASSERT_TRUE(QovTest::WriteFile(path, "42 -7 2.5"));
    File n;
    ASSERT_TRUE(n.OpenForLoad(path.c_str(), false));
    u32 x = 0;
    i32 y = 0;
    float z = 0;
    n >> x >> y >> z;
    EXPECT_EQ(x, 42u);
    EXPECT_EQ(y, -7);
    EXPECT_EQ(z, 2.5f);
}

TEST(FileTest, SaveReachesTheDiskAtCloseOrReportsFailure)
{
    QovTest::TempDir dir;
    QovTest::LogCapture log;
    File f;
    ASSERT_TRUE(f.OpenForSave(dir.File("empty.bin").c_str()));
    EXPECT_FALSE(access(dir.File("empty.bin").c_str(), F_OK) == 0);
    EXPECT_TRUE(f.Close());
    std::string got = "x";
    ASSERT_TRUE(QovTest::ReadFile(dir.File("empty.bin"), got));
    EXPECT_TRUE(got.empty());
    // An empty file does not open for a whole load.
    File e;
    EXPECT_FALSE(e.OpenForLoad(dir.File("empty.bin").c_str()));

    const std::string bad = dir.File("missing/folder/x.bin");
    File g;
    ASSERT_TRUE(g.OpenForSave(bad.c_str()));
    g << (u32)1;
    EXPECT_FALSE(g.Close());
    EXPECT_TRUE(log.Has("W3 Could not write file '" + bad + "'"));
    EXPECT_TRUE(g.Close()); // already closed

    // A full disk: the bytes do not all reach it.
    if (access("/dev/full", W_OK) == 0)
    {
        File full;
        full.OpenForSave("/dev/full");
        full << String("some bytes that cannot be written");
        EXPECT_FALSE(full.Close());
    }
}

TEST(FileTest, OpeningLooksInPrecachePacksCacheDiskAndHome)
{
    QovTest::TempDir dir;
    ManagerScope scope;
    FileManager& fm = scope.manager;
    const std::string path = dir.File("f.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "disk"));

    File f;
    ASSERT_TRUE(f.OpenForLoad(path.c_str()));
    EXPECT_EQ(Bytes(f), "disk");
    f.Close();

    // The precache comes first.
    ASSERT_TRUE(fm.PushEntry(String(path.c_str()), 5, "cache"));
    ASSERT_TRUE(f.OpenForLoad(path.c_str()));
    EXPECT_EQ(Bytes(f), "cache");
    f.Close();

    // A registered pack beats the disk (and registering empties the cache).
    QovTest::RawPack raw;
    raw.records.push_back({path, "pack", 4, 2});
    raw.records.push_back({"rel/name.txt", "in pack", 7, 2});
    const std::string packPath = dir.File("p.qpk");
    ASSERT_TRUE(QovTest::WriteFile(packPath, raw.Build()));
    PakFile* pak = PakFile::Create();
    ASSERT_TRUE(pak->LoadPakFile(String(packPath.c_str()), nullptr, String(), 0, nullptr));
    fm.AddPakFile(pak);
    pak->SetUsePakSystem(true);
    ASSERT_TRUE(f.OpenForLoad(path.c_str()));
    EXPECT_EQ(Bytes(f), "pack");
    EXPECT_EQ(f.GetFileSize(), 4u);
    f.Close();
    EXPECT_EQ(File::GetCRC(String("rel/name.txt")), Crc32::Compute(7, "in pack"));

    // The home directory is tried in front of a relative name.
    FileEnvironment::SetHomeDirectory(String((dir.Path() + "/").c_str()));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("only-home.bin"), "home"));
    ASSERT_TRUE(f.OpenForLoad("only-home.bin"));
    EXPECT_EQ(Bytes(f), "home");
    EXPECT_STREQ(f.GetPath().CStr(), dir.File("only-home.bin").c_str());
    EXPECT_STREQ(f.GetRequestedName().CStr(), "only-home.bin");
    f.Close();
    // The pack is asked with the home directory cut off.
    ASSERT_TRUE(f.OpenForLoad((dir.Path() + "/rel/name.txt").c_str()));
    EXPECT_EQ(Bytes(f), "in pack");
    f.Close();

    // Home + A/B/c.bin that does not exist: home + B/c.bin, then home + c.bin.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("c.bin"), "leaf"));
    ASSERT_TRUE(f.OpenForLoad((dir.Path() + "/A/B/c.bin").c_str()));
    EXPECT_EQ(Bytes(f), "leaf");
    EXPECT_STREQ(f.GetPath().CStr(), dir.File("c.bin").c_str());
    f.Close();
    ASSERT_EQ(mkdir(dir.File("B").c_str(), 0755), 0);
    ASSERT_TRUE(QovTest::WriteFile(dir.File("B/c.bin"), "mid"));
    ASSERT_TRUE(f.OpenForLoad((dir.Path() + "/A/B/c.bin").c_str()));
    EXPECT_EQ(Bytes(f), "mid");
    f.Close();

    EXPECT_FALSE(f.OpenForLoad("nowhere.bin"));
    EXPECT_FALSE(f.OpenForLoad(""));
    EXPECT_FALSE(f.OpenForLoad(nullptr));
}

namespace {

// A client cache hook that serves one name from memory.
struct CacheHook
{
    static bool Open(String& name, Buffer* buffer, float* progress, u32& offset, u32& size, void* owner)
    {
        CacheHook* self = static_cast<CacheHook*>(owner);
        ++self->opens;
        if (!(name == self->name.c_str()))
        {
            // The disk is then asked under this name.
            if (!self->renamed.empty())
                name = self->renamed.c_str();
            return false;
        }
        buffer->Empty(false);
        buffer->AddData((u32)self->bytes.size(), self->bytes.data());
        size = (u32)self->bytes.size();
        *progress = 1.0f;
        return true;
    }
    static bool Close(const String& name, void* owner)
    {
        ++static_cast<CacheHook*>(owner)->closes;
        return true;
    }
    std::string name, bytes, renamed;
    int opens = 0, closes = 0;
};

} // namespace

TEST(FileTest, ClientCacheHookComesBeforeTheDisk)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("h.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "disk"));
    CacheHook hook;
    hook.name = path;
    hook.bytes = "from the cache";
    File::SetOpenCacheFileCallback(&CacheHook::Open, &hook);
    File::SetCloseCacheFileCallback(&CacheHook::Close, &hook);
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(path.c_str()));
        EXPECT_EQ(Bytes(f), "from the cache");
        EXPECT_TRUE(f.IsOpenedThroughCache());
        EXPECT_EQ(f.GetSourceFlags() & (File::kSourceCache | File::kSourceDisk), File::kSourceCache);
    }
    EXPECT_EQ(hook.closes, 1);
    ASSERT_TRUE(QovTest::WriteFile(dir.File("other"), "other on disk"));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("renamed"), "renamed on disk"));
    for (const bool rename : {false, true})
    {
        hook.renamed = rename ? dir.File("renamed") : "";
        File f;
        EXPECT_TRUE(f.OpenForLoad(dir.File("other").c_str()));
        EXPECT_EQ(Bytes(f), rename ? "renamed on disk" : "other on disk");
        EXPECT_FALSE(f.IsOpenedThroughCache());
    }
    EXPECT_EQ(hook.closes, 1);
    File::SetOpenCacheFileCallback(nullptr, nullptr);
    File::SetCloseCacheFileCallback(nullptr, nullptr);
}

TEST(FileTest, PlayerModeFeedsTheCache)
{
    QovTest::TempDir dir;
    ManagerScope scope;
    FileEnvironment::SetPlayerMode(true);
    const std::string small = dir.File("small.bin"), large = dir.File("large.bin");
    ASSERT_TRUE(QovTest::WriteFile(small, "first"));
    ASSERT_TRUE(QovTest::WriteFile(large, Random(300000, 2)));
    File f;
    ASSERT_TRUE(f.OpenForLoad(small.c_str()));
    f.Close();
    ASSERT_TRUE(f.OpenForLoad(large.c_str()));
    f.Close();
    ASSERT_TRUE(QovTest::WriteFile(small, "second"));
    ASSERT_TRUE(QovTest::WriteFile(large, "changed"));
    ASSERT_TRUE(f.OpenForLoad(small.c_str()));
    EXPECT_EQ(Bytes(f), "first"); // served from memory
    f.Close();
    ASSERT_TRUE(f.OpenForLoad(large.c_str()));
    EXPECT_EQ(Bytes(f), "changed"); // too large to be kept
    f.Close();

    // A save updates the cached copy.
    File s;
    s.OpenForSave(small.c_str());
    s << String("third");
    ASSERT_TRUE(s.Close());
    ASSERT_TRUE(f.OpenForLoad(small.c_str()));
    EXPECT_EQ(Bytes(f).substr(4), "third");
    f.Close();

    // A save the disk refuses is still offered to the cache: the game reads
    // back what it saved.
    const std::string refused = dir.File("missing/folder/saved.bin");
    File r;
    r.OpenForSave(refused.c_str());
    r << String("kept");
    EXPECT_FALSE(r.Close());
    ASSERT_TRUE(f.OpenForLoad(refused.c_str()));
    EXPECT_EQ(Bytes(f).substr(4), "kept");
    f.Close();

    // Saving an empty file leaves no cached copy of the old bytes to serve
    // (and the empty file itself does not open).
    File e;
    e.OpenForSave(small.c_str());
    ASSERT_TRUE(e.Close());
    EXPECT_FALSE(f.OpenForLoad(small.c_str()));

    // A save too large for the cache drops the old cached copy.
    const std::string grown = Random(300000, 4);
    File g;
    g.OpenForSave(small.c_str());
    g.WriteBuffer(grown.data(), 1, (u32)grown.size());
    ASSERT_TRUE(g.Close());
    ASSERT_TRUE(f.OpenForLoad(small.c_str()));
    EXPECT_TRUE(Bytes(f) == grown);
}

namespace {

// Reads a streamed file to its end the way a consumer does: under the
// stream lock, taking bytes from the front of the window.
std::string Drain(File& f, size_t expected)
{
    std::string got;
    for (int spins = 0; spins < 20000 && got.size() < expected; ++spins)
    {
        f.LockStream(true);
        Buffer& b = f.GetStream();
        got.append(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
        b.Empty(false);
        f.LockStream(false);
        usleep(200);
    }
    return got;
}

} // namespace

TEST(FileTest, StreamsFromDiskAndPack)
{
    QovTest::TempDir dir;
    ManagerScope scope;
    const std::string content = Random(700001, 3);
    const std::string path = dir.File("s.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, content));
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(path.c_str(), true, " ", true, nullptr, true));
        EXPECT_TRUE(f.IsStreamed());
        EXPECT_EQ(f.GetFileSize(), content.size());
        // Opening an open stream again changes nothing.
        EXPECT_TRUE(f.OpenForLoad(dir.File("whatever").c_str()));
        const std::string got = Drain(f, content.size());
        EXPECT_TRUE(got == content);
        for (int i = 0; i < 2000 && f.IsStreamed(); ++i)
            usleep(500);
        EXPECT_FALSE(f.IsStreamed());
    }
    EXPECT_EQ(scope.manager.GetStreamFileCount(), 0u);

    // Exactly one window: registered, and the worker ends the stream.
    const std::string window(File::kStreamWindow, 'w');
    ASSERT_TRUE(QovTest::WriteFile(dir.File("w.bin"), window));
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(dir.File("w.bin").c_str(), true, " ", true, nullptr, true));
        EXPECT_EQ(f.GetStream().GetSize(), File::kStreamWindow);
        EXPECT_TRUE(f.IsStreamed());
        // Once the window is taken, the worker finds no more bytes.
        EXPECT_EQ(Drain(f, window.size()), window);
        for (int i = 0; i < 2000 && f.IsStreamed(); ++i)
            usleep(500);
        EXPECT_FALSE(f.IsStreamed());
        EXPECT_EQ(f.GetStream().GetSize(), 0u);
    }

    // A large stored entry of a pack streams in windows.
    QovTest::RawPack raw;
    raw.records.push_back({"Music/s.ogg", content, (u32)content.size(), 2});
    raw.records.push_back({"Music/w.ogg", window, (u32)window.size(), 2});
    ASSERT_TRUE(QovTest::WriteFile(dir.File("m.qpk"), raw.Build()));
    PakFile* pak = PakFile::Create();
    ASSERT_TRUE(pak->LoadPakFile(String(dir.File("m.qpk").c_str()), nullptr, String(), 0, nullptr));
    scope.manager.AddPakFile(pak);
    pak->SetUsePakSystem(true);
    {
        // Exactly one window from a pack: registered too, and ended by the
        // worker.
        File f;
        ASSERT_TRUE(f.OpenForLoad("Music/w.ogg", true, " ", true, nullptr, true));
        EXPECT_EQ(f.GetSourceFlags(), File::kSourcePack | File::kSourceStreamed);
        EXPECT_EQ(f.GetStreamOffset(), File::kStreamWindow);
        EXPECT_EQ(Drain(f, window.size()), window);
        for (int i = 0; i < 2000 && f.IsStreamed(); ++i)
            usleep(500);
        EXPECT_FALSE(f.IsStreamed());
    }
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad("Music/s.ogg", true, " ", true, nullptr, true));
        EXPECT_TRUE(f.GetSourceFlags() & File::kSourcePack);
        EXPECT_EQ(f.GetFileSize(), content.size());
        const std::string got = Drain(f, content.size());
        EXPECT_TRUE(got == content);
    }
}

namespace {

// A client cache hook that names a local file whose content follows a
// header, as the cache does for files it holds on disk.
struct LocalFileHook
{
    static bool Open(String& name, Buffer* buffer, float* progress, u32& offset, u32& size, void* owner)
    {
        LocalFileHook* self = static_cast<LocalFileHook*>(owner);
        if (!(name == self->name.c_str()) && !(name == self->local.c_str()))
            return false;
        name = self->local.c_str();
        offset = self->header;
        *progress = 1.0f;
        return true;
    }
    std::string name, local;
    u32 header = 0;
};

} // namespace

TEST(FileTest, ClientCacheHookCanNameALocalFile)
{
    QovTest::TempDir dir;
    ManagerScope scope;
    const std::string content = Random(600000, 9);
    LocalFileHook hook;
    hook.name = "http://example.invalid/pack.bin";
    hook.local = dir.File("cached.bin");
    hook.header = 40;
    ASSERT_TRUE(QovTest::WriteFile(hook.local, std::string(40, 'H') + content));
    File::SetOpenCacheFileCallback(&LocalFileHook::Open, &hook);
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(hook.name.c_str()));
        EXPECT_TRUE(Bytes(f) == content);
        EXPECT_EQ(f.GetFileSize(), content.size());
        EXPECT_STREQ(f.GetPath().CStr(), hook.local.c_str());
        EXPECT_EQ(f.GetSourceFlags() & (File::kSourceCache | File::kSourceDisk), File::kSourceCache | File::kSourceDisk);
    }
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(hook.name.c_str(), true, " ", true, nullptr, true));
        EXPECT_TRUE(f.IsStreamed());
        EXPECT_EQ(f.GetFileSize(), content.size());
        EXPECT_TRUE(Drain(f, content.size()) == content);
    }
    File::SetOpenCacheFileCallback(nullptr, nullptr);
}

// A local file the hook names that does not load: the disk and the home
// folder are then asked under that file's path, not the caller's name.
TEST(FileTest, AFailedLocalFileFromTheHookGoesOnUnderItsPath)
{
    QovTest::TempDir dir;
    ManagerScope scope;
    FileEnvironment::SetHomeDirectory(String((dir.Path() + "/").c_str()));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("asked.bin"), "asked"));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("qov-local-under-home.bin"), "HHHHbody"));
    const struct
    {
        std::string asked, local; // the caller's name, the hook's local file
        bool opens;
        std::string bytes, path;
    } cases[] = {
        // Missing where named, and not under the home folder either.
        {dir.File("asked.bin"), dir.File("gone.bin"), false, "", ""},
        // Missing where named (relative to the working folder), found under
        // the home folder and read whole from there.
        {"http://example.invalid/h.bin", "qov-local-under-home.bin", true, "HHHHbody",
         dir.File("qov-local-under-home.bin")},
    };
    LocalFileHook hook;
    hook.header = 4;
    File::SetOpenCacheFileCallback(&LocalFileHook::Open, &hook);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        hook.name = c.asked;
        hook.local = c.local;
        File f;
        ASSERT_EQ(f.OpenForLoad(c.asked.c_str()), c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(Bytes(f), c.bytes);
        EXPECT_STREQ(f.GetPath().CStr(), c.path.c_str());
    }
    File::SetOpenCacheFileCallback(nullptr, nullptr);
}

namespace {

// A client cache hook that hands out an in-memory download piece by piece,
// as bytes arrive.
struct PieceHook
{
    static bool Open(String& name, Buffer* buffer, float* progress, u32& offset, u32& size, void* owner)
    {
        PieceHook* self = static_cast<PieceHook*>(owner);
        if (!(name == self->name.c_str()))
            return false;
        const size_t n = std::min<size_t>(self->piece, self->bytes.size() - self->delivered);
        buffer->AddData((u32)n, self->bytes.data() + self->delivered);
        self->delivered += n;
        size = (u32)self->bytes.size();
        *progress = (float)self->delivered / (float)self->bytes.size();
        return true;
    }
    std::string name, bytes;
    size_t delivered = 0;
    size_t piece = 10000;
};

} // namespace

TEST(FileTest, StreamsAnInMemoryDownloadFromTheCacheHook)
{
    ManagerScope scope;
    PieceHook hook;
    hook.name = "http://example.invalid/music.ogg";
    hook.bytes = Random(123457, 11);
    File::SetOpenCacheFileCallback(&PieceHook::Open, &hook);
    {
        File f;
        ASSERT_TRUE(f.OpenForLoad(hook.name.c_str(), true, " ", true, nullptr, true));
        EXPECT_TRUE(f.IsStreamed());
        EXPECT_EQ(f.GetSourceFlags() & (File::kSourceCache | File::kSourceDisk), File::kSourceCache);
        EXPECT_TRUE(Drain(f, hook.bytes.size()) == hook.bytes);
        for (int i = 0; i < 2000 && f.IsStreamed(); ++i)
            usleep(500);
        EXPECT_FALSE(f.IsStreamed());
    }
    File::SetOpenCacheFileCallback(nullptr, nullptr);
}
