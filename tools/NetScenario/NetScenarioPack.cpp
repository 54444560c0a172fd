// Makes the pack of the networked test game: one scene ("NetScene", a
// camera) and the user AI model "NetScenario", whose scripts host a session
// or join one and then, ten times a second while in it, send a user event to
// every other user, a scene event to its scene and an event to the current
// server, each numbered per sender, kind and target and carrying a payload
// of a few hundred bytes to a few KB. Every send, reception, enter and leave
// is logged on one line starting "NS " for the run's checker (run.py).
//
//   QovNetScenarioPack <out.qpk> <settings>
//
// settings is a Lua table constructor the scripts keep as NS, e.g.
//   { name = "J1", role = "join", server = "127.0.0.1:40001", hostPort = 40000,
//     leaveAt = 300, rejoinAt = 320, leaveRepeat = 3, leavePeriod = 45, searchAt = 500 }
//   { name = "H", role = "host", port = 40000, unhostAt = 600, rehostAt = 610 }
// Times are seconds of game time from the start.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "PackMaker/PackMaker.h"

using namespace Halvane::EngineCore;

namespace {

const char* const kModelName = "NetScenario";
const char* const kSceneName = "NetScene";

// The settings are put in front of this text.
const char* const kOnInit = R"(
NS.t = 0
NS.me = -1
NS.seq = { }
NS.period = NS.period or 0.1
NS.nextSend = NS.period
NS.retry = 1
NS.want = NS.role == "join"
NS.live = false
NS.ss = -1
NS.es = -1
-- Payload sizes by sequence number: a few hundred bytes to a few KB.
NS.padLength = NS.padLength or { 300, 1200, 3000 }
NS.pads = { }
for i = 1, 3 do
    local p = "x"
    while string.getLength ( p ) * 2 <= NS.padLength[i] do
        p = p .. p
    end
    while string.getLength ( p ) < NS.padLength[i] do
        p = p .. "y"
    end
    NS.pads[i] = p
end
-- A payload starts with "<sender>/<seq>/", then the padding of its size.
function NS.payload ( nFrom, nSeq )
    return nFrom .. "/" .. nSeq .. "/" .. NS.pads[nSeq % 3 + 1]
end
function NS.received ( sKind, nFrom, nTo, nSeq, sPayload )
    local sTag = nFrom .. "/" .. nSeq .. "/"
    local nLength = string.getLength ( sPayload )
    local bOK = nLength == string.getLength ( sTag ) + NS.padLength[nSeq % 3 + 1] and
                string.getSubString ( sPayload, 0, string.getLength ( sTag ) ) == sTag
    log.message ( "NS RECV k=" .. sKind .. " from=" .. nFrom .. " to=" .. nTo .. " me=" .. NS.me .. " seq=" .. nSeq ..
                  " len=" .. nLength .. " ok=" .. ( bOK and 1 or 0 ) .. " t=" .. NS.t )
end
function NS.note ( sWhat, nUser )
    log.message ( "NS EVT " .. sWhat .. " user=" .. nUser .. " me=" .. NS.me .. " t=" .. NS.t )
end
log.message ( "NS START name=" .. NS.name .. " role=" .. NS.role )
-- A game's pace: frames of at least 1/60 s (the player sleeps out the rest).
application.setMinFrameTime ( 1 / 60 )
if application.setCurrentUserScene ( "NetScene" ) then
    local hCamera = scene.getTaggedObject ( application.getCurrentUserScene ( ), "Camera" )
    if hCamera then
        application.setCurrentUserActiveCamera ( hCamera )
    end
else
    log.warning ( "NS NOSCENE" )
end
if NS.role == "host" then
    network.createServer ( NS.port )
    NS.hosting = true
    log.message ( "NS HOST port=" .. NS.port )
end
)";

// The statuses are logged as they change; a joiner connects and joins
// again whenever it is out while it wants to be in, and runs its timed
// leave, re-join and LAN search; a host its timed end of hosting and new
// start.
const char* const kUpkeep = R"(
local t = NS.t
local hServer = network.getCurrentServer ( )
local nServer = hServer and server.getStatus ( hServer ) or 0
local hSession = hServer and server.getCurrentSession ( hServer )
local nSession = hSession and session.getStatus ( hSession ) or 0
if nServer ~= NS.ss or nSession ~= NS.es then
    NS.ss = nServer
    NS.es = nSession
    NS.since = t
    log.message ( "NS STATUS server=" .. nServer .. " session=" .. nSession .. " net=" .. network.getStatus ( ) ..
                  " me=" .. NS.me .. " t=" .. t )
end
if NS.role == "join" then
    if NS.leaveAt and t >= NS.leaveAt and not NS.left then
        NS.left = true
        NS.want = false
        log.message ( "NS LEAVE me=" .. NS.me .. " t=" .. t )
        if hServer then
            server.setCurrentSession ( hServer, "" )
        end
    end
    if NS.rejoinAt and t >= NS.rejoinAt and not NS.rejoined then
        NS.rejoined = true
        NS.want = true
        NS.retry = t
        log.message ( "NS REJOIN me=" .. NS.me .. " t=" .. t )
        -- The leave and re-join again leavePeriod later, leaveRepeat times.
        if ( NS.leaveRepeat or 0 ) > 0 then
            NS.leaveRepeat = NS.leaveRepeat - 1
            NS.leaveAt = NS.leaveAt + NS.leavePeriod
            NS.rejoinAt = NS.rejoinAt + NS.leavePeriod
            NS.left = nil
            NS.rejoined = nil
        end
    end
    if NS.searchAt and t >= NS.searchAt and not NS.searched then
        NS.searched = true
        NS.searching = t
        log.message ( "NS SEARCH me=" .. NS.me .. " t=" .. t )
        network.searchForServers ( NS.hostPort or network.kDefaultServerPort )
    end
    if NS.searching and ( network.getStatus ( ) == network.kStatusSearchFinished or t > NS.searching + 15 ) then
        log.message ( "NS SEARCHED net=" .. network.getStatus ( ) .. " found=" .. network.getServerCount ( ) ..
                      " t=" .. t )
        NS.searching = nil
        NS.retry = t
    end
    if NS.want and not NS.searching and t >= NS.retry then
        if nServer == 0 then
            log.message ( "NS CONNECT server=" .. NS.server .. " t=" .. t )
            network.setCurrentServer ( NS.server )
            NS.retry = t + 2
        elseif nServer == 2 and nSession == 0 then
            log.message ( "NS JOIN me=" .. NS.me .. " t=" .. t )
            server.setCurrentSession ( hServer, "Default" )
            NS.retry = t + 2
        elseif nServer ~= 2 or nSession ~= 2 then
            if t > NS.since + 20 and not NS.stuck then
                NS.stuck = true
                log.message ( "NS STUCK server=" .. nServer .. " session=" .. nSession .. " t=" .. t )
            end
        end
    end
    if nServer == 2 and nSession == 2 then
        NS.stuck = nil
    end
    NS.live = nServer == 2 and nSession == 2
else
    if NS.unhostAt and t >= NS.unhostAt and not NS.unhosted then
        NS.unhosted = true
        NS.hosting = false
        log.message ( "NS UNHOST me=" .. NS.me .. " t=" .. t )
        network.createServer ( 0 )
    end
    if NS.rehostAt and t >= NS.rehostAt and not NS.rehosted then
        NS.rehosted = true
        NS.hosting = true
        log.message ( "NS REHOST port=" .. NS.port .. " t=" .. t )
        network.createServer ( NS.port )
    end
    NS.live = NS.hosting
end
)";

// One round of sends: a user event to each other user, a scene event to the
// user's scene (the users in it listed) and an event to the current server.
const char* const kSendRound = R"(
local me = NS.me
local nUsers = application.getUserCount ( )
for i = 0, nUsers - 1 do
    local hUser = application.getUserAt ( i )
    local nID = hUser and user.getID ( hUser ) or me
    if nID ~= me then
        local sKey = "u" .. nID
        local nSeq = ( NS.seq[sKey] or 0 ) + 1
        NS.seq[sKey] = nSeq
        log.message ( "NS SEND k=user from=" .. me .. " to=" .. nID .. " seq=" .. nSeq .. " t=" .. NS.t )
        user.sendEvent ( hUser, "NetScenario", "onNetUser", me, nID, nSeq, NS.payload ( me, nSeq ) )
    end
end
local hScene = application.getCurrentUserScene ( )
if hScene then
    local nSeq = ( NS.seq.scene or 0 ) + 1
    NS.seq.scene = nSeq
    local sIn = ""
    for i = 0, scene.getUserCount ( hScene ) - 1 do
        local hUser = scene.getUserAt ( hScene, i )
        if hUser then
            sIn = sIn .. user.getID ( hUser ) .. ","
        end
    end
    log.message ( "NS SEND k=scene from=" .. me .. " seq=" .. nSeq .. " in=" .. sIn .. " t=" .. NS.t )
    scene.sendEventToAllUsers ( hScene, "NetScenario", "onNetScene", me, 0, nSeq, NS.payload ( me, nSeq ) )
end
local hServer = network.getCurrentServer ( )
if hServer then
    local nSeq = ( NS.seq.server or 0 ) + 1
    NS.seq.server = nSeq
    log.message ( "NS SEND k=server from=" .. me .. " seq=" .. nSeq .. " t=" .. NS.t )
    server.sendEvent ( hServer, "NetScenario", "onNetServer", me, 0, nSeq, NS.payload ( me, nSeq ) )
end
)";

const char* const kRunningOnLoop = R"(
NS.t = NS.t + application.getLastFrameTime ( )
local me = user.getID ( application.getCurrentUser ( ) )
if me ~= NS.me then
    -- A new identifier numbers its events afresh.
    NS.me = me
    NS.seq = { }
    log.message ( "NS ME id=" .. me .. " t=" .. NS.t )
end
this.upkeep ( )
if NS.t < NS.nextSend then
    return
end
NS.nextSend = NS.nextSend + NS.period
if NS.nextSend < NS.t then
    NS.nextSend = NS.t + NS.period
end
if NS.live then
    this.sendRound ( )
end
)";

// The model: its handlers note what happens to the session and check what
// arrives; its state keeps the connection up and sends the rounds.
Halvane::Tools::AIModelText ModelText(const String& settings)
{
    using Halvane::Tools::LuaText;
    return {
        kModelName,
        "NetScenario",
        {},
        {
            {"onInit", "", false, String("NS = ") + settings + "\n" + LuaText(kOnInit)},
            {"onUserEnterSession", "nUserID", false, String("NS.note ( \"enterSession\", nUserID )\n")},
            {"onUserLeaveSession", "nUserID", false, String("NS.note ( \"leaveSession\", nUserID )\n")},
            {"onUserEnterScene", "nUserID", false, String("NS.note ( \"enterScene\", nUserID )\n")},
            {"onUserLeaveScene", "nUserID", false, String("NS.note ( \"leaveScene\", nUserID )\n")},
            {"onNetUser", "nFrom, nTo, nSeq, sPayload", true,
             String("NS.received ( \"user\", nFrom, nTo, nSeq, sPayload )\n")},
            {"onNetScene", "nFrom, nTo, nSeq, sPayload", true,
             String("NS.received ( \"scene\", nFrom, nTo, nSeq, sPayload )\n")},
            {"onNetServer", "nFrom, nTo, nSeq, sPayload", true,
             String("NS.received ( \"server\", nFrom, nTo, nSeq, sPayload )\n")},
            // What raw peers broadcast: counted, a line every hundred.
            {"onNetFlood", "", true,
             String("NS.flood = ( NS.flood or 0 ) + 1\n"
                    "if NS.flood % 100 == 1 then\n"
                    "    log.message ( \"NS FLOOD n=\" .. NS.flood .. \" t=\" .. NS.t )\n"
                    "end\n")},
        },
        {{"upkeep", LuaText(kUpkeep)}, {"sendRound", LuaText(kSendRound)}},
        "Running",
        String(""),
        LuaText(kRunningOnLoop),
        String(""),
    };
}

// The scene: one camera, referenced by the game.
bool AddScene(Game& game)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String(kSceneName));
    if (!scene)
        return false;
    Object* camera = scene->CreateObject(Object::kTypeCamera);
    bool ok = camera != nullptr;
    if (ok)
    {
        scene->SetActiveCamera(camera);
        scene->UpdateAllObjects();
        ok = scene->AddObjectTag(String("Camera"), camera->GetID()) &&
             game.AddReferencedScene(String(kSceneName), 0) && scene->Save();
    }
    scene->Release();
    return ok;
}

class NetScenarioContent : public Halvane::Tools::PackContent
{
public:
    explicit NetScenarioContent(const String& settings) : m_sSettings(settings) {}
    bool Add(Game& game, const String& scratch, Array<String>& files) override
    {
        files.Add(String("Scenes/") + kSceneName + ".scn");
        return Halvane::Tools::AddUserAIModel(game, scratch, ModelText(m_sSettings), files) && AddScene(game);
    }

private:
    String m_sSettings;
};

} // namespace

int main(int argc, char** argv)
{
    if (!Halvane::Tools::StartPackTool(argc, argv, 2, "QovNetScenarioPack <out.qpk> <settings>"))
        return Halvane::Tools::kPackUsage;
    NetScenarioContent content{String(argv[2])};
    return Halvane::Tools::RunPackTool("QovNetScenarioPack", String(argv[1]), String(kModelName), content);
}
