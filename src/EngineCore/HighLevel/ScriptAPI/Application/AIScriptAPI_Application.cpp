// The "application" package: the running game as a whole and its current
// user (scenes, cameras, viewport, screen captures, overlay movies), the
// user's environment, frame times, options and the game's lifecycle. Every
// body works on the game of the calling stack; without a game or a current
// user it fails, which gives the row's empty results.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Gives null both without a game on the calling stack and without a current player, so a body that
// needs just the user tests this one pointer. Bodies that also call the game fetch it themselves
// and test both.
GamePlayer* CurrentUser(ScriptCall& call)
{
    Game* game = call.GetGame();
    return game ? game->GetCurrentPlayer() : nullptr;
}

// The length is tested first, so an empty name answers false without a search. The scene setter
// and the preloader use this to decide whether a name must be added to the game's references
// before it is looked up.
bool HasSlash(const String& s)
{
    return s.GetTextLength() && std::memchr(s.CStr(), '/', s.GetTextLength()) != nullptr;
}

// A script's text as it is, but for its control bytes (below 0x20, and
// 0x7F) shown as \xNN: a line break in a scene name would forge a log line.
String ControlBytesEscaped(const String& text)
{
    String out;
    // The walk ends at the first zero byte, so the escaped text covers what a C string reader
    // would see of it.
    for (const char* p = text.CStr(); *p; ++p)
    {
        // Compared as unsigned, because where char is signed a byte from 0x80 up is negative and
        // would pass the test below 0x20. The byte 0xC3, for one, would read as -61 and UTF-8
        // letters would be escaped.
        const unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F)
        {
            // Room for a backslash, an x, two hex digits and the ending zero: a line feed becomes
            // the four characters \x0A.
            char code[5];
            std::snprintf(code, sizeof(code), "\\x%02X", c);
            out += code;
        }
        else
            out += *p;
    }
    return out;
}

// The viewport's rotation in degrees (0, -90, 180 or 90).
i16 ViewportRotation()
{
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    // Without a device the angle counts as 0, so callers swap nothing.
    return device ? device->iOrientationAngle : 0;
}

// Only these two angles exchange width and height; 0 and 180 keep them.
bool IsQuarterTurn(i16 angle)
{
    return angle == 90 || angle == -90;
}

// The current render target's viewport in pixels (its width and height
// fractions times the target's pixel size); false without a target.
struct ViewportPixels
{
    f32 width, height;  // the viewport's
    bool targetSized;   // the target is neither 0 wide nor 0 high
    bool hasHeight;     // the height fraction is above 0
};

// Nothing is written to out when this returns false, so a caller must test the result before it
// reads a field. Entries 2 and 3 of the viewport are fractions of the target: 0.5 on a target 1280
// pixels wide gives a width of 640.
bool CurrentViewport(ViewportPixels& out)
{
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetRenderTarget(target) || !target)
        return false;
    const f32* fraction = target->GetViewport();
    out.width = fraction[2] * (f32)target->GetWidth();
    out.height = fraction[3] * (f32)target->GetHeight();
    // The two flags serve the aspect ratio, which has to divide; the width and height getters
    // report their product as it is.
    out.targetSized = target->GetWidth() != 0 && target->GetHeight() != 0;
    out.hasHeight = fraction[3] > 0.0f;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The game and its users

bool ApplicationGetName(ScriptCall& call, String& rName)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rName = game->GetName();
    return true;
}

bool ApplicationGetPackDirectory(ScriptCall& call, String& rDirectory)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    // Separators are unified first, so the trim below has one character to look for:
    // "C:\Games\Pack\" becomes "C:/Games/Pack/" and then "C:/Games/Pack".
    String dir = game->GetPackDirectory();
    dir.Replace('\\', '/');
    u32 n = dir.GetTextLength();
    // Testing n first keeps the index from going below 0; a directory made of slashes alone ends
    // as an empty text.
    while (n && dir.CStr()[n - 1] == '/')
        --n;
    rDirectory = dir.Left(n);
    return true;
}

bool ApplicationGetUserCount(ScriptCall& call, f32& rCount)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rCount = (f32)game->GetPlayerCount();
    return true;
}

bool ApplicationGetUserAt(ScriptCall& call, u32 index, GamePlayer*& rUser)
{
    Game* game = call.GetGame();
    // The index is a position from 0 to the count less one, unlike the id that ApplicationGetUser
    // takes.
    if (!game || index >= game->GetPlayerCount())
        return false;
    rUser = game->GetPlayerAt(index);
    return true;
}

bool ApplicationGetUser(ScriptCall& call, u32 id, GamePlayer*& rUser)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    // The lookup's answer is passed on untested: the call succeeds whatever player the game gives
    // for that id.
    rUser = game->GetPlayer(id);
    return true;
}

bool ApplicationGetCurrentUser(ScriptCall& call, GamePlayer*& rUser)
{
    // The result is written even when the call fails, as null.
    rUser = CurrentUser(call);
    return rUser != nullptr;
}

// ---------------------------------------------------------------------------
// The current user's scene

bool ApplicationGetCurrentUserScene(ScriptCall& call, Scene*& rScene)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    // A user may have no scene, as after a failed scene change. The call still succeeds then and
    // hands out null, whereas the scene name getter below fails.
    rScene = game->GetCurrentPlayerScene();
    return true;
}

bool ApplicationGetCurrentUserSceneName(ScriptCall& call, String& rName)
{
    Game* game = call.GetGame();
    // No game, no user and no scene all end as a null scene, so one test covers the three.
    Scene* scene = (game && game->GetCurrentPlayer()) ? game->GetCurrentPlayerScene() : nullptr;
    if (!scene)
        return false;
    rName = scene->GetName();
    return true;
}

// sName and an optional streaming URL: the scene is found among the game's
// referenced scenes (a name with a "/" is referenced first), the current one
// given up at the end of the frame and the new one loaded.
bool ApplicationSetCurrentUserScene(ScriptCall& call, String name, const ScriptArgs& rest, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    if (HasSlash(name))
        game->AddReferencedScene(name, 3);
    Scene* scene = game->GetReferencedScene(name);
    Scene* current = game->GetCurrentPlayerScene();
    // The comma operator sets the script's answer and then returns true, meaning the body itself
    // worked; the two values are separate. Asking for the scene already shown unloads and reloads
    // nothing, and a streaming URL passed with it is not applied.
    if (scene && scene == current)
        return rOK = true, true;
    // Nothing to load and nothing to give up: the script gets false, and no change is logged.
    if (!scene && !current)
        return rOK = false, true;
    Log::MessageF(LogCategory::kScripting, "Changing current user scene to : '%s'", ControlBytesEscaped(name).CStr());
    // This runs before the new scene is tried, and also when the name was not found. A mistyped
    // name therefore costs the user the current scene: it is unloaded, the test below sees a null
    // scene, and the answer is false.
    if (current)
        game->UnloadReferencedScene(current->GetID());
    // A scene that is missing or fails to load leaves the user without one.
    if (!scene || !scene->Load())
    {
        game->SetCurrentPlayerScene(nullptr);
        return rOK = false, true;
    }
    // Reached only once Load has succeeded, so the user is not given a scene that failed to load.
    game->SetCurrentPlayerScene(scene);
    // The streaming URL (exactly two arguments) is where the scene's terrain
    // streams its textures from.
    if (rest.GetCount() == 1)
        if (Terrain* terrain = scene->GetTerrain())
        {
            // A null text is turned into an empty one before the String is made, so the terrain
            // receives a String in either case.
            const char* url = rest.GetString(0);
            terrain->SetDatasURL(String(url ? url : ""));
        }
    return rOK = true, true;
}

bool ApplicationGetCurrentUserSceneTaggedObject(ScriptCall& call, String tag, Object*& rObject)
{
    Game* game = call.GetGame();
    Scene* scene = (game && game->GetCurrentPlayer()) ? game->GetCurrentPlayerScene() : nullptr;
    if (!scene)
        return false;
    // The tag is not checked here; the call succeeds with whatever the scene returns for it.
    rObject = scene->GetTaggedObject(tag);
    return true;
}

bool ApplicationStartCurrentUserScenePreloading(ScriptCall& call, String name, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    // Same rule as for a scene change: the reference has to be added before the lookup, or a scene
    // named by its path and not yet referenced would not be found.
    if (HasSlash(name))
        game->AddReferencedScene(name, 3);
    Scene* scene = game->GetReferencedScene(name);
    // Unlike a scene change, a name that is not found leaves the current scene alone.
    if (!scene)
        return rOK = false, true;
    // The current scene needs no preloading, so the answer is true without starting any.
    if (scene == game->GetCurrentPlayerScene())
        return rOK = true, true;
    // The message follows the result and appears only for a preload that started; a scene change
    // logs before it tries to load.
    rOK = game->StartCurrentPlayerScenePreloading(scene);
    if (rOK)
        Log::MessageF(LogCategory::kScripting, "Preloading current user scene : '%s'", ControlBytesEscaped(name).CStr());
    return true;
}

bool ApplicationGetCurrentUserScenePreloadingStatus(ScriptCall& call, f32& rStatus)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    rStatus = game->GetCurrentPlayerScenePreloadingStatus();
    return true;
}

// ---------------------------------------------------------------------------
// Cameras

bool ApplicationGetCurrentUserMainCamera(ScriptCall& call, Object*& rCamera)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    rCamera = user->GetMainCamera();
    return true;
}

bool ApplicationGetCurrentUserActiveCamera(ScriptCall& call, Object*& rCamera)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    // With no active camera set, the main one is reported. A script thus sees the main camera
    // after a reset, which stores null as the active camera.
    rCamera = user->GetActiveCamera() ? user->GetActiveCamera() : user->GetMainCamera();
    return true;
}

// Anything but a camera object is ignored (a nil or stale handle included).
void ApplicationSetCurrentUserActiveCamera(ScriptCall& call, ScriptHandle hCamera)
{
    GamePlayer* user = CurrentUser(call);
    Object* camera = call.Resolve<Object>(hCamera);
    // The object's type is a bit mask, tested for the camera bit rather than for equality, so
    // other bits may be set as well. A refused handle keeps the active camera as it was; going
    // back to the main camera takes the reset call.
    if (user && camera && (camera->GetTypeMask() & Object::kTypeCamera))
        user->SetActiveCamera(camera);
}

void ApplicationResetCurrentUserActiveCamera(ScriptCall& call)
{
    if (GamePlayer* user = CurrentUser(call))
        user->SetActiveCamera(nullptr);
}

bool ApplicationGetCurrentUserMainObject(ScriptCall& call, Object*& rObject)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    rObject = user->GetMainObject();
    return true;
}

// ---------------------------------------------------------------------------
// Viewport and screen captures

bool ApplicationGetCurrentUserViewportWidth(ScriptCall& call, f32& rWidth)
{
    ViewportPixels v;
    if (!CurrentUser(call) || !CurrentViewport(v))
        return false;
    // The target's pixels are not turned with the device, so a quarter turn swaps the two sides. A
    // full viewport on a target of 1080 by 1920 at 90 degrees reports a width of 1920, and the
    // height getter reports 1080.
    rWidth = IsQuarterTurn(ViewportRotation()) ? v.height : v.width;
    return true;
}

bool ApplicationGetCurrentUserViewportHeight(ScriptCall& call, f32& rHeight)
{
    ViewportPixels v;
    if (!CurrentUser(call) || !CurrentViewport(v))
        return false;
    rHeight = IsQuarterTurn(ViewportRotation()) ? v.width : v.height;
    return true;
}

// Fails only without a current user. With one, a missing or zero-sized target or a viewport
// without height gives 1, so the script has a ratio to work with.
bool ApplicationGetCurrentUserViewportAspectRatio(ScriptCall& call, f32& rRatio)
{
    if (!CurrentUser(call))
        return false;
    ViewportPixels v;
    // Set before the tests, because the early return below counts as success and must leave a
    // value behind.
    rRatio = 1.0f;
    if (!CurrentViewport(v) || !v.targetSized || !v.hasHeight)
        return true;
    // The tests above make the height non-zero here, so the division is defined.
    f32 ratio = v.width / v.height;
    if (IsQuarterTurn(ViewportRotation()))
    {
        // Inverting is the same swap as in the width and height getters: 1080 by 1920 gives 0.5625
        // upright and about 1.778 after a quarter turn. An inverted ratio smaller than one
        // millionth is reported as exactly 0.
        ratio = 1.0f / ratio;
        if (std::fabs(ratio) < 0.000001f)
            ratio = 0.0f;
    }
    rRatio = ratio;
    return true;
}

namespace {

// Shared by the texture and the screen capture, which differ in toTexture alone. False stands both
// for a missing game or user and for a capture the game refused; a caller that must tell them
// apart tests the user first.
bool TakeScreenshot(ScriptCall& call, const String& name, u32 width, u32 height, bool toTexture)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    u16 w = (u16)width, h = (u16)height;
    // The script gives the size as the user sees the picture, while the game is handed the size in
    // the target's own orientation. At 90 degrees a request for 1280 by 720 is passed on as 720 by
    // 1280.
    if (IsQuarterTurn(ViewportRotation()))
    {
        const u16 t = w;
        w = h;
        h = t;
    }
    return game->TakeScreenshot(name, toTexture, w, h);
}

} // namespace

bool ApplicationSaveCurrentUserViewportToTexture(ScriptCall& call, String name, u32 width, u32 height, bool& rOK)
{
    // Tested here so that a false from TakeScreenshot is a failed capture and reaches the script
    // as its answer, not as a failed call.
    if (!CurrentUser(call))
        return false;
    rOK = TakeScreenshot(call, name, width, height, true);
    return true;
}

void ApplicationSaveCurrentUserScreen(ScriptCall& call, String name, u32 width, u32 height)
{
    // The result is dropped: this call has nothing to return to the script.
    TakeScreenshot(call, name, width, height, false);
}

// ---------------------------------------------------------------------------
// Overlay movies

bool ApplicationPlayOverlayMovie(ScriptCall& call, String name, bool& rOK)
{
    // Overlay movies belong to the game, so these four bodies work without a current user.
    Game* game = call.GetGame();
    if (!game)
        return false;
    // The name is completed as a resource name first; the external variant below passes its path
    // on untouched.
    rOK = game->PlayOverlayMovie(AIScriptAPICompleteResourceName(name));
    return true;
}

bool ApplicationPlayOverlayExternalMovie(ScriptCall& call, String path, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rOK = game->PlayOverlayExternalMovie(path);
    return true;
}

void ApplicationStopOverlayMovie(ScriptCall& call)
{
    if (Game* game = call.GetGame())
        game->StopOverlayMovie();
}

bool ApplicationIsOverlayMoviePlaying(ScriptCall& call, bool& rYes)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    // The answer rests on the game's overlay movie name: a name that is not empty counts as
    // playing. The movie's own state is not asked.
    rYes = !game->GetOverlayMovieName().IsEmpty();
    return true;
}

// ---------------------------------------------------------------------------
// The current user's environment

bool ApplicationGetCurrentUserEnvironmentVariableCount(ScriptCall& call, f32& rCount)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    rCount = (f32)user->GetEnvironment().aVariables.GetCount();
    return true;
}

bool ApplicationGetCurrentUserEnvironmentVariableNameAt(ScriptCall& call, u32 index, String& rName)
{
    GamePlayer* user = CurrentUser(call);
    // The user is tested before the environment is read. Positions run from 0 to the count less
    // one, and they can change when a variable is removed.
    if (!user || index >= user->GetEnvironment().aVariables.GetCount())
        return false;
    rName = user->GetEnvironment().aVariables.GetKeyAt(index);
    return true;
}

// A number, string or boolean is stored; any other value leaves the
// variable as it was (one created by this call stays nil) with a warning.
void ApplicationSetCurrentUserEnvironmentVariable(ScriptCall& call, String name, const ScriptArgs& value)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return;
    // The variable is fetched or created before the value's kind is known, which is why an
    // unsupported value can leave a new nil variable behind.
    AIVariable* variable = user->AddEnvironmentVariable(name);
    if (!variable)
        return;
    switch (value.GetKind(0))
    {
    case kScriptArgumentNumber: variable->SetNumberValue(value.GetNumber(0)); break;
    case kScriptArgumentBoolean: variable->SetBooleanValue(value.GetBoolean(0)); break;
    case kScriptArgumentString:
    {
        // The text is copied by its length and not up to a zero byte; the getter below passes the
        // stored length along in the same way.
        u32 n = 0;
        const char* text = value.GetString(0, &n);
        String copy;
        copy.AddData(n, text);
        variable->SetStringValue(copy);
        break;
    }
    default:
        Log::Warning(LogCategory::kScripting, "application.setCurrentUserEnvironmentVariable : invalid variable type.");
        break;
    }
}

bool ApplicationGetCurrentUserEnvironmentVariable(ScriptCall& call, String name, ScriptValue& rValue)
{
    GamePlayer* user = CurrentUser(call);
    // A missing user and an unknown name both end as null and fail the call. A variable that
    // exists but is nil succeeds instead, through the default case below.
    const AIVariable* variable = user ? user->GetEnvironment().aVariables.Get(name) : nullptr;
    if (!variable)
        return false;
    switch (variable->GetType())
    {
    case AIVariable::kTypeNumber: rValue.SetNumber(variable->GetNumberValue()); break;
    case AIVariable::kTypeBoolean: rValue.SetBoolean(variable->GetBooleanValue()); break;
    case AIVariable::kTypeString:
        rValue.SetText(variable->GetStringValue().CStr(), variable->GetStringValue().GetTextLength());
        break;
    default: rValue.SetNil(); break;
    }
    return true;
}

// A name holding "*" is a pattern: every matching variable goes.
void ApplicationUnsetCurrentUserEnvironmentVariable(ScriptCall& call, String name)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return;
    // A reference, not a copy: the loop below must see the count shrink as variables are removed
    // through the user.
    StringHashTable<AIVariable>& variables = user->GetEnvironment().aVariables;
    // Without a star, and for an empty name, just the variable with exactly that name is removed.
    if (!name.GetTextLength() || !std::memchr(name.CStr(), '*', name.GetTextLength()))
    {
        user->RemoveEnvironmentVariable(name);
        return;
    }
    // The index moves on only when nothing was removed, since after a removal another entry may
    // stand at the same position. With three variables of which two match, the loop runs three
    // rounds: two removals bring the count to 1, one step brings the index to 1, and it ends.
    for (u32 i = 0; i < variables.GetCount();)
    {
        if (variables.GetKeyAt(i).Match(name.CStr(), 0, true))
            user->RemoveEnvironmentVariableAt(i);
        else
            ++i;
    }
}

void ApplicationClearCurrentUserEnvironment(ScriptCall& call)
{
    if (GamePlayer* user = CurrentUser(call))
        user->RemoveAllEnvironmentVariables();
}

// Succeeds in every case: without a game, a user or the variable the status is 1, so the script
// always gets a number.
bool ApplicationGetCurrentUserEnvironmentVariableStatus(ScriptCall& call, String name, f32& rStatus)
{
    GamePlayer* user = CurrentUser(call);
    const AIVariable* variable = user ? user->GetEnvironment().aVariables.Get(name) : nullptr;
    rStatus = variable ? (f32)variable->GetStatus() : 1.0f;
    return true;
}

// Changes the name field and neither loads nor saves. The existence and validity checks further
// down pass this name to the file utilities, so it decides which stored file they look at.
void ApplicationSetCurrentUserEnvironmentName(ScriptCall& call, String name)
{
    if (GamePlayer* user = CurrentUser(call))
        user->GetEnvironment().sName = name;
}

void ApplicationSetCurrentUserEnvironmentTitle(ScriptCall& call, String title)
{
    if (GamePlayer* user = CurrentUser(call))
        user->GetEnvironment().sTitle = title;
}

void ApplicationSetCurrentUserEnvironmentDescription(ScriptCall& call, String description)
{
    if (GamePlayer* user = CurrentUser(call))
        user->GetEnvironment().sDescription = description;
}

bool ApplicationSaveCurrentUserEnvironment(ScriptCall& call, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    // A failed save is the script's answer, false, while the body still succeeds; it fails only
    // without a game or a user. Loading works the same way.
    rOK = game->SaveCurrentPlayerEnvironment();
    return true;
}

bool ApplicationLoadCurrentUserEnvironment(ScriptCall& call, String name, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    rOK = game->LoadCurrentPlayerEnvironment(name);
    return true;
}

// Saving or loading a single variable reports nothing back; without a game or a user it simply
// does nothing.
void ApplicationSaveCurrentUserEnvironmentVariable(ScriptCall& call, String name)
{
    Game* game = call.GetGame();
    if (game && game->GetCurrentPlayer())
        game->SaveCurrentPlayerEnvironmentVariable(name);
}

void ApplicationLoadCurrentUserEnvironmentVariable(ScriptCall& call, String name)
{
    Game* game = call.GetGame();
    if (game && game->GetCurrentPlayer())
        game->LoadCurrentPlayerEnvironmentVariable(name);
}

void ApplicationSetCurrentUserEnvironmentURL(ScriptCall& call, String url)
{
    Game* game = call.GetGame();
    if (game && game->GetCurrentPlayer())
    {
        // Setting a URL also sets the environment method to 1, so the two change together from a
        // script.
        game->SetCurrentPlayerEnvironmentURL(url);
        game->SetCurrentPlayerEnvironmentMethod(1);
    }
}

bool ApplicationGetCurrentUserEnvironmentURL(ScriptCall& call, String& rURL)
{
    Game* game = call.GetGame();
    if (!game || !game->GetCurrentPlayer())
        return false;
    rURL = game->GetCurrentPlayerEnvironmentURL();
    return true;
}

// The user is only a condition in this check and the next two: the storage questions take nothing
// from it. The existence and validity checks do, as they need its environment name.
bool ApplicationCheckLocalStorageDevice(ScriptCall& call, bool& rOK)
{
    if (!CurrentUser(call))
        return false;
    rOK = FileUtils::CheckPersistentPoolDevice();
    return true;
}

bool ApplicationCheckLocalStorageSpace(ScriptCall& call, bool& rOK)
{
    if (!CurrentUser(call))
        return false;
    rOK = FileUtils::CheckPersistentPoolStorageSpace();
    return true;
}

bool ApplicationCheckLocalStorageWriteAccess(ScriptCall& call, bool& rOK)
{
    if (!CurrentUser(call))
        return false;
    rOK = FileUtils::CheckPersistentPoolStorageWriteAccess();
    return true;
}

bool ApplicationCheckLocalStorageExistence(ScriptCall& call, bool& rOK)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    rOK = FileUtils::CheckPersistentPoolFileExistence(user->GetEnvironment().sName);
    return true;
}

bool ApplicationCheckLocalStorageValidity(ScriptCall& call, bool& rOK)
{
    GamePlayer* user = CurrentUser(call);
    if (!user)
        return false;
    rOK = FileUtils::CheckPersistentPoolFileValidity(user->GetEnvironment().sName);
    return true;
}

// ---------------------------------------------------------------------------
// Frame times (seconds)

bool ApplicationGetLastFrameTime(ScriptCall& call, f32& rTime)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rTime = game->GetLastFrameTime();
    return true;
}

bool ApplicationGetAverageFrameTime(ScriptCall& call, f32& rTime)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rTime = game->GetAverageFrameTime();
    return true;
}

bool ApplicationGetTotalFrameTime(ScriptCall& call, f32& rTime)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    rTime = game->GetTotalFrameTime();
    return true;
}

// A frame shorter than the minimum is stretched by sleeping: an infinite or
// undefined minimum would make the frame sleep for ever, so it is refused.
void ApplicationSetMinFrameTime(ScriptCall& call, f32 time)
{
    Game* game = call.GetGame();
    if (!game || !std::isfinite(time))
        return;
    game->SetMinFrameTime(time); // at least 0.0001
}

void ApplicationSetMaxFrameTime(ScriptCall& call, f32 time)
{
    if (Game* game = call.GetGame())
        game->SetMaxFrameTime(time);
}

void ApplicationResetTotalFrameTime(ScriptCall& call, f32 initial)
{
    // Written so that an undefined value ends as 0 too, because any comparison with NaN is false.
    // An initial time of 2.5 is kept, and -5 becomes 0.
    if (Game* game = call.GetGame())
        game->SetTotalFrameTime(initial > 0.0f ? initial : 0.0f);
}

void ApplicationResetAverageFrameTime(ScriptCall& call, u32 samples)
{
    if (Game* game = call.GetGame())
        game->ResetAverageFrameTimeSampleQueue(samples);
}

// ---------------------------------------------------------------------------
// Options, lifecycle and loading

// Option numbers past the table are ignored. The mipmap bias keeps the
// float's bits; every other option takes the truncated unsigned value.
void ApplicationSetOption(ScriptCall& call, u32 option, const ScriptArgs& value)
{
    Game* game = call.GetGame();
    if (!game || option >= Game::kOptionCount)
        return;
    u32 stored;
    if (option == Game::kOptionTexturesMipmapBias)
    {
        const f32 f = value.GetNumber(0);
        // The bits are copied, not converted: a bias of -0.5 is stored as 0xBF000000, where a
        // conversion to unsigned would lose both sign and fraction. ApplicationGetOption must
        // treat this option the same way, or scripts would read back a huge number.
        std::memcpy(&stored, &f, sizeof(stored));
    }
    else
        stored = value.GetUnsigned(0);
    game->SetOption(option, stored, true);
}

bool ApplicationGetOption(ScriptCall& call, u32 option, f32& rValue)
{
    Game* game = call.GetGame();
    if (!game || option >= Game::kOptionCount)
        return false;
    const u32 stored = game->GetOption(option);
    // Undoes the setter's bit copy. The other options are converted, which is exact up to
    // 16777216; above that a float cannot hold every whole number.
    if (option == Game::kOptionTexturesMipmapBias)
        std::memcpy(&rValue, &stored, sizeof(rValue));
    else
        rValue = (f32)stored;
    return true;
}

// Like quitting below, this only hands the request to the game and returns to the script; nothing
// is torn down in this body.
void ApplicationRestart(ScriptCall& call)
{
    if (Game* game = call.GetGame())
        game->RestartNextFrame();
}

void ApplicationQuit(ScriptCall& call)
{
    if (Game* game = call.GetGame())
        game->StopNextFrame();
}

// The name is completed as for overlay movies, so scripts can use the same form of name in both
// places.
void ApplicationForceModelToStayLoaded(ScriptCall& call, String name, bool force)
{
    if (Game* game = call.GetGame())
        game->ForceObjectModelToBeLoaded(AIScriptAPICompleteResourceName(name), force);
}

void ApplicationForceResourceToStayLoaded(ScriptCall& call, String name, u32 type, bool force)
{
    // The script gives the name before the type, while the game takes the type first; keep the
    // order in mind when changing either side.
    if (Game* game = call.GetGame())
        game->ForceResourceToBeLoaded(type, AIScriptAPICompleteResourceName(name), force);
}

bool ApplicationRegisterNativePlugin(ScriptCall& call, String name, bool& rOK)
{
    Game* game = call.GetGame();
    if (!game)
        return false;
    // The plugin's name is passed on as given, without the completion that resource names get.
    rOK = game->RegisterNativePlugin(name);
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// These three macros are the input of the include that follows and must be defined before it. They
// stand after the bodies and outside the namespaces, so the functions above are already declared
// at that point.
#define QOV_PACKAGE application
#define QOV_PACKAGE_CLASS AIScriptAPI_Application
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/ApplicationRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
