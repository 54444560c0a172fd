#include "ClientCore/Cache/CacheManager.h"

#include "ClientCore/Cache/CacheLink.h"
#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <utility>

namespace Halvane {
namespace ClientCore {

using EngineCore::File;
using EngineCore::FileUtils;
using EngineCore::Game;
using EngineCore::Kernel;
using EngineCore::Log;
using EngineCore::Memory;
using EngineCore::Thread;

namespace {

// A streamed entry hands its bytes to a reading File only in portions above
// this size.
const u32 kStreamPortion = 32768;

bool Exists(const String& path)
{
    struct stat st;
    return stat(path.CStr(), &st) == 0 && S_ISREG(st.st_mode);
}

bool BeginsWith(const String& s, const char* prefix)
{
    return strncmp(s.CStr(), prefix, strlen(prefix)) == 0;
}

bool IsRemoteURL(const String& url)
{
    return BeginsWith(url, "http://") || BeginsWith(url, "https://") || BeginsWith(url, "ftp://");
}

// The entry reads failed (-2), as after a transfer that failed.
void FailTransfer(CacheFileEntry* entry)
{
    entry->Set(CacheEntry::kFlagPresent);
    entry->SetProgress(-2, -2, true);
}

// The size of the whole file an answer carries all or part of: a 206's
// Content-Range names it (or the part's offset and length do, when it says
// "*"), any other answer is the whole file, of its Content-Length.
u64 WholeSize(const char* header, u32 length)
{
    u64 first = 0, whole = 0;
    if (HTTPMessage::GetStatusCode(header) == 206 && HTTPMessage::GetContentRange(header, first, whole))
        return whole ? whole : first + length;
    return length;
}

i32 DayOfYear()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return local.tm_yday;
}

} // namespace

CacheManager::AccessScope::AccessScope(const CacheManager& cache)
    : m_rCache(cache), m_bTaken(!pthread_equal(cache.m_oAccessOwner.load(), pthread_self()))
{
    if (!m_bTaken)
        return;
    m_rCache.m_oAccessLock.Lock();
    m_rCache.m_oAccessOwner.store(pthread_self());
}

CacheManager::AccessScope::~AccessScope()
{
    if (!m_bTaken)
        return;
    m_rCache.m_oAccessOwner.store(0);
    m_rCache.m_oAccessLock.Unlock();
}

CacheManager::CacheManager()
{
    m_iToday = DayOfYear();
    SetCachePath(SystemInfo::GetWorkDirectory() + "Cache");
}

CacheManager::~CacheManager()
{
    if (File::GetOpenCacheFileCallbackOwner() == this)
    {
        File::SetOpenCacheFileCallback(nullptr, nullptr);
        File::SetCloseCacheFileCallback(nullptr, nullptr);
    }
    DropRequests();
    AccessScope access(*this);
    if (m_pGameEntry)
        Memory::Free(m_pGameEntry, true);
}

void CacheManager::Init(NetworkManager* network, EngineCore::Kernel* kernel)
{
    m_pNetwork = network;
    m_pKernel = kernel;
    File::SetOpenCacheFileCallback(CacheOpenFile, this);
    File::SetCloseCacheFileCallback(CacheCloseFile, this);
}

void CacheManager::SetNetworkManager(NetworkManager* network)
{
    if (network != m_pNetwork)
        DropRequests();
    m_pNetwork = network;
}

void CacheManager::LockCacheAccess(bool lock)
{
    if (lock)
    {
        m_oAccessLock.Lock();
        m_oAccessOwner.store(pthread_self());
    }
    else
    {
        m_oAccessOwner.store(0);
        m_oAccessLock.Unlock();
    }
}

// ------------------------------------------------------------ folder, keys

void CacheManager::SetCachePath(const String& path)
{
    String valid = path;
    FileUtils::ConvertToValidDirectoryName(valid);
    m_sCachePath = valid + "/";
    CleanCache(false);
}

bool CacheManager::IsTooOld(u32 stamp) const
{
    const i32 day = (i32)stamp;
    i32 age = m_iToday - day;
    if (m_iToday < day)
        age += 365;
    return age > 30;
}

bool CacheManager::IsCacheFileValid(const String& path) const
{
    u8 b[255];
    FILE* file = fopen(path.CStr(), "rb");
    if (!file)
        return false;
    const size_t n = fread(b, 1, sizeof(b), file);
    fclose(file);
    if (n >= 4 && memcmp(b, "ZEC2", 4) == 0)
        return true;
    if (n < 10 || memcmp(b, "ZRC2", 4) != 0)
        return false;
    const u32 stamp = EngineCore::ByteOrder::ReadLE32(b + 4);
    const u32 h = EngineCore::ByteOrder::ReadLE16(b + 8);
    // A length of 0 or past the bytes read names no byte to check.
    return !IsTooOld(stamp) && h >= 1 && h <= CacheEntry::kMaxHeaderLength && h <= n && b[h - 1] == '\n';
}

void CacheManager::CleanCache(bool all)
{
    AccessScope access(*this);
    // Emptied while files are still arriving, an entry would go on buffering
    // into a new file without a header and read complete with part of the
    // bytes: every entry whose file lies in the folder is removed first, its
    // request with it, as a script's removal of that file would.
    if (all && m_pGameEntry)
        for (u32 i = 0; i < m_pGameEntry->GetCacheFileCount(); ++i)
        {
            CacheFileEntry* entry = m_pGameEntry->GetCacheFileAt(i);
            if (!entry->IsLocalOrMemory() && entry->m_sLocalPath.BeginsBy(m_sCachePath))
                ForgetEntry(entry);
        }
    Array<String> names;
    FileUtils::FindFiles(m_sCachePath + "*", names);
    for (u32 i = 0; i < names.GetCount(); ++i)
    {
        const String path = m_sCachePath + names[i];
        if (!Exists(path))
            continue;
        // What a killed write left beside a cache file may start with a
        // valid header; it goes unless a write still holds it.
        if (Buffer::RemoveStaleTemporaryFile(path.CStr()))
            continue;
        if (all || !IsCacheFileValid(path))
            FileUtils::DeleteFile(path);
    }
}

void CacheManager::CleanCurrentCache(bool all)
{
    CleanCache(all);
}

void CacheManager::DropRequests()
{
    // Requests of the entries about to be freed end here, so that no
    // callback reaches a freed entry.
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    if (http)
        http->DropRequestsOf(this);
}

void CacheManager::SetGameKey(const String& key)
{
    if (m_bClearOnQuit && !m_sGameKey.IsEmpty())
        CleanCurrentCache(true);
    DropRequests();
    AccessScope access(*this);
    m_sGameKey = key;
    if (m_pGameEntry)
        Memory::Free(m_pGameEntry, true);
    if (Memory::Alloc(m_pGameEntry, true, __FILE__, __LINE__, 0))
        m_pGameEntry->SetFriendlyName(key);
}

void CacheManager::InitGame(const String& key)
{
    if (m_bClearOnQuit && !m_sGameKey.IsEmpty())
        CleanCurrentCache(true);
    // The cache folder is the kernel's home "Cache" (the work folder's on
    // this platform, where the home carries no per-game part).
    SetCachePath(SystemInfo::GetWorkDirectory() + "Cache");
    SetGameKey(key);
    if (!key.IsEmpty())
        CleanCurrentCache(false);
}

bool CacheManager::CreateFolder()
{
    // Looked for at each file it is to hold: a folder removed while the game
    // runs is made again by the next download instead of failing every
    // later one.
    String folder = m_sCachePath;
    FileUtils::ConvertToValidDirectoryName(folder);
    return FileUtils::CreateDirectory(folder);
}

// ------------------------------------------------------------------- names

String CacheManager::GetCacheFileLocalPath(const String& name) const
{
    String path;
    if (BeginsWith(name, "file://"))
        path = String(name.CStr() + 7);
    else
        path = m_sCachePath + SystemInfo::ComputeKeyFileName(name);
    FileUtils::ConvertToValidFileName(path);
    return path;
}

u16 CacheManager::GetCacheFileHeaderSize(const String& name) const
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return 0;
    const CacheFileEntry* entry = m_pGameEntry->GetCacheFile(name);
    return entry ? entry->m_iHeaderLength : 0;
}

String CacheManager::StripHome(const String& name) const
{
    const String home = SystemInfo::GetWorkDirectory();
    if (!home.IsEmpty() && name.BeginsBy(home))
        return String(name.CStr() + home.GetTextLength());
    return name;
}

bool CacheManager::IsAllowedLocalPath(const String& path) const
{
    const String work = SystemInfo::GetWorkDirectory();
    return CacheLink::IsInsideFolder(path, work) || CacheLink::IsInsideFolder(path, m_sCachePath);
}

bool CacheManager::IsAllowedScriptFile(const String& url) const
{
    if (strstr(url.CStr(), "://") && !BeginsWith(url, "file://"))
        return false;
    String path = BeginsWith(url, "file://") ? String(url.CStr() + 7) : url;
    // A relative name is read from the work folder.
    if (path.CStr()[0] != '/')
        path = SystemInfo::GetWorkDirectory() + path;
    if (IsAllowedLocalPath(path))
        return true;
    Kernel* kernel = Kernel::GetInstance();
    Game* game = kernel ? kernel->GetCurrentGame() : nullptr;
    if (!game && kernel && kernel->GetGameFactory() && kernel->GetGameFactory()->GetGameCount())
        game = kernel->GetGameFactory()->GetGameAt(0);
    return game && !game->GetPackDirectory().IsEmpty() && CacheLink::IsInsideFolder(path, game->GetPackDirectory());
}

bool CacheManager::IsLiveEntry(const CacheEntry* entry) const
{
    if (!m_pGameEntry || !entry)
        return false;
    for (u32 i = 0; i < m_pGameEntry->GetCacheFileCount(); ++i)
        if (m_pGameEntry->GetCacheFileAt(i) == entry)
            return true;
    return false;
}

// ----------------------------------------------------------------- entries

CacheFileEntry* CacheManager::AddNewFileEntry(const String& name)
{
    if (!m_pGameEntry)
        return nullptr;
    CacheFileEntry* entry = nullptr;
    if (!Memory::Alloc(entry, true, __FILE__, __LINE__, 0))
        return nullptr;
    entry->SetFriendlyName(name);
    bool present = false;
    if (entry->m_iKind == CacheEntry::kKindFile || entry->m_iKind == CacheEntry::kKindPack)
    {
        entry->m_sLocalPath = GetCacheFileLocalPath(name);
        if (Exists(entry->m_sLocalPath))
        {
            if (entry->m_sLocalPath.BeginsBy(m_sCachePath))
            {
                if (entry->LoadCacheHTTPHeader(entry->m_sLocalPath))
                {
                    if ((i32)entry->m_iDayStamp != m_iToday)
                        entry->Set(CacheEntry::kFlagHeaderStale);
                    else
                        entry->Clear(CacheEntry::kFlagHeaderStale);
                    present = !m_bW3CValidation;
                }
                else if (entry->LoadCacheEngineHeader(entry->m_sLocalPath))
                {
                    entry->Clear(CacheEntry::kFlagHeaderStale);
                    present = true;
                }
            }
            else
            {
                entry->m_iHeaderLength = 0;
                CacheFileEntry probe;
                probe.m_sLocalPath = entry->m_sLocalPath;
                if (!probe.LoadCacheHTTPHeader(entry->m_sLocalPath))
                {
                    entry->Clear(CacheEntry::kFlagHeaderStale);
                    entry->Set(CacheEntry::kFlagLocal);
                    present = true;
                }
            }
        }
    }
    if (present)
    {
        entry->Set(CacheEntry::kFlagComplete | CacheEntry::kFlagPresent);
        entry->m_iReceived = 1;
        entry->m_iTotal = 1;
        if (!m_sGameKey.IsEmpty() && !entry->Has(CacheEntry::kFlagLoaded))
        {
            entry->Assign(CacheEntry::kFlagLoaded, entry->LoadFile());
            if (!entry->Has(CacheEntry::kFlagLoaded) && !entry->Has(CacheEntry::kFlagPreloadRequested))
                present = false;
        }
    }
    if (!present)
    {
        entry->Clear(CacheEntry::kFlagComplete | CacheEntry::kFlagPresent);
        entry->m_iReceived = -1;
        entry->m_iTotal = 0;
        CreateFolder();
    }
    if (entry->m_iKind == CacheEntry::kKindPack && m_sGameKey.IsEmpty())
        entry->Set(CacheEntry::kFlagLoaded);
    if (!m_pGameEntry->AddCacheFile(name, entry))
    {
        Memory::Free(entry, true);
        return nullptr;
    }
    return entry;
}

void CacheManager::SendFileRequest(const String& name, const String& url, const String& cookie,
                                   const String& postData, HTTPDataCallback callback, void* user1, void* user2,
                                   bool streamed)
{
    AccessScope access(*this);
    if (url.IsEmpty() || !m_pGameEntry)
        return;
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    if (callback || user1)
    {
        if (!http)
            return;
        if (!postData.IsEmpty())
        {
            http->ClearPostBuffer();
            http->AddPostValue(postData.CStr());
            http->SendPostMessage(url, cookie, callback, user1, user2);
        }
        else
            http->SendGetMessage(url, cookie, callback, user1, user2);
        return;
    }

    const String key = name.IsEmpty() ? url : name;
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(key);
    if (entry)
    {
        // A request still in flight for the entry ends here: its answer and
        // the new one would both be written into the one file and buffers,
        // and a status of 1 would then stand for neither. The new answer is
        // written from the start of the file, behind a fresh header.
        if (http && entry->m_iReceived >= 0 && !entry->Has(CacheEntry::kFlagPresent) &&
            !entry->Has(CacheEntry::kFlagLocal))
        {
            http->DropRequestsOf(this, entry);
            entry->Set(CacheEntry::kFlagHeaderStale);
        }
        entry->Clear(CacheEntry::kFlagRemoved | CacheEntry::kFlagClosed);
        entry->ResetBuffers();
    }
    else
    {
        entry = AddNewFileEntry(key);
        if (!entry)
            return;
    }
    if (entry->m_iKind != CacheEntry::kKindMemory && entry->Has(CacheEntry::kFlagPresent) &&
        (entry->m_iKind == CacheEntry::kKindPack || name.IsEmpty()))
        return;

    if (!IsRemoteURL(url))
    {
        String path = BeginsWith(url, "file://") ? String(url.CStr() + 7) : url;
        if (!Exists(path))
        {
            const String home = SystemInfo::GetWorkDirectory();
            if (Exists(home + "/" + path))
                path = home + "/" + path;
        }
        entry->m_iHeaderLength = 0;
        entry->Set(CacheEntry::kFlagLocal);
        if (Exists(path))
        {
            entry->Clear(CacheEntry::kFlagHeaderStale);
            entry->Set(CacheEntry::kFlagPresent | CacheEntry::kFlagComplete);
            entry->m_sLocalPath = path;
            entry->m_iReceived = 1;
            entry->m_iTotal = 1;
            if (entry->m_iKind == CacheEntry::kKindMemory)
            {
                Buffer bytes;
                if (bytes.LoadFromFile(path.CStr(), 0, 0))
                {
                    entry->m_oLock.Lock();
                    Buffer* last = entry->GetLastBuffer();
                    if (!last)
                        last = entry->AddBuffer();
                    if (last)
                        *last = bytes;
                    entry->m_oLock.Unlock();
                }
            }
            if (!entry->Has(CacheEntry::kFlagLoaded))
                entry->Assign(CacheEntry::kFlagLoaded, entry->LoadFile());
        }
        else
        {
            entry->Clear(CacheEntry::kFlagPresent | CacheEntry::kFlagComplete | CacheEntry::kFlagHeaderStale);
            entry->m_iReceived = -1;
            entry->m_iTotal = 0;
        }
        return;
    }

    CacheLink::InvalidateFile(entry->m_sLocalPath);
    CreateFolder();
    entry->Clear(CacheEntry::kFlagLoaded | CacheEntry::kFlagPreloadRequested | CacheEntry::kFlagComplete |
                 CacheEntry::kFlagPresent | CacheEntry::kFlagHeaderChecked | CacheEntry::kFlagLocal |
                 CacheEntry::kFlagWriteFailed);
    entry->m_iReceived = 0;
    entry->m_iTotal = 0;
    entry->m_iWritten = 0;
    if (streamed)
        entry->m_iKind = CacheEntry::kKindStreamed;
    const HTTPDataCallback process =
        (name.IsEmpty() || entry->m_iKind == CacheEntry::kKindPack) ? CacheProcessPackFile : CacheProcessFile;
    bool queued = false;
    if (http && !postData.IsEmpty())
    {
        http->ClearPostBuffer();
        http->AddPostValue(postData.CStr());
        queued = http->SendPostMessage(url, cookie, process, entry, this, CacheIsFilePaused, entry, this);
    }
    else if (http)
        queued = http->SendGetMessage(url, cookie, process, entry, this, CacheIsFilePaused, entry, this);
    // A request that could not be queued never answers: the file fails, or
    // it would read 0 for ever.
    if (!queued)
        FailTransfer(entry);
}

float CacheManager::GetCacheFileProgress(const String& name, bool load)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return -1.0f;
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(name);
    if (!entry)
        entry = AddNewFileEntry(name);
    if (!entry)
        return -1.0f;
    // A fresh header that could not be queued yet (an earlier write of the
    // file was pending) is queued now, ahead of the bytes behind it.
    if (entry->Has(CacheEntry::kFlagHeaderStale) && !entry->IsLocalOrMemory() &&
        entry->m_iKind != CacheEntry::kKindStreamed && entry->GetBufferedBytes())
        entry->UpdateCacheHeader(m_iToday, true);
    return entry->GetProgressRatio(load && m_bLoadIncomingPack);
}

float CacheManager::GetSendCacheFileProgress(const String& name)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return -1.0f;
    const CacheFileEntry* entry = m_pGameEntry->GetCacheFile(name);
    return entry ? entry->GetSendProgressRatio() : -1.0f;
}

// ---------------------------------------------------------------- download

u32 CacheManager::CacheProcessFile(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                   void* entry, void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* e = static_cast<CacheFileEntry*>(entry);
    if (!self)
        return kHTTPVerdictFinished;
    AccessScope access(*self);
    if (!self->IsLiveEntry(e))
        return kHTTPVerdictFinished;
    return self->ProcessDownload(e, data, count, total, complete, header, false);
}

u32 CacheManager::CacheProcessPackFile(const u8* data, i32 count, u32 total, bool complete, const char* header,
                                       void* entry, void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* e = static_cast<CacheFileEntry*>(entry);
    if (!self)
        return kHTTPVerdictFinished;
    AccessScope access(*self);
    if (!self->IsLiveEntry(e))
        return kHTTPVerdictFinished;
    return self->ProcessDownload(e, data, count, total, complete, header, true);
}

u32 CacheManager::ProcessDownload(CacheFileEntry* entry, const u8* data, i32 count, u32 total, bool complete,
                                  const char* header, bool pack)
{
    // Bytes the disk refused fail the download: the rest would go behind a
    // gap, into a file already deleted.
    if (entry->CheckWriteFailure())
        return kHTTPVerdictCannotProcess;
    if (count == -2)
    {
        FailTransfer(entry);
        return kHTTPVerdictCannotProcess;
    }
    if (entry->Has(CacheEntry::kFlagRemoved))
    {
        entry->FreeBuffers();
        entry->SetProgress(0, 0, false);
        entry->Clear(CacheEntry::kFlagPresent);
        return kHTTPVerdictFinished;
    }

    const bool answered = header && *header;
    // The first answer after a pause (the bytes held stay counted): the rest
    // of the same version continues them; any other answer is the whole file
    // (changed on its server, or from a server that ignores Range), which
    // starts again from its first byte. Appended or cut to fit behind the
    // bytes held, it would read complete as a file of two versions.
    if (answered && !entry->Has(CacheEntry::kFlagHeaderChecked) && entry->m_iReceived > 0)
    {
        u64 first = 0, whole = 0;
        if (HTTPMessage::GetStatusCode(header) == 206)
        {
            if (!HTTPMessage::GetContentRange(header, first, whole) || first != (u64)entry->m_iReceived)
            {
                FailTransfer(entry);
                return kHTTPVerdictCannotProcess;
            }
            entry->Set(CacheEntry::kFlagHeaderChecked);
        }
        else if (entry->m_iKind == CacheEntry::kKindStreamed)
        {
            // Its reader has taken bytes of the old version already.
            FailTransfer(entry);
            return kHTTPVerdictCannotProcess;
        }
        else
        {
            entry->ResetBuffers();
            entry->m_iReceived = 0;
            entry->m_iWritten = 0;
            // The new version's validators go into the header written again
            // from the start of the file.
            entry->CheckCacheHeader(header);
            entry->Set(CacheEntry::kFlagHeaderChecked | CacheEntry::kFlagHeaderStale);
        }
    }
    // Progress is over the whole file, also while a resumed answer brings
    // its rest; before an answer the size known so far stays.
    const u64 expected = answered ? WholeSize(header, total) : (u64)(entry->m_iTotal > 0 ? entry->m_iTotal : 0);
    // The counters are 32-bit signed: a file they cannot count is refused.
    const u64 sum = (u64)(entry->m_iReceived > 0 ? entry->m_iReceived : 0) + (count > 0 ? (u64)count : 0);
    if (expected > 0x7FFFFFFFu || sum > 0x7FFFFFFFu)
    {
        FailTransfer(entry);
        return kHTTPVerdictCannotProcess;
    }

    const bool fileKind = entry->m_iKind == CacheEntry::kKindFile || entry->m_iKind == CacheEntry::kKindPack;
    if (!entry->Has(CacheEntry::kFlagHeaderChecked) && answered && m_bW3CValidation && (pack || fileKind))
    {
        if (entry->CheckCacheHeader(header))
        {
            if (!pack || CacheLink::IsPackValid(entry->m_sLocalPath, entry->m_iHeaderLength))
            {
                entry->Clear(CacheEntry::kFlagHeaderStale);
                entry->Set(CacheEntry::kFlagPresent | CacheEntry::kFlagComplete);
                entry->m_iReceived = entry->m_iTotal = 1;
                return kHTTPVerdictFinished;
            }
            FileUtils::DeleteFile(entry->m_sLocalPath);
            entry->Clear(CacheEntry::kFlagPresent);
            entry->Set(CacheEntry::kFlagHeaderStale);
        }
        else
            entry->Set(CacheEntry::kFlagHeaderStale);
    }
    // Checked or not, this answer's header has been seen: only the next
    // answer after a pause is looked at again.
    if (answered)
        entry->Set(CacheEntry::kFlagHeaderChecked);

    if (count > 0 && data)
    {
        if (!(entry->Has(CacheEntry::kFlagClosed) && entry->m_aBuffers.GetCount() > 0))
            if (!entry->AddBytes(data, (u32)count))
                return kHTTPVerdictRetryLater;
    }

    const bool writes = entry->m_iKind != CacheEntry::kKindMemory &&
                        (pack || entry->m_iKind != CacheEntry::kKindStreamed);
    if (writes)
    {
        // A stale header is rewritten with the first bytes, from the start of
        // the file; after that full buffers are appended as they fill up.
        Buffer* first = entry->GetFirstBuffer();
        if (entry->Has(CacheEntry::kFlagHeaderStale))
        {
            if ((first && first->GetSize()) || complete)
                entry->UpdateCacheHeader(m_iToday, true);
        }
        else if (complete || entry->m_aBuffers.GetCount() > 1)
            entry->WriteFile();
        if (entry->Has(CacheEntry::kFlagWriteFailed))
            return kHTTPVerdictCannotProcess;
    }

    const i32 received = (entry->m_iReceived > 0 ? entry->m_iReceived : 0) + (count > 0 ? count : 0);
    entry->SetProgress(received, (i32)expected, complete);
    entry->Assign(CacheEntry::kFlagPresent, complete && (u64)received >= expected);
    if (entry->Has(CacheEntry::kFlagPresent))
        return kHTTPVerdictFinished;
    if (entry->Has(CacheEntry::kFlagPaused))
    {
        // The answer to the resumed request is looked at again.
        entry->Clear(CacheEntry::kFlagHeaderChecked);
        return kHTTPVerdictPause;
    }
    return (u32)received + 3;
}

bool CacheManager::CacheIsFilePaused(void* entry, void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* e = static_cast<CacheFileEntry*>(entry);
    if (!self)
        return false;
    AccessScope access(*self);
    return self->IsLiveEntry(e) && e->Has(CacheEntry::kFlagPaused);
}

void CacheManager::PauseFile(const String& name)
{
    AccessScope access(*this);
    CacheFileEntry* entry = m_pGameEntry ? m_pGameEntry->GetCacheFile(name) : nullptr;
    if (entry)
        entry->Set(CacheEntry::kFlagPaused);
}

void CacheManager::ResumeFile(const String& name)
{
    AccessScope access(*this);
    CacheFileEntry* entry = m_pGameEntry ? m_pGameEntry->GetCacheFile(name) : nullptr;
    if (entry)
        entry->Clear(CacheEntry::kFlagPaused);
}

// ------------------------------------------------------- engine-made files

bool CacheManager::CreateCacheFile(const String& name, const Buffer& bytes)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return false;
    const String path = GetCacheFileLocalPath(name);
    if (BeginsWith(name, "file://") && !IsAllowedLocalPath(path))
    {
        Log::WarningF(ClientLogCategory::kLoading, "%s : not a cache or work folder file", name.CStr());
        return false;
    }
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(name);
    const bool fresh = entry == nullptr;
    if (fresh && !Memory::Alloc(entry, true, __FILE__, __LINE__, 0))
        return false;
    entry->SetFriendlyName(name);
    // The new bytes are made, and a file's written, before the entry is
    // touched: a write the disk refuses (or memory running out) leaves the
    // entry, its request and its file as they were, and answers false.
    const bool memory = entry->m_iKind == CacheEntry::kKindMemory;
    Buffer made;
    bool ok;
    if (memory)
        ok = made.AddData(bytes.GetSize(), bytes.GetData());
    else
    {
        CreateFolder();
        ok = made.Reserve(bytes.GetSize() + 4) && made.AddData(4, "ZEC2") &&
             made.AddData(bytes.GetSize(), bytes.GetData()) && CacheLink::WriteWhole(path, made);
    }
    if (!ok)
    {
        if (fresh)
            Memory::Free(entry, true);
        return false;
    }
    entry->m_sLocalPath = path;
    entry->Clear(CacheEntry::kFlagHeaderStale);
    entry->Set(CacheEntry::kFlagPresent);
    // The entry holds exactly the new bytes: a file that arrived in several
    // buffers (or is still arriving) would otherwise keep the others, and
    // sending it would send them too.
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    if (!fresh && http)
        http->DropRequestsOf(this, entry);
    entry->ResetBuffers();
    entry->m_oLock.Lock();
    Buffer* last = entry->GetFirstBuffer();
    if (!last)
        last = entry->AddBuffer();
    entry->m_iReceived = entry->m_iTotal = (i32)bytes.GetSize();
    if (memory)
    {
        if (last)
            *last = std::move(made);
    }
    else
    {
        entry->m_iHeaderLength = 4;
        Kernel* kernel = Kernel::GetInstance();
        if (kernel && kernel->GetFileManager())
            kernel->GetFileManager()->PushEntry(path, made.GetSize(), made.GetData());
        entry->m_iWritten = bytes.GetSize();
    }
    entry->m_oLock.Unlock();
    // A memory file whose buffer could not be kept holds nothing.
    if (!last && memory)
        ok = false;
    if (fresh && (!ok || !m_pGameEntry->AddCacheFile(name, entry)))
    {
        Memory::Free(entry, true);
        return false;
    }
    return ok;
}

bool CacheManager::SendCacheFile(const String& name, const String& url)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return false;
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(StripHome(name));
    if (!entry || !entry->Has(CacheEntry::kFlagPresent) || entry->Has(CacheEntry::kFlagRemoved) ||
        entry->m_iReceived == -2)
        return false;
    // A file the game did not make or fetch (a local file) is never sent.
    if (entry->Has(CacheEntry::kFlagLocal))
        return false;
    const bool toFile = BeginsWith(url, "file://");
    if (!toFile && !BeginsWith(url, "http://") && !BeginsWith(url, "https://"))
    {
        Log::WarningF(ClientLogCategory::kLoading, "%s : unsupported address", url.CStr());
        return false;
    }
    String target;
    if (toFile)
    {
        target = String(url.CStr() + 7);
        if (!IsAllowedLocalPath(target))
        {
            Log::WarningF(ClientLogCategory::kLoading, "%s : not a cache or work folder file", url.CStr());
            return false;
        }
    }
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    Buffer body;
    if (entry->m_iKind == CacheEntry::kKindMemory)
        entry->CopyBuffered(body);
    else
    {
        if (toFile && entry->m_iHeaderLength != 4)
            return false;
        Buffer whole;
        if (!whole.LoadFromFile(entry->m_sLocalPath.CStr(), 0, 0) || whole.GetSize() < entry->m_iHeaderLength)
            return false;
        body.AddData(whole.GetSize() - entry->m_iHeaderLength, whole.GetData() + entry->m_iHeaderLength);
    }
    if (toFile)
    {
        if (!CacheLink::WriteWhole(target, body))
            return false;
        entry->m_iSent = (i32)body.GetSize();
        entry->m_iSendTotal = body.GetSize();
        entry->Set(CacheEntry::kFlagSendComplete);
        return true;
    }
    if (!http)
        return false;
    entry->m_iSent = 0;
    entry->m_iSendTotal = body.GetSize();
    entry->Clear(CacheEntry::kFlagSendComplete);
    bool queued;
    if (entry->m_iKind == CacheEntry::kKindMemory)
    {
        http->AddPostValue("ZRContent", body);
        queued = http->SendPostMessage(url, String(), CacheSendProcessFile, entry, this);
    }
    else
    {
        const char* slash = strrchr(name.CStr(), '/');
        queued = http->SendBuffer(url, String(), body, String(slash ? slash + 1 : name.CStr()), CacheSendProcessFile,
                                  entry, this);
    }
    // Not queued, the upload would read 0 for ever: it fails.
    if (!queued)
        entry->SetSendProgress(-2, false);
    return queued;
}

u32 CacheManager::CacheSendProcessFile(const u8*, i32 count, u32, bool complete, const char*, void* entry,
                                       void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    CacheFileEntry* e = static_cast<CacheFileEntry*>(entry);
    if (!self)
        return kHTTPVerdictFinished;
    AccessScope access(*self);
    if (!self->IsLiveEntry(e))
        return kHTTPVerdictFinished;
    if (count == -2)
    {
        e->SetSendProgress(-2, false);
        return kHTTPVerdictCannotProcess;
    }
    e->SetSendProgress(count, complete || (u32)count >= e->m_iSendTotal);
    return e->Has(CacheEntry::kFlagSendComplete) ? kHTTPVerdictFinished : (u32)count + 3;
}

bool CacheManager::CacheRemoveFile(const String& name)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return false;
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(StripHome(name));
    if (!entry)
        return false;
    ForgetEntry(entry);
    return true;
}

void CacheManager::ForgetEntry(CacheFileEntry* entry)
{
    // The request still in flight ends here. Left running, its answer would
    // go on into the entry once a new request for the same file revives it
    // (the removed bit cleared): both answers in one file, read complete.
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    if (http)
        http->DropRequestsOf(this, entry);
    entry->CancelWrite();
    entry->FreeBuffers();
    if (entry->m_iKind != CacheEntry::kKindStreamed && !entry->IsLocalOrMemory() && !entry->m_sLocalPath.IsEmpty())
    {
        CacheLink::InvalidateFile(entry->m_sLocalPath);
        FileUtils::DeleteFile(entry->m_sLocalPath);
    }
    entry->m_iSendTotal = 0;
    entry->m_iSent = -1;
    entry->m_iReceived = -1;
    entry->m_iTotal = 0;
    entry->Clear(CacheEntry::kFlagLoaded | CacheEntry::kFlagPreloadRequested);
    entry->Set(CacheEntry::kFlagRemoved | CacheEntry::kFlagHeaderStale);
}

bool CacheManager::RemoveCacheFile(const String& name)
{
    AccessScope access(*this);
    if (!m_pGameEntry)
        return false;
    CacheFileEntry* entry = m_pGameEntry->GetCacheFile(name);
    if (!entry)
        return false;
    HTTPConnectionManager* http = m_pNetwork ? m_pNetwork->GetHTTPConnectionManager() : nullptr;
    if (http)
        http->DropRequestsOf(this, entry);
    entry->CancelWrite();
    if (entry->m_iKind != CacheEntry::kKindMemory && !entry->Has(CacheEntry::kFlagLocal))
    {
        CacheLink::InvalidateFile(entry->m_sLocalPath);
        FileUtils::DeleteFile(entry->m_sLocalPath);
    }
    return m_pGameEntry->RemoveCacheFile(name);
}

u32 CacheManager::GetCurrentCacheSize() const
{
    Array<String> names;
    FileUtils::FindFiles(m_sCachePath + "*", names);
    u64 total = 0;
    for (u32 i = 0; i < names.GetCount(); ++i)
    {
        u32 size = 0;
        if (FileUtils::GetFileSize(m_sCachePath + names[i], size))
            total += size;
    }
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total;
}

// ------------------------------------------------------------- File hooks

bool CacheManager::CacheOpenFile(String& name, Buffer* buffer, float* progress, u32& offset, u32& size,
                                 void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    if (!self)
        return false;
    AccessScope access(*self);
    if (!self->m_pGameEntry || self->m_pGameEntry->GetCacheFileCount() == 0)
        return false;
    String key = self->StripHome(name);
    CacheFileEntry* entry = self->m_pGameEntry->GetCacheFile(key);
    while (!entry)
    {
        const char* slash = strchr(key.CStr(), '/');
        if (!slash)
            return false;
        key = String(slash + 1);
        entry = self->m_pGameEntry->GetCacheFile(key);
    }
    if (entry->Has(CacheEntry::kFlagRemoved) || entry->m_iReceived == -2)
        return false;
    entry->Clear(CacheEntry::kFlagClosed);
    // The ratio is read without loading: File runs on the file manager's
    // thread, and opening packs belongs to the main thread. Queuing the bytes
    // still to be written and handling a write the disk refused happen here
    // under the access lock, which the main thread holds whenever it
    // changes an entry.
    const float ratio = entry->GetProgressRatio(false);
    const float wanted = progress ? *progress : 1.0f;
    if (!entry->Has(CacheEntry::kFlagPresent) && ratio < wanted)
        return false;
    if (progress)
        *progress = ratio;
    if (entry->m_iKind == CacheEntry::kKindStreamed)
    {
        if (buffer && entry->m_aBuffers.GetCount())
        {
            if (buffer->GetCapacity() < CacheEntry::kBufferBlock)
                buffer->Reserve(CacheEntry::kBufferBlock);
            entry->m_oLock.Lock();
            const u32 room = buffer->GetCapacity() - buffer->GetSize();
            entry->DropEmptyFront(entry->Has(CacheEntry::kFlagPresent));
            Buffer* first = entry->GetFirstBuffer();
            if (room > kStreamPortion && first && first->GetSize())
                entry->MoveBuffered(*buffer, room, entry->Has(CacheEntry::kFlagPresent));
            entry->m_oLock.Unlock();
        }
        size = (u32)(entry->m_iTotal > 0 ? entry->m_iTotal : 0);
    }
    else if (entry->m_iKind == CacheEntry::kKindMemory)
    {
        if (buffer)
        {
            entry->m_oLock.Lock();
            entry->CopyBuffered(*buffer);
            entry->m_oLock.Unlock();
        }
        offset = entry->m_iHeaderLength;
        size = (u32)(entry->m_iTotal > 0 ? entry->m_iTotal : 0);
    }
    else
    {
        size = (u32)(entry->m_iTotal > 0 ? entry->m_iTotal : 0);
        if (offset == 0)
        {
            offset = entry->m_iHeaderLength;
            name = entry->m_sLocalPath;
        }
    }
    return true;
}

bool CacheManager::CacheCloseFile(const String& name, void* manager)
{
    CacheManager* self = static_cast<CacheManager*>(manager);
    if (!self)
        return false;
    AccessScope access(*self);
    if (!self->m_pGameEntry)
        return false;
    CacheFileEntry* entry = self->m_pGameEntry->GetCacheFile(self->StripHome(name));
    if (!entry)
        return false;
    entry->Set(CacheEntry::kFlagClosed);
    return true;
}

// ------------------------------------------------------------ kernel host

void CacheManager::AddScriptFile(const String& name, const String& url, const String& postData, bool streamed)
{
    if (url.IsEmpty())
        return;
    // A relative address is resolved against the HTTP root.
    const String valid = m_pNetwork ? m_pNetwork->BuildValidUrl(url, String()) : url;
    // Scripts may fetch over http(s), and read local files only inside the
    // work, cache and application folders.
    const bool remote = BeginsWith(valid, "http://") || BeginsWith(valid, "https://");
    if (!remote && !IsAllowedScriptFile(valid))
    {
        Log::WarningF(ClientLogCategory::kLoading, "%s : unsupported address", valid.CStr());
        return;
    }
    SendFileRequest(name.IsEmpty() ? url : name, valid, String(), postData, nullptr, nullptr, nullptr, streamed);
}

} // namespace ClientCore
} // namespace Halvane
