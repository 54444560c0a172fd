/*
 * Saves and loads a player's script variables through an environment server when one is
 * configured, and otherwise through compressed files in the saves folder. A request for chosen
 * variables leaves a record in m_aReplies. Its HTTP callback only marks that record, and
 * TakeSettledReply and Settle later turn it into variable statuses. File loads pass through
 * m_aLoaded, which the calling method then copies or merges. Callbacks may arrive after a store is
 * gone, so they look it up among the live ones first. Init has to run before the other calls, as
 * it sets the network and the folders.
 */
#include "ClientCore/Messaging/PlayerEnvironmentStore.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace ClientCore {

using EngineCore::FileUtils;
using EngineCore::Log;

namespace {

// Text form for posting one field per variable. Nil and tables have none and go out as an empty
// value.
String ValueText(const EnvironmentValue& v)
{
    switch (v.iType)
    {
    case EnvironmentValue::kString: return v.sString;
    case EnvironmentValue::kBoolean: return String(v.bBoolean ? "true" : "false");
    case EnvironmentValue::kNumber: return String(v.fNumber);
    default: return String();
    }
}

String Decimal(u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%u", v);
    return String(t);
}

// A form value, URL-encoded so no value can add fields of its own.
void AddField(HTTPConnectionManager* http, const char* name, const String& value, u32 reserve = 0)
{
    // Encoding works in place, hence the copy.
    String encoded = value;
    encoded.URLEncode();
    http->AddPostValue(name, encoded.CStr(), reserve);
}

} // namespace

// Head of a linked list of the stores that exist, threaded through m_pNextLive. Callbacks use it
// to tell whether the store they were given still exists.
PlayerEnvironmentStore* PlayerEnvironmentStore::s_pFirstLive = nullptr;

PlayerEnvironmentStore::PlayerEnvironmentStore()
{
    m_pNextLive = s_pFirstLive;
    s_pFirstLive = this;
}

// Walks the links rather than the stores, so removing the first one needs no special case. From
// here on IsLive is false for this store and late callbacks return early.
PlayerEnvironmentStore::~PlayerEnvironmentStore()
{
    for (PlayerEnvironmentStore** at = &s_pFirstLive; *at; at = &(*at)->m_pNextLive)
        if (*at == this)
        {
            *at = m_pNextLive;
            break;
        }
}

// Compares addresses only and never reads through the argument, so a pointer to a destroyed store,
// or null, may be passed.
bool PlayerEnvironmentStore::IsLive(const PlayerEnvironmentStore* store)
{
    for (const PlayerEnvironmentStore* s = s_pFirstLive; s; s = s->m_pNextLive)
        if (s == store)
            return true;
    return false;
}

// Dropping the records is enough to silence requests still on their way: their ids are no longer
// found. The id counter is deliberately not reset here, because a late answer could then match a
// new record.
void PlayerEnvironmentStore::ForgetRequests()
{
    m_aReplies.RemoveAll(true);
    m_bConfigurationPending = false;
}

void PlayerEnvironmentStore::Init(NetworkManager* network, const String& homeDirectory,
                                  const String& applicationKeyText, const String& keyFileName)
{
    // Requests made through the previous network must not settle anything under the new one.
    ForgetRequests();
    m_pNetwork = network;
    m_sHomeDirectory = homeDirectory;
    m_sSavesDirectory = homeDirectory;
    // Joined without a separator, so homeDirectory is expected to end in one: "Game/" gives
    // "Game/Saves", while "Game" would give "GameSaves".
    m_sSavesDirectory += "Saves";
    m_sApplicationKeyText = applicationKeyText;
    m_sKeyFileName = keyFileName;
}

void PlayerEnvironmentStore::EnsureSavesDirectory()
{
    // Looked for at each use: a folder removed while the game runs is made
    // again by the next save instead of failing every later one.
    FileUtils::CreateDirectory(m_sSavesDirectory);
}

// True also promises a network and an HTTP manager, which the posting code uses without testing
// again. The outputs are optional and are written only on success.
bool PlayerEnvironmentStore::HasEnvironmentServer(String* address, String* cookie)
{
    if (!m_pNetwork)
        return false;
    m_pNetwork->UpdateNetworkInfos();
    HTTPServerInfos* s = m_pNetwork->GetEnvironmentServer();
    if (!s || s->sAddress.IsEmpty() || !m_pNetwork->GetHTTPConnectionManager())
        return false;
    if (address)
        *address = s->sAddress;
    if (cookie)
        *cookie = s->sCookie;
    return true;
}

// Call only after HasEnvironmentServer returned true. Method 1 posts one form field per variable,
// and method 0 posts the whole list as one XML field. Success means the request was accepted for
// sending, not that the server stored anything.
bool PlayerEnvironmentStore::PostEnvironment(EnvironmentPlayer& player, const String& name,
                                             const EnvironmentList& list, const String& address,
                                             const String& cookie, const Reply* reply)
{
    HTTPConnectionManager* http = m_pNetwork->GetHTTPConnectionManager();
    const u32 method = m_pNetwork->GetEnvironmentPostMethod();
    if (method == 1)
    {
        // The reserve grows with the list: 3 variables ask for 350.
        AddField(http, "SAVE_ENVNAME", name, 100 * list.GetCount() + 50);
        AddField(http, "SAVE_PLAYER", Decimal(player.GetUserID()));
        for (u32 i = 0; i < list.GetCount(); ++i)
        {
            // AddField encodes values only. The variable's name becomes a field name here, and a
            // "&" or "=" in it would break up the form.
            String fieldName = list[i].sName;
            fieldName.URLEncode();
            AddField(http, fieldName.CStr(), ValueText(list[i].oValue));
        }
    }
    else if (method == 0)
    {
        String xml;
        PlayerEnvironment::AppendEnvironmentXML(player.GetUserID(), name, list, xml);
        if (xml.IsEmpty())
        {
            Log::Warning(ClientLogCategory::kLoading, "fail to build XML Player Environment");
            return false;
        }
        AddField(http, "stm", xml);
    }
    else
        return true;
    // The callback gets the record's id, not its address: records move or vanish as others are
    // added and removed, while an id is either found or not.
    if (reply)
        return http->SendPostMessage(address, cookie, ProcessVariableReply, (void*)(uintptr_t)reply->iID, this);
    return http->SendPostMessage(address, cookie, nullptr, nullptr, nullptr);
}

bool PlayerEnvironmentStore::SettleUnsent(EnvironmentPlayer& player, const Reply* reply, bool save,
                                          const EnvironmentList& named)
{
    // Nothing was sent, or nothing would hear the answer (no memory to
    // queue the request or keep its place): the statuses settle now, as
    // after a failed transfer, or a script waiting for them waits for ever.
    m_pNetwork->GetHTTPConnectionManager()->ClearPostBuffer();
    // The record is found by address, so m_aReplies must not have changed since AddReply returned
    // it. A null reply, when no record could be made, skips the loop.
    for (u32 i = 0; reply && i < m_aReplies.GetCount(); ++i)
        if (&m_aReplies[i] == reply)
        {
            m_aReplies.RemoveAt(i);
            break;
        }
    // A fresh record is filled from the named list because reply no longer points at its record
    // after the removal. Settle doesn't read the user id, so it stays unset.
    Reply failed;
    failed.bSave = save;
    for (u32 i = 0; i < named.GetCount(); ++i)
        failed.aNames.Add(named[i].sName);
    failed.iState = Reply::kFailed;
    Settle(player, failed);
    // Always false, so callers can return the result directly.
    return false;
}

// Returns null when the record or one of its names can't be stored. The pointer holds only until
// m_aReplies next changes.
PlayerEnvironmentStore::Reply* PlayerEnvironmentStore::AddReply(const EnvironmentPlayer& player, bool save,
                                                                const EnvironmentList& named)
{
    Reply reply;
    reply.iID = m_iNextReplyID++;
    // A counter that wraps to 0 restarts at 1.
    if (m_iNextReplyID == 0)
        m_iNextReplyID = 1;
    reply.iUserID = player.GetUserID();
    reply.bSave = save;
    for (u32 i = 0; i < named.GetCount(); ++i)
        if (reply.aNames.Add(named[i].sName) == EngineCore::kInvalidIndex)
            return nullptr;
    const u32 at = m_aReplies.Add(reply);
    return at == EngineCore::kInvalidIndex ? nullptr : &m_aReplies[at];
}

// Gives the named variables to the newest request by striking them from this user's earlier
// records. If a save of a and b is waiting and b is saved again, the first answer settles only a.
// It must run before AddReply, or it would strip the new record too.
void PlayerEnvironmentStore::Disown(u32 userID, const EnvironmentList& named)
{
    for (u32 r = 0; r < m_aReplies.GetCount(); ++r)
    {
        Array<String>& names = m_aReplies[r].aNames;
        if (m_aReplies[r].iUserID != userID)
            continue;
        for (u32 i = 0; i < names.GetCount();)
        {
            bool taken = false;
            for (u32 n = 0; n < named.GetCount() && !taken; ++n)
                taken = names[i] == named[n].sName;
            // After a removal another name sits at index i, so i moves on only when nothing was
            // removed.
            if (taken)
                names.RemoveAt(i);
            else
                ++i;
        }
    }
}

PlayerEnvironmentStore::Reply* PlayerEnvironmentStore::FindReply(u32 id)
{
    for (u32 i = 0; i < m_aReplies.GetCount(); ++i)
        if (m_aReplies[i].iID == id)
            return &m_aReplies[i];
    return nullptr;
}

// Hands out one finished record per call and forgets it, so callers repeat until it returns false.
// Waiting records are passed over, and a later one may finish first.
bool PlayerEnvironmentStore::TakeSettledReply(Reply& reply)
{
    for (u32 i = 0; i < m_aReplies.GetCount(); ++i)
    {
        if (m_aReplies[i].iState == Reply::kWaiting)
            continue;
        reply = m_aReplies[i];
        m_aReplies.RemoveAt(i);
        return true;
    }
    return false;
}

// A save becomes stored when answered and not found when it failed. A load ends as not found
// either way: a variable still marked as loading is one the answer didn't bring. The received
// variables must therefore be given to the player before this is called.
void PlayerEnvironmentStore::Settle(EnvironmentPlayer& player, const Reply& reply)
{
    const u8 from = reply.bSave ? EnvironmentPlayer::kSaving : EnvironmentPlayer::kLoading;
    const u8 to = reply.bSave && reply.iState == Reply::kAnswered ? EnvironmentPlayer::kStored
                                                                   : EnvironmentPlayer::kNotFound;
    // Only the variables the request still owns: one saved or loaded again
    // meanwhile follows that later request (the first save's answer must not
    // read as stored while a second save of the variable is under way).
    EnvironmentList all;
    player.GetVariables(all);
    for (u32 i = 0; i < all.GetCount(); ++i)
    {
        bool owned = false;
        for (u32 n = 0; n < reply.aNames.GetCount() && !owned; ++n)
            owned = reply.aNames[n] == all[i].sName;
        // A variable whose status has moved on since the request is left alone.
        if (owned && player.GetStatus(all[i].sName) == from)
            player.SetStatus(all[i].sName, to);
    }
}

// user1 carries the record's id and user2 the store. Only the record's state changes here, since
// the player isn't at hand; the statuses follow when the record is taken and settled.
u32 PlayerEnvironmentStore::ProcessVariableReply(const u8* data, i32 count, u32 total, bool complete,
                                                 const char* header, void* user1, void* user2)
{
    PlayerEnvironmentStore* self = static_cast<PlayerEnvironmentStore*>(user2);
    // The order matters: IsLive has to pass before anything is read through self. A forgotten id
    // ends the request quietly.
    Reply* reply = IsLive(self) ? self->FindReply((u32)(uintptr_t)user1) : nullptr;
    if (!reply)
        return kHTTPVerdictFinished;
    if (count == -2)
    {
        // An HTTP error, or no server: nothing was stored or provided.
        if (!reply->bSave && self->m_pNetwork)
            NetworkManager::ProcessXML(data, count, total, complete, header, nullptr, self->m_pNetwork);
        reply->iState = Reply::kFailed;
        return kHTTPVerdictCannotProcess;
    }
    // Partial data is left for a later call, so the record stays waiting until the whole answer is
    // there.
    if (!complete)
        return kHTTPVerdictRetryLater;
    if (reply->bSave)
    {
        // The server took the post; what it answers is not read.
        reply->iState = Reply::kAnswered;
        return kHTTPVerdictFinished;
    }
    // The variables the answer holds reach the player through the received
    // environment; an answer that is empty or does not parse provides none.
    const u32 verdict = count > 0 && self->m_pNetwork
                            ? NetworkManager::ProcessXML(data, count, total, complete, header, nullptr, self->m_pNetwork)
                            : kHTTPVerdictFinished;
    // An empty answer counts as answered and an unreadable one as failed, but for a load Settle
    // treats both alike. The HTTP side is told it is finished in either case.
    reply->iState = verdict == kHTTPVerdictFinished ? Reply::kAnswered : Reply::kFailed;
    return kHTTPVerdictFinished;
}

// Sends the whole environment without keeping a record, so no variable status changes and the
// server's answer isn't followed.
bool PlayerEnvironmentStore::SendGamePlayerEnvironment(EnvironmentPlayer& player, const String& name)
{
    EnvironmentList list;
    player.GetVariables(list);
    String address, cookie;
    if (HasEnvironmentServer(&address, &cookie))
        return PostEnvironment(player, name, list, address, cookie, nullptr);
    Buffer payload;
    PlayerEnvironment::WriteBinaryPayload(list, payload);
    return SavePreBuildPlayerEnvironmentToFile(name, payload);
}

// EncodeFile stamps the file with the binary version, so payload has to come from
// WriteBinaryPayload.
bool PlayerEnvironmentStore::SavePreBuildPlayerEnvironmentToFile(const String& name, const Buffer& payload)
{
    EnsureSavesDirectory();
    String path;
    if (!PlayerEnvironment::BuildFilePath(m_sSavesDirectory, name, path))
        return false;
    Buffer file;
    if (!PlayerEnvironment::EncodeFile(payload, file))
    {
        Log::WarningF(ClientLogCategory::kLoading, "Failed to compress local player environment %s.", name.CStr());
        return false;
    }
    if (!file.DumpToFile(path.CStr()))
    {
        Log::WarningF(ClientLogCategory::kLoading, "Failed to write local player environment %s.", name.CStr());
        return false;
    }
    Log::MessageF(ClientLogCategory::kLoading, "Wrote local player environment %s.", name.CStr());
    return true;
}

// The result goes to m_aLoaded. A refused name or a missing file leaves the old content there, so
// a caller that goes on after a failure has to clear it first.
bool PlayerEnvironmentStore::LoadPlayerEnvironmentFromFile(const String& name)
{
    EnsureSavesDirectory();
    // A name that climbs out of the saves folders ("..", absolute) would read
    // any file of the user's.
    if (!FileUtils::IsConfinedRelativePath(name))
    {
        Log::WarningF(ClientLogCategory::kLoading, "Failed to load local player environment %s.", name.CStr());
        return false;
    }
    String relative(name);
    relative.Replace('\\', '/'); // a backslash separates folders
    String candidates[4];
    // Tried in order, and the first file that can be read wins. The last two are relative to the
    // current directory, and the last adds a 0 to the key file name: "app" looks in ".save/app0/".
    candidates[0] = m_sSavesDirectory + "/" + relative + ".zrs";
    candidates[1] = m_sHomeDirectory + "/.saves/" + m_sApplicationKeyText + "/" + relative + ".zrs";
    candidates[2] = String(".saves/") + m_sApplicationKeyText + "/" + relative + ".zrs";
    candidates[3] = String(".save/") + m_sKeyFileName + "0/" + relative + ".zrs";
    Buffer file;
    const String* found = nullptr;
    for (const String& c : candidates)
    {
        // A file that exists but can't be read passes the search on to the next place. One that
        // reads but doesn't decode ends it below.
        if (FileUtils::FileExists(c) && file.LoadFromFile(c.CStr(), 0, 0))
        {
            found = &c;
            break;
        }
    }
    if (!found)
    {
        Log::WarningF(ClientLogCategory::kLoading, "Failed to load local player environment %s.", candidates[3].CStr());
        return false;
    }
    // Cleared first because DecodeFile leaves its output alone on failure; a corrupted file thus
    // gives an empty list, not the previous one.
    m_aLoaded.RemoveAll(true);
    if (!PlayerEnvironment::DecodeFile(file.GetData(), file.GetSize(), m_aLoaded))
    {
        Log::WarningF(ClientLogCategory::kLoading, "Corrupted local player environment %s.", found->CStr());
        return false;
    }
    Log::MessageF(ClientLogCategory::kLoading, "Loaded local player environment %s.", found->CStr());
    return true;
}

// The player's variables are dropped before anything is fetched, so a failed load doesn't bring
// them back. With a server, true means only that the request went out; the variables arrive later
// through TakeReceivedEnvironment.
bool PlayerEnvironmentStore::GetGamePlayerEnvironment(EnvironmentPlayer& player, const String& name)
{
    player.RemoveAllVariables();
    String address, cookie;
    if (HasEnvironmentServer(&address, &cookie))
    {
        HTTPConnectionManager* http = m_pNetwork->GetHTTPConnectionManager();
        AddField(http, "ENVNAME", name);
        AddField(http, "PLAYER", Decimal(player.GetUserID()));
        return http->SendPostMessage(address, cookie, NetworkManager::ProcessXML, nullptr, m_pNetwork);
    }
    if (m_pNetwork && m_pNetwork->GetEnvironmentServer())
        return true; // a configured server with no address: nothing to do
    const bool ok = LoadPlayerEnvironmentFromFile(name);
    if (ok)
    {
        player.SetEnvironmentName(name);
        for (u32 i = 0; i < m_aLoaded.GetCount(); ++i)
            player.SetVariable(m_aLoaded[i].sName, m_aLoaded[i].oValue);
        // An empty file leaves one nil variable as a marker, as ReadEnvironmentXML does for an
        // environment without children.
        if (m_aLoaded.GetCount() == 0)
            player.SetVariable(String("__Dummy__"), EnvironmentValue());
    }
    EnvironmentList list;
    player.GetVariables(list);
    // The file has been read, so nothing more is coming for variables still marked as loading.
    for (u32 i = 0; i < list.GetCount(); ++i)
        if (player.GetStatus(list[i].sName) == EnvironmentPlayer::kLoading)
            player.SetStatus(list[i].sName, EnvironmentPlayer::kNotFound);
    return ok;
}

// Matching variables are copied with their present values and marked as saving, then posted or
// merged into the local file. A later change in the script doesn't affect what this call sends.
bool PlayerEnvironmentStore::SendGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name,
                                                               const String& pattern)
{
    EnvironmentList all, matching;
    player.GetVariables(all);
    for (u32 i = 0; i < all.GetCount(); ++i)
    {
        if (!PlayerEnvironment::NameMatches(all[i].sName, pattern))
            continue;
        player.SetStatus(all[i].sName, EnvironmentPlayer::kSaving);
        matching.Add(all[i]);
    }
    // Must come before AddReply, which then makes this request the sole owner of these variables.
    Disown(player.GetUserID(), matching);
    String address, cookie;
    if (HasEnvironmentServer(&address, &cookie))
    {
        // A null record stops the post from being sent at all, since nobody could settle its
        // answer.
        const Reply* reply = AddReply(player, true, matching);
        if (reply && PostEnvironment(player, name, matching, address, cookie, reply))
            return true;
        return SettleUnsent(player, reply, true, matching);
    }
    // Merged into the file: the other variables stored there stay.
    m_aLoaded.RemoveAll(true);
    // The result is ignored on purpose: with no file yet, the list cleared above is the right
    // starting point for the merge.
    LoadPlayerEnvironmentFromFile(name);
    for (u32 i = 0; i < matching.GetCount(); ++i)
        PlayerEnvironment::Set(m_aLoaded, matching[i].sName, matching[i].oValue);
    Buffer payload;
    PlayerEnvironment::WriteBinaryPayload(m_aLoaded, payload);
    // Stored only once the file is written: a script waiting for the save
    // must not read 0 for a value the disk never took.
    const bool ok = SavePreBuildPlayerEnvironmentToFile(name, payload);
    for (u32 i = 0; i < matching.GetCount(); ++i)
        player.SetStatus(matching[i].sName, ok ? EnvironmentPlayer::kStored : EnvironmentPlayer::kNotFound);
    return ok;
}

// Marks the matching variables as loading, then asks the server or reads the file. With a server
// the final statuses come later, through the record; with a file they are settled before
// returning.
bool PlayerEnvironmentStore::GetGamePlayerEnvironmentVariable(EnvironmentPlayer& player, const String& name,
                                                              const String& pattern)
{
    EnvironmentList all, matching;
    player.GetVariables(all);
    for (u32 i = 0; i < all.GetCount(); ++i)
        if (PlayerEnvironment::NameMatches(all[i].sName, pattern))
        {
            player.SetStatus(all[i].sName, EnvironmentPlayer::kLoading);
            matching.Add(all[i]);
        }
    Disown(player.GetUserID(), matching);
    String address, cookie;
    if (HasEnvironmentServer(&address, &cookie))
    {
        HTTPConnectionManager* http = m_pNetwork->GetHTTPConnectionManager();
        AddField(http, "ENVNAME", name);
        AddField(http, "PLAYER", Decimal(player.GetUserID()));
        // The pattern itself is sent, not the names it matched here, so the request isn't limited
        // to variables the player already has.
        AddField(http, "VAR", pattern);
        // The form fields are already in the post buffer by now. If the record or the sending
        // fails, SettleUnsent clears them so they don't end up in the next request.
        const Reply* reply = AddReply(player, false, matching);
        if (reply && http->SendPostMessage(address, cookie, ProcessVariableReply, (void*)(uintptr_t)reply->iID, this))
            return true;
        return SettleUnsent(player, reply, false, matching);
    }
    const bool ok = LoadPlayerEnvironmentFromFile(name);
    if (ok)
    {
        player.SetEnvironmentName(name);
        // The filter runs on the file's names, so this can give the player variables it didn't
        // have before.
        for (u32 i = 0; i < m_aLoaded.GetCount(); ++i)
            if (PlayerEnvironment::NameMatches(m_aLoaded[i].sName, pattern))
                player.SetVariable(m_aLoaded[i].sName, m_aLoaded[i].oValue);
    }
    // Fetched again because the loop above may have added variables or changed their statuses.
    player.GetVariables(all);
    for (u32 i = 0; i < all.GetCount(); ++i)
        if (PlayerEnvironment::NameMatches(all[i].sName, pattern) &&
            player.GetStatus(all[i].sName) == EnvironmentPlayer::kLoading)
            player.SetStatus(all[i].sName, EnvironmentPlayer::kNotFound);
    return ok;
}

// Stores the bytes as they are, without compression or the ".zrs" ending. A data server with an
// address takes precedence, and the saves folder is used otherwise.
bool PlayerEnvironmentStore::SaveGamePlayerFile(EnvironmentPlayer&, const String& fileName, const Buffer& buffer)
{
    if (m_pNetwork && m_pNetwork->GetHTTPConnectionManager())
    {
        HTTPServerInfos* data = m_pNetwork->GetDataServer();
        if (data && !data->sAddress.IsEmpty())
        {
            return m_pNetwork->GetHTTPConnectionManager()->SendBuffer(data->sAddress, data->sCookie, buffer,
                                                                      fileName, nullptr, nullptr, nullptr);
        }
    }
    // A name that climbs out of the saves folder would write any file of the
    // user's.
    if (!FileUtils::IsConfinedRelativePath(fileName))
        return false;
    EnsureSavesDirectory();
    String relative(fileName);
    relative.Replace('\\', '/'); // a backslash separates folders
    const String path = m_sSavesDirectory + "/" + relative;
    // The name was checked on its own above; this checks the joined path that is really written.
    if (!FileUtils::IsPathInsideFolder(path, m_sSavesDirectory) || !buffer.DumpToFile(path.CStr()))
        return false;
    Log::MessageF(ClientLogCategory::kLoading, "Write local GamePlayerFile %s.", fileName.CStr());
    return true;
}

namespace {

// The folder of the pack the running (or first loaded) game came from.
bool IsInsideApplicationFolder(const String& path)
{
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    EngineCore::Game* game = kernel ? kernel->GetCurrentGame() : nullptr;
    // Before a game is running, the first one loaded stands in for it, so a start-up configuration
    // can still be read from its pack.
    if (!game && kernel && kernel->GetGameFactory() && kernel->GetGameFactory()->GetGameCount())
        game = kernel->GetGameFactory()->GetGameAt(0);
    // No game or an empty pack folder means no path qualifies.
    return game && !game->GetPackDirectory().IsEmpty() && FileUtils::IsPathInsideFolder(path, game->GetPackDirectory());
}

} // namespace

namespace {

// A start-up configuration that cannot be had is said once, with where it
// was looked for and why: the game then starts without it.
bool ConfigurationNotLoaded(const String& url, const char* why)
{
    Log::WarningF(ClientLogCategory::kLoading, "Configuration %s not loaded : %s",
                  EngineCore::LogBytes(url.CStr()).CStr(), why);
    // Always false, so each failing branch can log and return in one statement.
    return false;
}

} // namespace

// True has two meanings: a local file has been read and applied, or a download has been requested
// and m_bConfigurationPending stays set until its answer. An empty address returns false without a
// warning.
bool PlayerEnvironmentStore::GetEnvironnementConfig(const String& url)
{
    m_bConfigurationPending = false;
    if (url.IsEmpty())
        return false;
    if (!m_pNetwork)
        return ConfigurationNotLoaded(url, "no network manager");
    // The text may appear anywhere in the address, not just at its start.
    if (!strstr(url.CStr(), "file:/"))
    {
        HTTPConnectionManager* http = m_pNetwork->GetHTTPConnectionManager();
        if (!http)
            return ConfigurationNotLoaded(url, "no HTTP connection");
        // Kept for ProcessConfigurationReply, which needs it to name the configuration in its
        // warning.
        m_sConfigurationURL = url;
        // One that could not be queued would be waited for for ever.
        if (!http->SendGetMessage(m_pNetwork->BuildValidUrl(url, String()), String(), ProcessConfigurationReply,
                                  nullptr, this))
            return ConfigurationNotLoaded(url, "the request could not be queued");
        m_bConfigurationPending = true;
        return true;
    }
    String path = url;
    // Converted before the folder checks, so the path that is checked is the very one that is
    // opened.
    FileUtils::ConvertToValidFileName(path);
    // Local configurations are read only from inside the work folder and the
    // application's (the pack's) folder: any other would hand a file of the
    // user's to the configuration reader.
    if (!(FileUtils::IsPathInsideFolder(path, m_sHomeDirectory) || IsInsideApplicationFolder(path)))
        return ConfigurationNotLoaded(url, "outside the work and application folders");
    Buffer file;
    // The reason is read straight after the failed load, before another call can change errno.
    if (!file.LoadFromFile(path.CStr(), 0, 0))
        return ConfigurationNotLoaded(url, strerror(errno));
    if (!m_pNetwork->ProcessNetworkConfiguration((const char*)file.GetData(), file.GetSize()))
        return ConfigurationNotLoaded(url, "malformed XML");
    return true;
}

u32 PlayerEnvironmentStore::ProcessConfigurationReply(const u8* data, i32 count, u32 total, bool complete,
                                                      const char* header, void*, void* user2)
{
    PlayerEnvironmentStore* self = static_cast<PlayerEnvironmentStore*>(user2);
    if (!IsLive(self) || !self->m_pNetwork)
        return kHTTPVerdictFinished;
    // Only a growing answer is waited for. A negative count is final even if complete isn't set.
    if (count >= 0 && !complete)
        return kHTTPVerdictRetryLater;
    // Cleared before the outcome is known, so a failure also ends the wait.
    self->m_bConfigurationPending = false;
    const u32 verdict = count > 0 ? NetworkManager::ProcessXML(data, count, total, complete, header, nullptr,
                                                               self->m_pNetwork)
                                  : kHTTPVerdictCannotProcess;
    if (verdict != kHTTPVerdictFinished)
    {
        // Loading would otherwise wait for it for ever, without a word.
        char why[48];
        // With count -2, status 404 gives "HTTP status 404", status 200 gives "answer incomplete"
        // and no header gives "no answer". A count of 0 gives "empty answer", and a body that was
        // refused gives "malformed XML".
        const int status = header ? HTTPMessage::GetStatusCode(header) : 0;
        // A failure under a 2xx status is an answer that stopped short or
        // was not whole in time.
        if (count == -2 && status > 0 && (status < 200 || status > 299))
            snprintf(why, sizeof(why), "HTTP status %d", status);
        else if (count == -2)
            snprintf(why, sizeof(why), "%s", status > 0 ? "answer incomplete" : "no answer");
        else
            snprintf(why, sizeof(why), "%s", count == 0 ? "empty answer" : "malformed XML");
        ConfigurationNotLoaded(self->m_sConfigurationURL, why);
    }
    // A body that arrived counts as finished even when it was malformed; the warning above has
    // already reported it.
    return count > 0 ? kHTTPVerdictFinished : kHTTPVerdictCannotProcess;
}

// Without a network there is nothing to take, and the outputs stay as they were.
bool PlayerEnvironmentStore::TakeReceivedEnvironment(u32& userID, String& name, EnvironmentList& list)
{
    return m_pNetwork && m_pNetwork->TakeReceivedEnvironment(userID, name, list);
}

} // namespace ClientCore
} // namespace Halvane
