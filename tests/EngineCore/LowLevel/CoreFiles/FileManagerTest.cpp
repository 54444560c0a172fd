// The file manager: cache budget and eviction, preloading and prewriting on
// the worker, packs newest first.
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include "PackFixtures.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;
using QovTest::ToString;
using QovTest::Zlib;

namespace {

// Runs Update until cond holds (the worker polls every millisecond).
template <typename Cond> bool Pump(FileManager& fm, Cond cond)
{
    for (int i = 0; i < 4000; ++i)
    {
        fm.Update();
        if (cond())
            return true;
        usleep(500);
    }
    return false;
}

std::string Precached(FileManager& fm, const std::string& name, u32 offset = 0, u32 length = 0)
{
    Buffer b;
    String n(name.c_str());
    if (!fm.OpenFileInPrecache(n, &b, offset, length))
        return "<none>";
    return ToString(b);
}

} // namespace

TEST(FileManagerTest, CacheBudgetAndEviction)
{
    FileManager fm;
    const std::string big(200000, 'b');
    EXPECT_TRUE(fm.PushEntry(String("one"), 200000, big.data()));
    EXPECT_TRUE(fm.PushEntry(String("two"), 200000, big.data()));
    EXPECT_TRUE(fm.PushEntry(String("three"), 200000, big.data()));
    EXPECT_EQ(Precached(fm, "one"), "<none>");
    EXPECT_EQ(Precached(fm, "two").size(), 200000u);
    EXPECT_EQ(fm.GetCacheBudget(), 524288u - 400000u);
    const std::string huge(300000, 'h');
    EXPECT_FALSE(fm.PushEntry(String("huge"), 300000, huge.data()));

    // Re-pushing a name replaces its bytes and keeps one entry.
    EXPECT_TRUE(fm.PushEntry(String("two"), 5, "fresh"));
    EXPECT_EQ(fm.GetCacheCount(), 2u);
    EXPECT_EQ(Precached(fm, "two"), "fresh");
    EXPECT_EQ(fm.GetCacheBudget(), 524288u - 200005u);

    // 65 small files: the newest 64 stay.
    for (int i = 0; i < 65; ++i)
    {
        const std::string name = "small" + std::to_string(i);
        EXPECT_TRUE(fm.PushEntry(String(name.c_str()), (u32)name.size(), name.data()));
    }
    EXPECT_EQ(fm.GetCacheCount(), 64u);
    EXPECT_EQ(Precached(fm, "small0"), "<none>");
    EXPECT_EQ(Precached(fm, "small64"), "small64");

    // Invalidated entries are not served until pushed again.
    fm.InvalidateEntry(String("small10"));
    EXPECT_EQ(Precached(fm, "small10"), "<none>");
    EXPECT_TRUE(fm.PushEntry(String("small10"), 3, "new"));
    EXPECT_EQ(Precached(fm, "small10"), "new");

    // A window of an entry: offset 100, length 50 of 120 bytes gives 20.
    const std::string bytes(120, 'x');
    EXPECT_TRUE(fm.PushEntry(String("w"), 120, bytes.data()));
    EXPECT_EQ(Precached(fm, "w", 100, 50).size(), 20u);
    EXPECT_EQ(Precached(fm, "w", 121, 0), "<none>");

    // An empty result drops what an older push kept.
    EXPECT_TRUE(fm.PushEntry(String("w"), 0, nullptr));
    EXPECT_EQ(Precached(fm, "w"), "<none>");
    ASSERT_NE(fm.GetPreloadedFile(String("w")), nullptr);
    EXPECT_FALSE(fm.GetPreloadedFile(String("w"))->bHasData);
}

TEST(FileManagerTest, AnEmptyPushKeepsTheEntrysPlaceButNotItsBytes)
{
    FileManager fm;
    EXPECT_TRUE(fm.PushEntry(String("old"), 5, "bytes"));
    EXPECT_TRUE(fm.PushEntry(String("next"), 4, "more"));
    fm.InvalidateEntry(String("old"));
    EXPECT_TRUE(fm.PushEntry(String("old"), 0, nullptr));
    // One entry, no longer served, its bytes given back to the budget and
    // its invalidation cleared.
    EXPECT_EQ(fm.GetCacheCount(), 2u);
    EXPECT_EQ(fm.GetCacheBudget(), 524288u - 4u);
    const FileManager::FileEntry* entry = fm.GetPreloadedFile(String("old"));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->bHasData);
    EXPECT_FALSE(entry->bState);
    EXPECT_EQ(entry->oData.GetSize(), 0u);
    EXPECT_EQ(Precached(fm, "old"), "<none>");
    // Still the oldest: the 65th entry evicts it, not "next".
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE(fm.PushEntry(String(("f" + std::to_string(i)).c_str()), 1, "x"));
    EXPECT_EQ(fm.GetPreloadedFile(String("old")), nullptr);
    EXPECT_EQ(Precached(fm, "next"), "more");
}

TEST(FileManagerTest, PreloadsFromDiskAndPacks)
{
    QovTest::TempDir dir;
    FileManager fm;
    ASSERT_TRUE(QovTest::WriteFile(dir.File("a.txt"), "disk bytes"));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("big.bin"), std::string(300000, 'q')));
    const std::string text(50000, 't');
    QovTest::RawPack raw;
    raw.records.push_back({"Pack/x.txt", Zlib(text), (u32)text.size(), 0});
    raw.records.push_back({"Pack/stored.bin", "stored", 6, 2});
    ASSERT_TRUE(QovTest::WriteFile(dir.File("p.qpk"), raw.Build()));
    PakFile* pak = PakFile::Create();
    ASSERT_TRUE(pak->LoadPakFile(String(dir.File("p.qpk").c_str()), nullptr, String(), 0, nullptr));
    pak->SetUsePakSystem(true);
    fm.AddPakFile(pak);

    const std::string longName(1100, 'n');
    for (const std::string& name : {dir.File("a.txt"), dir.File("big.bin"), std::string("Pack/x.txt"),
                                    std::string("Pack/stored.bin"), longName})
        EXPECT_TRUE(fm.PreloadFile(String(name.c_str())));
    EXPECT_TRUE(fm.IsFilePreloading(String("Pack/x.txt")));
    EXPECT_TRUE(fm.PreloadFile(String("Pack/x.txt"))); // already queued
    ASSERT_TRUE(Pump(fm, [&] { return !fm.IsFilePreloading(String(longName.c_str())); }));

    EXPECT_EQ(Precached(fm, dir.File("a.txt")), "disk bytes");
    EXPECT_TRUE(Precached(fm, "Pack/x.txt") == text);
    // Too large, stored (the main thread serves it), and a name too long
    // for the worker: entries without data.
    for (const std::string& name : {dir.File("big.bin"), std::string("Pack/stored.bin"), longName})
    {
        EXPECT_EQ(Precached(fm, name), "<none>");
        const FileManager::FileEntry* e = fm.GetPreloadedFile(String(name.c_str()));
        ASSERT_NE(e, nullptr);
        EXPECT_FALSE(e->bHasData);
    }

    // Registering a pack empties the cache.
    PakFile* second = PakFile::Create();
    ASSERT_TRUE(second->LoadPakFile(String(dir.File("p.qpk").c_str()), nullptr, String(), 0, nullptr));
    fm.AddPakFile(second);
    EXPECT_EQ(fm.GetCacheCount(), 0u);
    EXPECT_EQ(fm.GetCacheBudget(), 524288u);
    EXPECT_EQ(fm.GetPakFileCount(), 2u);
}

TEST(FileManagerTest, NewestPackWins)
{
    QovTest::TempDir dir;
    FileManager fm;
    for (int k = 0; k < 2; ++k)
    {
        QovTest::RawPack raw;
        const std::string bytes = k ? "second" : "first";
        raw.records.push_back({"same.txt", bytes, (u32)bytes.size(), 2});
        const std::string path = dir.File("p" + std::to_string(k) + ".qpk");
        ASSERT_TRUE(QovTest::WriteFile(path, raw.Build()));
        PakFile* pak = PakFile::Create();
        ASSERT_TRUE(pak->LoadPakFile(String(path.c_str()), nullptr, String(), 0, nullptr));
        pak->SetUsePakSystem(true);
        fm.AddPakFile(pak);
    }
    Buffer out;
    u32 size = 0;
    String name("same.txt");
    ASSERT_TRUE(fm.OpenFileInPackFile(name, &out, size, nullptr, 0, 0));
    EXPECT_EQ(ToString(out), "second");
    // A pack that is freed unregisters itself.
    PakFile* newest = fm.GetPakFileAt(1);
    PakFile::Destroy(newest);
    EXPECT_EQ(fm.GetPakFileCount(), 1u);
    ASSERT_TRUE(fm.OpenFileInPackFile(name, &out, size, nullptr, 0, 0));
    EXPECT_EQ(ToString(out), "first");
    fm.RemoveAllPakFile(false);
    EXPECT_EQ(fm.GetPakFileCount(), 1u);
}

TEST(FileManagerTest, PrewriteThenPreloadInOrder)
{
    QovTest::TempDir dir;
    FileManager fm;
    const String name(dir.File("w.txt").c_str());
    ASSERT_TRUE(fm.PrewriteFile(name));
    EXPECT_TRUE(fm.IsFilePrewriting(name));
    ASSERT_TRUE(fm.PreloadFile(name));
    // The read waits for the write, which waits for its data.
    usleep(20000);
    fm.Update();
    EXPECT_TRUE(fm.IsFilePreloading(name));
    ASSERT_TRUE(fm.SetPrewriteData(name, 7, "written", false));
    ASSERT_TRUE(Pump(fm, [&] { return !fm.IsFilePrewriting(name) && !fm.IsFilePreloading(name); }));
    EXPECT_EQ(Precached(fm, name.CStr()), "written");

    // A kept entry is flagged as written and stays with its owner; an
    // append goes behind the bytes there, and makes no file that is not
    // there (it would hold the appended bytes alone).
    FileManager::FileEntry* kept = FileManager::CreateEntry(String(dir.File("k.txt").c_str()));
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(fm.AddPrewriteFile(kept)); // not kept: refused
    kept->bKept = 1;
    kept->oData.AddData(3, "abc");
    kept->bHasData = 1;
    ASSERT_TRUE(fm.AddPrewriteFile(kept));
    ASSERT_TRUE(Pump(fm, [&] { return kept->bState == 1; }));
    kept->bState = 0;
    kept->bAppend = 1;
    ASSERT_TRUE(fm.AddPrewriteFile(kept));
    ASSERT_TRUE(Pump(fm, [&] { return kept->bState == 1; }));
    EXPECT_EQ(kept->bFailed, 0);
    std::string got;
    ASSERT_TRUE(QovTest::ReadFile(dir.File("k.txt"), got));
    EXPECT_EQ(got, "abcabc");
    kept->sName = String(dir.File("gone.txt").c_str());
    kept->bState = 0;
    ASSERT_TRUE(fm.AddPrewriteFile(kept));
    ASSERT_TRUE(Pump(fm, [&] { return kept->bState == 1; }));
    EXPECT_EQ(kept->bFailed, 1);
    EXPECT_FALSE(QovTest::ReadFile(dir.File("gone.txt"), got));
    FileManager::DestroyEntry(kept);

    // A full queue refuses more.
    int accepted = 0;
    for (int i = 0; i < 70; ++i)
        accepted += fm.PrewriteFile(String(("never" + std::to_string(i)).c_str())) ? 1 : 0;
    EXPECT_EQ(accepted, 64);
    EXPECT_EQ(fm.GetPrewroteFile(String("never3"))->sName, String("never3"));
}

TEST(FileManagerTest, DestructionWaitsForTheWorker)
{
    FileManager* fm = new FileManager;
    EXPECT_TRUE(fm->PreloadFile(String("/nonexistent/x")));
    EXPECT_TRUE(fm->IsRunning());
    delete fm; // returns only once the worker has ended (ASan sees any use after free)
}
