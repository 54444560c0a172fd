// The client's local file cache: files the game asked for by URL, fetched
// over HTTP into the "Cache" folder and revalidated against the server's
// validators, small in-memory files ("temp/..."), files the engine writes
// itself, uploads of cached files, and the hooks through which File reads
// cached files.
#pragma once

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include <atomic>
#include <pthread.h>

namespace Halvane {
namespace EngineCore {
class Kernel;
}
namespace ClientCore {

class NetworkManager;

class CacheManager
{
public:
    CacheManager();
    ~CacheManager();

    // Installs File's hooks; the kernel reaches the cache through the
    // shell's kernel host.
    void Init(NetworkManager* network, EngineCore::Kernel* kernel);
    // Another (or no) network manager: the requests made through the old one
    // are dropped first.
    void SetNetworkManager(NetworkManager* network);
    NetworkManager* GetNetworkManager() const { return m_pNetwork; }

    void SetCachePath(const String& path);
    const String& GetCachePath() const { return m_sCachePath; }
    void SetGameKey(const String& key);
    void InitGame(const String& key);
    const String& GetGameKey() const { return m_sGameKey; }
    void SetClearCacheOnQuit(bool clear) { m_bClearOnQuit = clear; }
    bool GetClearCacheOnQuit() const { return m_bClearOnQuit; }
    void UseW3CValidation(bool use) { m_bW3CValidation = use; }
    bool GetW3CValidation() const { return m_bW3CValidation; }
    void LoadIncomingPack(bool load) { m_bLoadIncomingPack = load; }
    void LockCacheAccess(bool lock);

    bool IsTooOld(u32 stamp) const;
    bool IsCacheFileValid(const String& path) const;
    void CleanCache(bool all);
    void CleanCurrentCache(bool all);

    String GetCacheFileLocalPath(const String& name) const;
    u16 GetCacheFileHeaderSize(const String& name) const;
    CacheFileEntry* AddNewFileEntry(const String& name);
    void SendFileRequest(const String& name, const String& url, const String& cookie, const String& postData,
                         HTTPDataCallback callback, void* user1, void* user2, bool streamed);
    float GetCacheFileProgress(const String& name, bool load);
    float GetSendCacheFileProgress(const String& name);
    bool CreateCacheFile(const String& name, const Buffer& bytes);
    bool SendCacheFile(const String& name, const String& url);
    void PauseFile(const String& name);
    void ResumeFile(const String& name);
    bool RemoveCacheFile(const String& name);
    bool CacheRemoveFile(const String& name);
    u32 GetCurrentCacheSize() const;

    // A file a script asks for: fetched from http(s), or read from a local
    // address the scripts may read; under the name, or the URL without one.
    void AddScriptFile(const String& name, const String& url, const String& postData, bool streamed);

    // May a script read this local address ("file://" or relative)? Only
    // inside the work, cache and application folders.
    bool IsAllowedScriptFile(const String& url) const;

    CacheGameEntry* GetGameEntry() const { return m_pGameEntry; }
    i32 GetToday() const { return m_iToday; }
    void SetToday(i32 day) { m_iToday = day; }

    // HTTP callbacks (user 1: the entry, user 2: the manager).
    static u32 CacheProcessFile(const u8* data, i32 count, u32 total, bool complete, const char* header, void* entry,
                                void* manager);
    static u32 CacheProcessPackFile(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                    void* entry, void* manager);
    static u32 CacheSendProcessFile(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                    void* entry, void* manager);
    static bool CacheIsFilePaused(void* entry, void* manager);

    // File's hooks.
    static bool CacheOpenFile(String& name, Buffer* buffer, float* progress, u32& offset, u32& size, void* manager);
    static bool CacheCloseFile(const String& name, void* manager);

private:
    u32 ProcessDownload(CacheFileEntry* entry, const u8* data, i32 count, u32 total, bool complete,
                        const char* header, bool pack);
    // Is the entry one of the current game entry's files? Requests may
    // outlive the entry they were made for.
    bool IsLiveEntry(const CacheEntry* entry) const;
    // The name without the kernel's home directory in front.
    String StripHome(const String& name) const;
    // Where a "file://" name may be written or read by the game: inside the
    // work or the cache folder.
    bool IsAllowedLocalPath(const String& path) const;
    bool CreateFolder();
    void DropRequests();
    // Frees the entry's buffers, ends its request and deletes its cache file;
    // the entry reads removed until it is asked for again.
    void ForgetEntry(CacheFileEntry* entry);

    // Holds the access lock for the calling thread unless it holds it
    // already (a cache call made from inside another, as a pack opened while
    // a progress is read may open its file through the cache). The file
    // manager's thread reads the entries under that lock, so the main
    // thread changes them only under it.
    class AccessScope
    {
    public:
        explicit AccessScope(const CacheManager& cache);
        ~AccessScope();
        AccessScope(const AccessScope&) = delete;
        AccessScope& operator=(const AccessScope&) = delete;

    private:
        const CacheManager& m_rCache;
        bool m_bTaken;
    };

    NetworkManager* m_pNetwork = nullptr;
    EngineCore::Kernel* m_pKernel = nullptr;
    CacheGameEntry* m_pGameEntry = nullptr;
    String m_sCachePath;
    String m_sGameKey;
    bool m_bW3CValidation = true;
    bool m_bClearOnQuit = false;
    mutable EngineCore::Thread::Mutex m_oAccessLock;
    // The thread holding m_oAccessLock (0: none).
    mutable std::atomic<pthread_t> m_oAccessOwner{0};
    i32 m_iToday = 0;
    bool m_bLoadIncomingPack = true;
};

} // namespace ClientCore
} // namespace Halvane
