// The sample game's user AI model "SampleMain", one Lua text per member:
//   onInit          sets the frame time, makes "SampleScene" the user's
//                   scene, looks through its camera, starts the music,
//                   puts the sea around the ground, shows the HUD (a jump
//                   count, a HIDE button, a line of help) and draws a
//                   coloured ring (a curve) around the ground;
//   onKeyboardKeyDown / onKeyboardKeyUp
//                   arrows or WASD start and stop the player's moves (a step
//                   sound as a move starts), J throws the bricks up (a
//                   physics body that falls back onto the ground) and
//                   counts the jumps on the HUD, B switches the scene's
//                   bloom, M plays the sample movie over the game, Escape
//                   quits;
//   onMouseButtonDown / onTouchSequenceBegin
//                   a click or a touch switches the player's look;
//   state Running   moves the player each frame and stops it with a bump
//                   sound at the edge of the ground or at a shape.
// Its scripts are compiled to Lua 5.1 chunks and packed.
#include "SampleAI.h"

#include "PackMaker/PackMaker.h"

using namespace Halvane::EngineCore;

namespace {

const char* const kOnInit = R"(
    log.message ( "SampleMain.onInit: the sample game starts" )
    -- Every frame is 1/60 s of game time: the player sleeps out the rest of
    -- a shorter frame, and a longer one still counts as 1/60 s.
    application.setMinFrameTime ( 1 / 60 )
    application.setMaxFrameTime ( 1 / 60 )
    if application.setCurrentUserScene ( "SampleScene" ) then
        log.message ( "SampleMain.onInit: scene ", application.getCurrentUserSceneName ( ) )
        local hScene = application.getCurrentUserScene ( )
        local hCamera = scene.getTaggedObject ( hScene, "Camera" )
        if hCamera then
            application.setCurrentUserActiveCamera ( hCamera )
        end
        music.play ( hScene, 0, 0 )
        -- The sea around the ground: a 64 x 64 grid of 1-unit cells, its
        -- waves tiled every 8 units, half a unit below the ground.
        if scene.createOcean ( hScene, 64, 1, 8 ) then
            scene.setOceanWavesMeanHeight ( hScene, -0.5 )
            scene.setOceanWavesAmplitude ( hScene, 0.6 )
            scene.setOceanSurfaceColor ( hScene, 0.1, 0.35, 0.45 )
            scene.setOceanSurfaceColorFactor ( hScene, 0.5 )
        end
        -- The HUD: the sample font for its texts, and one instance of the
        -- sample template, its tags prefixed "HUD".
        local hUser = application.getCurrentUser ( )
        hud.setDefaultFont ( hUser, "SampleFont" )
        if not hud.newTemplateInstance ( hUser, "SampleHUD", "HUD" ) then
            log.warning ( "SampleMain.onInit: no HUD" )
        end
        -- A ring around the ground: a Catmull-Rom curve through twelve
        -- points, shading from green to blue.
        local hGround = scene.getTaggedObject ( hScene, "Ground" )
        if shape.addCurve ( hGround, shape.kCurveTypeCatmullRom ) then
            local tRing = { 5, 0, 4.33, 2.5, 2.5, 4.33, 0, 5, -2.5, 4.33, -4.33, 2.5, -5, 0,
                            -4.33, -2.5, -2.5, -4.33, 0, -5, 2.5, -4.33, 4.33, -2.5, 5, 0 }
            for i = 1, 25, 2 do
                shape.addCurvePoint ( hGround, 0, tRing[i], 0.05, tRing[i + 1] )
            end
            shape.setCurveStartColor ( hGround, 0, 0.2, 1, 0.3 )
            shape.setCurveEndColor ( hGround, 0, 0.2, 0.4, 1 )
        end
    end
)";

const char* const kOnKeyboardKeyDown = R"(
    log.message ( "SampleMain.onKeyboardKeyDown: key ", nKey )
    local nX, nZ = this.moveX ( ), this.moveZ ( )
    if nKey == input.kKeyEscape then
        log.message ( "SampleMain: Escape stops the game" )
        application.quit ( )
        return
    elseif nKey == input.kKeyLeft or nKey == input.kKeyA then
        this.moveX ( -1 )
    elseif nKey == input.kKeyRight or nKey == input.kKeyD then
        this.moveX ( 1 )
    elseif nKey == input.kKeyUp or nKey == input.kKeyW then
        this.moveZ ( -1 )
    elseif nKey == input.kKeyDown or nKey == input.kKeyS then
        this.moveZ ( 1 )
    elseif nKey == input.kKeyJ then
        -- J throws the bricks up. The first time, the ground becomes a flat
        -- body that never moves and the bricks a box body; they fall back
        -- onto the ground and settle there.
        local hScene = application.getCurrentUserScene ( )
        local hBricks = scene.getTaggedObject ( hScene, "Bricks" )
        if dynamics.getBodyType ( hBricks ) ~= dynamics.kTypeBox then
            local hGround = scene.getTaggedObject ( hScene, "Ground" )
            dynamics.createBoxBody ( hGround, 12, 0.02, 12 )
            dynamics.enableDynamics ( hGround, false )
            dynamics.enableCollisions ( hGround, true )
            dynamics.createBoxBody ( hBricks, 1, 1, 1 )
            dynamics.enableDynamics ( hBricks, true )
            dynamics.enableCollisions ( hBricks, true )
        end
        dynamics.addLinearImpulse ( hBricks, 0, 400, 0, 0 )
        this.jumps ( this.jumps ( ) + 1 )
        local hLabel = hud.getComponent ( application.getCurrentUser ( ), "HUD.jumps" )
        if hLabel then
            hud.setLabelText ( hLabel, "JUMPS: " .. this.jumps ( ) )
        end
        log.message ( "SampleMain: the bricks jump" )
        return
    elseif nKey == input.kKeyM then
        -- M plays the sample movie over the game (once through).
        log.message ( "SampleMain: movie ", application.playOverlayMovie ( "SampleIntro" ) )
        return
    elseif nKey == input.kKeyB then
        -- B switches the scene's bloom: bright parts of the picture glow.
        local hScene = application.getCurrentUserScene ( )
        if scene.getBloomIntensity ( hScene ) > 0 then
            scene.setBloomIntensity ( hScene, 0 )
        else
            scene.setBloomThreshold ( hScene, 0.6 )
            scene.setBloomIntensity ( hScene, 1.5 )
        end
        log.message ( "SampleMain: bloom ", scene.getBloomIntensity ( hScene ) )
        return
    else
        return
    end
    if nX ~= this.moveX ( ) or nZ ~= this.moveZ ( ) then
        sound.play ( application.getCurrentUserSceneTaggedObject ( "Player" ), 0, 1, false, 0.5 )
    end
)";

const char* const kOnKeyboardKeyUp = R"(
    if ( nKey == input.kKeyLeft or nKey == input.kKeyA ) and this.moveX ( ) < 0 then
        this.moveX ( 0 )
    elseif ( nKey == input.kKeyRight or nKey == input.kKeyD ) and this.moveX ( ) > 0 then
        this.moveX ( 0 )
    elseif ( nKey == input.kKeyUp or nKey == input.kKeyW ) and this.moveZ ( ) < 0 then
        this.moveZ ( 0 )
    elseif ( nKey == input.kKeyDown or nKey == input.kKeyS ) and this.moveZ ( ) > 0 then
        this.moveZ ( 0 )
    end
)";

const char* const kOnMouseButtonDown = R"(
    log.message ( "SampleMain.onMouseButtonDown: button ", nButton )
    this.switchLook ( )
)";

const char* const kOnTouchSequenceBegin = R"(
    log.message ( "SampleMain.onTouchSequenceBegin" )
    this.switchLook ( )
)";

// The player glows after a click and looks plain after the next one.
const char* const kSwitchLook = R"(
    local hPlayer = application.getCurrentUserSceneTaggedObject ( "Player" )
    if this.glowing ( ) == 0 then
        this.glowing ( 1 )
        shape.setMeshMaterial ( hPlayer, "SamplePlayerGlow" )
    else
        this.glowing ( 0 )
        shape.setMeshMaterial ( hPlayer, "SamplePlayer" )
    end
    log.message ( "SampleMain.switchLook: glowing ", this.glowing ( ) )
)";

const char* const kRunningOnEnter = R"(
    log.message ( "SampleMain.Running_onEnter" )
)";

// 3 units a second. The ground ends 5.5 units from its centre, and each
// shape stands in a square of its half size plus the ball's radius: the
// player stops at either with a bump (once per arrival).
const char* const kRunningOnLoop = R"(
    local n = this.frames ( ) + 1
    this.frames ( n )
    if n <= 3 then
        log.message ( "SampleMain.Running_onLoop: frame ", n )
    end
    local nDX, nDZ = this.moveX ( ), this.moveZ ( )
    if nDX == 0 and nDZ == 0 then
        return
    end
    local hPlayer = application.getCurrentUserSceneTaggedObject ( "Player" )
    local nStep = 3 * application.getLastFrameTime ( )
    local ox, y, oz = object.getTranslation ( hPlayer, object.kGlobalSpace )
    local x, z = ox + nDX * nStep, oz + nDZ * nStep
    local sHit = nil
    if x < -5.5 then x, sHit = -5.5, "the edge" elseif x > 5.5 then x, sHit = 5.5, "the edge" end
    if z < -5.5 then z, sHit = -5.5, "the edge" elseif z > 5.5 then z, sHit = 5.5, "the edge" end
    local tReach = { Bricks = 0.9, Stripes = 1.15, Globe = 1.2, Pillar = 0.8 }
    for sTag, nReach in pairs ( tReach ) do
        local hShape = application.getCurrentUserSceneTaggedObject ( sTag )
        local sx, sy, sz = object.getTranslation ( hShape, object.kGlobalSpace )
        if x > sx - nReach and x < sx + nReach and z > sz - nReach and z < sz + nReach then
            x, z, sHit = ox, oz, sTag
        end
    end
    object.setTranslation ( hPlayer, x, y, z, object.kGlobalSpace )
    local hLamp = application.getCurrentUserSceneTaggedObject ( "Lamp" )
    object.setTranslation ( hLamp, x, y + 1.5, z, object.kGlobalSpace )
    if sHit and this.blocked ( ) == 0 then
        log.message ( "SampleMain: the player bumps into ", sHit )
        sound.play ( hPlayer, 1, 1, false, 0.5 )
    end
    this.blocked ( sHit and 1 or 0 )
    if n % 30 == 0 then
        log.message ( "SampleMain: the player is at ", x, " ", z )
    end
)";

} // namespace

bool AddSampleAIModel(Game& game, const String& scratch, Array<String>& files)
{
    using Halvane::Tools::LuaText;
    const Halvane::Tools::AIModelText text = {
        "SampleMain",
        "Sample",
        {"frames", "moveX", "moveZ", "glowing", "blocked", "jumps"},
        {
            {"onInit", "", false, LuaText(kOnInit)},
            {"onKeyboardKeyDown", "nKey", false, LuaText(kOnKeyboardKeyDown)},
            {"onKeyboardKeyUp", "nKey", false, LuaText(kOnKeyboardKeyUp)},
            {"onMouseButtonDown",
             "nButton, nPointX, nPointY, nRayPntX, nRayPntY, nRayPntZ, nRayDirX, nRayDirY, nRayDirZ", false,
             LuaText(kOnMouseButtonDown)},
            {"onTouchSequenceBegin", "", false, LuaText(kOnTouchSequenceBegin)},
        },
        {{"switchLook", LuaText(kSwitchLook)}},
        "Running",
        LuaText(kRunningOnEnter),
        LuaText(kRunningOnLoop),
        String(""),
    };
    return Halvane::Tools::AddUserAIModel(game, scratch, text, files);
}
