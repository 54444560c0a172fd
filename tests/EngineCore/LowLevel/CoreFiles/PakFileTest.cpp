// Content packs: built by the engine's builder and read back, and the
// reader's answers to malformed, old and hostile packs.
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include "LogCapture.h"
#include "PackFixtures.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <ucl/ucl.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace Halvane::EngineCore;
using QovTest::MakeBuffer;
using QovTest::RawPack;
using QovTest::RawRecord;
using QovTest::Random;
using QovTest::ToString;
using QovTest::Zlib;

namespace {

std::string Text(size_t n, u32 seed)
{
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "0123 "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % 5];
    s.resize(n);
    return s;
}

std::string Ucl(const std::string& in)
{
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    std::string out(in.size() + in.size() / 8 + 256, 0);
    ucl_uint n = 0;
    EXPECT_EQ(ucl_nrv2b_99_compress(reinterpret_cast<const ucl_bytep>(in.data()), (ucl_uint)in.size(),
                                    reinterpret_cast<ucl_bytep>(&out[0]), &n, nullptr, 10, nullptr, nullptr),
              UCL_E_OK);
    out.resize(n);
    return out;
}

// Reads one entry whole; empty optional-like pair on failure.
bool ReadEntry(PakFile& pak, const char* name, std::string& out)
{
    Buffer b;
    u32 size = 0;
    if (!pak.OpenFile(String(name), &b, size, 0, 0))
        return false;
    out = ToString(b);
    return size == b.GetSize();
}

class PakFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The builder's work folder goes below TEMP.
        const char* old = std::getenv("TEMP");
        m_bHadTemp = old != nullptr;
        if (old)
            m_sOldTemp = old;
        setenv("TEMP", m_oDir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_bHadTemp)
            setenv("TEMP", m_sOldTemp.c_str(), 1);
        else
            unsetenv("TEMP");
        FileEnvironment::SetHomeDirectory(String(""));
    }
    std::string WritePack(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_oDir.File(name);
        EXPECT_TRUE(QovTest::WriteFile(path, bytes));
        return path;
    }
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Every case is refused by the check and by the load, which leaves the
    // game's path as it was and no entry; run twice, the second pass must end
    // with exactly the blocks the first left: a refused pack keeps nothing.
    void ExpectRefusedKeepingNothing(const std::vector<Case>& cases)
    {
        i32 allocations = 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 1)
                allocations = Memory::GetAllocCount();
            for (const Case& c : cases)
            {
                const String path(WritePack("bad.qpk", c.bytes).c_str());
                EXPECT_FALSE(PakFile::IsValid(path, 0)) << c.what;
                PakFile pak;
                String game("Games/");
                EXPECT_FALSE(pak.LoadPakFile(path, &game, String("gam"), 0, nullptr)) << c.what;
                EXPECT_STREQ(game.CStr(), "Games/") << c.what;
                EXPECT_EQ(pak.GetEntryCount(), 0u) << c.what;
            }
        }
        EXPECT_EQ(Memory::GetAllocCount(), allocations);
    }
    QovTest::TempDir m_oDir;
    bool m_bHadTemp = false;
    std::string m_sOldTemp;
};

} // namespace

TEST_F(PakFileTest, BuildsAndReadsBackEveryEntry)
{
    QovTest::LogCapture log;
    const std::string text = Text(50000, 1);
    const std::string noise = Random(3000, 2);
    const std::string big = Random(700000, 3);
    const std::string small = "tiny stored entry";
    // The pack is made from a folder of files, as the authoring side does.
    const std::string src = m_oDir.File("src");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    struct Source
    {
        const char* entry;
        const char* file;
        const std::string* bytes;
        bool stored;
    } sources[] = {{"Resources/Text.txt", "text.txt", &text, false},  {"Resources/Copy.txt", "copy.txt", &text, false},
                   {"Resources/Noise.bin", "noise.bin", &noise, false}, {"Music/Big.ogg", "big.ogg", &big, true},
                   {"Music/BigCopy.ogg", "bigcopy.ogg", &big, true},    {"Small.dat", "small.dat", &small, true}};
    {
        PakFile builder;
        builder.SetPath(String("Game"));
        ASSERT_TRUE(builder.AddFile(String("Games/Demo.gam"), MakeBuffer("game file"), false));
        for (const Source& s : sources)
        {
            ASSERT_TRUE(QovTest::WriteFile(src + "/" + s.file, *s.bytes));
            ASSERT_TRUE(builder.AddFile(String(s.entry), String((src + "/" + s.file).c_str()), s.stored));
        }
        ASSERT_TRUE(builder.AddFile(String("Empty.dat"), MakeBuffer(""), true));
        ASSERT_TRUE(builder.AddFile(String("Missing.dat"), String(m_oDir.File("nope").c_str()), false));
        // An empty source file does not load either.
        ASSERT_TRUE(QovTest::WriteFile(src + "/empty.src", ""));
        ASSERT_TRUE(builder.AddFile(String("EmptyFile.dat"), String((src + "/empty.src").c_str()), true));
        EXPECT_FALSE(builder.AddFile(String("Small.dat"), MakeBuffer("again"), true));
        ASSERT_TRUE(builder.BuildPakFile(String("  v1"), String(m_oDir.Path().c_str()), false, true));
        EXPECT_STREQ(builder.GetBuiltPath().CStr(), (m_oDir.Path() + "/Game-v1.qpk").c_str());
    }
    EXPECT_TRUE(log.Has("W4 failed to load : '" + m_oDir.File("nope") + "'"));
    EXPECT_TRUE(log.Has("W4 failed to load : '" + src + "/empty.src'"));
    EXPECT_TRUE(log.Has("M4 Merge file in package: 'Resources/Copy.txt' ") ||
                log.Has("M4 Merge file in package: 'Resources/Text.txt' "));
    EXPECT_TRUE(log.HasSubstring("M4 QPK file generated : "));
    // The work folder is gone.
    Array<String> left;
    FileUtils::FindDirectories(String(m_oDir.Path().c_str()), left);
    for (const String& d : left)
        EXPECT_FALSE(d.BeginsBy(String(".VarekBuildPack"))) << d.CStr();

    const String path((m_oDir.Path() + "/Game-v1.qpk").c_str());
    EXPECT_TRUE(PakFile::IsValid(path, 0));
    PakFile pak;
    String game("Games/");
    String plugins(m_oDir.Path().c_str());
    ASSERT_TRUE(pak.LoadPakFile(path, &game, String("gam"), 0, &plugins));
    EXPECT_STREQ(game.CStr(), "Demo");
    EXPECT_TRUE(plugins.IsEmpty());
    EXPECT_EQ(pak.GetVersion(), 5);
    EXPECT_EQ(pak.GetEntryCount(), 8u); // the missing and the empty source are left out

    std::string got;
    EXPECT_FALSE(ReadEntry(pak, "Resources/Text.txt", got)); // not in use yet
    pak.SetUsePakSystem(true);
    for (const Source& s : sources)
    {
        ASSERT_TRUE(ReadEntry(pak, s.entry, got)) << s.entry;
        EXPECT_TRUE(got == *s.bytes) << s.entry;
    }
    ASSERT_TRUE(ReadEntry(pak, "Empty.dat", got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(ReadEntry(pak, "Missing.dat", got));
    EXPECT_FALSE(ReadEntry(pak, "EmptyFile.dat", got));

    // Shared entries point at the same bytes; the copy of a stored entry
    // keeps the stored bit.
    const PakFile::PakFileEntry* a = pak.FindEntry(String("Music/Big.ogg"));
    const PakFile::PakFileEntry* b = pak.FindEntry(String("Music/BigCopy.ogg"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->iOffset, b->iOffset);
    EXPECT_EQ(a->iChecksum, b->iChecksum);
    EXPECT_TRUE((a->iFlags & PakFile::kFlagShared) != (b->iFlags & PakFile::kFlagShared));
    EXPECT_TRUE(b->iFlags & PakFile::kFlagStored);
    const PakFile::PakFileEntry* t = pak.FindEntry(String("Resources/Text.txt"));
    const PakFile::PakFileEntry* c = pak.FindEntry(String("Resources/Copy.txt"));
    ASSERT_TRUE(t && c);
    EXPECT_EQ((t->iFlags | c->iFlags) & 3, 1); // the sharing one has flags 1
    // Same checksum at the same offset: both keep the unique bit.
    EXPECT_EQ(pak.GetCRCFile(String("Resources/Text.txt")), t->iChecksum);
    EXPECT_EQ(pak.GetCRCFile(String("Resources/Copy.txt")), t->iChecksum);

    // Lookups by backslash and under the home directory.
    ASSERT_TRUE(ReadEntry(pak, "Resources\\Text.txt", got));
    EXPECT_TRUE(got == text);
    FileEnvironment::SetHomeDirectory(String("/home/app/"));
    ASSERT_TRUE(ReadEntry(pak, "/home/app/Small.dat", got));
    EXPECT_EQ(got, small);

    // Windows of a large stored entry: the head comes unscrambled, the rest
    // is appended.
    Buffer w;
    u32 size = 0;
    ASSERT_TRUE(pak.OpenFile(String("Music/Big.ogg"), &w, size, 0, 262144));
    EXPECT_EQ(size, big.size());
    ASSERT_EQ(w.GetSize(), 262144u);
    EXPECT_EQ(ToString(w), big.substr(0, 262144));
    ASSERT_TRUE(pak.OpenFile(String("Music/Big.ogg"), &w, size, 262144, 262144));
    EXPECT_EQ(ToString(w), big.substr(0, 524288));
    ASSERT_TRUE(pak.OpenFile(String("Music/Big.ogg"), &w, size, 524288, 262144));
    EXPECT_EQ(ToString(w), big);
    EXPECT_FALSE(pak.OpenFile(String("Music/Big.ogg"), &w, size, 700000, 262144));
    EXPECT_FALSE(pak.OpenFile(String("Music/Big.ogg"), &w, size, 1000, 100));
    // A compressed entry asked for a window comes whole.
    ASSERT_TRUE(pak.OpenFile(String("Resources/Text.txt"), &w, size, 0, 262144));
    EXPECT_EQ(ToString(w), text);
    EXPECT_FALSE(pak.OpenFile(String("Resources/Text.txt"), &w, size, 262144, 262144));
}

TEST_F(PakFileTest, CorruptionIsReported)
{
    const std::string text = Text(20000, 4);
    RawPack raw;
    raw.records.push_back({"a.txt", Zlib(text), (u32)text.size(), 0});
    std::string bytes = raw.Build();
    std::string damaged = bytes;
    damaged[damaged.size() - 100] ^= 0x20;
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("d.qpk", damaged).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    QovTest::LogCapture log;
    std::string got;
    EXPECT_FALSE(ReadEntry(pak, "a.txt", got));
    EXPECT_TRUE(log.Has("W0 PakFile::OpenFile : Open file CRC Check failed"));

    // A checksum that matches a broken stream: the decompression warning.
    std::string broken = Zlib(text);
    broken[broken.size() / 2] ^= 0x55;
    RawPack raw2;
    raw2.records.push_back({"b.txt", broken, (u32)text.size(), 0});
    raw2.records.push_back({"stored", "plain", 5, 2}); // the pack's records carry the stored bit
    PakFile pak2;
    ASSERT_TRUE(pak2.LoadPakFile(String(WritePack("b.qpk", raw2.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak2.SetUsePakSystem(true);
    log.Clear();
    EXPECT_FALSE(ReadEntry(pak2, "b.txt", got));
    EXPECT_TRUE(log.Has("W0 PakFile::OpenFile : Decompression failed - file must be corrupted"));
    EXPECT_TRUE(log.Has("M0 Decompression failed - file must be corrupted"));
}

TEST_F(PakFileTest, SmallStoredEntryIsNotInflated)
{
    // A stored entry of 4,096 bytes or less is scrambled whole, so its
    // checksum also matches the "compressed" reading; the stored bit decides.
    const std::string small = Random(4096, 9);
    const std::string text = Text(9000, 10);
    RawPack raw;
    raw.records.push_back({"s.bin", small, (u32)small.size(), 2});
    raw.records.push_back({"c.txt", Zlib(text), (u32)text.size(), 0});
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("s.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    std::string got;
    ASSERT_TRUE(ReadEntry(pak, "s.bin", got));
    EXPECT_EQ(got, small);
    ASSERT_TRUE(ReadEntry(pak, "c.txt", got));
    EXPECT_EQ(got, text);

    // Records of builders that never set the bit: stored entries of both
    // sizes are still told apart from compressed ones by their checksum.
    RawPack legacy;
    const std::string large = Random(10000, 11);
    legacy.records.push_back({"s.bin", small, (u32)small.size(), 0});
    legacy.records.back().headOnly = true;
    legacy.records.push_back({"l.bin", large, (u32)large.size(), 0});
    legacy.records.back().headOnly = true;
    legacy.records.push_back({"c.txt", Zlib(text), (u32)text.size(), 0});
    PakFile old;
    ASSERT_TRUE(old.LoadPakFile(String(WritePack("legacy.qpk", legacy.Build()).c_str()), nullptr, String(), 0, nullptr));
    old.SetUsePakSystem(true);
    ASSERT_TRUE(ReadEntry(old, "s.bin", got));
    EXPECT_EQ(got, small);
    ASSERT_TRUE(ReadEntry(old, "l.bin", got));
    EXPECT_EQ(got, large);
    ASSERT_TRUE(ReadEntry(old, "c.txt", got));
    EXPECT_EQ(got, text);
}

// The file manager's worker reads with its own work buffer: compressed
// entries come whole and inflated; stored entries come only as windows, the
// head unscrambled and later windows as they are, cut to what the caller's
// buffer holds.
TEST_F(PakFileTest, TheWorkerServesWholeEntriesAndWindowsOfStoredOnes)
{
    const std::string stored = Random(10000, 12);
    const std::string text = Text(9000, 13);
    RawPack raw;
    raw.records.push_back({"s.bin", stored, (u32)stored.size(), 2});
    raw.records.push_back({"c.txt", Zlib(text), (u32)text.size(), 0});
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("w.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    Buffer work, out;
    ASSERT_TRUE(work.Reserve(0x40000));
    ASSERT_TRUE(out.Reserve(0x40000));
    const struct
    {
        const char* name;
        u32 offset, length;
        bool ok;
        std::string expected;
    } rows[] = {
        {"c.txt", 0, 0, true, text},
        {"s.bin", 0, 0, false, ""},                        // stored: not whole here
        {"s.bin", 0, 5000, true, stored.substr(0, 5000)},  // head unscrambled
        {"s.bin", 5000, 3000, true, stored.substr(5000, 3000)},
        {"s.bin", 9000, 3000, true, stored.substr(9000)},  // cut at the entry's end
        {"s.bin", 1000, 100, false, ""},                   // inside the scrambled head
        {"s.bin", 5000, 0, false, ""},
        {"c.txt", 0, 100, false, ""},                      // compressed: no windows
        {"none", 0, 0, false, ""},
    };
    for (const auto& r : rows)
    {
        out.Empty(false);
        const bool ok = pak.StaticOpenFile(PakFile::WorkerName(r.name), &out, r.offset, r.length, work);
        EXPECT_EQ(ok, r.ok) << r.name << " " << r.offset << " " << r.length;
        if (ok)
            EXPECT_TRUE(ToString(out) == r.expected) << r.name << " " << r.offset << " " << r.length;
    }
    // A window larger than the caller's storage is cut to it.
    Buffer small;
    ASSERT_TRUE(small.Reserve(100));
    const u32 capacity = small.GetCapacity();
    ASSERT_TRUE(pak.StaticOpenFile(PakFile::WorkerName("s.bin"), &small, 0, 5000, work));
    EXPECT_TRUE(ToString(small) == stored.substr(0, capacity));
    // Without the work buffer's room nothing is read.
    Buffer tiny;
    EXPECT_FALSE(pak.StaticOpenFile(PakFile::WorkerName("c.txt"), &out, 0, 0, tiny));

    // A version-4 pack scrambles its stored entries the same way: windows
    // are served; version 3 scrambles them whole, and serves none.
    for (u8 version : {4, 3})
    {
        RawPack older = raw;
        older.version = version;
        PakFile p;
        const std::string file = "v" + std::to_string(version) + ".qpk";
        ASSERT_TRUE(p.LoadPakFile(String(WritePack(file, older.Build()).c_str()), nullptr, String(), 0, nullptr));
        p.SetUsePakSystem(true);
        out.Empty(false);
        EXPECT_EQ(p.StaticOpenFile(PakFile::WorkerName("s.bin"), &out, 0, 5000, work), version == 4) << version;
        if (version == 4)
            EXPECT_TRUE(ToString(out) == stored.substr(0, 5000));
    }
}

TEST_F(PakFileTest, MalformedPacksFailToLoad)
{
    const std::string text = Text(3000, 5);
    RawPack good;
    good.records.push_back({"Games/A.gam", Zlib(text), (u32)text.size(), 0});
    good.records.push_back({"b.txt", Zlib("bee"), 3, 0});
    const std::string base = good.Build();

    std::vector<Case> cases;
    cases.push_back({"24 bytes", base.substr(0, 24)});
    cases.push_back({"truncated", base.substr(0, base.size() - 10)});
    {
        RawPack p = good;
        p.labelLength = 7;
        cases.push_back({"label length 7", p.Build()});
    }
    {
        RawPack p = good;
        p.dataStartOverride = (u32)base.size() + 1;
        cases.push_back({"data start past the end", p.Build()});
    }
    {
        RawPack p = good;
        p.dataStartOverride = 10;
        cases.push_back({"data start inside the header", p.Build()});
    }
    {
        RawPack p = good;
        p.badDirectoryChecksum = true;
        cases.push_back({"directory checksum", p.Build()});
    }
    {
        RawPack p = good;
        p.countOverride = 100000;
        cases.push_back({"huge count", p.Build()});
    }
    {
        RawPack p = good;
        p.countOverride = 3;
        cases.push_back({"one record too many", p.Build()});
    }
    {
        RawPack p = good;
        p.records[1].offset = 1u << 30;
        cases.push_back({"offset beyond the file", p.Build()});
    }
    {
        RawPack p = good;
        p.records[1].offset = (u32)(base.size() - good.records[1].data.size() + 1);
        cases.push_back({"offset + stored size one past the file", p.Build()});
    }
    {
        RawPack p = good;
        p.records[0].storedSize = 0xFFFFFFF0u;
        cases.push_back({"stored size overflows", p.Build()});
    }
    {
        std::string b = base;
        // The first record's name length, after unscrambling, becomes huge.
        b[25] ^= (char)0x7F;
        b[28] ^= (char)0x40;
        cases.push_back({"name length", b});
    }
    ExpectRefusedKeepingNothing(cases);
    // Version 1 does not check the directory checksum.
    RawPack v1 = good;
    v1.version = 1;
    v1.badDirectoryChecksum = true;
    v1.records.clear();
    v1.records.push_back({"u.bin", Ucl(text), (u32)text.size(), 0});
    PakFile pak;
    EXPECT_TRUE(pak.LoadPakFile(String(WritePack("v1.qpk", v1.Build()).c_str()), nullptr, String(), 0, nullptr));

    // The version byte itself is not judged: a later version loads and
    // checks out as valid (read as zlib with windows).
    RawPack later = good;
    later.version = 9;
    const String laterPath(WritePack("v9.qpk", later.Build()).c_str());
    EXPECT_TRUE(PakFile::IsValid(laterPath, 0));
    PakFile nine;
    QovTest::LogCapture log;
    EXPECT_TRUE(nine.LoadPakFile(laterPath, nullptr, String(), 0, nullptr));
    // Loading closes nothing; loading again closes the pack first.
    EXPECT_FALSE(log.HasSubstring("Closed PAK"));
    EXPECT_TRUE(nine.LoadPakFile(laterPath, nullptr, String(), 0, nullptr));
    EXPECT_TRUE(log.Has("M0 Closed PAK '" + std::string(laterPath.CStr()) + "'"));

    // Closing logs the pack's name, also when nothing was open.
    log.Clear();
    PakFile closed;
    closed.Close();
    EXPECT_TRUE(log.Has("M0 Closed PAK ''"));
}

// A compressed entry whose record promises more bytes than inflate: the
// read succeeds with the record's size and the bytes produced.
TEST_F(PakFileTest, OverstatedUncompressedSize)
{
    const std::string text = Text(999, 16);
    RawPack raw;
    raw.records.push_back({"o.txt", Zlib(text), (u32)text.size() + 10, 0});
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("o.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    Buffer b;
    u32 size = 0;
    ASSERT_TRUE(pak.OpenFile(String("o.txt"), &b, size, 0, 0));
    EXPECT_EQ(size, 1009u);
    EXPECT_EQ(ToString(b), text);
}

// A compressed record announcing more bytes than its stored ones can
// inflate to loads with the pack; reading it fails with the decompression
// warning, and the pack's other entries are served.
TEST_F(PakFileTest, ImpossibleUncompressedSizeFailsTheEntryOnly)
{
    const std::string text = Text(3000, 7);
    RawPack raw;
    raw.records.push_back({"a.txt", Zlib(text), (u32)text.size(), 0});
    raw.records.push_back({"b.txt", Zlib("bee"), 64u << 20, 0});
    raw.records.push_back({"stored", "plain", 5, 2}); // the pack's records carry the stored bit
    const String path(WritePack("r.qpk", raw.Build()).c_str());
    EXPECT_TRUE(PakFile::IsValid(path, 0));
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(path, nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    QovTest::LogCapture log;
    std::string got;
    EXPECT_FALSE(ReadEntry(pak, "b.txt", got));
    EXPECT_TRUE(log.Has("W0 PakFile::OpenFile : Decompression failed - file must be corrupted"));
    EXPECT_TRUE(ReadEntry(pak, "a.txt", got));
    EXPECT_EQ(got, text);
}

TEST_F(PakFileTest, OldVersionsWithNrv2bAndRunningKey)
{
    const std::string a = Text(7777, 6), b = Random(333, 7) + Text(2000, 8);
    for (u8 version : {1, 2, 3})
    {
        RawPack raw;
        raw.version = version;
        const bool ucl = version <= 2;
        raw.records.push_back({"x/a.txt", ucl ? Ucl(a) : Zlib(a), (u32)a.size(), 0});
        raw.records.push_back({"x/b.bin", ucl ? Ucl(b) : Zlib(b), (u32)b.size(), 0});
        // Base offset: a cache header in front of the pack.
        const std::string bytes = std::string(37, 'H') + raw.Build();
        const String path(WritePack("old.qpk", bytes).c_str());
        EXPECT_TRUE(PakFile::IsValid(path, 37));
        EXPECT_FALSE(PakFile::IsValid(path, 0));
        PakFile pak;
        ASSERT_TRUE(pak.LoadPakFile(path, nullptr, String(), 37, nullptr)) << (int)version;
        pak.SetUsePakSystem(true);
        std::string got;
        ASSERT_TRUE(ReadEntry(pak, "x/a.txt", got)) << (int)version;
        EXPECT_EQ(got, a);
        ASSERT_TRUE(ReadEntry(pak, "x/b.bin", got)) << (int)version;
        EXPECT_EQ(got, b);
        // Windows are a version 5 feature: offset 0 reads whole, later
        // offsets have nothing.
        Buffer w;
        u32 size = 0;
        EXPECT_TRUE(pak.OpenFile(String("x/a.txt"), &w, size, 0, 100));
        EXPECT_EQ(ToString(w), a);
        EXPECT_FALSE(pak.OpenFile(String("x/a.txt"), &w, size, 5000, 100));
    }
}

TEST_F(PakFileTest, DuplicateNamesAndSharedChecksums)
{
    RawPack raw;
    raw.records.push_back({"same", Zlib("first"), 5, 0});
    raw.records.push_back({"same", Zlib("second"), 6, 0});
    raw.records.push_back({"other", Zlib("first"), 5, 0});      // same checksum, another offset
    raw.records.push_back({"twin", Zlib("first"), 5, 1});       // same checksum, same offset
    raw.records.back().share = true;
    raw.records.back().data = Zlib("first");
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("dup.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    EXPECT_EQ(pak.GetEntryCount(), 3u);
    std::string got;
    ASSERT_TRUE(ReadEntry(pak, "same", got));
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(ReadEntry(pak, "twin", got));
    EXPECT_EQ(got, "first");
    const u32 crc = Crc32::Compute((u32)Zlib("first").size(), Zlib("first").data());
    EXPECT_EQ(pak.GetCRCFile(String("same")), crc);
    EXPECT_EQ(pak.GetCRCFile(String("other")), 0u);
    // "twin" shares "other"'s offset, but another offset ("same") had the
    // checksum before it.
    EXPECT_EQ(pak.GetCRCFile(String("twin")), 0u);
    pak.SetUsePakSystem(false);
    EXPECT_EQ(pak.GetCRCFile(String("same")), 0u);
}

// A directory of many entries arriving in no particular key order, some
// names repeated: the first record of a name is served, the directory walks
// in ascending key order, the checksum flags follow the file order.
TEST_F(PakFileTest, LargeDirectoryKeepsFirstOfEachName)
{
    RawPack raw;
    for (int i = 0; i < 600; ++i)
    {
        const int k = i % 7 == 6 ? i - 6 : i; // every seventh record repeats an earlier name
        const std::string text = "value " + std::to_string(i);
        raw.records.push_back({"Resources/Item" + std::to_string(k) + ".txt", Zlib(text), (u32)text.size(), 0});
    }
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("large.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    EXPECT_EQ(pak.GetEntryCount(), 600u - 600u / 7);
    for (u32 i = 1; i < pak.GetEntryCount(); ++i)
        ASSERT_LT(Crc32::Compute(pak.GetEntryName(*pak.GetEntryAt(i - 1))),
                  Crc32::Compute(pak.GetEntryName(*pak.GetEntryAt(i))));
    for (int i = 0; i < 600; ++i)
    {
        if (i % 7 == 6)
            continue;
        std::string got;
        const std::string name = "Resources/Item" + std::to_string(i) + ".txt";
        ASSERT_TRUE(ReadEntry(pak, name.c_str(), got)) << name;
        EXPECT_EQ(got, "value " + std::to_string(i));
        EXPECT_NE(pak.GetCRCFile(String(name.c_str())), 0u) << name;
    }
    std::string got;
    EXPECT_FALSE(ReadEntry(pak, "Resources/Item600.txt", got));
}

// Many records sharing a few checksums at a few offsets, names repeated
// now and then and keyed in no file order: an entry reports its checksum
// exactly when no earlier accepted record (a repeated name is refused) has
// that checksum at another offset, worked out here record by record.
TEST_F(PakFileTest, UniqueChecksumsFollowFileOrderAcrossManyEntries)
{
    struct Accepted
    {
        std::string name;
        u32 checksum, offset;
    };
    RawPack raw;
    std::vector<Accepted> accepted;
    std::set<std::string> seen;
    for (int i = 0; i < 400; ++i)
    {
        const int k = i % 11 == 10 ? i - 4 : i; // a repeated name: refused
        RawRecord r{"Res/Entry" + std::to_string((k * 37) % 1009) + ".bin", Zlib("content " + std::to_string((i * 7) % 5)),
                    9, 0};
        r.offset = (u32)((i * 3) % 4) * 16;
        const u32 crc = Crc32::Compute((u32)r.data.size(), r.data.data());
        if (seen.insert(r.name).second)
            accepted.push_back({r.name, crc, r.offset});
        raw.records.push_back(r);
    }
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("sums.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    ASSERT_EQ(pak.GetEntryCount(), (u32)accepted.size());
    u32 unique = 0;
    for (size_t a = 0; a < accepted.size(); ++a)
    {
        bool clash = false;
        for (size_t b = 0; b < a; ++b)
            clash = clash || (accepted[b].checksum == accepted[a].checksum && accepted[b].offset != accepted[a].offset);
        unique += clash ? 0 : 1;
        EXPECT_EQ(pak.GetCRCFile(String(accepted[a].name.c_str())), clash ? 0u : accepted[a].checksum) << accepted[a].name;
    }
    // The case is a real mix: some entries keep their checksum, most lose it.
    EXPECT_GT(unique, 1u);
    EXPECT_LT(unique, (u32)accepted.size() / 2);
}

namespace {

// A plug-in manifest: XML, the end text, one byte, u16 count, u32 CRC of
// the bytes before the count, then per file its key and four quarter checksums.
std::string Manifest(const std::vector<std::pair<std::string, std::string>>& files, bool endMarker = true)
{
    std::string m = "<manifest><plugin name=\"P\"/>";
    if (!endMarker)
        return m + "<!-- no end -->";
    m += "</manifest>";
    m.push_back('\n');
    const u32 crc = Crc32::Compute((u32)m.size(), m.data()); // bytes 0 to m + 11
    m.push_back((char)(files.size() & 0xFF));
    m.push_back((char)(files.size() >> 8));
    QovTest::PutU32(m, crc);
    for (const auto& f : files)
    {
        QovTest::PutU32(m, Crc32::Compute(f.first.c_str()));
        const u32 q = (u32)f.second.size() / 4;
        for (u32 i = 0; i < 4; ++i)
            QovTest::PutU32(m, Crc32::Compute(q, f.second.data() + i * q));
    }
    return m;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

namespace {

// The name an entry reports: exactly its bytes, then a zero.
std::string NameOf(const PakFile& pak, const PakFile::PakFileEntry& entry)
{
    const char* name = pak.GetEntryName(entry);
    EXPECT_EQ(name[entry.iNameLength], '\0');
    return std::string(name, entry.iNameLength);
}

} // namespace

// Ten thousand names of varying lengths, added one by one (the builder's
// name block grows many times) and loaded: every entry, found by its name,
// reports that name, in the builder and in the loaded pack, and reads back.
// After Close and the load of another pack, the first pack's names are gone
// and the second's read as given.
TEST_F(PakFileTest, DirectoryOfTenThousandNames)
{
    const u32 kEntries = 10000;
    auto nameOf = [](u32 i) {
        return "Resources/Textures/Directory/texture_" + std::to_string(100000 + i) + std::string(i % 37, 'v') + ".bin";
    };
    {
        PakFile builder;
        builder.SetPath(String("Many"));
        for (u32 i = 0; i < kEntries; ++i)
        {
            ASSERT_TRUE(builder.AddFile(String(nameOf(i).c_str()), MakeBuffer("entry " + std::to_string(i)), i % 2 == 0));
            if (i == kEntries / 2)
            {
                ASSERT_FALSE(builder.AddFile(String(nameOf(7).c_str()), MakeBuffer("again"), false));
            }
        }
        for (u32 i = 0; i < kEntries; ++i)
        {
            const PakFile::PakFileEntry* entry = builder.FindEntry(String(nameOf(i).c_str()));
            ASSERT_TRUE(entry) << i;
            ASSERT_EQ(NameOf(builder, *entry), nameOf(i));
        }
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true));
    }
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String((m_oDir.Path() + "/Many.qpk").c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    ASSERT_EQ(pak.GetEntryCount(), kEntries);
    for (u32 i = 0; i < kEntries; ++i)
    {
        const PakFile::PakFileEntry* entry = pak.FindEntry(String(nameOf(i).c_str()));
        ASSERT_TRUE(entry) << i;
        ASSERT_EQ(NameOf(pak, *entry), nameOf(i));
        std::string got;
        ASSERT_TRUE(ReadEntry(pak, nameOf(i).c_str(), got)) << i;
        ASSERT_EQ(got, "entry " + std::to_string(i));
    }

    pak.Close();
    EXPECT_EQ(pak.GetEntryCount(), 0u);
    const std::vector<std::string> others = {"Other/a", "Other/Second.txt", "Games/Other.gam"};
    RawPack raw;
    for (const std::string& name : others)
        raw.records.push_back({name, Zlib(name + " content"), (u32)name.size() + 8, 0});
    String game("Games/");
    ASSERT_TRUE(pak.LoadPakFile(String(WritePack("other.qpk", raw.Build()).c_str()), &game, String("gam"), 0, nullptr));
    pak.SetUsePakSystem(true);
    EXPECT_STREQ(game.CStr(), "Other");
    ASSERT_EQ(pak.GetEntryCount(), (u32)others.size());
    for (const std::string& name : others)
    {
        const PakFile::PakFileEntry* entry = pak.FindEntry(String(name.c_str()));
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(NameOf(pak, *entry), name);
        std::string got;
        ASSERT_TRUE(ReadEntry(pak, name.c_str(), got)) << name;
        EXPECT_EQ(got, name + " content");
    }
    for (u32 i = 0; i < kEntries; ++i)
        ASSERT_FALSE(pak.FindEntry(String(nameOf(i).c_str()))) << i;
}

// Every record is an entry under the checksum of all its name's bytes (an
// empty name, a name with a zero byte inside) except a repeated name, whose
// first record is served; none leaves a trace among the names of the others,
// in a version 1 pack (names measured twice) as in a version 5 one; a name
// of 70,000 characters is taken whole.
TEST_F(PakFileTest, EveryRecordKeepsItsWholeName)
{
    const std::string longName = "Long/" + std::string(70000, 'n') + ".txt";
    for (u8 version : {1, 5})
    {
        auto pack = [&](const std::string& text) { return version == 1 ? Ucl(text) : Zlib(text); };
        RawPack raw;
        raw.version = version;
        raw.records.push_back({"", pack("empty name"), 10, 0});
        raw.records.push_back({"First.txt", pack("first"), 5, 0});
        raw.records.push_back({std::string("Cut\0Name.txt", 12), pack("cut"), 3, 0});
        raw.records.push_back({longName, pack("long"), 4, 0});
        raw.records.push_back({"First.txt", pack("repeated"), 8, 0});
        raw.records.push_back({"Last/Entry.bin", pack("last"), 4, 0});
        PakFile pak;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("skips.qpk", raw.Build()).c_str()), nullptr, String(), 0, nullptr))
            << (int)version;
        pak.SetUsePakSystem(true);
        ASSERT_EQ(pak.GetEntryCount(), 5u) << (int)version;
        const std::pair<std::string, std::string> kept[] = {
            {"", "empty name"}, {"First.txt", "first"}, {longName, "long"}, {"Last/Entry.bin", "last"}};
        for (const auto& k : kept)
        {
            const PakFile::PakFileEntry* entry = pak.FindEntry(String(k.first.c_str()));
            ASSERT_TRUE(entry) << (int)version << " " << k.second;
            EXPECT_EQ(NameOf(pak, *entry), k.first) << (int)version;
            std::string got;
            ASSERT_TRUE(ReadEntry(pak, k.first.c_str(), got)) << (int)version;
            EXPECT_EQ(got, k.second) << (int)version;
        }
        EXPECT_FALSE(pak.FindEntry(String("Cut")));
        const std::string cut("Cut\0Name.txt", 12);
        bool found = false;
        for (u32 i = 0; i < pak.GetEntryCount(); ++i)
            found = found || NameOf(pak, *pak.GetEntryAt(i)) == cut;
        EXPECT_TRUE(found) << (int)version;
    }
}

// A directory of some 170 KB (three thousand records and one name of 70,000
// characters in the middle) is read and checked over its whole length: every
// entry reads back, and a lie anywhere in it, also far past its first bytes,
// refuses the pack and keeps nothing.
TEST_F(PakFileTest, LongDirectoryIsCheckedToItsEnd)
{
    const u32 kRecords = 3000;
    const u32 kLong = 1500;
    const std::string longName = std::string(70000, 'x') + "/Long.txt";
    auto nameOf = [&](u32 i) {
        char name[64];
        std::snprintf(name, sizeof(name), "Resources/Deep/Folder/Entry%05u.bin", i);
        return i == kLong ? longName : std::string(name);
    };
    RawPack good;
    for (u32 i = 0; i < kRecords; ++i)
    {
        const std::string text = "value " + std::to_string(i * 7);
        good.records.push_back({nameOf(i), Zlib(text), (u32)text.size(), 0});
    }
    // Where record k's name length lies in the file: behind the header and
    // the records before it (each a length, the name and 18 bytes).
    auto lengthFieldOf = [&](u32 k) {
        u32 at = 25;
        for (u32 i = 0; i < k; ++i)
            at += 4 + (u32)nameOf(i).size() + 18;
        return at;
    };
    const std::string base = good.Build();
    ASSERT_GT(lengthFieldOf(kRecords - 1), 2u * 65536u);

    {
        PakFile pak;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("long.qpk", base).c_str()), nullptr, String(), 0, nullptr));
        pak.SetUsePakSystem(true);
        ASSERT_EQ(pak.GetEntryCount(), kRecords);
        for (u32 i = 0; i < kRecords; ++i)
        {
            std::string got;
            ASSERT_TRUE(ReadEntry(pak, nameOf(i).c_str(), got)) << i;
            ASSERT_EQ(got, "value " + std::to_string(i * 7)) << i;
        }
    }
    {
        // The last record left out by the count is still part of the
        // directory: it loads without it.
        RawPack p = good;
        p.countOverride = kRecords - 1;
        PakFile pak;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("short.qpk", p.Build()).c_str()), nullptr, String(), 0, nullptr));
        pak.SetUsePakSystem(true);
        EXPECT_EQ(pak.GetEntryCount(), kRecords - 1);
        std::string got;
        EXPECT_TRUE(ReadEntry(pak, nameOf(kRecords - 2).c_str(), got));
        EXPECT_FALSE(ReadEntry(pak, nameOf(kRecords - 1).c_str(), got));
    }

    std::vector<Case> cases;
    // Lying name lengths, in version 5 (the directory's checksum catches
    // them) and in version 1 (no checksum: the record checks must).
    RawPack v1 = good;
    v1.version = 1;
    for (const std::string& pack : {base, v1.Build()})
    {
        std::string b = pack;
        b[lengthFieldOf(2000) + 3] ^= (char)0x40; // + 2^30, far past the first bytes
        cases.push_back({"name length of a late record", b});
        b = pack;
        b[lengthFieldOf(kRecords - 1)] ^= (char)0x10; // 36 becomes 52: the last record overruns the directory
        cases.push_back({"name length of the last record", b});
        b = pack;
        b[lengthFieldOf(kLong) + 2] ^= (char)0x08; // the long name reaches past the directory's end
        cases.push_back({"long name's length", b});
    }
    {
        RawPack p = good;
        p.countOverride = kRecords + 1;
        cases.push_back({"one record too many", p.Build()});
    }
    {
        RawPack p = good;
        p.records[2500].offset = 1u << 30;
        cases.push_back({"late offset beyond the file", p.Build()});
    }
    {
        RawPack p = good;
        p.countOverride = kRecords - 1;
        std::string b = p.Build();
        b[lengthFieldOf(kRecords - 1) + 10] ^= (char)0x20; // a byte of the uncounted record
        cases.push_back({"bytes after the last counted record", b});
    }
    {
        RawPack p = good;
        p.badDirectoryChecksum = true;
        cases.push_back({"directory checksum", p.Build()});
    }
    ExpectRefusedKeepingNothing(cases);
}

TEST_F(PakFileTest, PluginExtraction)
{
    const std::string lib = Random(4000, 12), data = Text(999, 13);
    const std::vector<std::pair<std::string, std::string>> files = {{"Plugins/P/lib.so", lib},
                                                                    {"Plugins/P/data.txt", data}};
    const std::string folder = m_oDir.File("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    {
        RawPack raw;
        raw.records.push_back({"Plugins/P/Manifest.xml", Zlib(Manifest(files)), (u32)Manifest(files).size(), 0});
        raw.records.push_back({"Plugins/P/lib.so", Zlib(lib), (u32)lib.size(), 0});
        raw.records.push_back({"Plugins/P/data.txt", data, (u32)data.size(), 2});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("p.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_STREQ(plugins.CStr(), (folder + "/Plugins/").c_str());
        std::string got;
        ASSERT_TRUE(QovTest::ReadFile(folder + "/Plugins/P/lib.so", got));
        EXPECT_EQ(got, lib);
        ASSERT_TRUE(QovTest::ReadFile(folder + "/Plugins/P/data.txt", got));
        EXPECT_EQ(got, data);
        EXPECT_TRUE(Exists(folder + "/Plugins/P/Manifest.xml"));
        EXPECT_TRUE(log.Has("M0 Native plugin : Extract Plugins/P/lib.so"));
        // Extracted files are no longer served; lookups are off again.
        EXPECT_FALSE(pak.IsUsingPakSystem());
        pak.SetUsePakSystem(true);
        EXPECT_FALSE(ReadEntry(pak, "Plugins/P/lib.so", got));
        EXPECT_TRUE(ReadEntry(pak, "Plugins/P/Manifest.xml", got));
    }
}

TEST_F(PakFileTest, PluginExtractionIsConfinedAndStopsAtAFailingRecord)
{
    const std::string folder = m_oDir.File("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string good = Random(800, 14), evil = Random(800, 15);

    // A name that climbs out of the plug-in folder.
    {
        const std::vector<std::pair<std::string, std::string>> files = {{"Plugins/../../escape.so", evil}};
        RawPack raw;
        raw.records.push_back({"Plugins/E/Manifest.xml", Zlib(Manifest(files)), (u32)Manifest(files).size(), 0});
        raw.records.push_back({"Plugins/../../escape.so", Zlib(evil), (u32)evil.size(), 0});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("e.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_FALSE(Exists(m_oDir.Path() + "/../escape.so"));
        EXPECT_FALSE(Exists(m_oDir.File("escape.so")));
        EXPECT_FALSE(Exists(folder + "/Plugins/E/Manifest.xml"));
        EXPECT_TRUE(log.Has("W0 Native plugin : Plugins/../../escape.so should not be referenced"));
    }
    // A manifest without its end marker is logged and still written; its
    // name goes to the log as given, control bytes escaped.
    {
        RawPack raw;
        const std::string m = Manifest({}, false);
        raw.records.push_back({"Plugins/N\xc3\xa9/Manifest.xml", Zlib(m), (u32)m.size(), 0});
        raw.records.push_back({"Plugins/C\x01/Manifest.xml", Zlib(m), (u32)m.size(), 0});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("n.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_TRUE(log.Has("W0 Plugin Plugins/N\xc3\xa9/Manifest.xml is invalid : cannot find manifest end marker"));
        EXPECT_TRUE(log.Has("W0 Plugin Plugins/C\\x01/Manifest.xml is invalid : cannot find manifest end marker"));
        std::string got;
        ASSERT_TRUE(QovTest::ReadFile(folder + "/Plugins/N\xc3\xa9/Manifest.xml", got));
        EXPECT_EQ(got, m);
    }
    // A file that cannot be written is logged and the next one still
    // extracted; the manifest is written after them.
    {
        const std::vector<std::pair<std::string, std::string>> files = {{"Plugins/G/a.so", good},
                                                                        {"Plugins/G/b.so", evil}};
        mkdir((folder + "/Plugins").c_str(), 0755);
        ASSERT_EQ(mkdir((folder + "/Plugins/G").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/Plugins/G/a.so").c_str(), 0755), 0); // a folder in the way
        RawPack raw;
        raw.records.push_back({"Plugins/G/Manifest.xml", Zlib(Manifest(files)), (u32)Manifest(files).size(), 0});
        raw.records.push_back({"Plugins/G/a.so", Zlib(good), (u32)good.size(), 0});
        raw.records.push_back({"Plugins/G/b.so", Zlib(evil), (u32)evil.size(), 0});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("g.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_TRUE(log.Has("W0 Native plugin : Failed to extract Plugins/G/a.so"));
        std::string got;
        ASSERT_TRUE(QovTest::ReadFile(folder + "/Plugins/G/b.so", got));
        EXPECT_EQ(got, evil);
        EXPECT_TRUE(Exists(folder + "/Plugins/G/Manifest.xml"));
        pak.SetUsePakSystem(true);
        EXPECT_FALSE(ReadEntry(pak, "Plugins/G/a.so", got));
    }
    // A failing record ends the manifest: what was extracted before it
    // stays, nothing after it and no manifest is written.
    {
        std::string tampered = evil;
        tampered[10] ^= 1;
        const std::vector<std::pair<std::string, std::string>> files = {{"Plugins/F/good.so", good},
                                                                        {"Plugins/F/bad.so", evil}};
        RawPack raw;
        raw.records.push_back({"Plugins/F/Manifest.xml", Zlib(Manifest(files)), (u32)Manifest(files).size(), 0});
        raw.records.push_back({"Plugins/F/good.so", Zlib(good), (u32)good.size(), 0});
        raw.records.push_back({"Plugins/F/bad.so", Zlib(tampered), (u32)tampered.size(), 0});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("f.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_TRUE(log.Has("W0 Native plugin : Plugins/F/bad.so is not valid"));
        EXPECT_TRUE(log.Has("W0 Plugin Plugins/F/Manifest.xml is invalid"));
        std::string got;
        ASSERT_TRUE(QovTest::ReadFile(folder + "/Plugins/F/good.so", got));
        EXPECT_EQ(got, good);
        EXPECT_FALSE(Exists(folder + "/Plugins/F/bad.so"));
        EXPECT_FALSE(Exists(folder + "/Plugins/F/Manifest.xml"));
    }
    // A symbolic link planted in the plug-in folder is not followed out.
    {
        ASSERT_EQ(symlink(m_oDir.Path().c_str(), (folder + "/Plugins/L").c_str()), 0);
        const std::vector<std::pair<std::string, std::string>> files = {{"Plugins/L/x.so", good}};
        RawPack raw;
        raw.records.push_back({"Plugins/L/Manifest.xml", Zlib(Manifest(files)), (u32)Manifest(files).size(), 0});
        raw.records.push_back({"Plugins/L/x.so", Zlib(good), (u32)good.size(), 0});
        PakFile pak;
        String plugins(folder.c_str());
        QovTest::LogCapture log;
        ASSERT_TRUE(pak.LoadPakFile(String(WritePack("l.qpk", raw.Build()).c_str()), nullptr, String(), 0, &plugins));
        EXPECT_FALSE(Exists(m_oDir.File("x.so")));
        EXPECT_TRUE(log.Has("W0 Native plugin : Failed to extract Plugins/L/x.so"));
    }
}

TEST_F(PakFileTest, StopRequestEndsTheBuild)
{
    PakFile builder;
    builder.SetPath(String("Stopped"));
    ASSERT_TRUE(builder.AddFile(String("a.txt"), MakeBuffer("aaa"), false));
    builder.StopProgress();
    EXPECT_FALSE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true));
    struct stat st;
    EXPECT_NE(stat(m_oDir.File("Stopped.qpk").c_str(), &st), 0);
    Array<String> left;
    FileUtils::FindDirectories(String(m_oDir.Path().c_str()), left);
    EXPECT_EQ(left.GetCount(), 0u);

    // After a reset the same builder builds; the second kind is refused.
    builder.ResetProgress();
    EXPECT_FALSE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), true, true));
    ASSERT_TRUE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true));
    EXPECT_EQ(stat(m_oDir.File("Stopped.qpk").c_str(), &st), 0);
    EXPECT_STREQ(builder.GetProgressTitle().CStr(), "Building packfile");
    EXPECT_EQ(builder.GetProgressTotal(), 1u);
}

// "plumless" and "buckeroo" have the same CRC-32 (0x4DDB0C25) and length.
// The third entry repeats the second's bytes and comes after an earlier
// entry with its checksum and size but other bytes: it shares the second.
TEST_F(PakFileTest, SharingFindsAnyEarlierEntryWithTheSameContent)
{
    {
        PakFile builder;
        builder.SetPath(String("Twins"));
        // Directory order follows the names' checksums: A, B, then C.
        ASSERT_TRUE(builder.AddFile(String("Text/A.txt"), MakeBuffer("plumless"), true));
        ASSERT_TRUE(builder.AddFile(String("Text/B.txt"), MakeBuffer("buckeroo"), true));
        ASSERT_TRUE(builder.AddFile(String("Text/C.txt"), MakeBuffer("buckeroo"), true));
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true));
    }
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(m_oDir.File("Twins.qpk").c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    const PakFile::PakFileEntry* a = pak.FindEntry(String("Text/A.txt"));
    const PakFile::PakFileEntry* b = pak.FindEntry(String("Text/B.txt"));
    const PakFile::PakFileEntry* c = pak.FindEntry(String("Text/C.txt"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->iOffset, 0u);
    EXPECT_EQ(b->iOffset, 8u);
    EXPECT_EQ(c->iOffset, 8u);
    EXPECT_EQ(c->iChecksum, b->iChecksum);
    EXPECT_TRUE(c->iFlags & PakFile::kFlagShared);
    EXPECT_FALSE(b->iFlags & PakFile::kFlagShared);
    const std::pair<const char*, const char*> expected[] = {
        {"Text/A.txt", "plumless"}, {"Text/B.txt", "buckeroo"}, {"Text/C.txt", "buckeroo"}};
    for (const auto& e : expected)
    {
        std::string got;
        ASSERT_TRUE(ReadEntry(pak, e.first, got)) << e.first;
        EXPECT_EQ(got, e.second) << e.first;
    }
}

// The work folder is TEMP/.VarekBuildPack: work files an earlier build left
// there are cleared, and the folder is gone after the build.
TEST_F(PakFileTest, WorkFolderIsClearedAndRemoved)
{
    const std::string work = m_oDir.File(".VarekBuildPack");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_TRUE(QovTest::WriteFile(work + "/0", "left by a build that stopped"));
    ASSERT_TRUE(QovTest::WriteFile(work + "/7", "left by a larger build"));
    {
        PakFile builder;
        builder.SetPath(String("Work"));
        ASSERT_TRUE(builder.AddFile(String("one.txt"), MakeBuffer("one"), false));
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true));
    }
    struct stat st;
    EXPECT_NE(stat(work.c_str(), &st), 0);
    PakFile pak;
    ASSERT_TRUE(pak.LoadPakFile(String(m_oDir.File("Work.qpk").c_str()), nullptr, String(), 0, nullptr));
    pak.SetUsePakSystem(true);
    std::string got;
    ASSERT_TRUE(ReadEntry(pak, "one.txt", got));
    EXPECT_EQ(got, "one");
}

// Builds share one work folder: two at once must not write each other's
// work files into their packs.
TEST_F(PakFileTest, BuildsAtOnceKeepTheirOwnBytes)
{
    const int kEntries = 40;
    auto build = [this](int which, bool* ok) {
        PakFile builder;
        builder.SetPath(String(("Pack" + std::to_string(which)).c_str()));
        for (int i = 0; i < kEntries; ++i)
        {
            const std::string name = "e" + std::to_string(i);
            builder.AddFile(String(name.c_str()), MakeBuffer(Random(20000, 1000 * which + i)), which == 1);
        }
        *ok = builder.BuildPakFile(String(""), String(m_oDir.Path().c_str()), false, true);
    };
    bool ok[2] = {false, false};
    std::thread first(build, 0, &ok[0]);
    std::thread second(build, 1, &ok[1]);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which)
    {
        ASSERT_TRUE(ok[which]) << which;
        PakFile pak;
        const std::string path = m_oDir.File("Pack" + std::to_string(which) + ".qpk");
        ASSERT_TRUE(pak.LoadPakFile(String(path.c_str()), nullptr, String(), 0, nullptr));
        pak.SetUsePakSystem(true);
        for (int i = 0; i < kEntries; ++i)
        {
            const std::string name = "e" + std::to_string(i);
            std::string got;
            ASSERT_TRUE(ReadEntry(pak, name.c_str(), got)) << which << " " << name;
            EXPECT_TRUE(got == Random(20000, 1000 * which + i)) << which << " " << name;
        }
    }
}
