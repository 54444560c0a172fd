#include "ClientCore/Game/GameNetworkLink.h"

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameVoice.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "ClientCore/ClientLogCategories.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"


namespace Halvane {
namespace ClientCore {

using EngineCore::AIVariable;
using EngineCore::Game;
using EngineCore::GamePlayer;
using EngineCore::Log;
using EngineCore::MessageManager;

void GameNetworkLink::Init(GameManager* gameManager, NetworkManager* network)
{
    m_pGameManager = gameManager;
    m_pNetwork = network;
    if (m_pNetwork)
        m_pNetwork->SetMultiUserListener(this);
}

void GameNetworkLink::Shutdown()
{
    RemoveAllVoices();
    if (m_pNetwork)
        m_pNetwork->SetMultiUserListener(nullptr);
    m_pNetwork = nullptr;
    m_pGameManager = nullptr;
}

Game* GameNetworkLink::GetGame() const
{
    return m_pGameManager ? m_pGameManager->GetGame() : nullptr;
}

bool GameNetworkLink::IsConnected() const
{
    // Records leave while the network is connected (its status word is 2).
    // A LAN session, hosted or joined after a search, is never authenticated,
    // so its network status stays 0 or 3: its joined session (session status
    // 2) counts as connected too, or every record meant for another user of
    // a LAN game would run on that user's copy here instead of reaching it.
    // (The network manager's statuses, which the kernel's record copies.)
    // A hosted session goes on through a LAN search or an authentication,
    // which set the session status to 0: while this player hosts, its
    // records for its users leave, or they would run here instead, lost to
    // those users without a word.
    if (!m_pNetwork)
        return false;
    const ZRBINConnectionManager* z = m_pNetwork->GetZRBINConnectionManager();
    return m_pNetwork->GetNetworkStatus() == 2 || m_pNetwork->GetSessionStatus() == 2 || (z && z->IsHosting());
}

bool GameNetworkLink::RelayAIMetaMessage(CommandBuffer* record)
{
    ZRBINConnectionManager* z = m_pNetwork ? m_pNetwork->GetZRBINConnectionManager() : nullptr;
    if (!record || !z || !m_pGameManager || !IsConnected())
        return false;
    const u32 local = m_pGameManager->GetLocalUserID();
    u32 target = local;
    if (!MessageBuilder::IsDistantAIMetaMessage(*record, target))
        return false;
    const u32 at = record->GetReadOffset();
    const u8 type = record->GetData()[at + 2];
    // A script's event to a server is a message to a user that the server's
    // key names, which no user has: sent as it is, the host would drop it
    // and nobody would hear it. It is addressed to the user the host's game
    // speaks as instead (frame and record), as an event to that user would
    // be, so it runs on the host; on the host itself it runs here.
    u32 hostUser = 0;
    if (type == MessageManager::kTypeUserHandler && target != 0 && target == m_pNetwork->GetCurrentServer() &&
        !m_pGameManager->GetGameUser(target) && z->GetHostUserID(hostUser))
    {
        MessageBuilder::WriteU32(record->GetData() + at + 3, hostUser);
        if (hostUser == local)
            return false;
        target = hostUser;
    }
    Buffer frame;
    const bool taken = MessageBuilder::BuildAIMessage_BIN(record, local, target, &frame);
    record->SetReadOffset(at);
    const bool user = type == MessageManager::kTypeUserHandler;
    SayRefusedRecord(user, target,
                     user ? z->SendAIMessagesToUser(target, frame.GetSize(), frame.GetData())
                          : z->SendSceneMessage(frame.GetSize(), frame.GetData(), target));
    return taken && user;
}

void GameNetworkLink::SayRefusedRecord(bool user, u32 target, bool sent)
{
    // A record the transport refuses (its output full, or no connection to
    // its target) is lost: said, not silently. Games send records many
    // times a frame, and a line each made 60 lines a second while an output
    // stayed full: as for voice, a run of refusals to a target is said when
    // it begins, and its count when a record to that target is taken again
    // or none was refused to it for a while (EndQuietRefusedRuns).
    const char* kind = user ? "user" : "scene";
    EngineCore::IntegerHashTable<RefusedRun, 0>& runs = user ? m_oUserRecordsRefused : m_oSceneRecordsRefused;
    RefusedRun* run = runs.Get(target);
    if (sent)
    {
        if (run)
            EndRefusedRun(user, target, true);
        return;
    }
    if (run)
    {
        ++run->iSince;
        run->oLastRefusal.Reset();
        return;
    }
    runs.Add(target, RefusedRun());
    Log::WarningF(LogCategory::kNetwork, "Could not send a %s event to %s %u.", kind, kind, target);
}

void GameNetworkLink::EndRefusedRun(bool user, u32 target, bool takenAgain)
{
    EngineCore::IntegerHashTable<RefusedRun, 0>& runs = user ? m_oUserRecordsRefused : m_oSceneRecordsRefused;
    const RefusedRun* run = runs.Get(target);
    if (!run)
        return;
    if (run->iSince)
        Log::WarningF(LogCategory::kNetwork,
                      takenAgain ? "%s events to %s %u are taken again; %u more refused since the last line."
                                 : "%s events to %s %u : %u more refused since the last line.",
                      user ? "User" : "Scene", user ? "user" : "scene", target, run->iSince);
    runs.Remove(target);
}

// Seconds without a refusal to a target that end its run: the pace of the
// voice refusal lines.
static const f32 kRefusedRunGap = 10.0f;

void GameNetworkLink::EndQuietRefusedRuns()
{
    // Otherwise a run is said only when a record to its target is taken
    // again, its user leaves or the host answers: a host hears no answer,
    // and a run to a target the game sends no more to would never be said.
    for (bool user : {true, false})
    {
        EngineCore::IntegerHashTable<RefusedRun, 0>& runs = user ? m_oUserRecordsRefused : m_oSceneRecordsRefused;
        for (u32 i = runs.GetCount(); i-- > 0;)
        {
            RefusedRun& run = runs.GetValueAt(i);
            run.oLastRefusal.Update();
            if (run.oLastRefusal.GetElapsed() >= kRefusedRunGap)
                EndRefusedRun(user, runs.GetKeyAt(i));
        }
    }
}

void GameNetworkLink::ProcessAudioStream()
{
    Game* game = GetGame();
    GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    ZRBINConnectionManager* z = m_pNetwork ? m_pNetwork->GetZRBINConnectionManager() : nullptr;
    if (!player || !z)
        return;
    u8 channels = 0;
    u16 frequency = 0;
    m_oVoice.Empty(false);
    if (!player->FlushSoundDiffusionCaptureStream(m_oVoice, channels, frequency))
        return;
    const Array<u32>& list = player->GetSoundDiffusionList();
    if (list.GetCount())
    {
        if (player->GetFlags() & GamePlayer::kFlagSoundDiffusionChanged)
        {
            player->ClearFlags(GamePlayer::kFlagSoundDiffusionChanged);
            z->SendSystemMessage(MessageBuilder::kCodeVoiceList);
        }
        MessageBuilder::BuildAudioStream_BIN(&m_oVoice, m_pGameManager->GetLocalUserID(), 0,
                                             MessageBuilder::MakeAudioFormat(frequency, channels), m_oVoice);
        if (z->IsHosting())
            for (u32 i = 0; i < list.GetCount(); ++i)
                SendVoice(z, list[i]);
        else
            SendVoice(z, 0);
    }
    m_oVoice.Empty(false);
}

void GameNetworkLink::SendVoice(ZRBINConnectionManager* z, u32 user)
{
    // Voice the transport refuses (its output at its bound, no voice
    // connection to its target, or one resting after a failure) is lost:
    // said once when refusals to a target begin, and again only after a
    // frame to it was taken (voice goes several times a second).
    const bool refusedBefore = m_aVoiceRefused.Contains(user);
    if (z->SendStreamToUser(user, m_oVoice.GetSize(), m_oVoice.GetData()))
    {
        if (refusedBefore)
            m_aVoiceRefused.Remove(user);
        return;
    }
    if (refusedBefore)
        return;
    m_aVoiceRefused.Add(user);
    if (z->IsHosting())
        Log::WarningF(LogCategory::kNetwork,
                      "Could not send voice to user %u : it is dropped until its connection takes voice again.", user);
    else
        Log::Warning(LogCategory::kNetwork,
                     "Could not send voice to the host : it is dropped until its connection takes voice again.");
}

u32 GameNetworkLink::GetGameID() const
{
    return m_pGameManager ? m_pGameManager->GetApplicationKey() : 0;
}

bool GameNetworkLink::IsRemoteControlGame() const
{
    const Game* game = GetGame();
    return game && game->GetName() == ZRBINConnectionManager::kRemoteControlGame;
}

u32 GameNetworkLink::GetLocalScene() const
{
    const Game* game = GetGame();
    const GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    return player ? player->GetCurrentSceneID() : 0;
}

bool GameNetworkLink::GetSoundDiffusionList(Array<u32>& users) const
{
    const Game* game = GetGame();
    const GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    if (!player)
        return false;
    users = player->GetSoundDiffusionList();
    return true;
}

bool GameNetworkLink::GetLocalUserID(u32& user) const
{
    if (!m_pGameManager)
        return false;
    user = m_pGameManager->GetLocalUserID();
    return true;
}

bool GameNetworkLink::GetGameUsers(Array<u32>& users) const
{
    if (!m_pGameManager)
        return false;
    for (u32 i = 0; i < m_pGameManager->GetGameUserCount(); ++i)
        users.Add(m_pGameManager->GetGameUserIDAt(i));
    return true;
}

void GameNetworkLink::OnLocalUserChanged(u32 user)
{
    if (!m_pGameManager)
        return;
    // A host's answer: a session (or a connection made again) begins, and
    // its host's voice refusals are said anew; kept from a session that
    // ended while refused, a later one whose voice is refused said nothing.
    m_aVoiceRefused.Remove(0);
    // So are refused records: the runs of the session before end here, their
    // counts said (a scene's, or a target no record reached again, were
    // never said, and silenced the next session's refusals to it).
    while (m_oUserRecordsRefused.GetCount())
        EndRefusedRun(true, m_oUserRecordsRefused.GetKeyAt(0));
    while (m_oSceneRecordsRefused.GetCount())
        EndRefusedRun(false, m_oSceneRecordsRefused.GetKeyAt(0));
    const u32 previous = m_pGameManager->GetLocalUserID();
    m_pGameManager->SetLocalUserID(user);
    // The entry of the identifier given up goes with it (it was this game's
    // own, without a player): kept, a user the host later gives that
    // identifier would find it, get no player and never be heard entering.
    const GameUser* given = previous != user ? m_pGameManager->GetGameUser(previous) : nullptr;
    if (given && !given->pPlayer)
        m_pGameManager->RemoveGameUser(previous);
    if (Game* game = GetGame())
        game->SetDefaultPlayerID(user);
}

void GameNetworkLink::OnUserScene(u32 user, u32 scene)
{
    if (!m_pGameManager)
        return;
    m_pGameManager->AddNewGameUser(user, scene);
    AnnounceEnteringUsers();
}

void GameNetworkLink::AnnounceEnteringUsers()
{
    // The records read after a join, a leave or a scene change reach the
    // game's queue next: left to the game's step, the enter or the leave
    // would follow them, and a user that came and went within one frame
    // would never be announced.
    if (Game* game = GetGame())
        game->AnnounceEnteringPlayers();
}

void GameNetworkLink::OnUserLeft(u32 user)
{
    RemoveVoice(user);
    m_aVoiceRefused.Remove(user); // its identifier may be given again
    // Records to it refused since the last line are said now (none will be
    // taken again to say them), and a later user given its identifier
    // starts a run of its own.
    EndRefusedRun(true, user);
    if (!m_pGameManager)
        return;
    m_pGameManager->RemoveGameUser(user);
    // Heard leaving at once, as a join is heard entering: left to the game's
    // step, the leave followed the records read after it (another user's
    // answer to it, or what the same user sent before joining again).
    AnnounceEnteringUsers();
}

void GameNetworkLink::OnUserSceneReset(u32 user)
{
    if (!m_pGameManager)
        return;
    GameUser* u = m_pGameManager->GetGameUser(user);
    if (!u)
    {
        m_pGameManager->AddNewGameUser(user, 0);
        AnnounceEnteringUsers();
        return;
    }
    u->iSceneID = 0;
    if (u->pPlayer)
        u->pPlayer->SetCurrentSceneID(0);
    // Out of the game's scene: heard leaving it before the records read next.
    AnnounceEnteringUsers();
}

void GameNetworkLink::OnVoiceList(u32 user, const Array<u32>& users)
{
    GameUser* u = m_pGameManager ? m_pGameManager->GetGameUser(user) : nullptr;
    if (!u || !u->pPlayer)
        return;
    u->pPlayer->EmptySoundDiffusionList();
    for (u32 i = 0; i < users.GetCount(); ++i)
        u->pPlayer->AddUserToSoundDiffusionList(users[i]);
}

void GameNetworkLink::OnAIMessages(CommandBuffer& records)
{
    Game* game = GetGame();
    if (!game || !game->GetMessageManager())
        return; // kept for when a game runs
    game->GetMessageManager()->SendAIMessageBuffer(MessageManager::kTypeUserHandler, &records);
    records.Empty(false);
    records.SetReadOffset(0);
}

void GameNetworkLink::OnAudioStream(u32 user, const EngineCore::u8* samples, u32 size, u32 frequency,
                                    u32 channels)
{
    if (!samples || size == 0)
        return;
    // Voice is the sender's game user's: from a sender the game does not
    // know (a host naming strangers), each identifier would hold a voice
    // until shutdown, since only a user's leave frees one.
    GameUser* u = m_pGameManager ? m_pGameManager->GetGameUser(user) : nullptr;
    if (!u)
        return;
    GameVoice* voice = GetVoice(user);
    if (!voice)
    {
        EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
        void* block = EngineCore::Memory::OptimizedMalloc((u32)sizeof(GameVoice), 0, __FILE__, __LINE__);
        if (!block)
            return;
        voice = new (block) GameVoice(kernel ? kernel->GetSNDDevice() : nullptr);
        if (!m_oVoices.Add(user, voice))
        {
            EngineCore::Memory::Free<GameVoice>(voice, true);
            return;
        }
    }
    f32 first = 1.0f, second = 1.0f;
    GameVoice::ComputeGains(GetGame(), u->pPlayer, first, second);
    VoiceGains::AddAudioStream(*voice, samples, size, frequency, channels, first, second);
}

GameVoice* GameNetworkLink::GetVoice(u32 user) const
{
    GameVoice* const* found = m_oVoices.Get(user);
    return found ? *found : nullptr;
}

void GameNetworkLink::RemoveVoice(u32 user)
{
    GameVoice* voice = GetVoice(user);
    if (!voice)
        return;
    m_oVoices.Remove(user);
    EngineCore::Memory::Free<GameVoice>(voice, true);
}

void GameNetworkLink::RemoveAllVoices()
{
    for (u32 i = 0; i < m_oVoices.GetCount(); ++i)
    {
        GameVoice* voice = m_oVoices.GetValueAt(i);
        EngineCore::Memory::Free<GameVoice>(voice, true);
    }
    m_oVoices.RemoveAll(true);
}

// ---- Environment view of a player ----------------------------------------------------

u32 GamePlayerEnvironment::GetUserID() const
{
    return m_pPlayer ? m_pPlayer->GetID() : 0;
}

void GamePlayerEnvironment::ToValue(const AIVariable& in, EnvironmentValue& out, u32 depth)
{
    out = EnvironmentValue();
    out.iType = in.GetType();
    switch (in.GetType())
    {
    case AIVariable::kTypeNumber: out.fNumber = in.GetNumberValue(); break;
    case AIVariable::kTypeString: out.sString = in.GetStringValue(); break;
    case AIVariable::kTypeBoolean: out.bBoolean = in.GetBooleanValue(); break;
    case AIVariable::kTypeTable:
        if (const EngineCore::AIVariableArray* items = in.GetTableValue())
            if (depth < PlayerEnvironment::kMaxTableDepth)
                for (u32 i = 0; i < items->GetCount(); ++i)
                {
                    EnvironmentValue item;
                    ToValue((*items)[i], item, depth + 1);
                    out.aItems.Add(item);
                }
        break;
    default: break;
    }
}

void GamePlayerEnvironment::FromValue(const EnvironmentValue& in, AIVariable& out, u32 depth)
{
    switch (in.iType)
    {
    case EnvironmentValue::kNumber: out.SetNumberValue(in.fNumber); break;
    case EnvironmentValue::kString: out.SetStringValue(in.sString); break;
    case EnvironmentValue::kBoolean: out.SetBooleanValue(in.bBoolean); break;
    case EnvironmentValue::kTable:
    {
        EngineCore::AIVariableArray items;
        if (depth < PlayerEnvironment::kMaxTableDepth)
            for (u32 i = 0; i < in.aItems.GetCount(); ++i)
            {
                AIVariable item;
                FromValue(in.aItems[i], item, depth + 1);
                items.Add(item);
            }
        out.SetTableValue(items);
        break;
    }
    default: out.SetNil(); break;
    }
}

void GamePlayerEnvironment::GetVariables(EnvironmentList& out) const
{
    out.RemoveAll(true);
    if (!m_pPlayer)
        return;
    const auto& vars = m_pPlayer->GetEnvironment().aVariables;
    for (u32 i = 0; i < vars.GetCount(); ++i)
    {
        EnvironmentVariable v;
        v.sName = vars.GetKeyAt(i);
        ToValue(vars.GetValueAt(i), v.oValue);
        out.Add(v);
    }
}

void GamePlayerEnvironment::SetVariable(const String& name, const EnvironmentValue& value)
{
    if (!m_pPlayer)
        return;
    // A variable being saved was saved after the load that brought this
    // value: that save is its latest request. The older value would replace
    // the one saved and read as stored while the save may still fail.
    if (GetStatus(name) == GamePlayer::kVariableStatusSaving)
        return;
    AIVariable v;
    FromValue(value, v);
    m_pPlayer->SetEnvironmentVariable(name, v);
    SetStatus(name, kStored);
}

void GamePlayerEnvironment::SetStatus(const String& name, u8 status)
{
    if (m_pPlayer)
        m_pPlayer->SetEnvironmentVariableStatus(name, (GamePlayer::VariableStatus)status);
}

u8 GamePlayerEnvironment::GetStatus(const String& name) const
{
    const AIVariable* variable = m_pPlayer ? m_pPlayer->GetEnvironment().aVariables.Get(name) : nullptr;
    return variable ? (u8)variable->GetStatus() : (u8)kNotFound;
}

void GamePlayerEnvironment::RemoveAllVariables()
{
    if (m_pPlayer)
        m_pPlayer->RemoveAllEnvironmentVariables();
}

void GamePlayerEnvironment::SetEnvironmentName(const String& name)
{
    if (m_pPlayer)
        m_pPlayer->GetEnvironment().sName = name;
}

} // namespace ClientCore
} // namespace Halvane
