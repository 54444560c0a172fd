// The local file cache: downloads from real servers on 127.0.0.1 into the
// cache folder, revalidation of cached copies, headers and cleaning.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include "Support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::FileUtils;
using Halvane::EngineCore::Kernel;

namespace {

std::string Pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)(seed + (i * 13 + i / 97) % 23);
    return s;
}

struct FileStamp
{
    bool exists = false;
    struct timespec mtime = {0, 0};
    ino_t inode = 0;
    off_t size = 0;
};

FileStamp Stamp(const std::string& path)
{
    FileStamp s;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
    {
        s.exists = true;
        s.mtime = st.st_mtim;
        s.inode = st.st_ino;
        s.size = st.st_size;
    }
    return s;
}

// A cache file header as the cache writes it, for files made by the tests.
std::string Header(int day, const std::string& name, const std::string& lastModified, const std::string& etag,
                   const std::string& length)
{
    const size_t h = 15 + name.size() + lastModified.size() + etag.size() + length.size();
    std::string out = "ZRC2";
    out += (char)(day & 0xFF);
    out += (char)((day >> 8) & 0xFF);
    out += '\0';
    out += '\0';
    out += (char)(h & 0xFF);
    out += (char)(h >> 8);
    for (const std::string* s : {&name, &lastModified, &etag, &length})
    {
        out += (char)s->size();
        out += *s;
    }
    out += '\n';
    return out;
}

// While it lives, no file of the process may grow past the limit: a write
// past it fails with EFBIG (SIGXFSZ ignored), as on a full disk.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_bSet = getrlimit(RLIMIT_FSIZE, &m_oBefore) == 0;
        m_pHandler = signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limited = {bytes, m_oBefore.rlim_max};
        m_bSet = m_bSet && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        if (m_bSet)
            setrlimit(RLIMIT_FSIZE, &m_oBefore);
        signal(SIGXFSZ, m_pHandler);
    }
    bool IsSet() const { return m_bSet; }

private:
    struct rlimit m_oBefore;
    void (*m_pHandler)(int);
    bool m_bSet;
};

class CacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (getenv("QOV_TEST_LOG"))
            Halvane::EngineCore::Log::SetMessageCallback([](int, const char* t) { fprintf(stderr, "%s\n", t); });
        Kernel::GetInstance()->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        ASSERT_TRUE(network.Init(nullptr, nullptr));
        network.SetClientType(1);
    }
    void TearDown() override { Kernel::GetInstance()->SetHomeDirectory(String()); }

    CacheManager* NewCache()
    {
        CacheManager* cache = new CacheManager();
        cache->Init(&network, nullptr);
        cache->SetGameKey(String("game"));
        return cache;
    }

    // Asks for url under the name "file.bin" and runs frames until its
    // status is final (not 0..0.99). (A request without a name is taken for
    // a pack.)
    float Fetch(CacheManager& cache, const std::string& url, int seconds = 20)
    {
        cache.SendFileRequest(String(kName), String(url.c_str()), String(), String(), nullptr, nullptr, nullptr,
                              false);
        float status = -1.0f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            if (Kernel::GetInstance()->GetFileManager())
                Kernel::GetInstance()->GetFileManager()->Update();
            status = cache.GetCacheFileProgress(String(kName), false);
            if (status == 1.0f || status == -2.0f)
                break;
            usleep(2000);
        }
        // Let the transport end the request.
        for (int i = 0; i < 50; ++i)
        {
            network.RunOneFrame();
            usleep(1000);
        }
        return status;
    }

    // Runs frames, each followed by afterFrame, until done holds (at most
    // 30 s); whether it holds.
    bool RunFramesUntil(const std::function<bool()>& done, const std::function<void()>& afterFrame)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            if (Kernel::GetInstance()->GetFileManager())
                Kernel::GetInstance()->GetFileManager()->Update();
            afterFrame();
            usleep(1000);
        }
        return done();
    }

    std::string CachedPath(CacheManager& cache, const std::string& name)
    {
        return cache.GetCacheFileLocalPath(String(name.c_str())).CStr();
    }
    static constexpr const char* kName = "file.bin";

    QovTest::TempDir dir;
    NetworkManager network;
};

} // namespace

TEST_F(CacheTest, DownloadIsStoredWithItsValidatorsAndRevalidatedWithoutRewrite)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(600000, 'a');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/data.bin", content));
    const std::string url = nginx.URL("/data.bin");

    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, url), 1.0f);
    const std::string path = CachedPath(*cache, kName);
    EXPECT_EQ(path, dir.Path() + "/Cache/" + SystemInfo::ComputeKeyFileName(String(kName)).CStr());
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(path, stored));
    const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
    EXPECT_EQ(stored.compare(0, 4, "ZRC2"), 0);
    EXPECT_EQ(h, cache->GetCacheFileHeaderSize(String(kName)));
    ASSERT_EQ(stored.size(), h + content.size());
    EXPECT_TRUE(stored.compare(h, std::string::npos, content) == 0);
    EXPECT_NE(stored.find("\"", 11), std::string::npos); // the entity tag is kept
    cache.reset();

    // A new game session finds the copy and asks the server; the validators
    // match: ready without writing the file again.
    const FileStamp before = Stamp(path);
    cache.reset(NewCache());
    ASSERT_EQ(Fetch(*cache, url), 1.0f);
    const FileStamp after = Stamp(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    cache.reset();

    // The server's file changed: the copy is replaced.
    const std::string changed = Pattern(1000, 'k');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/data.bin", changed));
    cache.reset(NewCache());
    ASSERT_EQ(Fetch(*cache, url), 1.0f);
    ASSERT_TRUE(QovTest::ReadFile(path, stored));
    const unsigned h2 = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
    EXPECT_EQ(stored.substr(h2), changed);
}

TEST_F(CacheTest, ACacheFolderRemovedWhileTheGameRunsIsMadeAgainByTheNextDownload)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(70000, 'r');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/data.bin", content));
    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, nginx.URL("/data.bin")), 1.0f);
    ASSERT_EQ(std::system(("rm -r '" + dir.File("Cache") + "'").c_str()), 0);
    ASSERT_EQ(Fetch(*cache, nginx.URL("/data.bin")), 1.0f);
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
    const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
    EXPECT_EQ(stored.substr(h), content);
}

TEST_F(CacheTest, ServerWithoutEntityTagRevalidatesByDateAndLength)
{
    QovTest::PythonServer python;
    ASSERT_TRUE(python.Start(dir));
    const std::string content = Pattern(70000, 'c');
    ASSERT_TRUE(QovTest::WriteFile(python.Root() + "/p.bin", content));
    const std::string url = python.URL("/p.bin");

    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, url), 1.0f);
    const std::string path = CachedPath(*cache, kName);
    const FileStamp before = Stamp(path);
    ASSERT_TRUE(before.exists);
    cache.reset(NewCache());
    ASSERT_EQ(Fetch(*cache, url), 1.0f);
    const FileStamp after = Stamp(path);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(after.size, before.size);
}

TEST_F(CacheTest, FailedDownloadReportsFailure)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    std::unique_ptr<CacheManager> cache(NewCache());
    EXPECT_EQ(Fetch(*cache, nginx.URL("/missing.bin")), -2.0f);
}

TEST_F(CacheTest, LocalFileIsReadyAtOnce)
{
    const std::string pack = dir.File("Local.qpk");
    ASSERT_TRUE(QovTest::WriteFile(pack, "PACK"));
    std::unique_ptr<CacheManager> cache(NewCache());
    cache->SetGameKey(String());
    const String name(("file://" + pack).c_str());
    EXPECT_EQ(cache->GetCacheFileProgress(name, true), 1.0f);
    EXPECT_EQ(cache->GetCacheFileHeaderSize(name), 0u);
    EXPECT_STREQ(cache->GetCacheFileLocalPath(name).CStr(), pack.c_str());

    const String missing(("file://" + dir.File("none.qpk")).c_str());
    EXPECT_EQ(cache->GetCacheFileProgress(missing, true), -1.0f);
    EXPECT_EQ(cache->GetCacheFileProgress(missing, true), -1.0f);
}

TEST_F(CacheTest, EngineFilesAreConfined)
{
    std::unique_ptr<CacheManager> cache(NewCache());
    Buffer bytes;
    bytes.AddData(3, "abc");
    ASSERT_TRUE(cache->CreateCacheFile(String("shot.jpg"), bytes));
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, "shot.jpg"), stored));
    EXPECT_EQ(stored, "ZEC2abc");
    EXPECT_EQ(cache->GetCacheFileProgress(String("shot.jpg"), false), 1.0f);

    // A "file://" name outside the work and cache folders is refused.
    EXPECT_FALSE(cache->CreateCacheFile(String("file:///tmp/../etc/qov-test"), bytes));
    EXPECT_TRUE(cache->CreateCacheFile(String(("file://" + dir.File("inside.bin")).c_str()), bytes));

    // In-memory files never touch the disk and are served whole.
    ASSERT_TRUE(cache->CreateCacheFile(String("temp/a.txt"), bytes));
    Buffer read;
    float progress = 1.0f;
    Halvane::EngineCore::u32 offset = 0, size = 0;
    String name("temp/a.txt");
    ASSERT_TRUE(CacheManager::CacheOpenFile(name, &read, &progress, offset, size, cache.get()));
    EXPECT_EQ(std::string((const char*)read.GetData(), read.GetSize()), "abc");
    EXPECT_EQ(offset, 0u);
}

TEST(CacheEntryTest, HeaderRoundTripAndChecks)
{
    QovTest::TempDir dir;
    CacheFileEntry entry;
    entry.m_sLocalPath = String(dir.File("f").c_str());
    entry.SetFriendlyName(String(std::string(300, 'n').c_str()));
    entry.m_sLastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    entry.m_sEntityTag = "\"e1\"";
    entry.m_sContentLength = "5";
    Buffer header;
    entry.BuildHeader(17, header);
    // The name is shortened so that the header stays at 254 bytes: F =
    // 254 - (15 + 29 + 4 + 1) = 205, and only 205 characters are written.
    ASSERT_EQ(header.GetSize(), 254u);
    EXPECT_EQ(header.GetData()[8], 254);
    EXPECT_EQ(header.GetData()[10], 205);
    EXPECT_EQ(std::string((const char*)header.GetData() + 11, 206), std::string(205, 'n') + "\x1d");
    std::string file((const char*)header.GetData(), header.GetSize());
    file += "hello";
    ASSERT_TRUE(QovTest::WriteFile(dir.File("f"), file));

    CacheFileEntry read;
    read.m_sLocalPath = entry.m_sLocalPath;
    ASSERT_TRUE(read.LoadCacheHTTPHeader(read.m_sLocalPath));
    EXPECT_EQ(read.m_iHeaderLength, header.GetSize());
    EXPECT_EQ(read.m_iDayStamp, 17u);
    EXPECT_STREQ(read.m_sEntityTag.CStr(), "\"e1\"");
    EXPECT_STREQ(read.m_sContentLength.CStr(), "5");

    // Four texts of 60 characters would make H = 255, longer than any reader
    // accepts: the name loses one character and the header reads back.
    CacheFileEntry wide;
    wide.m_sLocalPath = String(dir.File("w").c_str());
    wide.SetFriendlyName(String(std::string(60, 'f').c_str()));
    wide.m_sLastModified = String(std::string(60, 'l').c_str());
    wide.m_sEntityTag = String(std::string(60, 'e').c_str());
    wide.m_sContentLength = String(std::string(60, '1').c_str());
    Buffer wideHeader;
    wide.BuildHeader(17, wideHeader);
    ASSERT_EQ(wideHeader.GetSize(), 254u);
    EXPECT_EQ(wideHeader.GetData()[8], 254);
    EXPECT_EQ(wideHeader.GetData()[10], 59);
    // Content-Length "111...1" (60 digits) cannot match the file's size; the
    // last-modified and entity-tag values are what must read back.
    CacheFileEntry wideRead;
    wide.m_sContentLength = "";
    wide.m_sEntityTag = String(std::string(120, 'e').c_str());
    wide.BuildHeader(17, wideHeader);
    ASSERT_EQ(wideHeader.GetSize(), 254u);
    ASSERT_TRUE(QovTest::WriteFile(dir.File("w"), std::string((const char*)wideHeader.GetData(), 254)));
    wideRead.m_sLocalPath = wide.m_sLocalPath;
    ASSERT_TRUE(wideRead.LoadCacheHTTPHeader(wideRead.m_sLocalPath));
    EXPECT_EQ(wideRead.m_iHeaderLength, 254u);
    EXPECT_EQ(std::string(wideRead.m_sLastModified.CStr()), std::string(60, 'l'));
    EXPECT_EQ(std::string(wideRead.m_sEntityTag.CStr()), std::string(120, 'e'));

    struct Row
    {
        std::string bytes;
        bool ok;
    } rows[] = {
        {Header(3, "n", "", "", "") + "body", true}, // C = 0: no size check
        {Header(3, "n", "", "", "4") + "body", true},
        {Header(3, "n", "", "", "1000") + "body", false}, // length mismatch
        {Header(3, std::string(60, 'x'), std::string(60, 'x'), std::string(60, 'x'), std::string(60, '1')), false},
        {"ZRC2\x03\0\0\0\xff\0", false}, // header length above 254
        {"XXXX", false},
        {"", false},
    };
    for (const Row& r : rows)
    {
        ASSERT_TRUE(QovTest::WriteFile(dir.File("g"), r.bytes));
        CacheFileEntry e;
        e.m_sLocalPath = String(dir.File("g").c_str());
        EXPECT_EQ(e.LoadCacheHTTPHeader(e.m_sLocalPath), r.ok) << r.bytes.size();
    }
}

TEST(CacheEntryTest, RevalidationMatchesFieldNamesAtLineStartInAnyCase)
{
    QovTest::TempDir dir;
    const std::string body = "12345";
    // Validators as cut from a response: the blank after the colon stays.
    const std::string file = Header(3, "n", "", " \"v1\"", " 5") + body;
    ASSERT_TRUE(QovTest::WriteFile(dir.File("f"), file));

    struct Row
    {
        const char* header;
        bool current;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\netag: \"v1\"\r\ncontent-length: 5\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nEtag: \"v2\"\r\nContent-Length: 5\r\n\r\n", false},
        // A field name inside another line's text is not a field.
        {"HTTP/1.1 200 OK\r\nX-Note: ETag: \"v2\"\r\nContent-Length: 5\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 6\r\n\r\n", false},
    };
    for (const Row& r : rows)
    {
        CacheFileEntry e;
        e.m_sLocalPath = String(dir.File("f").c_str());
        ASSERT_TRUE(e.LoadCacheHTTPHeader(e.m_sLocalPath));
        EXPECT_EQ(e.CheckCacheHeader(r.header), r.current) << r.header;
    }
    // The received values are stored as cut, blank included.
    CacheFileEntry e;
    e.m_sLocalPath = String(dir.File("f").c_str());
    e.CheckCacheHeader("HTTP/1.1 200 OK\r\nETag: \"v9\"\r\nLast-Modified: Tue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_STREQ(e.m_sEntityTag.CStr(), " \"v9\"");
    EXPECT_STREQ(e.m_sLastModified.CStr(), " Tue");
    EXPECT_STREQ(e.m_sContentLength.CStr(), " 5");
}

TEST_F(CacheTest, AFreshHeaderIsQueuedForTheFileManagersThread)
{
    // The header and the first buffer's bytes go to the file manager as one
    // write from the start of the file; the main thread writes nothing.
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    Halvane::EngineCore::FileManager* files = kernel->GetFileManager();
    ASSERT_NE(files, nullptr);
    {
        CacheFileEntry entry;
        entry.m_sLocalPath = String(dir.File("queued.bin").c_str());
        entry.SetFriendlyName(String("f.bin"));
        entry.m_sEntityTag = " \"t\"";
        entry.m_sContentLength = " 3";
        ASSERT_TRUE(entry.AddBytes((const Halvane::EngineCore::u8*)"abc", 3));
        ASSERT_TRUE(entry.UpdateCacheHeader(5, true));
        EXPECT_FALSE(entry.Has(CacheEntry::kFlagHeaderStale));
        EXPECT_TRUE(entry.Has(CacheEntry::kFlagWriting));
        EXPECT_EQ(entry.GetBufferedBytes(), 0u);
        const Halvane::EngineCore::FileManager::FileEntry* write = files->GetPrewroteFile(entry.m_sLocalPath);
        ASSERT_NE(write, nullptr);
        // H = 15 + 5 + 0 + 4 + 2 = 26 bytes of header, then the body.
        const std::string expected = Header(5, "f.bin", "", " \"t\"", " 3") + "abc";
        EXPECT_EQ(std::string((const char*)write->oData.GetData(), write->oData.GetSize()), expected);
        EXPECT_EQ(write->bAppend, 0u);
        EXPECT_EQ(entry.m_iHeaderLength, 26u);
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, AnEngineFileMadeAfterARemovalStaysRemovedUntilAskedFor)
{
    // Making a file sets it present and its header fresh, nothing more: a
    // removed entry stays removed until the next request.
    std::unique_ptr<CacheManager> cache(NewCache());
    Buffer bytes;
    bytes.AddData(3, "abc");
    const String name("made.bin");
    ASSERT_TRUE(cache->CreateCacheFile(name, bytes));
    CacheFileEntry* entry = cache->GetGameEntry()->GetCacheFile(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->Has(CacheEntry::kFlagPresent));
    EXPECT_FALSE(entry->Has(CacheEntry::kFlagComplete));
    EXPECT_EQ(cache->GetCacheFileProgress(name, false), 1.0f);
    ASSERT_TRUE(cache->CacheRemoveFile(name));
    ASSERT_TRUE(cache->CreateCacheFile(name, bytes));
    EXPECT_TRUE(entry->Has(CacheEntry::kFlagRemoved));
    EXPECT_EQ(cache->GetCacheFileProgress(name, false), -1.0f);
}

TEST_F(CacheTest, AWriteStillQueuedWhenItsFileIsRemovedIsNotMade)
{
    // The file manager writes one queued write at a time and takes the next
    // only once the main thread collected the last: a write queued behind
    // another is still to be made when its file is removed.
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    Halvane::EngineCore::FileManager* files = kernel->GetFileManager();
    ASSERT_NE(files, nullptr);
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        Buffer bytes;
        bytes.AddData(3, "abc");
        for (const char* name : {"forgotten.bin", "removed.bin"})
        {
            ASSERT_TRUE(cache->CreateCacheFile(String(name), bytes));
            const std::string path = CachedPath(*cache, name);
            const String ahead((dir.File("ahead-") + name).c_str());
            ASSERT_TRUE(files->PrewriteFile(ahead));
            ASSERT_TRUE(files->SetPrewriteData(ahead, 3, "abc", false));
            CacheFileEntry* entry = cache->GetGameEntry()->GetCacheFile(String(name));
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->AddBytes((const Halvane::EngineCore::u8*)"more", 4));
            ASSERT_TRUE(entry->WriteFile()); // queued behind the other
            if (std::string(name) == "forgotten.bin")
                ASSERT_TRUE(cache->CacheRemoveFile(String(name)));
            else
                ASSERT_TRUE(cache->RemoveCacheFile(String(name)));
            for (int i = 0; i < 2000 && (files->IsFilePrewriting(ahead) || files->IsFilePrewriting(String(path.c_str()))); ++i)
            {
                files->Update();
                usleep(1000);
            }
            EXPECT_TRUE(Stamp(ahead.CStr()).exists) << name;
            EXPECT_FALSE(Stamp(path).exists) << name;
        }
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, ACacheFolderRemovedBeforeAQueuedWriteLeavesNoFileWithoutItsHeader)
{
    // A write queued behind another is still to be made when the cache
    // folder goes (the file manager takes it only once the main thread
    // collected the one ahead). A header is written into the folder made
    // again; bytes to append behind a header that went with the folder make
    // no file, the folder there or not, and the download fails.
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    Halvane::EngineCore::FileManager* files = kernel->GetFileManager();
    ASSERT_NE(files, nullptr);
    struct Row
    {
        const char* what;
        bool append;
        bool remade;
    };
    const Row rows[] = {{"a header queued, the folder removed", false, false},
                        {"an append queued, the folder removed and made again", true, true},
                        {"an append queued, the folder removed", true, false}};
    const std::string folder = dir.File("Cache");
    int n = 0;
    for (const Row& r : rows)
    {
        ++n;
        ASSERT_TRUE(FileUtils::CreateDirectory(String(folder.c_str())));
        const String path((folder + "/entry" + std::to_string(n)).c_str());
        const String ahead(dir.File("ahead" + std::to_string(n)).c_str());
        const auto drain = [&] {
            for (int i = 0; i < 2000 && (files->IsFilePrewriting(ahead) || files->IsFilePrewriting(path)); ++i)
            {
                files->Update();
                usleep(1000);
            }
        };
        // H = 15 + 5 + 0 + 4 + 2 = 26 bytes of header, then the body.
        const std::string header = Header(5, "f.bin", "", " \"t\"", " 3");
        CacheFileEntry entry;
        entry.m_sLocalPath = path;
        entry.SetFriendlyName(String("f.bin"));
        entry.m_sEntityTag = " \"t\"";
        entry.m_sContentLength = " 3";
        ASSERT_TRUE(entry.AddBytes((const Halvane::EngineCore::u8*)"abc", 3));
        if (r.append)
        {
            ASSERT_TRUE(entry.UpdateCacheHeader(5, true));
            drain();
            std::string stored;
            ASSERT_TRUE(QovTest::ReadFile(path.CStr(), stored)) << r.what;
            ASSERT_EQ(stored, header + "abc") << r.what;
        }
        ASSERT_TRUE(files->PrewriteFile(ahead));
        ASSERT_TRUE(files->SetPrewriteData(ahead, 3, "abc", false));
        if (r.append)
        {
            ASSERT_TRUE(entry.AddBytes((const Halvane::EngineCore::u8*)"more", 4));
            ASSERT_TRUE(entry.WriteFile()) << r.what;
        }
        else
        {
            ASSERT_TRUE(entry.UpdateCacheHeader(5, true)) << r.what;
        }
        ASSERT_TRUE(files->IsFilePrewriting(path)) << r.what;
        ASSERT_EQ(std::system(("rm -r '" + folder + "'").c_str()), 0);
        if (r.remade)
        {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        drain();
        if (r.append)
        {
            EXPECT_FALSE(Stamp(path.CStr()).exists) << r.what;
            EXPECT_EQ(entry.GetProgressRatio(false), -2.0f) << r.what;
        }
        else
        {
            std::string stored;
            EXPECT_TRUE(QovTest::ReadFile(path.CStr(), stored)) << r.what;
            EXPECT_EQ(stored, header + "abc") << r.what;
        }
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, AHeaderWrittenWithoutAFileManagerMakesItsRemovedFolderAgain)
{
    // No kernel, so no file manager: the header is written on the calling
    // thread, into a cache folder removed since the download was asked for.
    ASSERT_EQ(Kernel::GetInstance()->GetFileManager(), nullptr);
    const std::string folder = dir.File("Cache");
    CacheFileEntry entry;
    entry.m_sLocalPath = String((folder + "/entry").c_str());
    entry.SetFriendlyName(String("f.bin"));
    entry.m_sEntityTag = " \"t\"";
    entry.m_sContentLength = " 3";
    ASSERT_TRUE(entry.AddBytes((const Halvane::EngineCore::u8*)"abc", 3));
    ASSERT_FALSE(Stamp(folder).exists);
    EXPECT_TRUE(entry.UpdateCacheHeader(5, true));
    std::string stored;
    EXPECT_TRUE(QovTest::ReadFile(entry.m_sLocalPath.CStr(), stored));
    EXPECT_EQ(stored, Header(5, "f.bin", "", " \"t\"", " 3") + "abc");
    EXPECT_NE(entry.GetProgressRatio(false), -2.0f);
}

TEST(CacheEntryTest, ProgressRatios)
{
    struct Row
    {
        int received, total;
        bool present;
        float ratio;
    } rows[] = {{990, 1000, false, 0.99f}, {500, 1000, false, 0.5f}, {0, 0, false, 0.0f}, {-1, 0, false, -1.0f},
                {1, 1, true, 1.0f},
                // A failed download reads 0.99 while its bytes are still
                // being written, -2 once they are on disk.
                {-2, -2, false, 0.99f}, {-2, -2, true, -2.0f}};
    for (const Row& r : rows)
    {
        CacheFileEntry e;
        e.SetProgress(r.received, r.total, false);
        e.Assign(CacheEntry::kFlagPresent, r.present);
        EXPECT_FLOAT_EQ(e.GetProgressRatio(false), r.ratio) << r.received << " " << r.present;
    }
}

TEST_F(CacheTest, AgeAndCleaning)
{
    std::unique_ptr<CacheManager> cache(NewCache());
    cache->SetToday(40);
    struct Age
    {
        int stamp;
        bool old;
    } ages[] = {{9, true}, {10, false}, {40, false}};
    for (const Age& a : ages)
        EXPECT_EQ(cache->IsTooOld((unsigned)a.stamp), a.old) << a.stamp;
    cache->SetToday(20);
    EXPECT_FALSE(cache->IsTooOld(360));

    const std::string folder = dir.File("Cache");
    mkdir(folder.c_str(), 0755);
    cache->SetToday(40);
    ASSERT_TRUE(QovTest::WriteFile(folder + "/old", Header(9, "n", "", "", "")));
    ASSERT_TRUE(QovTest::WriteFile(folder + "/fresh", Header(10, "n", "", "", "")));
    ASSERT_TRUE(QovTest::WriteFile(folder + "/made", "ZEC2x"));
    ASSERT_TRUE(QovTest::WriteFile(folder + "/junk", "junk"));
    // Four texts of 60 characters: a header of 255 bytes, too long to read.
    const std::string sixty(60, 'v');
    ASSERT_TRUE(QovTest::WriteFile(folder + "/long", Header(40, sixty, sixty, sixty, sixty) + "body"));
    // The cleaning looks at the stamp, the length and its line feed only: a
    // length of 12 with its line feed at offset 11 is kept.
    std::string shortHeader = Header(40, "", "", "", "").substr(0, 12);
    shortHeader[8] = 12;
    shortHeader[11] = '\n';
    ASSERT_TRUE(QovTest::WriteFile(folder + "/short", shortHeader));
    std::string noLineFeed = shortHeader;
    noLineFeed[11] = 'x';
    ASSERT_TRUE(QovTest::WriteFile(folder + "/nolf", noLineFeed));
    // What killed writes left beside a cache file, starting with its valid
    // header: under the name an older player gave it, and one of a write
    // killed here once 20 bytes of its body were on disk.
    const std::string name = SystemInfo::ComputeKeyFileName(String("f")).CStr();
    const std::string header = Header(40, "n", "", "", "");
    ASSERT_TRUE(QovTest::WriteFile(folder + "/" + name, header + "body"));
    const std::string older = name + ".4242-0.tmp";
    ASSERT_TRUE(QovTest::WriteFile(folder + "/" + older, header));
    Buffer whole;
    ASSERT_TRUE(whole.LoadFromFile((folder + "/" + name).c_str(), 0, 0));
    ASSERT_TRUE(whole.AddData(1000, Pattern(1000, 'b').data()));
    ASSERT_EQ(QovTest::RunInChild([&] { return QovTest::LimitFileSize(header.size() + 20); },
                                  [&] { return whole.DumpToFile((folder + "/" + name).c_str()) ? 1 : 0; }),
              -1);
    const auto leftovers = [&] {
        Array<String> names;
        FileUtils::FindFiles(String((folder + "/*.tmp").c_str()), names);
        return names.GetCount();
    };
    ASSERT_EQ(leftovers(), 2u);
    cache->SetCachePath(String(folder.c_str()));
    const struct
    {
        std::string file;
        bool kept;
    } kept[] = {{"old", false},  {"fresh", true}, {"made", true}, {"junk", false},
                {"long", false}, {"short", true}, {"nolf", false}, {older, false}, {name, true}};
    for (const auto& k : kept)
        EXPECT_EQ(Stamp(folder + "/" + k.file).exists, k.kept) << k.file;
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(CacheTest, ScriptsReadLocalFilesOnlyInsideTheirFolders)
{
    std::unique_ptr<CacheManager> cache(NewCache());
    struct Row
    {
        std::string url;
        bool allowed;
    } rows[] = {
        {"file://" + dir.File("inside.txt"), true},
        {"inside.txt", true},
        {"file:///etc/passwd", false},
        {"../../etc/passwd", false},
        {"file://" + dir.Path() + "/../x", false},
        {"ftp://127.0.0.1/x", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cache->IsAllowedScriptFile(String(r.url.c_str())), r.allowed) << r.url;
}

TEST_F(CacheTest, DownloadWrittenByTheFileManagersThread)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(900000, 'f');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/big.bin", content));
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    ASSERT_NE(kernel->GetFileManager(), nullptr);
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        // Only ready once every buffer is on disk.
        ASSERT_EQ(Fetch(*cache, nginx.URL("/big.bin")), 1.0f);
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
        const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
        ASSERT_EQ(stored.size(), h + content.size());
        EXPECT_TRUE(stored.compare(h, std::string::npos, content) == 0);
        // Asked with loading, the file is read ahead by the file manager
        // before it counts as ready.
        float status = 0.0f;
        for (int i = 0; i < 2000 && status != 1.0f; ++i)
        {
            kernel->GetFileManager()->Update();
            status = cache->GetCacheFileProgress(String(kName), true);
            usleep(1000);
        }
        EXPECT_EQ(status, 1.0f);
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, CachedFilesAreSent)
{
    QovTest::PythonServer python;
    ASSERT_TRUE(python.Start(dir));
    std::unique_ptr<CacheManager> cache(NewCache());
    Buffer bytes;
    bytes.AddData(5, "image");
    ASSERT_TRUE(cache->CreateCacheFile(String("shots/shot.jpg"), bytes));
    ASSERT_TRUE(cache->CreateCacheFile(String("temp/note.txt"), bytes));

    for (const char* name : {"shots/shot.jpg", "temp/note.txt"})
    {
        ASSERT_TRUE(cache->SendCacheFile(String(name), String(python.URL("/upload").c_str()))) << name;
        float status = 0.0f;
        for (int i = 0; i < 5000 && status != 1.0f && status != -2.0f; ++i)
        {
            network.RunOneFrame();
            status = cache->GetSendCacheFileProgress(String(name));
            usleep(1000);
        }
        EXPECT_EQ(status, 1.0f) << name;
    }

    // Saved to a local address: only inside the work or cache folder.
    EXPECT_TRUE(cache->SendCacheFile(String("shots/shot.jpg"), String(("file://" + dir.File("copy.jpg")).c_str())));
    std::string copy;
    ASSERT_TRUE(QovTest::ReadFile(dir.File("copy.jpg"), copy));
    EXPECT_EQ(copy, "image");
    EXPECT_FALSE(cache->SendCacheFile(String("shots/shot.jpg"), String("file:///tmp/../etc/qov-copy.jpg")));
    // A local file the game did not make is never sent.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("mine.txt"), "private"));
    const String local(("file://" + dir.File("mine.txt")).c_str());
    EXPECT_EQ(cache->GetCacheFileProgress(local, false), 1.0f);
    EXPECT_FALSE(cache->SendCacheFile(local, String(python.URL("/upload").c_str())));
}

TEST_F(CacheTest, TheFileStreamReadsCachedFiles)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(5000, 'r');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/data.bin", content));
    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, nginx.URL("/data.bin")), 1.0f);

    // Asked by a name under the home folder, the stream gets the cached body
    // without its header.
    Halvane::EngineCore::File file;
    ASSERT_TRUE(file.OpenForLoad((dir.Path() + "/" + kName).c_str()));
    const Buffer& stream = file.GetStream();
    EXPECT_EQ(std::string((const char*)stream.GetData(), stream.GetSize()), content);
    file.Close();

    Buffer note;
    note.AddData(4, "memo");
    ASSERT_TRUE(cache->CreateCacheFile(String("temp/memo.txt"), note));
    Halvane::EngineCore::File memo;
    ASSERT_TRUE(memo.OpenForLoad("temp/memo.txt"));
    EXPECT_EQ(std::string((const char*)memo.GetStream().GetData(), memo.GetStream().GetSize()), "memo");
    memo.Close();
}

TEST_F(CacheTest, LineBreaksInAddressesAndCookiesStayOutOfTheRequest)
{
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndata"));
    std::unique_ptr<CacheManager> cache(NewCache());
    cache->SendFileRequest(String("evil.bin"), String((server.URL("/p") + "\r\nX-Evil-Path: 1").c_str()),
                           String("id=1\r\nX-Evil-Cookie: 2"), String(), nullptr, nullptr, nullptr, false);
    for (int i = 0; i < 5000 && cache->GetCacheFileProgress(String("evil.bin"), false) != 1.0f; ++i)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    EXPECT_EQ(cache->GetCacheFileProgress(String("evil.bin"), false), 1.0f);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("GET /pX-Evil-Path: 1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nCookie: id=1X-Evil-Cookie: 2;\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].find("\nX-Evil"), std::string::npos);
}

TEST_F(CacheTest, AScriptsRelativeAddressResolvesAgainstTheHTTPRoot)
{
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndata"));
    std::unique_ptr<CacheManager> cache(NewCache());
    network.SetHTTPRootURL(String(server.URL("/dir/start.qpk").c_str()));
    cache->AddScriptFile(String("rel.bin"), String("sub/rel.bin"), String(), false);
    for (int i = 0; i < 5000 && cache->GetCacheFileProgress(String("rel.bin"), false) != 1.0f; ++i)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    EXPECT_EQ(cache->GetCacheFileProgress(String("rel.bin"), false), 1.0f);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("GET /dir/sub/rel.bin HTTP/1.0\r\n"), 0u) << requests[0];
}

TEST_F(CacheTest, ADownloadedPackIsRegisteredUnderItsNameWithoutExtension)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    {
        Halvane::EngineCore::PakFile builder;
        builder.SetPath(String("level2"));
        Buffer note;
        note.AddData(5, "hello");
        ASSERT_TRUE(builder.AddFile(String("note.txt"), note, false));
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(nginx.Root().c_str()), false, true));
    }
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        cache->LoadIncomingPack(true);
        const String name("packs/level2.qpk");
        cache->SendFileRequest(name, String(nginx.URL("/level2.qpk").c_str()), String(), String(), nullptr, nullptr,
                               nullptr, false);
        float status = 0.0f;
        for (int i = 0; i < 5000 && status != 1.0f && status != -2.0f; ++i)
        {
            network.RunOneFrame();
            kernel->GetFileManager()->Update();
            status = cache->GetCacheFileProgress(name, true);
            usleep(1000);
        }
        ASSERT_EQ(status, 1.0f);
        Halvane::EngineCore::FileManager* files = kernel->GetFileManager();
        ASSERT_EQ(files->GetPakFileCount(), 1u);
        EXPECT_STREQ(files->GetPakFileAt(0)->GetPath().CStr(), "packs/level2");
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, AStreamedDownloadReachesItsReaderWhole)
{
    // A file of 1,200,000 bytes read through File's window (256 KiB): every
    // byte reaches the reader in order, and the stream ends after the last
    // one. A streamed download (held in buffers of 256 KiB) opened once it is
    // complete, and while it still arrives; a plain download opened before
    // any byte was there, read from its cache file.
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(1200000, 'm');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/movie.ogv", content));
    QovTest::CuttingRelay relay;
    ASSERT_TRUE(relay.Start(nginx.Port(), (size_t)-1, 300));
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    struct Row
    {
        const char* what;
        bool streamedRequest;
        float openAt; // the status at which the reader opens the file
    } rows[] = {
        {"streamed, complete", true, 1.0f},
        {"streamed, arriving", true, 0.01f},
        {"plain, before any byte", false, 0.0f},
    };
    for (const Row& r : rows)
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        const String name("movie.ogv");
        const std::string url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/movie.ogv";
        cache->SendFileRequest(name, String(url.c_str()), String(), String(), nullptr, nullptr, nullptr,
                               r.streamedRequest);
        Halvane::EngineCore::File file;
        std::string read;
        bool opened = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            const float status = cache->GetCacheFileProgress(name, false);
            ASSERT_NE(status, -2.0f) << r.what;
            if (!opened && status >= r.openAt)
                opened = file.OpenForLoad("movie.ogv", true, "", true, nullptr, true);
            if (opened)
            {
                file.LockStream(true);
                Buffer& window = file.GetStream();
                read.append((const char*)window.GetData(), window.GetSize());
                window.Empty(false);
                const bool streamed = file.IsStreamed();
                file.LockStream(false);
                if (!streamed)
                    break;
            }
            network.RunOneFrame();
            kernel->GetFileManager()->Update();
            usleep(1000);
        }
        ASSERT_TRUE(opened) << r.what;
        EXPECT_FALSE(file.IsStreamed()) << r.what;
        EXPECT_EQ(read.size(), content.size()) << r.what;
        EXPECT_TRUE(read == content) << r.what;
        file.Close();
    }
    kernel->Shutdown();
}

namespace {
std::atomic<Halvane::EngineCore::u64> gNow{1000000};
Halvane::EngineCore::u64 TestClock()
{
    return gNow.load();
}
} // namespace

TEST_F(CacheTest, ACutDownloadFailsWithoutBeingAskedAgain)
{
    // The answer breaks after 10 of 20 bytes: half way until the idle
    // time-out has passed, then failed; the file is not asked for again.
    HTTPRequest::SetClock(TestClock);
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: 20\r\n\r\n0123456789"));
    std::unique_ptr<CacheManager> cache(NewCache());
    cache->SendFileRequest(String(kName), String(server.URL("/f.bin").c_str()), String(), String(), nullptr, nullptr,
                           nullptr, false);
    float status = 0.0f;
    for (int i = 0; i < 5000 && status != 0.5f; ++i)
    {
        network.RunOneFrame();
        status = cache->GetCacheFileProgress(String(kName), false);
        usleep(1000);
    }
    EXPECT_EQ(status, 0.5f);
    gNow += 21000000;
    for (int i = 0; i < 200 && status != -2.0f; ++i)
    {
        network.RunOneFrame();
        status = cache->GetCacheFileProgress(String(kName), false);
        usleep(1000);
    }
    HTTPRequest::SetClock(nullptr);
    EXPECT_EQ(status, -2.0f);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A server that trickles its header (a blank every 20 ms, never its end)
// holds the one download channel no longer than the idle time after the
// request went: the download fails as a silent one does, and the one queued
// behind it reaches its server and completes.
TEST_F(CacheTest, ATrickledHeaderFailsInTheIdleTimeAndFreesTheChannel)
{
    HTTPRequest::SetClock(TestClock);
    QovTest::RecordingServer trickle, behind;
    trickle.TrickleConnections();
    ASSERT_TRUE(trickle.Start("HTTP/1.1 200 OK\r\nX-Note:"));
    ASSERT_TRUE(behind.Start("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    std::unique_ptr<CacheManager> cache(NewCache());
    const String a("a.bin"), b("b.bin");
    cache->SendFileRequest(a, String(trickle.URL("/a.bin").c_str()), String(), String(), nullptr, nullptr, nullptr,
                           false);
    cache->SendFileRequest(b, String(behind.URL("/b.bin").c_str()), String(), String(), nullptr, nullptr, nullptr,
                           false);
    // Frames until the condition holds (at most 10 s).
    const auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i)
        {
            network.RunOneFrame();
            if (Kernel::GetInstance()->GetFileManager())
                Kernel::GetInstance()->GetFileManager()->Update();
            usleep(2000);
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return trickle.Trickled() >= 2; }));
    // Seconds pass one at a time, with blanks arriving in each until the
    // download ends.
    const auto pass = [&](int seconds) {
        for (int i = 0; i < seconds; ++i)
        {
            gNow += 1000000;
            const unsigned sent = trickle.Trickled();
            until([&] { return trickle.Trickled() >= sent + 2 || cache->GetCacheFileProgress(a, false) == -2.0f; });
        }
    };
    pass(19);
    EXPECT_EQ(cache->GetCacheFileProgress(a, false), 0.0f);
    EXPECT_TRUE(behind.Requests().empty());
    pass(2);
    EXPECT_TRUE(until([&] { return cache->GetCacheFileProgress(a, false) == -2.0f; }));
    EXPECT_TRUE(until([&] { return cache->GetCacheFileProgress(b, false) == 1.0f; }));
    HTTPRequest::SetClock(nullptr);
    EXPECT_EQ(behind.Requests().size(), 1u);
}

// A download paused part way and resumed: the rest is asked for only of the
// version held, and a file changed on its server meanwhile (or a server that
// ignores Range) comes whole again, from its first byte; the cached file is
// one version. Its progress is the bytes held over the whole file's size
// throughout, also while paused and while a 206 brings the rest.
TEST_F(CacheTest, APausedDownloadResumesIntoOneVersionWithItsProgressOverTheWholeFile)
{
    const auto kNginx = QovTest::EitherFolderServer::kNginx, kPython = QovTest::EitherFolderServer::kPython;
    struct Row
    {
        const char* what;
        QovTest::EitherFolderServer::Kind server;
        bool changed;
    } rows[] = {
        {"the rest of the same file (206)", kNginx, false},
        {"a file changed while paused", kNginx, true},
        {"a server without Range", kPython, false},
        {"a server without Range, file changed", kPython, true},
    };
    const size_t size = 600000;
    const std::string first = Pattern(size, 'a'), second = Pattern(size, 'd');
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        QovTest::EitherFolderServer either(r.server);
        QovTest::FolderServer& server = either.Get();
        ASSERT_TRUE(server.Start(dir));
        const std::string file = server.Root() + "/v.bin";
        ASSERT_TRUE(QovTest::WriteFile(file, first));
        // Slowed, and held half way until paused, so that the pause falls
        // part way even when a late frame sees it long after it was asked.
        QovTest::CuttingRelay relay;
        relay.HoldFirstAfter(size / 2);
        ASSERT_TRUE(relay.Start(server.Port(), (size_t)-1, 10000));
        std::unique_ptr<CacheManager> cache(NewCache());
        // The copy the previous row left whole, dated ten seconds ahead when
        // that row changed its file, could be answered "not modified" (a
        // server comparing dates, within those ten seconds) and read
        // complete at once: each row starts from an empty folder.
        unlink(CachedPath(*cache, kName).c_str());
        HTTPConnectionManager* http = network.GetHTTPConnectionManager();
        const String name(kName);
        cache->SendFileRequest(name, String(("http://127.0.0.1:" + std::to_string(relay.Port()) + "/v.bin").c_str()),
                               String(), String(), nullptr, nullptr, nullptr, false);
        // One frame; the status read, and checked against the bytes held.
        float status = 0.0f;
        const auto frame = [&] {
            network.RunOneFrame();
            if (Kernel::GetInstance()->GetFileManager())
                Kernel::GetInstance()->GetFileManager()->Update();
            status = cache->GetCacheFileProgress(name, false);
            const CacheFileEntry* entry = cache->GetGameEntry()->GetCacheFile(name);
            if (status != 1.0f && status != -2.0f && entry)
            {
                const float held = (float)entry->m_iReceived / (float)size;
                EXPECT_EQ(status, held >= 0.99f ? 0.99f : held) << entry->m_iReceived;
            }
            usleep(1000);
        };
        const auto until = [&](const std::function<bool()>& done) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < end)
                frame();
            return done();
        };
        ASSERT_TRUE(until([&] { return status >= 0.3f; }));
        cache->PauseFile(name);
        ASSERT_TRUE(until([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 1; }));
        relay.Release();
        const float paused = status;
        EXPECT_LT(paused, 0.99f);
        for (int i = 0; i < 20; ++i)
            frame();
        EXPECT_EQ(status, paused);
        if (r.changed)
        {
            ASSERT_TRUE(QovTest::WriteNewerVersion(file, second));
        }
        cache->ResumeFile(name);
        ASSERT_TRUE(until([&] { return status == 1.0f || status == -2.0f; }));
        EXPECT_EQ(status, 1.0f);
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
        const size_t h = cache->GetCacheFileHeaderSize(name);
        ASSERT_EQ(stored.size(), h + size);
        EXPECT_TRUE(stored.compare(h, std::string::npos, r.changed ? second : first) == 0);
        EXPECT_EQ(relay.Connections(), 2);
        EXPECT_NE(relay.Requests().find("\nIf-Range: "), std::string::npos) << relay.Requests();
        EXPECT_TRUE(until([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 0; }));
    }
}

namespace {
// Serves one file, in versions the test switches between, honouring
// "Range: bytes=N-" and ignoring If-Range (as simple servers and some
// proxies do). Each version names itself by its validator field. An answer
// to a request without Range stops after its first bytes (the first answer
// after firstPart, later ones after laterPart) until the test releases it
// or the client closes (a pause falls there, at a known place). Asked to,
// the server holds its third answer whole, header included, the same way,
// or answers requests without Range after the first with a 206 of the rest
// from a byte it is given (as a broken proxy might).
class RangeIgnoringIfRangeServer : public QovTest::LoopbackAcceptor
{
public:
    struct Version
    {
        std::string validator; // a whole header line, e.g. "ETag: \"v1\""
        std::string body;
    };
    ~RangeIgnoringIfRangeServer() { Stop(); }
    bool Start(const std::vector<Version>& versions, size_t firstPart, size_t laterPart)
    {
        m_versions = versions;
        m_firstPart = firstPart;
        m_laterPart = laterPart;
        return StartAccepting();
    }
    void Use(size_t version) { m_current = version; }
    void Release() { m_released = true; }
    void HoldThirdAnswer() { m_holdThird = true; }
    void AnswerWholeWithRestFrom(size_t from) { m_restFrom = from; }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/v.bin"; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }

private:
    void Serve(int client) override
    {
        const std::string request = ReadRequestHeader(client);
        if (request.empty())
            return;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_requests.push_back(request);
            n = m_requests.size();
        }
        // Until released; false when the client closed first.
        const auto wait = [&] {
            char byte;
            while (!m_released && !Stopping())
            {
                struct pollfd c = {client, POLLIN, 0};
                if (poll(&c, 1, 50) == 1 && recv(client, &byte, 1, 0) <= 0)
                    return false;
            }
            return true;
        };
        if (n == 3 && m_holdThird && !wait())
            return;
        const Version& v = m_versions[m_current.load()];
        const size_t at = request.find("\nRange: bytes=");
        const bool ranged = at != std::string::npos || (n > 1 && m_restFrom != 0);
        const size_t from = at != std::string::npos ? strtoul(request.c_str() + at + 14, nullptr, 10)
                            : ranged                ? m_restFrom
                                                    : 0;
        std::string answer;
        if (!ranged)
            answer = "HTTP/1.1 200 OK\r\n";
        else
            answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                     std::to_string(v.body.size() - 1) + "/" + std::to_string(v.body.size()) + "\r\n";
        answer += v.validator + "\r\nContent-Length: " + std::to_string(v.body.size() - from) + "\r\n\r\n";
        const size_t held = ranged ? 0 : n == 1 ? m_firstPart : m_laterPart;
        answer += v.body.substr(from, held ? held : std::string::npos);
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (held && wait())
            send(client, v.body.data() + held, v.body.size() - held, MSG_NOSIGNAL);
    }

    std::vector<Version> m_versions;
    size_t m_firstPart = 0, m_laterPart = 0, m_restFrom = 0;
    std::atomic<size_t> m_current{0};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_holdThird{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
} // namespace

// A download paused and resumed from a server that honours Range but ignores
// If-Range: a 206 naming another version than the one held, by its validator
// or its whole size, is not put behind the bytes held; the file is asked for
// again whole and the cached file is the new version alone, its progress
// starting again once and going to 1 from there. Asked for whole, a 206 is
// the rest of nothing held: the download fails, never complete as two
// versions.
TEST_F(CacheTest, AResumedDownloadFromAServerIgnoringIfRangeIsOneVersion)
{
    const size_t size = 200000, part = 60000, again = 20000;
    const std::string v1 = Pattern(size, 'a');
    struct Row
    {
        const char* what;
        std::string field1, field2; // the validator lines of each version
        size_t size2;               // 0: unchanged
        bool restAsWhole = false;   // the whole file asked again comes as a 206 of the rest
    } rows[] = {
        {"unchanged", "ETag: \"v1\"", "ETag: \"v1\"", 0},
        {"changed, same size", "ETag: \"v1\"", "ETag: \"v2\"", size},
        {"changed, other size", "ETag: \"v1\"", "ETag: \"v2\"", 260000},
        {"changed, other size, same date", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT",
         "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT", 150000},
        {"changed, whole asked, rest sent", "ETag: \"v1\"", "ETag: \"v2\"", size, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // A name of its own: a file held from an earlier row would be
        // revalidated, not downloaded.
        const String name(("r" + std::to_string(&r - rows) + ".bin").c_str());
        const std::string v2 = r.size2 ? Pattern(r.size2, 'd') : v1;
        RangeIgnoringIfRangeServer server;
        if (r.restAsWhole)
            server.AnswerWholeWithRestFrom(part);
        ASSERT_TRUE(server.Start({{r.field1, v1}, {r.field2, v2}}, part, again));
        std::unique_ptr<CacheManager> cache(NewCache());
        HTTPConnectionManager* http = network.GetHTTPConnectionManager();
        cache->SendFileRequest(name, String(server.URL().c_str()), String(), String(), nullptr, nullptr, nullptr,
                               false);
        std::vector<float> seen;
        const auto until = [&](const std::function<bool()>& done) {
            return RunFramesUntil(done, [&] {
                const float status = cache->GetCacheFileProgress(name, false);
                if (seen.empty() || seen.back() != status)
                    seen.push_back(status);
            });
        };
        ASSERT_TRUE(until([&] { return !seen.empty() && seen.back() == 0.3f; }));
        cache->PauseFile(name);
        ASSERT_TRUE(until([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 1; }));
        server.Use(1);
        seen.assign(1, cache->GetCacheFileProgress(name, false));
        cache->ResumeFile(name);
        if (r.size2 && !r.restAsWhole)
        {
            // The new version's first bytes, from its start.
            EXPECT_TRUE(until([&] { return seen.back() != 0.3f; }));
            EXPECT_NEAR(seen.back(), (double)again / (double)v2.size(), 1e-4);
            server.Release();
        }
        ASSERT_TRUE(until([&] { return seen.back() == 1.0f || seen.back() == -2.0f; }));
        std::string stored;
        if (r.restAsWhole)
        {
            EXPECT_EQ(seen.back(), -2.0f);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1.0f), 0);
            // Whatever is held is v1's first bytes only.
            if (QovTest::ReadFile(CachedPath(*cache, name.CStr()), stored))
            {
                const size_t h = cache->GetCacheFileHeaderSize(name);
                ASSERT_GE(stored.size(), h);
                EXPECT_LE(stored.size() - h, part);
                EXPECT_TRUE(stored.compare(h, std::string::npos, v1, 0, stored.size() - h) == 0);
            }
            EXPECT_EQ(server.Requests().size(), 3u);
            EXPECT_TRUE(until([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 0; }));
            continue;
        }
        EXPECT_EQ(seen.back(), 1.0f);
        ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, name.CStr()), stored));
        const size_t h = cache->GetCacheFileHeaderSize(name);
        ASSERT_EQ(stored.size(), h + v2.size());
        EXPECT_TRUE(stored.compare(h, std::string::npos, v2) == 0);
        // From the paused 0.3: on (the rest of the same version), or once
        // back to the start and on from there.
        int drops = 0;
        for (size_t i = 1; i < seen.size(); ++i)
            drops += seen[i] < seen[i - 1];
        EXPECT_EQ(drops, r.size2 ? 1 : 0);
        const std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(requests.size(), r.size2 ? 3u : 2u);
        if (requests.size() > 1)
            EXPECT_NE(requests[1].find("\nRange: bytes=60000-"), std::string::npos) << requests[1];
        if (r.size2 && requests.size() > 2)
            EXPECT_EQ(requests[2].find("\nRange:"), std::string::npos) << requests[2];
        EXPECT_TRUE(until([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 0; }));
    }
}

// Paused again while the whole file is being asked for again (nothing of
// it in yet), the download resumes asking for the whole file without Range:
// "bytes=0-" would bring a 206 from byte 0, which the bytes still held
// refuse as a rest that does not follow them.
TEST_F(CacheTest, APauseWhileTheWholeFileIsAskedAgainResumesIntoIt)
{
    const std::string v1 = Pattern(200000, 'a'), v2 = Pattern(200000, 'd');
    RangeIgnoringIfRangeServer server;
    server.HoldThirdAnswer();
    ASSERT_TRUE(server.Start({{"ETag: \"v1\"", v1}, {"ETag: \"v2\"", v2}}, 60000, 0));
    std::unique_ptr<CacheManager> cache(NewCache());
    HTTPConnectionManager* http = network.GetHTTPConnectionManager();
    const String name(kName);
    cache->SendFileRequest(name, String(server.URL().c_str()), String(), String(), nullptr, nullptr, nullptr, false);
    float status = 0.0f;
    const auto until = [&](const std::function<bool()>& done) {
        return RunFramesUntil(done, [&] { status = cache->GetCacheFileProgress(name, false); });
    };
    const auto paused = [&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 1; };
    ASSERT_TRUE(until([&] { return status == 0.3f; }));
    cache->PauseFile(name);
    ASSERT_TRUE(until(paused));
    server.Use(1);
    cache->ResumeFile(name);
    // The rest of v2 is refused; the whole file is asked for, and held.
    ASSERT_TRUE(until([&] { return server.Requests().size() == 3; }));
    cache->PauseFile(name);
    ASSERT_TRUE(until(paused));
    cache->ResumeFile(name);
    ASSERT_TRUE(until([&] { return status == 1.0f || status == -2.0f; }));
    EXPECT_EQ(status, 1.0f);
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
    const size_t h = cache->GetCacheFileHeaderSize(name);
    EXPECT_EQ(stored.size(), h + v2.size());
    EXPECT_TRUE(stored.compare(h, std::string::npos, v2) == 0);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].find("\nRange:"), std::string::npos) << requests[3];
}

TEST_F(CacheTest, AskingAgainForAFileBeingDownloadedKeepsOneWholeCopy)
{
    // 1,500,000 bytes arrive slowly; a third of the way in the same file is
    // asked for again. The earlier answer ends, and the file holds the body
    // once, behind one header, when the status reaches 1.
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(1500000, 'q');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/big.bin", content));
    QovTest::CuttingRelay relay;
    ASSERT_TRUE(relay.Start(nginx.Port(), (size_t)-1, 200));
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        const String url(("http://127.0.0.1:" + std::to_string(relay.Port()) + "/big.bin").c_str());
        cache->SendFileRequest(String(kName), url, String(), String(), nullptr, nullptr, nullptr, false);
        float status = 0.0f;
        for (int i = 0; i < 20000 && status < 0.33f; ++i)
        {
            network.RunOneFrame();
            kernel->GetFileManager()->Update();
            status = cache->GetCacheFileProgress(String(kName), false);
            usleep(1000);
        }
        ASSERT_GE(status, 0.33f);
        ASSERT_LT(status, 1.0f);
        cache->SendFileRequest(String(kName), url, String(), String(), nullptr, nullptr, nullptr, false);
        EXPECT_LT(cache->GetCacheFileProgress(String(kName), false), 0.33f);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && status != 1.0f && status != -2.0f)
        {
            network.RunOneFrame();
            kernel->GetFileManager()->Update();
            status = cache->GetCacheFileProgress(String(kName), false);
            usleep(1000);
        }
        ASSERT_EQ(status, 1.0f);
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
        const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
        ASSERT_EQ(stored.size(), h + content.size());
        EXPECT_TRUE(stored.compare(h, std::string::npos, content) == 0);
        EXPECT_EQ(relay.Connections(), 2);
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, AGameKeyChangeEndsTheRequestsOfItsEntries)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/f.bin", Pattern(300000, 'z')));
    std::unique_ptr<CacheManager> cache(NewCache());
    cache->SendFileRequest(String(kName), String(nginx.URL("/f.bin").c_str()), String(), String(), nullptr, nullptr,
                           nullptr, false);
    HTTPConnectionManager* http = network.GetHTTPConnectionManager();
    network.RunOneFrame();
    EXPECT_GT(http->GetQueueSize() + http->GetActiveCount(), 0u);
    // The entries go with the key; so do their requests.
    cache->SetGameKey(String("other"));
    EXPECT_EQ(http->GetQueueSize() + http->GetActiveCount(), 0u);
    for (int i = 0; i < 50; ++i)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    EXPECT_EQ(cache->GetGameEntry()->GetCacheFileCount(), 0u);
}

TEST_F(CacheTest, ARemovalOrAnEmptyingDuringADownloadNeverReadsAWrongFileComplete)
{
    // 900,000 bytes arrive slowly. A tenth of the way in, a script removes
    // the file and asks for it again at once, or empties the cache. The
    // status reads 1 only once the file holds the body whole, once. (5 ms
    // after each 4 KiB, about a second a download: at 0.2 ms a frame held
    // up on a loaded machine saw it whole before it saw a tenth.)
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(900000, 'r');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/big.bin", content));
    QovTest::CuttingRelay relay;
    ASSERT_TRUE(relay.Start(nginx.Port(), (size_t)-1, 5000));
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    const String url(("http://127.0.0.1:" + std::to_string(relay.Port()) + "/big.bin").c_str());
    auto frame = [&](CacheManager& cache) {
        network.RunOneFrame();
        kernel->GetFileManager()->Update();
        usleep(1000);
        return cache.GetCacheFileProgress(String(kName), false);
    };
    const char* actions[] = {"remove and add", "empty"};
    for (const char* action : actions)
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        // The copy the previous action left whole would be found current at
        // once: each action starts from an empty folder.
        unlink(CachedPath(*cache, kName).c_str());
        cache->SendFileRequest(String(kName), url, String(), String(), nullptr, nullptr, nullptr, false);
        float status = 0.0f;
        for (int i = 0; i < 20000 && status < 0.1f; ++i)
            status = frame(*cache);
        ASSERT_GE(status, 0.1f) << action;
        ASSERT_LT(status, 1.0f) << action;
        if (action == actions[0])
        {
            ASSERT_TRUE(cache->CacheRemoveFile(String(kName)));
            cache->SendFileRequest(String(kName), url, String(), String(), nullptr, nullptr, nullptr, false);
        }
        else
        {
            cache->CleanCurrentCache(true);
            // Emptied: the file is gone and reads so, however long one waits.
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ(frame(*cache), -1.0f) << action;
            cache->SendFileRequest(String(kName), url, String(), String(), nullptr, nullptr, nullptr, false);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        status = 0.0f;
        while (std::chrono::steady_clock::now() < end && status != 1.0f && status != -2.0f)
            status = frame(*cache);
        ASSERT_EQ(status, 1.0f) << action;
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
        ASSERT_GE(stored.size(), 10u);
        EXPECT_EQ(stored.compare(0, 4, "ZRC2"), 0) << action;
        const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
        ASSERT_EQ(stored.size(), h + content.size()) << action;
        EXPECT_TRUE(stored.compare(h, std::string::npos, content) == 0) << action;
    }
    kernel->Shutdown();
}

TEST_F(CacheTest, ALongAddressWithLongValidatorsIsKeptAndOpensOffline)
{
    // The header stays within 254 bytes, and the copy reads back on the next
    // start without the server. A name of 200 characters with validators of
    // 60: the name alone is cut. An entity tag of 250: it cannot fit even
    // without the name and is left out; the date stays.
    struct Row
    {
        size_t nameLength, lastModifiedLength, etagLength;
        bool etagKept;
    } rows[] = {{200, 60, 60, true}, {1, 29, 250, false}};
    for (const Row& r : rows)
    {
        const std::string lastModified(r.lastModifiedLength, 'm');
        const std::string etag = "\"" + std::string(r.etagLength - 2, 'e') + "\"";
        QovTest::RecordingServer server;
        ASSERT_TRUE(server.Start("HTTP/1.1 200 OK\r\nLast-Modified: " + lastModified + "\r\nETag: " + etag +
                                 "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
        const std::string name = server.URL("/" + std::string(r.nameLength, 'n'));
        // 15 + the name + each stored value, which keeps the blank after its
        // field's colon (" 5" for the length); the entity tag counts 0 when
        // left out.
        const unsigned expected = r.etagKept ? 254u : (unsigned)(15 + name.size() + (1 + r.lastModifiedLength) + 0 + 2);
        std::unique_ptr<CacheManager> cache(NewCache());
        cache->SendFileRequest(String(name.c_str()), String(name.c_str()), String(), String(), nullptr, nullptr,
                               nullptr, false);
        // Bounded by time, not by frames: a frame on a loaded machine may
        // take far longer than its millisecond's rest.
        float status = 0.0f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status != 1.0f && status != -2.0f && std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            status = cache->GetCacheFileProgress(String(name.c_str()), false);
            usleep(1000);
        }
        ASSERT_EQ(status, 1.0f) << r.etagLength;
        const std::string path = CachedPath(*cache, name);
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(path, stored));
        const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
        EXPECT_EQ(h, expected) << r.etagLength;
        EXPECT_EQ(stored.size(), h + 5u);
        EXPECT_EQ(stored.find(etag) != std::string::npos, r.etagKept) << r.etagLength;
        EXPECT_NE(stored.find(lastModified), std::string::npos) << r.etagLength;
        server.Stop();
        cache.reset();

        // Offline (no revalidation): the cached copy is ready at once.
        cache.reset(NewCache());
        cache->UseW3CValidation(false);
        EXPECT_EQ(cache->GetCacheFileProgress(String(name.c_str()), false), 1.0f) << r.etagLength;
        EXPECT_EQ(cache->GetCacheFileHeaderSize(String(name.c_str())), expected) << r.etagLength;
    }
}

TEST_F(CacheTest, AnEngineFileRewrittenOnAFullDiskKeepsItsOldBytes)
{
    std::unique_ptr<CacheManager> cache(NewCache());
    Buffer old, fresh;
    old.AddData(6, "before");
    fresh.AddData(9, "after all");
    ASSERT_TRUE(cache->CreateCacheFile(String("shot.jpg"), old));
    const std::string path = CachedPath(*cache, "shot.jpg");
    for (rlim_t limit : {(rlim_t)0, (rlim_t)6})
    {
        const int code =
            QovTest::RunWithFileSizeLimit(limit, [&] { return cache->CreateCacheFile(String("shot.jpg"), fresh) ? 1 : 0; });
        EXPECT_EQ(code, 0) << limit;
        std::string stored;
        ASSERT_TRUE(QovTest::ReadFile(path, stored));
        EXPECT_EQ(stored, "ZEC2before") << limit;
    }
    ASSERT_TRUE(cache->CreateCacheFile(String("shot.jpg"), fresh));
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(path, stored));
    EXPECT_EQ(stored, "ZEC2after all");
}

TEST_F(CacheTest, ADownloadTheDiskRefusesFailsAndLeavesNoCutFile)
{
    // 900,000 bytes on a disk that takes no byte of the file, or about one
    // buffer of it: the status ends at -2 (never 1) and no cut copy stays to
    // be found on the next start. With room again, the file arrives whole.
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(900000, 'd');
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/big.bin", content));
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    for (rlim_t limit : {(rlim_t)0, (rlim_t)300000})
    {
        std::unique_ptr<CacheManager> cache(NewCache());
        const std::string path = CachedPath(*cache, kName);
        unlink(path.c_str());
        float status = 0.0f;
        {
            // The whole process stands in for the full disk while the file
            // arrives (the file manager's thread writes it).
            ScopedFileSizeLimit full(limit);
            ASSERT_TRUE(full.IsSet());
            status = Fetch(*cache, nginx.URL("/big.bin"));
        }
        EXPECT_EQ(status, -2.0f) << limit;
        for (int i = 0; i < 100; ++i)
        {
            kernel->GetFileManager()->Update();
            EXPECT_EQ(cache->GetCacheFileProgress(String(kName), false), -2.0f) << limit;
            usleep(1000);
        }
        EXPECT_FALSE(Stamp(path).exists) << limit;
    }
    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, nginx.URL("/big.bin")), 1.0f);
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(CachedPath(*cache, kName), stored));
    const unsigned h = (unsigned char)stored[8] | ((unsigned char)stored[9] << 8);
    ASSERT_EQ(stored.size(), h + content.size());
    EXPECT_TRUE(stored.compare(h, std::string::npos, content) == 0);
    cache.reset();
    kernel->Shutdown();
}

TEST_F(CacheTest, AnEngineFileTheDiskRefusesLeavesTheDownloadedEntryAsItWas)
{
    // A downloaded file, then the engine's own bytes under its name on a
    // full disk: false, and the entry still reads the download (its header,
    // its status, its bytes through the file hooks).
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
    std::unique_ptr<CacheManager> cache(NewCache());
    ASSERT_EQ(Fetch(*cache, server.URL("/f.bin")), 1.0f);
    const String name(kName);
    const std::string path = CachedPath(*cache, kName);
    const unsigned header = cache->GetCacheFileHeaderSize(name);
    ASSERT_GT(header, 4u);
    std::string downloaded;
    ASSERT_TRUE(QovTest::ReadFile(path, downloaded));
    Buffer fresh;
    fresh.AddData(9, "after all");
    {
        ScopedFileSizeLimit full(0);
        ASSERT_TRUE(full.IsSet());
        EXPECT_FALSE(cache->CreateCacheFile(name, fresh));
    }
    EXPECT_EQ(cache->GetCacheFileHeaderSize(name), header);
    EXPECT_EQ(cache->GetCacheFileProgress(name, false), 1.0f);
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(path, stored));
    EXPECT_EQ(stored, downloaded);
    String opened(kName);
    u32 offset = 0, size = 0;
    ASSERT_TRUE(CacheManager::CacheOpenFile(opened, nullptr, nullptr, offset, size, cache.get()));
    EXPECT_EQ(offset, header);
    EXPECT_EQ(size, 5u);

    // With room, the engine's bytes replace it.
    ASSERT_TRUE(cache->CreateCacheFile(name, fresh));
    EXPECT_EQ(cache->GetCacheFileHeaderSize(name), 4u);
    ASSERT_TRUE(QovTest::ReadFile(path, stored));
    EXPECT_EQ(stored, "ZEC2after all");
}

TEST_F(CacheTest, ARemovalDoesNotWaitForTheConnectionsLock)
{
    // The HTTP worker holds its lock across a connect, which can take
    // seconds. Held here in its place, a removal of a file being fetched
    // still returns (bounded generously, so that a removal that waits for
    // the lock fails instead of hanging), and its request ends unanswered.
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
    std::unique_ptr<CacheManager> cache(NewCache());
    const String name(kName);
    cache->SendFileRequest(name, String(server.URL("/f.bin").c_str()), String(), String(), nullptr, nullptr, nullptr,
                           false);
    HTTPConnectionManager* http = network.GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);
    for (int i = 0; i < 100 && http->GetQueueSize(); ++i)
        network.RunOneFrame();
    ASSERT_EQ(http->GetActiveCount(), 1u);

    std::atomic<bool> removed{false};
    http->GetLock().Lock();
    std::thread remover([&] {
        cache->CacheRemoveFile(name);
        removed = true;
    });
    for (int i = 0; i < 10000 && !removed; ++i)
        usleep(1000);
    const bool returned = removed;
    http->GetLock().Unlock();
    remover.join();
    EXPECT_TRUE(returned);

    for (int i = 0; i < 2000 && http->GetActiveCount(); ++i)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    EXPECT_EQ(http->GetActiveCount(), 0u);
    EXPECT_EQ(cache->GetCacheFileProgress(name, false), -1.0f);
    EXPECT_FALSE(Stamp(CachedPath(*cache, kName)).exists);
}

TEST_F(CacheTest, ARequestThatCannotBeQueuedFails)
{
    // A network manager without its HTTP side (never initialised) queues
    // nothing: the file asked for reads failed at once instead of 0 for
    // ever.
    NetworkManager idle;
    CacheManager cache;
    cache.Init(&idle, nullptr);
    cache.SetGameKey(String("game"));
    const String name(kName);
    cache.SendFileRequest(name, String("http://127.0.0.1:9/f.bin"), String(), String(), nullptr, nullptr, nullptr,
                          false);
    EXPECT_EQ(cache.GetCacheFileProgress(name, false), -2.0f);
}
