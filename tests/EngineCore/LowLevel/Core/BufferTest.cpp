#include "EngineCore/LowLevel/Core/Buffer.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::string Bytes(const Buffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

Buffer Make(const std::string& s)
{
    Buffer b;
    b.AddData((u32)s.size(), s.data());
    return b;
}

// The names in a folder, but "." and "..".
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

std::string Read(const std::string& path)
{
    std::string read;
    return QovTest::ReadFile(path, read) ? read : "(unreadable)";
}

// A save of 4,000 bytes ('n') to path, killed by SIGXFSZ with 1000 of them
// written: -1.
int KilledMidSave(const std::string& path)
{
    const Buffer fresh = Make(std::string(4000, 'n'));
    return QovTest::RunInChild([] { return QovTest::LimitFileSize(1000); },
                               [&] { return fresh.DumpToFile(path.c_str()) ? 1 : 0; });
}

// The names the first `count` saves of path at once take, learnt from
// killed ones (each earlier one held as by a save still running while the
// next is made); path is "save.bin" in dir, and the names are left there.
std::vector<std::string> LearnTemporaryNames(const QovTest::TempDir& dir, const std::string& path, size_t count)
{
    std::vector<std::string> names;
    for (size_t save = 0; save < count; ++save)
    {
        std::vector<int> held;
        for (const std::string& name : names)
        {
            held.push_back(open(name.c_str(), O_RDONLY));
            if (flock(held.back(), LOCK_EX | LOCK_NB) != 0)
                ADD_FAILURE() << name;
        }
        EXPECT_EQ(KilledMidSave(path), -1);
        for (int fd : held)
            close(fd);
        for (const std::string& name : Names(dir.Path()))
            if (name != "save.bin" && std::find(names.begin(), names.end(), dir.File(name)) == names.end())
                names.push_back(dir.File(name));
        if (names.size() != save + 1)
            return {};
    }
    return names;
}

} // namespace

TEST(Buffer, ReservesAndFirstStorageAreExact)
{
    Buffer b;
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_TRUE(b.AddData(0, "x"));
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_TRUE(b.AddData(3, "XYZ"));
    EXPECT_EQ(b.GetCapacity(), 3u);
    EXPECT_TRUE(b.AddData(4, nullptr)); // grows without writing
    EXPECT_EQ(b.GetSize(), 7u);
    EXPECT_EQ(b.GetCapacity(), 7u);
    EXPECT_TRUE(b.Reserve(20));
    EXPECT_EQ(b.GetCapacity(), 20u);
    EXPECT_TRUE(b.Reserve(10));
    EXPECT_EQ(b.GetCapacity(), 20u);
    EXPECT_TRUE(b.FreeExtra());
    EXPECT_EQ(b.GetCapacity(), 7u);
    EXPECT_EQ(Bytes(b).substr(0, 3), "XYZ");
    EXPECT_TRUE(b.Realloc(2)); // cuts the size
    EXPECT_EQ(Bytes(b), "XY");
    EXPECT_FALSE(b.SetDataSize(3)); // beyond the capacity: refused
    EXPECT_EQ(b.GetSize(), 2u);
    EXPECT_TRUE(b.SetDataSize(1));
    b.Empty(false);
    EXPECT_EQ(b.GetCapacity(), 2u);
    b.Empty(true);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(Buffer, PiecesAppendedGrowTheStorageByHalfAgainAndKeepTheirBytes)
{
    // Existing storage grows to 1.5 times its capacity, or to what is needed
    // when that is more.
    Buffer b;
    ASSERT_TRUE(b.Reserve(100));
    ASSERT_TRUE(b.AddData(100, std::string(100, 'a').data()));
    EXPECT_EQ(b.GetCapacity(), 100u);
    ASSERT_TRUE(b.AddData(1, "b"));
    EXPECT_EQ(b.GetCapacity(), 150u);
    ASSERT_TRUE(b.AddData(200, std::string(200, 'c').data()));
    EXPECT_EQ(b.GetCapacity(), 301u);
    ASSERT_TRUE(b.WriteDataAt(2, "dd", 310)); // past the end, gap zero-filled
    EXPECT_EQ(b.GetCapacity(), 451u);
    ASSERT_TRUE(b.InsertHoleAt(200, 0));
    EXPECT_EQ(b.GetCapacity(), 676u);
    EXPECT_EQ(b.GetSize(), 512u);

    // A megabyte in pieces of every size, some of them the buffer's own
    // bytes and some inserted or written at the end: the bytes are those of
    // the same pieces put together in a std::string, and the storage moved
    // about log1.5(size) times, not once per piece.
    Buffer big;
    std::string expected;
    u32 moves = 0, pieces = 0;
    u32 seed = 12345;
    while (expected.size() < (1u << 20))
    {
        seed = seed * 1103515245u + 12345u;
        const u32 n = 1 + (seed >> 16) % 3000;
        std::string piece(n, '\0');
        for (u32 i = 0; i < n; ++i)
            piece[i] = (char)('A' + (seed + i * 7) % 26);
        const u8* before = big.GetData();
        switch (pieces++ % 4)
        {
        case 0: ASSERT_TRUE(big.AddData(n, piece.data())); break;
        case 1: ASSERT_TRUE(big.WriteDataAt(n, piece.data(), big.GetSize())); break;
        case 2: ASSERT_TRUE(big.InsertDataAt(n, piece.data(), big.GetSize())); break;
        default:
            // The buffer's own first bytes, moved along when it grows.
            piece = expected.substr(0, n);
            ASSERT_TRUE(big.AddData((u32)piece.size(), big.GetData()));
            break;
        }
        expected += piece;
        ASSERT_EQ(big.GetSize(), expected.size());
        ASSERT_LE(big.GetSize(), big.GetCapacity());
        if (big.GetData() != before)
            ++moves;
    }
    EXPECT_EQ(Bytes(big), expected);
    EXPECT_GT(pieces, 600u);
    EXPECT_LE(moves, 30u) << pieces << " pieces";
}

TEST(Buffer, WriteInsertRemoveTable)
{
    struct Row
    {
        const char* start;
        char op; // w write, i insert, h hole, m remove mid
        const char* arg;
        u32 a, b;
        bool ok;
        const char* expected;
    } rows[] = {
        {"XYZ", 'w', "ab", 3, 0, true, "XYZab"},   // at the end: appends
        {"XYZ", 'w', "ab", 1, 0, true, "Xab"},     // inside: overwrites
        {"XYZ", 'w', "ab", 2, 0, true, "XYab"},    // runs past the end
        {"XYZ", 'i', "ab", 1, 0, true, "XabYZ"},
        {"XYZ", 'i', "ab", 3, 0, true, "XYZab"},
        {"XYZ", 'i', "ab", 4, 0, false, "XYZ"},    // past the end: refused
        {"XYZ", 'h', "", 1, 2, true, "X??YZ"},
        {"XYZ", 'h', "", 5, 2, false, "XYZ"},
        {"ABCDE", 'm', "", 1, 3, true, "ADE"},
        {"ABCDE", 'm', "", 3, 99, true, "ABC"},     // end clamped
        {"ABCDE", 'm', "", 4, 2, true, "ABCDE"},    // empty range
    };
    for (const Row& r : rows)
    {
        const std::string expected = r.expected;
        Buffer b = Make(r.start);
        bool ok = true;
        switch (r.op)
        {
        case 'w': ok = b.WriteDataAt((u32)std::strlen(r.arg), r.arg, r.a); break;
        case 'i': ok = b.InsertDataAt((u32)std::strlen(r.arg), r.arg, r.a); break;
        case 'h':
            ok = b.InsertHoleAt(r.b, r.a);
            if (ok)
                std::memset(b.GetData() + r.a, '?', r.b);
            break;
        case 'm': b.RemoveMid(r.a, r.b); break;
        }
        EXPECT_EQ(ok, r.ok) << r.start << " " << r.op << " " << r.a;
        EXPECT_EQ(Bytes(b), expected) << r.start << " " << r.op << " " << r.a;
    }
    Buffer gap = Make("XY");
    EXPECT_TRUE(gap.WriteDataAt(1, "a", 4)); // the gap is zero-filled
    EXPECT_EQ(Bytes(gap), std::string("XY\0\0a", 5));

    Buffer b = Make("XYZ");
    EXPECT_FALSE(b.WriteDataAt(2, nullptr, 0));
    EXPECT_TRUE(b.WriteDataAt(0, nullptr, 0));
    EXPECT_FALSE(b.InsertDataAt(1, nullptr, 0));
    b.RemoveLeft(2);
    EXPECT_EQ(Bytes(b), "Z");
    b.RemoveLeft(5);
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(Buffer, SourcesInsideTheBuffer)
{
    // Appending or inserting the buffer's own bytes, while it reallocates.
    Buffer b = Make("abcd");
    EXPECT_TRUE(b.AddData(b.GetSize(), b.GetData()));
    EXPECT_EQ(Bytes(b), "abcdabcd");
    Buffer c = Make("abcd");
    EXPECT_TRUE(c.InsertDataAt(2, c.GetData() + 2, 1)); // source in the moving tail
    EXPECT_EQ(Bytes(c), "acdbcd");
    Buffer d = Make("abcd");
    EXPECT_TRUE(d.InsertDataAt(2, d.GetData() + 1, 2)); // straddles the insertion point
    EXPECT_EQ(Bytes(d), "abbccd");
    Buffer e = Make("abcd");
    EXPECT_TRUE(e.WriteDataAt(4, e.GetData(), 2));
    EXPECT_EQ(Bytes(e), "ababcd");
}

TEST(Buffer, MidFindAndAssign)
{
    Buffer b = Make("XYZ");
    const u8 yz[] = {'Y', 'Z'};
    EXPECT_EQ(b.FindData(2, yz, 0), 1u);
    EXPECT_EQ(b.FindData(2, yz, 2), kInvalidIndex);
    EXPECT_EQ(b.FindData(2, yz, 3), kInvalidIndex);
    EXPECT_EQ(b.FindData(4, yz, 0), kInvalidIndex);
    EXPECT_EQ(b.FindData(2, nullptr, 0), kInvalidIndex);
    EXPECT_EQ(b.FindData(0, yz, 2), 2u); // an empty pattern matches at start
    EXPECT_EQ(b.FindData(0, yz, 3), kInvalidIndex);

    Buffer out;
    EXPECT_TRUE(b.Mid(1, 3, &out));
    EXPECT_EQ(Bytes(out), "YZ");
    EXPECT_TRUE(b.Mid(1, 99, &out)); // end clamped
    EXPECT_EQ(Bytes(out), "YZ");
    EXPECT_FALSE(b.Mid(2, 1, &out));
    EXPECT_FALSE(b.Mid(0, 1, nullptr));

    Buffer same = Make("abc");
    same = b; // same size: the same bytes, not twice
    EXPECT_EQ(Bytes(same), "XYZ");
    Buffer longer = Make("abcdef");
    longer = b;
    EXPECT_EQ(Bytes(longer), "XYZ");
    longer = Buffer();
    EXPECT_EQ(longer.GetSize(), 0u);
    Buffer copy(b);
    EXPECT_EQ(Bytes(copy), "XYZ");
}

TEST(Buffer, ApplyKeyContinuesAcrossSplitCalls)
{
    const u8 key[4] = {0x11, 0x22, 0x44, 0x88};
    const std::string plain = "0123456789";
    Buffer once = Make(plain);
    EXPECT_EQ(once.ApplyKey(4, key, 0, 10, 0), 10u);
    EXPECT_NE(Bytes(once), plain);

    Buffer split = Make(plain);
    EXPECT_EQ(split.ApplyKey(4, key, 0, 6, 0), 6u);
    EXPECT_EQ(split.ApplyKey(4, key, 6, 4, 6), 10u);
    EXPECT_EQ(Bytes(split), Bytes(once));

    EXPECT_EQ(once.ApplyKey(4, key, 0, 10, 0), 10u);
    EXPECT_EQ(Bytes(once), plain);

    // Counts are cut at the end; an offset past it or an empty key is a no-op.
    Buffer b = Make(plain);
    EXPECT_EQ(b.ApplyKey(4, key, 8, 100, 3), 5u);
    EXPECT_EQ(b.ApplyKey(4, key, 11, 1, 7), 7u);
    EXPECT_EQ(b.ApplyKey(0, key, 0, 10, 2), 2u);
    EXPECT_EQ(b.ApplyKey(4, nullptr, 0, 10, 2), 2u);
    EXPECT_EQ(Bytes(b).substr(0, 8), plain.substr(0, 8));
}

TEST(Buffer, ApplyKeyMatchesBytewiseXorForEveryKeyShape)
{
    // Long runs take a word-at-a-time path; it must give the same bytes as
    // the plain byte loop for every key length, start and split point.
    std::string plain(300, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char)(i * 37 + 11);
    u8 key[40];
    for (u32 i = 0; i < sizeof(key); ++i)
        key[i] = (u8)(0x5A ^ (i * 29));
    const u32 keyLengths[] = {1, 3, 4, 7, 8, 16, 31, 32, 33, 40};
    const u32 starts[] = {0, 1, 5, 1000003};
    const u32 splits[] = {0, 7, 64, 200};
    for (u32 keyLength : keyLengths)
        for (u32 keyStart : starts)
            for (u32 split : splits)
            {
                std::string expected = plain;
                for (u32 i = 3; i < expected.size(); ++i)
                    expected[i] ^= (char)key[(keyStart + (i - 3)) % keyLength];
                Buffer b = Make(plain);
                const u32 total = (u32)plain.size() - 3;
                const u32 next = b.ApplyKey(keyLength, key, 3, split, keyStart);
                EXPECT_EQ(b.ApplyKey(keyLength, key, 3 + split, total - split, next), keyStart + total);
                EXPECT_EQ(Bytes(b), expected) << keyLength << " " << keyStart << " " << split;
            }
}

TEST(Buffer, FilesRoundTrip)
{
    QovTest::TempDir dir;
    std::string big(1000000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i * 7 + i / 1000);
    const std::string path = dir.File("big.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, big));

    Buffer b;
    EXPECT_TRUE(b.LoadFromFile(path.c_str(), 0, 0)); // two pieces of at most 512 KiB
    EXPECT_EQ(b.GetSize(), 1000000u);
    EXPECT_EQ(Bytes(b), big);

    EXPECT_TRUE(b.LoadFromFile(path.c_str(), 999990, 0));
    EXPECT_EQ(Bytes(b), big.substr(999990));
    EXPECT_TRUE(b.LoadFromFile(path.c_str(), 10, 5));
    EXPECT_EQ(Bytes(b), big.substr(10, 5));
    // An explicit length longer than the file: what is there, without
    // reserving the rest.
    Buffer fresh;
    EXPECT_TRUE(fresh.LoadFromFile(path.c_str(), 999998, 0x7FFFFFFF));
    EXPECT_EQ(Bytes(fresh), big.substr(999998));
    EXPECT_EQ(fresh.GetCapacity(), 2u);
    EXPECT_FALSE(b.LoadFromFile(path.c_str(), 1000000, 0)); // offset at the end
    EXPECT_FALSE(b.LoadFromFile(path.c_str(), 2000000, 4)); // past the end
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_FALSE(b.LoadFromFile(dir.File("missing").c_str(), 0, 0));
    EXPECT_FALSE(b.LoadFromFile((const char*)nullptr, 0, 0));
    EXPECT_FALSE(b.LoadFromFile((FILE*)nullptr, 0, 0));

    Buffer small = Make("abc");
    const std::string out = dir.File("out.bin");
    EXPECT_TRUE(small.DumpToFile(out.c_str()));
    EXPECT_TRUE(small.AppendToFile(out.c_str()));
    std::string read;
    ASSERT_TRUE(QovTest::ReadFile(out, read));
    EXPECT_EQ(read, "abcabc");
    EXPECT_TRUE(Buffer().DumpToFile(out.c_str()));
    ASSERT_TRUE(QovTest::ReadFile(out, read));
    EXPECT_EQ(read, "");
    EXPECT_FALSE(small.DumpToFile(nullptr));
    EXPECT_FALSE(small.DumpToFile(dir.File("no/such/dir").c_str()));

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 17, SEEK_SET);
    EXPECT_EQ(_FSIZE(f), 1000000u);
    EXPECT_EQ(std::ftell(f), 17); // position kept
    char four[4];
    EXPECT_EQ(_FREAD(four, 1, 4, f, 100), 4u);
    EXPECT_EQ(std::string(four, 4), big.substr(100, 4));
    std::fclose(f);
    EXPECT_EQ(_FSIZE(nullptr), 0u);
}

TEST(Buffer, DumpToFileReplacesTheOldFileOnlyOnceTheNewOneIsWhole)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("save.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "old bytes"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const Buffer fresh = Make(std::string(4000, 'n'));
    // No room on the disk, or room for part of it: false, and the old bytes
    // stay whole.
    for (rlim_t limit : {(rlim_t)0, (rlim_t)1000})
    {
        EXPECT_EQ(QovTest::RunWithFileSizeLimit(limit, [&] { return fresh.DumpToFile(path.c_str()) ? 1 : 0; }), 0)
            << limit;
        std::string read;
        ASSERT_TRUE(QovTest::ReadFile(path, read));
        EXPECT_EQ(read, "old bytes") << limit;
    }
    // Written through a link, the link stays and its target changes; the
    // file keeps its permissions, and nothing is left beside it.
    const std::string link = dir.File("link.bin");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(fresh.DumpToFile(link.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string read;
    ASSERT_TRUE(QovTest::ReadFile(path, read));
    EXPECT_EQ(read, std::string(4000, 'n'));
    int entries = 0;
    DIR* folder = opendir(dir.Path().c_str());
    ASSERT_NE(folder, nullptr);
    while (const dirent* e = readdir(folder))
        entries += e->d_name[0] != '.';
    closedir(folder);
    EXPECT_EQ(entries, 2); // save.bin and link.bin
}

TEST(Buffer, DumpToFileWritesInPlaceWhereAReplaceWouldLoseTheFileOrItsLinks)
{
    QovTest::TempDir dir;
    const Buffer fresh = Make(std::string(4000, 'n'));
    const std::string newBytes(4000, 'n');
    const auto withoutRights = [](const std::function<int()>& body) {
        return QovTest::RunInChild(QovTest::DropFileRights, body);
    };

    // A folder that makes no new file: the writable file in it is written
    // where it lies, a new name fails, and a full disk changes nothing.
    const std::string locked = dir.File("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string save = locked + "/save.bin";
    ASSERT_TRUE(QovTest::WriteFile(save, "old bytes"));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const auto full = [&] {
        return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && QovTest::DropFileRights() && QovTest::LimitFileSize(1000);
    };
    EXPECT_EQ(QovTest::RunInChild(full, [&] { return fresh.DumpToFile(save.c_str()) ? 1 : 0; }), 0);
    EXPECT_EQ(Read(save), "old bytes");
    EXPECT_EQ(withoutRights([&] { return fresh.DumpToFile(save.c_str()) ? 1 : 0; }), 1);
    EXPECT_EQ(Read(save), newBytes);
    EXPECT_EQ(withoutRights([&] { return Make("ab").DumpToFile(save.c_str()) ? 1 : 0; }), 1);
    EXPECT_EQ(Read(save), "ab"); // cut to the new size
    EXPECT_EQ(withoutRights([&] { return fresh.DumpToFile((locked + "/new.bin").c_str()) ? 1 : 0; }), 0);
    EXPECT_EQ(Names(locked), std::vector<std::string>{"save.bin"});
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);

    // A file its user may not write keeps its bytes, though its folder
    // would let a new file take its name.
    const std::string readOnly = dir.File("readonly.bin");
    ASSERT_TRUE(QovTest::WriteFile(readOnly, "old bytes"));
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_EQ(withoutRights([&] { return fresh.DumpToFile(readOnly.c_str()) ? 1 : 0; }), 0);
    EXPECT_EQ(Read(readOnly), "old bytes");

    // A file with a second name: both names show the new bytes.
    const std::string linked = dir.File("linked.bin");
    const std::string other = dir.File("other.bin");
    ASSERT_TRUE(QovTest::WriteFile(linked, "old bytes"));
    ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
    struct stat before, after;
    ASSERT_EQ(stat(linked.c_str(), &before), 0);
    ASSERT_TRUE(fresh.DumpToFile(linked.c_str()));
    EXPECT_EQ(Read(other), newBytes);
    ASSERT_EQ(stat(linked.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);

    // Replaced, a file keeps its owner and permissions (another owner can
    // be kept only with an administrator's rights).
    if (geteuid() == 0)
    {
        const std::string owned = dir.File("owned.bin");
        ASSERT_TRUE(QovTest::WriteFile(owned, "old bytes"));
        ASSERT_EQ(chown(owned.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(owned.c_str(), 0604), 0);
        ASSERT_TRUE(fresh.DumpToFile(owned.c_str()));
        ASSERT_EQ(stat(owned.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, 0604u);
        EXPECT_EQ(Read(owned), newBytes);
    }
}

TEST(Buffer, DumpToFileTakesNamesOfUpTo255Bytes)
{
    QovTest::TempDir dir;
    std::string euros;
    for (int i = 0; i < 85; ++i)
        euros += "\xE2\x82\xAC"; // 255 bytes of three-byte characters
    for (const std::string& name : {std::string(250, 'a'), std::string(251, 'b'), std::string(254, 'c'),
                                    std::string(255, 'd'), euros})
    {
        const std::string path = dir.File(name);
        EXPECT_TRUE(Make("first").DumpToFile(path.c_str())) << name.size();
        EXPECT_TRUE(Make("second").DumpToFile(path.c_str())) << name.size();
        EXPECT_EQ(Read(path), "second") << name.size();
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
        unlink(path.c_str());
    }
}

// Two saves of one file at once use two temporary files; both killed, they
// leave two. The next save takes one over and removes the other, unless a
// save still writes it.
TEST(Buffer, EveryFileKilledSavesLeftGoesAtTheNextSaveOfTheFile)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("save.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "old bytes"));
    // The names the temporary files take, in order.
    const std::vector<std::string> left = LearnTemporaryNames(dir, path, 3);
    ASSERT_EQ(left.size(), 3u);
    for (const std::string& file : left)
        EXPECT_EQ(Read(file), std::string(1000, 'n')) << file;
    const auto locked = [](const std::string& file) {
        const int fd = open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << file;
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << file;
        return fd;
    };
    EXPECT_EQ(Read(path), "old bytes");

    // One of them still written: it stays; then none is.
    const int writing = locked(left[2]);
    ASSERT_TRUE(Make("next").DumpToFile(path.c_str()));
    std::vector<std::string> names = Names(dir.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"save.bin", left[2].substr(dir.Path().size() + 1)}));
    close(writing);
    ASSERT_TRUE(Make("last").DumpToFile(path.c_str()));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"});
    EXPECT_EQ(Read(path), "last");

    // Left by a save of a file its user may write but not read: it goes too.
    const std::string writeOnly = path + ".left.tmp";
    ASSERT_TRUE(QovTest::WriteFile(writeOnly, "left"));
    ASSERT_EQ(chmod(writeOnly.c_str(), 0200), 0);
    EXPECT_EQ(QovTest::RunInChild(QovTest::DropFileRights,
                                  [&] { return Buffer::RemoveStaleTemporaryFile(writeOnly.c_str()) ? 1 : 0; }),
              1);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"});
}

TEST(Buffer, WhatASaveKilledMidWriteLeftGoesAtTheNextSaveOfTheFile)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("save.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "old bytes"));
    const Buffer fresh = Make(std::string(4000, 'n'));
    // Killed by SIGXFSZ with 1000 of its bytes written.
    const auto killedMidSave = [&] { return KilledMidSave(path); };
    ASSERT_EQ(killedMidSave(), -1);
    EXPECT_EQ(Read(path), "old bytes");
    std::vector<std::string> names = Names(dir.Path());
    ASSERT_EQ(names.size(), 2u);
    const std::string leftover = dir.File(names[0] == "save.bin" ? names[1] : names[0]);
    EXPECT_EQ(Read(leftover), std::string(1000, 'n'));

    ASSERT_TRUE(Make("next").DumpToFile(path.c_str()));
    EXPECT_EQ(Read(path), "next");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"});

    // The cache removes such a file at its cleaning, unless a save is still
    // writing it.
    ASSERT_EQ(killedMidSave(), -1);
    ASSERT_EQ(Names(dir.Path()).size(), 2u);
    const int held = open(leftover.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_FALSE(Buffer::RemoveStaleTemporaryFile(leftover.c_str()));
    close(held);
    EXPECT_FALSE(Buffer::RemoveStaleTemporaryFile(path.c_str())); // not a temporary file
    EXPECT_TRUE(Buffer::RemoveStaleTemporaryFile(leftover.c_str()));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"});
    EXPECT_EQ(Read(path), "next");

    // Killed, and the folder then made read-only: the file left over still
    // opens, but cannot be put over the save, which is written in place.
    const std::string folder = dir.File("sub");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string inner = folder + "/save.bin";
    ASSERT_TRUE(QovTest::WriteFile(inner, "old bytes"));
    ASSERT_EQ(QovTest::RunInChild([] { return QovTest::LimitFileSize(1000); },
                                  [&] { return fresh.DumpToFile(inner.c_str()) ? 1 : 0; }),
              -1);
    ASSERT_EQ(Names(folder).size(), 2u);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(QovTest::RunInChild(QovTest::DropFileRights, [&] { return Make("later").DumpToFile(inner.c_str()) ? 1 : 0; }),
              1);
    EXPECT_EQ(Read(inner), "later");
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// A pipe (or any file but a regular one) found at a temporary name is no
// save's: opened for writing it would wait for a reader for ever. The save
// goes on without waiting and the stored bytes are whole, whichever of the
// names it took; the cache's cleaning takes it away too.
TEST(Buffer, APipeAtATemporaryNameNeverHoldsASave)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("save.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, "old bytes"));
    const std::vector<std::string> names = LearnTemporaryNames(dir, path, 2);
    ASSERT_EQ(names.size(), 2u);
    // A save that waits is ended by the alarm: -1.
    const auto bounded = [](const std::function<int()>& body) {
        return QovTest::RunInChild([] { return alarm(30) == 0; }, body);
    };
    for (const std::string& fifo : names)
    {
        for (const std::string& name : names)
            unlink(name.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        const std::string bytes = "saved past " + fifo.substr(dir.Path().size() + 1);
        EXPECT_EQ(bounded([&] { return Make(bytes).DumpToFile(path.c_str()) ? 1 : 0; }), 1) << fifo;
        EXPECT_EQ(Read(path), bytes);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"}) << fifo;
    }
    for (const std::string& name : names)
        unlink(name.c_str());
    ASSERT_EQ(mkfifo(names[0].c_str(), 0666), 0);
    EXPECT_EQ(bounded([&] { return Buffer::RemoveStaleTemporaryFile(names[0].c_str()) ? 1 : 0; }), 1);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"save.bin"});
}

TEST(Buffer, AFolderAtATemporaryNameDoesNotFailLaterSaves)
{
    // A folder at a temporary name is no save's and is left alone (it may
    // hold someone's files); the save takes the next name, or writes the
    // file in place when every name is taken by one.
    struct Row
    {
        size_t folders; // at the first names, in the order saves take them
        bool existed;   // the stored file was there before
    } rows[] = {{1, true}, {4, true}, {4, false}};
    for (const Row& r : rows)
    {
        QovTest::TempDir dir;
        const std::string path = dir.File("save.bin");
        std::vector<std::string> names = LearnTemporaryNames(dir, path, 4);
        ASSERT_EQ(names.size(), 4u);
        unlink(path.c_str());
        for (const std::string& name : names)
            unlink(name.c_str());
        std::vector<std::string> left{"save.bin"};
        for (size_t i = 0; i < r.folders; ++i)
        {
            ASSERT_EQ(mkdir(names[i].c_str(), 0777), 0);
            left.push_back(names[i].substr(dir.Path().size() + 1));
        }
        std::sort(left.begin(), left.end());
        if (r.existed)
        {
            ASSERT_TRUE(QovTest::WriteFile(path, "old bytes"));
        }
        for (const char* bytes : {"first save", "second"})
        {
            EXPECT_TRUE(Make(bytes).DumpToFile(path.c_str())) << r.folders << " " << bytes;
            EXPECT_EQ(Read(path), bytes) << r.folders;
            std::vector<std::string> found = Names(dir.Path());
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, left) << r.folders << " " << r.existed;
        }
    }
}

TEST(Buffer, ItoaTable)
{
    struct Row
    {
        int value;
        int radix;
        const char* text;
    } rows[] = {
        {-42, 10, "-42"}, {255, 16, "ff"}, {-42, 16, "2a"}, {5, 1, ""}, {5, 17, ""},
        {0, 10, "0"},     {5, 2, "101"},  {-2147483647 - 1, 10, "-2147483648"},
    };
    for (const Row& r : rows)
    {
        char dst[40];
        std::memset(dst, 'q', sizeof(dst));
        EXPECT_STREQ(itoa(r.value, dst, r.radix), r.text) << r.value << " " << r.radix;
    }
    char s[] = "abcde";
    strreverse(s + 1, s + 3);
    EXPECT_STREQ(s, "adcbe");
}

TEST(Buffer, LeavesNoAllocationBehind)
{
    const i32 count = Memory::GetAllocCount();
    const i32 size = Memory::GetAllocSize();
    {
        Buffer a = Make("0123456789");
        Buffer b(a);
        b.InsertDataAt(3, "xyz", 2);
        a = b;
        a.FreeExtra();
        Buffer c(std::move(b));
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
    EXPECT_EQ(Memory::GetAllocSize(), size);
}
