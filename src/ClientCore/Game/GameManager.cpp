#include "ClientCore/Game/GameManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdio>
#include <cstring>

namespace Halvane {
namespace ClientCore {

using EngineCore::ByteOrder;
using EngineCore::Crc32;
using EngineCore::Game;
using EngineCore::GamePlayer;
using EngineCore::Kernel;
using EngineCore::Log;
using EngineCore::Memory;
using EngineCore::MessageManager;
using EngineCore::XMLNode;

namespace {

// Mixed into the CRC of a game's name when the game has no identifier; the
// same in every client that meets on one server.
const u32 kApplicationKeyMask = 0x5A3C;

// Player environments and player files go through the environment store:
// call gets the store and a view of player; false without a player.
template <typename Call> bool WithEnvironmentStore(PlayerEnvironmentStore& store, GamePlayer* player, Call call)
{
    if (!player)
        return false;
    GamePlayerEnvironment view(player);
    return call(store, view);
}

} // namespace

GameManager::GameManager()
{
    memset(m_aArgumentSlots, 0, sizeof(m_aArgumentSlots));
}

void GameManager::Init(NetworkManager* network)
{
    m_oNetworkLink.Shutdown();
    m_pNetworkManager = network;
    m_oEnvironments.SetNetwork(network);
    if (network)
        m_oNetworkLink.Init(this, network);
}

bool GameManager::GetEnvironnementConfig(const String& url)
{
    return m_oEnvironments.GetEnvironnementConfig(url);
}

bool GameManager::HasEnvironmentConfiguration() const
{
    return m_pNetworkManager && !m_pNetworkManager->GetConfigurationXML().IsEmpty();
}

void GameManager::InstallGameHost(Game* game, bool install)
{
    // The game hands its host on to its message manager.
    game->SetHost(install ? this : nullptr);
}

// ------------------------------------------------------------ game host

bool GameManager::Provides(Call call) const
{
    switch (call)
    {
    case kCallPlayerSceneChanged:
    case kCallPlayerEnvironmentSave:
    case kCallPlayerEnvironmentLoad:
    case kCallPlayerEnvironmentVariableSave:
    case kCallPlayerEnvironmentVariableLoad:
    case kCallPlayerFileSave:
    case kCallAIMessageFlush:
        return true;
    default:
        return false;
    }
}

bool GameManager::PlayerEnvironmentSave(GamePlayer* player, const String& environment)
{
    return WithEnvironmentStore(m_oEnvironments, player, [&](auto& store, auto& view) {
        return store.SendGamePlayerEnvironment(view, environment);
    });
}

bool GameManager::PlayerEnvironmentLoad(GamePlayer* player, const String& environment)
{
    return WithEnvironmentStore(m_oEnvironments, player, [&](auto& store, auto& view) {
        return store.GetGamePlayerEnvironment(view, environment);
    });
}

bool GameManager::PlayerEnvironmentVariableSave(GamePlayer* player, const String& environment, const String& variable)
{
    return WithEnvironmentStore(m_oEnvironments, player, [&](auto& store, auto& view) {
        return store.SendGamePlayerEnvironmentVariable(view, environment, variable);
    });
}

bool GameManager::PlayerEnvironmentVariableLoad(GamePlayer* player, const String& environment, const String& variable)
{
    return WithEnvironmentStore(m_oEnvironments, player, [&](auto& store, auto& view) {
        return store.GetGamePlayerEnvironmentVariable(view, environment, variable);
    });
}

bool GameManager::PlayerFileSave(GamePlayer* player, const String& file, const Buffer& content)
{
    return WithEnvironmentStore(m_oEnvironments, player, [&](auto& store, auto& view) {
        return store.SaveGamePlayerFile(view, file, content);
    });
}

// The local user's scene changed: the multi-user server is told while the
// session is joined. A LAN session, hosted or joined after a search, is never
// authenticated, so its network status stays 0 or 3: its joined session
// (session status 2) counts as connected too, as for relayed records, or the
// other users would never learn the scene this user is in, and their scene
// events would miss this user or reach it after it left.
void GameManager::PlayerSceneChanged(GamePlayer* player)
{
    if (!player || !player->IsLocal() || !m_oNetworkLink.IsConnected())
        return;
    ZRBINConnectionManager* server = m_pNetworkManager ? m_pNetworkManager->GetZRBINConnectionManager() : nullptr;
    if (server && m_pGame)
        server->SendSystemMessage(m_pGame->GetCurrentPlayerScene() ? MessageBuilder::kCodeScene
                                                                  : MessageBuilder::kCodeSceneReset);
}

bool GameManager::AIMessageFlush(CommandBuffer* queue)
{
    return SendAIMetaMessage(queue);
}

GameManager::~GameManager()
{
    // Forgotten without a call into the network manager, which may be gone
    // already (the client detaches the two with Init(null) first).
    m_oNetworkLink.Init(nullptr, nullptr);
    if (m_pGame)
        InstallGameHost(m_pGame, false);
    while (m_oUsers.GetCount())
        RemoveGameUserAt(0);
    for (u32 i = 0; i < m_aLuaCommands.GetCount(); ++i)
        Memory::Free(m_aLuaCommands[i], true);
    for (u32 i = 0; i < m_aHUDCalls.GetCount(); ++i)
        Memory::Free(m_aHUDCalls[i], true);
}

void GameManager::SetGame(Game* game)
{
    // The players of users joined to the previous game go with that game:
    // the users forget them rather than reach them later.
    if (m_pGame && m_pGame != game)
        for (u32 i = 0; i < m_oUsers.GetCount(); ++i)
        {
            GameUser* user = m_oUsers.GetValueAt(i);
            if (user && user->pGame == m_pGame)
                user->pGame = nullptr, user->pPlayer = nullptr;
        }
    m_pGame = game;
    if (!game)
    {
        m_iApplicationKey = 0;
        return;
    }
    if (game->GetGameIdentifier() != 0)
        m_iApplicationKey = game->GetGameIdentifier();
    else
        m_iApplicationKey = Crc32::Compute(game->GetName().CStr()) ^ kApplicationKeyMask;
}

void GameManager::InitGame(Game* game, const String& key)
{
    if (m_pGame && m_pGame != game)
        InstallGameHost(m_pGame, false);
    if (!game)
    {
        SetGame(nullptr);
        for (u32 i = 0; i < m_aLuaCommands.GetCount(); ++i)
            Memory::Free(m_aLuaCommands[i], true);
        m_aLuaCommands.RemoveAll(true);
        for (u32 i = 0; i < m_aHUDCalls.GetCount(); ++i)
            Memory::Free(m_aHUDCalls[i], true);
        m_aHUDCalls.RemoveAll(true);
        return;
    }
    SetGame(game);
    m_sApplicationKeyText.Format("%.8x", m_iApplicationKey);
    m_sKeyFileName = SystemInfo::ComputeKeyFileName(key);
    m_sSavesDirectory = SystemInfo::GetWorkDirectory() + "Saves";
    m_iNextUserID = m_iLocalUserID + 5;
    m_oEnvironments.Init(m_pNetworkManager, SystemInfo::GetWorkDirectory(), m_sApplicationKeyText, m_sKeyFileName);
    InstallGameHost(game, true);
    game->SetDefaultPlayerID(m_iLocalUserID);
    game->Stop();
    game->Run();
    for (u32 i = 0; i < m_oUsers.GetCount(); ++i)
    {
        GameUser* user = m_oUsers.GetValueAt(i);
        if (!user || user->iUserID == m_iLocalUserID)
            continue;
        user->pGame = game;
        user->pPlayer = game->CreatePlayer(user->iUserID, 0x80000000u, 0x80000000u);
        if (user->pPlayer)
        {
            user->pPlayer->SetCurrentSceneID(user->iSceneID);
            user->pPlayer->SetLocal(false);
        }
    }
}

void GameManager::Reset(bool restart)
{
    while (m_oUsers.GetCount())
        RemoveGameUserAt(0);
    // The network manager's reset runs first: it finds the game's environment
    // address again and takes the field form for it, and the XML form must
    // be what a restarted game posts with.
    if (m_pNetworkManager)
    {
        m_pNetworkManager->Reset(restart);
        m_pNetworkManager->SetEnvironmentPostMethod(0);
    }
    m_iLocalUserID = 0;
    Kernel* kernel = Kernel::GetInstance();
    if (kernel && kernel->GetFileManager())
        kernel->GetFileManager()->RemoveAllPakFile(true);
}

void GameManager::RunOneFrame()
{
    if (!m_pGame)
        return;
    if (!m_oEnvironmentXML.IsEmpty())
    {
        ApplyEnvironmentXML();
        m_oEnvironmentXML.Empty();
    }
    for (u32 i = 0; i < m_oUsers.GetCount();)
    {
        GameUser* user = m_oUsers.GetValueAt(i);
        if (!user || user->bGone)
            RemoveGameUserAt(i);
        else
            ++i;
    }
    ApplyReceivedEnvironment();
    SettleEnvironmentReplies();
    ProcessExternalAIMessage();
    ProcessLuaCommand();
    ProcessHUDCall();
    m_oNetworkLink.ProcessAudioStream();
    m_oNetworkLink.EndQuietRefusedRuns();
}

void GameManager::ApplyReceivedEnvironment()
{
    // A configuration or environment reply may carry a player's environment;
    // every reply read since the last frame is applied before the requests
    // they answer settle, or the variables they provided would read 1.
    u32 userID = 0;
    String name;
    EnvironmentList list;
    while (m_pGame && m_oEnvironments.TakeReceivedEnvironment(userID, name, list))
        ApplyEnvironment(userID, name, list);
}

void GameManager::SettleEnvironmentReplies()
{
    PlayerEnvironmentStore::Reply reply;
    while (m_oEnvironments.TakeSettledReply(reply))
    {
        GamePlayer* player = m_pGame ? m_pGame->GetPlayer(reply.iUserID) : nullptr;
        if (!player)
            continue;
        GamePlayerEnvironment view(player);
        PlayerEnvironmentStore::Settle(view, reply);
    }
}

bool GameManager::ApplyEnvironmentXML()
{
    // <root><VE i="user" n="name"><V t="type" n="variable">value</V>...</VE></root>
    XMLNode* root = m_oEnvironmentXML.GetDocumentNode()->FirstChildElement(nullptr);
    u32 userID = 0;
    String name;
    EnvironmentList list;
    return root && PlayerEnvironment::ReadEnvironmentXML(root->FirstChildElement("VE"), userID, name, list) &&
           ApplyEnvironment(userID, name, list);
}

bool GameManager::ApplyEnvironment(u32 userID, const String& name, const EnvironmentList& list)
{
    // Only the player the environment names takes it: another user's values
    // must not land in the local player's environment.
    GamePlayer* player = m_pGame ? m_pGame->GetPlayer(userID) : nullptr;
    if (!player)
        return false;
    GamePlayerEnvironment view(player);
    view.SetEnvironmentName(name);
    for (u32 i = 0; i < list.GetCount(); ++i)
        view.SetVariable(list[i].sName, list[i].oValue);
    return true;
}

// --------------------------------------------------------------------- users

GameUser* GameManager::GetGameUser(u32 id) const
{
    GameUser* const* found = m_oUsers.Get(id);
    return found ? *found : nullptr;
}

GameUser* GameManager::AddGameUser(u32 id)
{
    GameUser* user = GetGameUser(id);
    if (user)
        return user;
    if (!Memory::Alloc(user, true, __FILE__, __LINE__, 0))
        return nullptr;
    user->pGame = m_pGame;
    user->iUserID = id;
    if (!m_oUsers.Add(id, user))
    {
        Memory::Free(user, true);
        return nullptr;
    }
    return user;
}

void GameManager::AddNewGameUser(u32 id, u32 sceneID)
{
    Log::MessageF(LogCategory::kNone, "GameManager::AddNewGameUser %i, %i", (int)id, (int)sceneID);
    GameUser* user = GetGameUser(id);
    if (user)
    {
        user->iSceneID = sceneID;
        if (user->pPlayer)
            user->pPlayer->SetCurrentSceneID(sceneID);
        return;
    }
    user = AddGameUser(id);
    if (!user || id == m_iLocalUserID || !m_pGame)
        return;
    user->pPlayer = m_pGame->CreatePlayer(id, 0x80000000u, 0x80000000u);
    if (user->pPlayer)
    {
        user->pPlayer->SetCurrentSceneID(user->iSceneID);
        user->pPlayer->SetCurrentSceneID(sceneID);
        user->pPlayer->SetLocal(false);
    }
    // The new user keeps the scene it reported: a game loaded later (the
    // game's pack after the loading pack) gives the user's player that scene,
    // where scene 0 would leave it out of its scene's events.
    user->iSceneID = sceneID;
}

void GameManager::RemoveGameUserAt(u32 index)
{
    if (index >= m_oUsers.GetCount())
        return;
    Log::MessageF(LogCategory::kNone, "GameManager::RemoveGameUser : %d", (int)m_oUsers.GetKeyAt(index));
    DropGameUserAt(index);
}

void GameManager::DropGameUserAt(u32 index)
{
    GameUser* user = m_oUsers.GetValueAt(index);
    const u32 id = m_oUsers.GetKeyAt(index);
    if (id == m_iLocalUserID)
        SendLeave();
    else if (user && user->pGame && user->pPlayer)
        user->pGame->DestroyPlayer(id);
    if (user)
        Memory::Free(user, true);
    m_oUsers.RemoveAt(index);
}

void GameManager::SendLeave()
{
    ZRBINConnectionManager* server = m_pNetworkManager ? m_pNetworkManager->GetZRBINConnectionManager() : nullptr;
    if (server)
        server->SendSystemMessage(MessageBuilder::kCodeLeave);
}

bool GameManager::RemoveGameUser(u32 id)
{
    u32 index = 0;
    if (!m_oUsers.SearchIndex(id, index))
        return false;
    DropGameUserAt(index);
    return true;
}

// ------------------------------------------------------------- host events

bool GameManager::AddAIMetaMessage(const char* model, const char* handler, u8 count, const HostValue* values)
{
    m_oEventArguments.Empty(false);
    m_oEventArguments.Write_uint8(MessageManager::kTagString);
    m_oEventArguments.Write_string(handler ? handler : "");
    // The record counts its arguments in one byte: a 256th would wrap it.
    u32 written = 1;
    for (u32 i = 0; values && i < count && written < 255; ++i)
    {
        const HostValue& v = values[i];
        if (v.iType == 2)
        {
            m_oEventArguments.Write_uint8(MessageManager::kTagString);
            m_oEventArguments.Write_string(v.pText ? v.pText : "");
        }
        else if (v.iType == 3)
        {
            m_oEventArguments.Write_uint8(MessageManager::kTagBoolean);
            m_oEventArguments.Write_uint8(v.bBoolean ? 1 : 0);
        }
        else if (v.iType == 1)
        {
            m_oEventArguments.Write_uint8(MessageManager::kTagFloat);
            m_oEventArguments.Write_float(v.fNumber);
        }
        else
            continue;
        ++written;
    }
    const u32 modelLength = model ? (u32)strlen(model) + 1 : 0;
    const u64 length = 1 + 4 + 4 + (u64)modelLength + 1 + m_oEventArguments.GetSize();
    // The record's length has 16 bits: a longer one would misframe the queue.
    if (length > 0xFFFF)
        return false;
    CommandBuffer& queue = m_aExternalQueues[m_iQueueSelector ? 1 : 0];
    queue.Reserve(queue.GetSize() + 2 + (u32)length);
    queue.Write_uint16((u32)length);
    queue.Write_uint8(MessageManager::kTypeUserHandler);
    queue.Write_uint32(m_iLocalUserID);
    queue.Write_string(model);
    queue.Write_uint8(written);
    queue.AddData(m_oEventArguments.GetSize(), m_oEventArguments.GetData());
    return true;
}

bool GameManager::ProcessExternalAIMessage()
{
    if (!m_pGame)
        return false;
    CommandBuffer* taken = nullptr;
    if (m_iQueueSelector && m_aExternalQueues[0].GetSize())
        taken = &m_aExternalQueues[0];
    else if (m_aExternalQueues[1].GetSize())
        taken = &m_aExternalQueues[1];
    if (taken && m_pGame->GetMessageManager())
        m_pGame->GetMessageManager()->SendAIMessageBuffer(MessageManager::kTypeUserHandler, taken);
    if (taken)
        taken->Empty(false);
    m_iQueueSelector = m_iQueueSelector ? 0 : 1;
    return taken != nullptr;
}

String GameManager::HookKey(const char* model, const char* handler) const
{
    String key(model ? model : "");
    key += handler ? handler : "";
    return key;
}

bool GameManager::InstallCurrentUserEventHook(const char* model, const char* handler, HostEventHook hook, void* user)
{
    const String key = HookKey(model, handler);
    if (m_oHooks.Contains(key))
        return false;
    if (!m_oHooks.Add(key, hook))
        return false;
    m_oHookUsers.Remove(key);
    m_oHookUsers.Add(key, user);
    return true;
}

void GameManager::RemoveCurrentUserEventHook(const char* model, const char* handler)
{
    const String key = HookKey(model, handler);
    m_oHooks.Remove(key);
    m_oHookUsers.Remove(key);
}

bool GameManager::SendAIMetaMessage(CommandBuffer* record)
{
    if (!record || record->GetReadRemaining() < 3)
        return false;
    // Records for other users leave over the network (and are not delivered
    // here); records for a scene's users go too and stay local as well.
    if (m_oNetworkLink.RelayAIMetaMessage(record))
        return true;
    if (m_oHooks.IsEmpty())
        return false;
    // Only user-handler records of the local user are reported. The record is
    // read in place, every size checked against what remains.
    const u8* start = record->GetData() + record->GetReadOffset();
    const u32 available = record->GetReadRemaining();
    const u32 length = ByteOrder::ReadLE16(start);
    if ((u64)length + 2 > available || length < 1 + 4 + 4 + 1)
        return false;
    const u8* p = start + 2;
    const u8* end = p + length;
    if (*p++ != MessageManager::kTypeUserHandler)
        return false;
    p += 4; // target user
    const u32 modelLength = ByteOrder::ReadLE32(p);
    p += 4;
    if (modelLength == 0 || (u64)modelLength + 1 > (u64)(end - p) || p[modelLength - 1] != 0)
        return false;
    const char* model = (const char*)p;
    p += modelLength;
    const u32 argumentCount = *p++;
    if (argumentCount == 0 || end - p < 5 || p[0] != MessageManager::kTagString)
        return false;
    const u32 handlerLength = ByteOrder::ReadLE32(p + 1);
    if (handlerLength == 0 || (u64)handlerLength > (u64)(end - p - 5) || p[5 + handlerLength - 1] != 0)
        return false;
    const char* handler = (const char*)p + 5;
    p += 5 + handlerLength;

    const String key = HookKey(model, handler);
    HostEventHook* hook = m_oHooks.Get(key);
    if (!hook || !*hook)
        return false;
    void* const* user = m_oHookUsers.Get(key);

    u32 count = argumentCount - 1;
    if (count > kMaxHookArguments)
        count = kMaxHookArguments;
    u32 filled = 0;
    for (u32 i = 0; i < count && p < end; ++i)
    {
        HostValue& slot = m_aArgumentSlots[i];
        const u8 tag = *p++;
        const u32 left = (u32)(end - p);
        switch (tag)
        {
        case MessageManager::kTagBoolean:
            if (left < 1)
                return false;
            slot.iType = 3;
            slot.bBoolean = *p ? 1 : 0;
            p += 1;
            break;
        case MessageManager::kTagInt8:
        case MessageManager::kTagUInt8:
            if (left < 1)
                return false;
            slot.iType = 1;
            slot.fNumber = tag == MessageManager::kTagInt8 ? (float)(EngineCore::i8)*p : (float)*p;
            p += 1;
            break;
        case MessageManager::kTagInt16:
        case MessageManager::kTagUInt16:
        {
            if (left < 2)
                return false;
            const u16 v = ByteOrder::ReadLE16(p);
            slot.iType = 1;
            slot.fNumber = tag == MessageManager::kTagInt16 ? (float)(EngineCore::i16)v : (float)v;
            p += 2;
            break;
        }
        case MessageManager::kTagInt32:
        case MessageManager::kTagUInt32:
        case MessageManager::kTagFloat:
        {
            if (left < 4)
                return false;
            const u32 v = ByteOrder::ReadLE32(p);
            slot.iType = 1;
            if (tag == MessageManager::kTagFloat)
                memcpy(&slot.fNumber, &v, 4);
            else
                slot.fNumber = tag == MessageManager::kTagInt32 ? (float)(i32)v : (float)v;
            p += 4;
            break;
        }
        case MessageManager::kTagString:
        {
            if (left < 4)
                return false;
            const u32 n = ByteOrder::ReadLE32(p);
            if ((u64)n + 4 > left || (n > 0 && p[4 + n - 1] != 0))
                return false;
            slot.iType = 2;
            slot.pText = n ? (const char*)p + 4 : "";
            p += 4 + n;
            break;
        }
        case MessageManager::kTagObject:
            // An object reference means nothing to the host; its bytes are
            // consumed so that the following arguments stay in place.
            if (left < MessageManager::kPointerSize)
                return false;
            slot.iType = 0;
            p += MessageManager::kPointerSize;
            break;
        default:
            return false;
        }
        ++filled;
    }
    (*hook)((u8)filled, m_aArgumentSlots, user ? *user : nullptr);
    return false;
}

// ---------------------------------------------------------------- HUD calls

namespace {

// Appends a new entry of that name and argument count to queue; fill sets
// the rest. False, nothing queued, when there is no name or no memory.
template <typename Entry, typename Fill>
bool Enqueue(EngineCore::Array<Entry*>& queue, const char* name, u16 count, Fill fill)
{
    if (!name || !*name)
        return false;
    Entry* entry = nullptr;
    if (!Memory::Alloc(entry, true, __FILE__, __LINE__, 0))
        return false;
    entry->sName = name;
    entry->iArgumentCount = count;
    fill(*entry);
    if (queue.Add(entry) == EngineCore::kInvalidIndex)
    {
        Memory::Free(entry, true);
        return false;
    }
    return true;
}

// Frees and removes the oldest entry of queue.
template <typename Entry> void DropFirst(EngineCore::Array<Entry*>& queue)
{
    Entry* entry = queue[0];
    Memory::Free(entry, true);
    queue.RemoveAt(0);
}

// Empties queue from its oldest entry: start runs an entry and, when it
// called its action, gives the text logged for it. An entry whose action
// runs already stays at the head until a later frame.
template <typename Entry, typename Start> bool ProcessQueue(EngineCore::Array<Entry*>& queue, Start start)
{
    while (queue.GetCount())
    {
        const Entry* entry = queue[0];
        if (!entry->sName.IsEmpty())
        {
            String text;
            const auto result = start(*entry, text);
            if (result == GameManager::kQueuedRunning)
                return true;
            if (result != GameManager::kQueuedDropped)
                Log::MessageF(LogCategory::kNone, "Lua call : %s ", text.CStr());
        }
        DropFirst(queue);
    }
    return true;
}

// Pushes one argument text onto the action's call arguments: with unquote,
// a text that begins with a double quote as the string between its first
// and last characters; otherwise a boolean, a number or a string as the
// text reads.
void PushCallArgument(EngineCore::HUDAction* action, const String& text, bool unquote)
{
    const u32 length = text.GetTextLength();
    if (unquote && length && text.GetAt(0) == '"')
    {
        const String inner = length > 2 ? text.Mid(1, length - 2) : String();
        action->AddCallArgument_String(inner.CStr());
        return;
    }
    bool b = false;
    float f = 0.0f;
    if (length && text.IsBoolean(&b))
        action->AddCallArgument_Boolean(b);
    else if (length && text.IsFloat(&f))
        action->AddCallArgument_Number(f);
    else
        action->AddCallArgument_String(text.CStr());
}

} // namespace

GameManager::QueuedCall GameManager::StartQueuedAction(const String& name, const String* arguments, u32 count,
                                                       bool unquote)
{
    GamePlayer* player = m_pGame->GetCurrentPlayer();
    EngineCore::HUDTree* tree = player ? player->GetHUDTree() : nullptr;
    if (!tree)
        return kQueuedNoTree;
    EngineCore::HUDAction* action = tree->GetActionFromTag(name.CStr());
    if (!action)
    {
        Log::WarningF(LogCategory::kNone, "No Action found named %s", name.CStr());
        return kQueuedDropped;
    }
    if (action->IsRunning())
    {
        Log::WarningF(LogCategory::kNone, "Action %s already running", name.CStr());
        return kQueuedRunning;
    }
    action->ClearCallArguments();
    for (u32 i = 0; i < count; ++i)
        PushCallArgument(action, arguments[i], unquote);
    tree->CallAction(action);
    return kQueuedCalled;
}

bool GameManager::CallHUDAction(const char* name, u16 count, const char** arguments)
{
    return Enqueue(m_aHUDCalls, name, count, [&](HUDCall& call) {
        for (u32 i = 0; i < count && i < 4; ++i)
            call.aArguments[i] = (arguments && arguments[i]) ? arguments[i] : "";
    });
}

bool GameManager::ProcessHUDCall()
{
    if (!m_pGame)
        return false;
    return ProcessQueue(m_aHUDCalls, [&](const HUDCall& call, String& text) {
        const u32 count = call.iArgumentCount < 4 ? call.iArgumentCount : 4;
        const QueuedCall result = StartQueuedAction(call.sName, call.aArguments, count, true);
        if (result == kQueuedCalled)
        {
            text = call.sName;
            for (u32 i = 0; i < count; ++i)
            {
                text += i == 0 ? " : " : ", ";
                text += call.aArguments[i];
            }
        }
        return result;
    });
}

bool GameManager::AddLuaCommand(const char* name, u16 count, const char* arguments)
{
    return Enqueue(m_aLuaCommands, name, count,
                   [&](LuaCommand& command) { command.sArguments = arguments ? arguments : ""; });
}

bool GameManager::ProcessLuaCommand()
{
    if (!m_pGame)
        return false;
    return ProcessQueue(m_aLuaCommands, [&](const LuaCommand& command, String& text) {
        if (command.iArgumentCount >= 5)
        {
            Log::Warning(LogCategory::kNone, "too much LUA arguments (max = 4)");
            return kQueuedDropped;
        }
        // The argument text is split at ","; a last piece without a comma
        // after it ends the list.
        String arguments[4];
        u32 count = 0;
        const String& all = command.sArguments;
        for (u32 from = 0; count < command.iArgumentCount;)
        {
            const u32 comma = all.FindFirst(",", from, EngineCore::kInvalidIndex, true, false);
            if (comma == EngineCore::kInvalidIndex)
            {
                arguments[count++] = all.Mid(from, all.GetTextLength() - from);
                break;
            }
            arguments[count++] = all.Mid(from, comma - from);
            from = comma + 1;
        }
        const QueuedCall result = StartQueuedAction(command.sName, arguments, count, false);
        if (result == kQueuedCalled)
        {
            text = command.sName;
            text += "(";
            for (u32 i = 0; i < count; ++i)
            {
                if (i)
                    text += ", ";
                text += arguments[i];
            }
            text += ")";
        }
        return result;
    });
}

} // namespace ClientCore
} // namespace Halvane
