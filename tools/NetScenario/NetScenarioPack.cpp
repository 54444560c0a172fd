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
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"

#include <cstdio>
#include <initializer_list>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

void Print(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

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

// Lua texts are written with four-space indents under the function line.
String Body(const char* text)
{
    return String(text + 1); // the raw strings start with a line break
}

// Writes and compiles the model under scratch, makes it the game's user AI
// and lists its files (relative to scratch).
bool AddModel(Game* game, const String& scratch, const String& settings, Array<String>& files)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!FileUtils::CreateDirectory(scratch + "/Resources/AIModels") ||
        !FileUtils::CreateDirectory(scratch + "/Resources/Scripts"))
        return false;
    AIModel* model = static_cast<AIModel*>(
        kernel->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String(kModelName)));
    if (!model)
        return false;
    const String onInit = String("NS = ") + settings + "\n" + Body(kOnInit);
    struct Handler
    {
        const char* name;
        const char* parameters;
        bool custom;
        String body;
    } handlers[] = {
        {"onInit", "", false, onInit},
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
    };
    bool ok = true;
    for (const Handler& h : handlers)
        ok = ok && model->AddHandler(String(h.name), String(h.parameters), h.custom, String("NetScenario"), h.body);
    ok = ok && model->AddFunction(String("upkeep"), String("NetScenario"), Body(kUpkeep)) &&
         model->AddFunction(String("sendRound"), String("NetScenario"), Body(kSendRound)) &&
         model->AddState(String("Running"), String("NetScenario"), String(""), Body(kRunningOnLoop), String(""));
    if (ok)
    {
        model->SetStateAsInitial(0);
        model->Optimize();
        String error;
        ok = Halvane::Tools::CompileAIModelScripts(*model, error) > 0 && model->Save();
        if (!ok)
            Log::ErrorF(0, "The test game's AI model could not be compiled: %s", error.CStr());
    }
    if (ok)
    {
        files.Add(String("Resources/AIModels/") + kModelName + ".aim");
        Array<Script*> scripts;
        ok = model->SearchReferencedScripts(scripts);
        for (u32 p = 0; p < 3; ++p)
            scripts.AddIfNotPresent(model->GetStateAt(0).GetScript(p));
        for (u32 i = 0; i < scripts.GetCount(); ++i)
            if (scripts[i])
                files.Add(String("Resources/Scripts/") + scripts[i]->GetName() + ".lub");
        game->AddPlayerMainAIModel(model);
    }
    model->Release();
    return ok;
}

// The scene: one camera, referenced by the game; path gets its file.
bool AddScene(Game* game, String& path)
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
             game->AddReferencedScene(String(kSceneName), 0) && scene->Save();
    }
    path = scene->GetFilePathForSave();
    scene->Release();
    return ok;
}

// Removes the files listed (and the sources of compiled scripts) and the
// folders made for them.
void RemoveFiles(const String& scratch, const Array<String>& files)
{
    for (u32 i = 0; i < files.GetCount(); ++i)
    {
        const String path = scratch + "/" + files[i];
        FileUtils::DeleteFile(path);
        if (path.EndsBy(String(".lub")))
            FileUtils::DeleteFile(path.Left(path.GetTextLength() - 3) + "lua");
    }
    for (const char* folder : {"/Resources/Scripts", "/Resources/AIModels", "/Resources", "/Games", "/Scenes"})
        rmdir((scratch + folder).CStr());
}

// The pack is built in scratch and moved into place at the end, so that a
// failed build leaves no half-written pack.
bool MakePack(const String& out, const String& scratch, const String& settings)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->IsInitialized() && !kernel->Init(Kernel::kModeEditor))
        return false;
    kernel->SetHomeDirectory(scratch + "/");
    if (!FileUtils::CreateDirectory(scratch + "/Games"))
        return false;
    Game* game = nullptr;
    if (!Memory::Alloc(game, true, __FILE__, __LINE__, 0))
        return false;
    game->SetName(String(kModelName));
    Array<String> files;
    String scenePath;
    bool ok = AddModel(game, scratch, settings, files) && AddScene(game, scenePath) && game->Save();
    const String gamePath = game->GetFilePath();
    game->Release();
    PakFile pak;
    ok = ok && pak.AddFile(String("Games/") + kModelName + ".gam", gamePath, false) &&
         pak.AddFile(String("Scenes/") + kSceneName + ".scn", scenePath, false);
    for (u32 i = 0; ok && i < files.GetCount(); ++i)
        ok = pak.AddFile(files[i], scratch + "/" + files[i], false);
    pak.SetPath(String("QovMain"));
    const bool built = ok && pak.BuildPakFile(String(), scratch, false, true);
    FileUtils::DeleteFile(gamePath);
    if (!scenePath.IsEmpty())
        FileUtils::DeleteFile(scenePath);
    RemoveFiles(scratch, files);
    if (built && std::rename(pak.GetBuiltPath().CStr(), out.CStr()) != 0)
    {
        Log::ErrorF(0, "Cannot move the pack to %s", out.CStr());
        FileUtils::DeleteFile(pak.GetBuiltPath());
        return false;
    }
    return built;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetMessageCallback(Print);
    Log::SetWarningCallback(Print);
    Log::SetErrorCallback(Print);
    if (argc != 3 || !*argv[1] || !*argv[2])
    {
        std::fprintf(stderr, "usage: QovNetScenarioPack <out.qpk> <settings>\n");
        return 2;
    }
    const String out(argv[1]);
    String folder = out.TrimAfterLastSlash(true, true);
    if (folder.IsEmpty())
        folder = ".";
    char scratchName[64];
    std::snprintf(scratchName, sizeof(scratchName), "/.QovNetScenarioPack-%d", (int)getpid());
    const String scratch = folder + scratchName;
    const bool ok = MakePack(out, scratch, String(argv[2]));
    Kernel::GetInstance()->Shutdown();
    rmdir(scratch.CStr());
    if (!ok)
    {
        std::fprintf(stderr, "QovNetScenarioPack: failed to write %s\n", out.CStr());
        return 1;
    }
    return 0;
}
