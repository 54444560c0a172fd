// The sample game played in this process the way the launcher plays it (the
// exported client API on a headless window, SDL's dummy video driver and its
// disk audio driver), with keys and clicks pushed into SDL's event queue by
// a script: golden frames, the player's moves, Escape, the click, and what
// is heard.
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "Host/QovClient.h"
#include "Host/QovClientInternal.h"
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Support/GLDeviceFixture.h"
#include "Support/GoldenImage.h"
#include "Support/MemorySoak.h"
#include "Support/SamplePack.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;
using Halvane::ClientCore::ClientEngine;
using QovTest::RGB;

namespace {

constexpr unsigned kWidth = 160, kHeight = 96;
constexpr unsigned kRate = 22050;

std::vector<std::string> gLog;

void Capture(int, const char* text)
{
    gLog.push_back(text);
}

bool Logged(const std::string& text)
{
    for (const std::string& line : gLog)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void NoSleep(u32) {}

long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

// The capture (signed 16-bit mono at kRate) from sample from on.
std::vector<short> ReadCapture(const std::string& path)
{
    std::string bytes;
    QovTest::ReadFile(path, bytes);
    std::vector<short> samples;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back((short)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
    return samples;
}

double Rms(const std::vector<short>& s, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i, ++n)
        sum += (double)s[i] * s[i];
    return n ? std::sqrt(sum / (double)n) : 0.0;
}

// The amplitude of the frequency's sine in s[from, from + n) (Goertzel).
double ToneAmplitude(const std::vector<short>& s, size_t from, size_t n, double frequency)
{
    const double w = 2.0 * M_PI * frequency / kRate, c = 2.0 * std::cos(w);
    double q1 = 0.0, q2 = 0.0;
    for (size_t i = from; i < from + n && i < s.size(); ++i)
    {
        const double q0 = c * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    const double power = q1 * q1 + q2 * q2 - c * q1 * q2;
    return 2.0 * std::sqrt(power > 0.0 ? power : 0.0) / (double)n;
}

// The largest amplitude of the frequency over windows of 512 samples
// (stepping by 256) in s[from, to).
double PeakToneAmplitude(const std::vector<short>& s, size_t from, size_t to, double frequency)
{
    double peak = 0.0;
    for (size_t at = from; at + 512 <= to && at + 512 <= s.size(); at += 256)
        peak = std::max(peak, ToneAmplitude(s, at, 512, frequency));
    return peak;
}

class SampleGameTest : public ::testing::Test
{
protected:
    // One pack for the whole suite: the tool is the slow part.
    static void SetUpTestSuite()
    {
        packDir.reset(new QovTest::TempDir());
        packMade = QovTest::MakeSamplePack(packDir->File("QovMain.qpk"));
    }
    static void TearDownTestSuite() { packDir.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(packMade);
        gLog.clear();
        QovClient_SetLogCallbacks(Capture, Capture, Capture);
        work = dir.Path();
        const char* home = std::getenv("HOME");
        savedHome = home ? home : "";
        setenv("HOME", work.c_str(), 1);
        capture = dir.File("audio.raw");
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", audioDriver, 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        // Frames run back to back, each one 1/60 s of game time (the
        // sample's minimum and maximum frame time): the run is the same
        // every time.
        Game::SetFrameTimerSleepFunction(NoSleep);
        ASSERT_TRUE(Halvane::ClientCore::HostPlatform::InitSDL());
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        ASSERT_TRUE(window.Open(kWidth, kHeight));
        QovClient_SetGraphicContainer(window.Get(), 0, 0, kWidth, kHeight);
        QovClient_SetInputContainer(window.Get(), 0, 0, kWidth, kHeight);
        QovClient_SetClientType(Halvane::ClientCore::ClientType::kPlayer);
        // The engine seeds its random numbers from the clock; the sparks and
        // the waves then differ from run to run. A fixed seed pins them.
        Math::SetRandomSeed(1);
        Math::SetGaussianRandomSeed(1);
        QovClient_LoadPack(nullptr, ("file://" + packDir->File("QovMain.qpk")).c_str(), nullptr);
        // Until the AI model's state has run its first frame.
        for (int i = 0; i < 50 && !Logged("SampleMain.Running_onLoop: frame 1"); ++i)
            QovClient_RunOneFrame();
        ASSERT_TRUE(Logged("SampleMain.Running_onLoop: frame 1"));
        client = Halvane::ClientCore::GetRegisteredClient();
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client->GetGame(), nullptr);
    }
    void TearDown() override
    {
        QovClient_Shutdown();
        QovClient_SetLogCallbacks(nullptr, nullptr, nullptr);
        Game::SetFrameTimerSleepFunction(nullptr);
        Halvane::ClientCore::HostPlatform::QuitSDL();
        setenv("HOME", savedHome.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }

    void RunFrames(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            ASSERT_TRUE(QovClient_RunOneFrame());
    }
    // Runs frames until the capture holds that many bytes; false after 60 s.
    bool RunUntilCaptureHolds(long bytes)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (FileSize(capture) < bytes)
        {
            if (std::chrono::steady_clock::now() > end || !QovClient_RunOneFrame())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static void Key(bool down, SDLKey sym)
    {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void MouseButton(bool down, Uint8 button, Uint16 x, Uint16 y)
    {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void Click(Uint16 x, Uint16 y)
    {
        for (bool down : {true, false})
            MouseButton(down, SDL_BUTTON_LEFT, x, y);
    }
    // The last frame presented, top row first.
    std::vector<RGB> Frame() const { return QovTest::ReadFrameRGB(window.Get(), kWidth, kHeight); }
    Vector3 Position(const char* tag) const
    {
        Scene* scene = client->GetGame()->GetCurrentPlayerScene();
        Object* object = scene ? scene->GetTaggedObject(String(tag)) : nullptr;
        return object ? object->GetTransform().GetTranslation(Transform::kGlobalSpace) : Vector3(-99.0f, -99.0f, -99.0f);
    }
    Vector3 PlayerPosition() const { return Position("Player"); }
    Scene* PlayerScene() const { return client->GetGame()->GetCurrentPlayerScene(); }

    static std::unique_ptr<QovTest::TempDir> packDir;
    static bool packMade;
    QovTest::TempDir dir;
    std::string work, savedHome, capture;
    // The disk driver with no delay writes as fast as it can: fine for a
    // test of seconds, not for a run of an hour.
    const char* audioDriver = "disk";
    QovTest::HeadlessWindow window;
    ClientEngine* client = nullptr;
};

std::unique_ptr<QovTest::TempDir> SampleGameTest::packDir;
bool SampleGameTest::packMade = false;

// The mean column of the pixels that differ between two frames, taken over
// the pixels where b is redder than a (where the moved object now is), in
// the part of the picture the ball rolls through (the flame above it and
// the globe beside it move on their own).
double MeanColumnOfChange(const std::vector<RGB>& a, const std::vector<RGB>& b, unsigned& count)
{
    double sum = 0.0;
    count = 0;
    for (size_t i = 44 * kWidth; i < 80 * kWidth && i < a.size() && i < b.size(); ++i)
        if (i % kWidth >= 40 && i % kWidth < 112 && a[i] != b[i] &&
            (int)b[i].r - (int)b[i].b > (int)a[i].r - (int)a[i].b + 40)
        {
            sum += (double)(i % kWidth);
            ++count;
        }
    return count ? sum / count : -1.0;
}

} // namespace

// A scripted run: the first frame, the player held right for 30 frames
// (3 units a second, 1/60 s a frame: 1.5 units), then a click that makes it
// glow; each pinned by a golden frame, and the move and the glow seen in
// the pixels too.
TEST_F(SampleGameTest, ScriptedRunMatchesItsGoldenFrames)
{
    RunFrames(4);
    const std::vector<RGB> start = Frame();
    ASSERT_EQ(start.size(), (size_t)kWidth * kHeight);
    QovTest::ExpectGoldenImage(QOV_TEST_DATA_DIR, "SampleGameStart", start, kWidth, kHeight);
    const Vector3 before = PlayerPosition();

    Key(true, SDLK_RIGHT);
    RunFrames(30);
    Key(false, SDLK_RIGHT);
    RunFrames(1);
    const Vector3 after = PlayerPosition();
    EXPECT_NEAR(after.x - before.x, 1.5f, 0.06f);
    EXPECT_FLOAT_EQ(after.z, before.z);
    EXPECT_TRUE(Logged("SampleMain.onKeyboardKeyDown: key 32"));
    const std::vector<RGB> moved = Frame();
    QovTest::ExpectGoldenImage(QOV_TEST_DATA_DIR, "SampleGameMoved", moved, kWidth, kHeight);
    // The orange ball is now right of where it was.
    unsigned gained = 0, lost = 0;
    const double now = MeanColumnOfChange(start, moved, gained);
    const double was = MeanColumnOfChange(moved, start, lost);
    ASSERT_GT(gained, 10u);
    ASSERT_GT(lost, 10u);
    EXPECT_GT(now, was + 5.0);

    // A click anywhere switches the player's look; the next frame shows it.
    Click(kWidth / 2, kHeight / 2);
    RunFrames(2);
    EXPECT_TRUE(Logged("SampleMain.switchLook: glowing 1"));
    const std::vector<RGB> glowing = Frame();
    QovTest::ExpectGoldenImage(QOV_TEST_DATA_DIR, "SampleGameGlow", glowing, kWidth, kHeight);
    unsigned brighter = 0;
    for (size_t i = 0; i < moved.size(); ++i)
        if (glowing[i].r + glowing[i].g + glowing[i].b > moved[i].r + moved[i].g + moved[i].b + 60)
            ++brighter;
    EXPECT_GT(brighter, 10u);
}

// Each direction key moves the player its way; at the edge of the ground and
// at a shape it stops with a bump.
TEST_F(SampleGameTest, KeysMoveThePlayerUntilItBumps)
{
    struct Row
    {
        SDLKey key;
        float dx, dz;
    } rows[] = {{SDLK_a, -1, 0}, {SDLK_d, 1, 0}, {SDLK_w, 0, -1}, {SDLK_s, 0, 1},
                {SDLK_LEFT, -1, 0}, {SDLK_UP, 0, -1}, {SDLK_DOWN, 0, 1}};
    for (const Row& r : rows)
    {
        const Vector3 before = PlayerPosition();
        Key(true, r.key);
        RunFrames(10);
        Key(false, r.key);
        RunFrames(1);
        const Vector3 after = PlayerPosition();
        EXPECT_NEAR(after.x - before.x, r.dx * 0.5f, 0.06f) << r.key;
        EXPECT_NEAR(after.z - before.z, r.dz * 0.5f, 0.06f) << r.key;
        // A released key stops the player.
        RunFrames(3);
        EXPECT_FLOAT_EQ(PlayerPosition().x, after.x) << r.key;
    }
    // From z = 2 to the edge at 5.5 takes 70 frames; it stays there.
    EXPECT_FALSE(Logged("bumps into the edge"));
    Key(true, SDLK_s);
    RunFrames(90);
    Key(false, SDLK_s);
    RunFrames(1);
    EXPECT_FLOAT_EQ(PlayerPosition().z, 5.5f);
    EXPECT_TRUE(Logged("SampleMain: the player bumps into the edge"));

    // Back up to z = 0, then left into the red box at x = -2 (half size 0.5,
    // the ball's radius 0.4): it stops within one step of x = -1.1.
    Key(true, SDLK_UP);
    RunFrames(110);
    Key(false, SDLK_UP);
    RunFrames(1);
    EXPECT_NEAR(PlayerPosition().z, 0.0f, 0.06f);
    EXPECT_FALSE(Logged("bumps into Bricks"));
    Key(true, SDLK_LEFT);
    RunFrames(40);
    Key(false, SDLK_LEFT);
    RunFrames(1);
    EXPECT_NEAR(PlayerPosition().x, -1.075f, 0.03f);
    EXPECT_TRUE(Logged("SampleMain: the player bumps into Bricks"));
}

// J throws the bricks up as a physics body: they rise, fall back and come to
// rest on the ground where they stood.
TEST_F(SampleGameTest, JThrowsTheBricksUp)
{
    RunFrames(2);
    const Vector3 start = Position("Bricks");
    Key(true, SDLK_j);
    RunFrames(1);
    Key(false, SDLK_j);
    RunFrames(20);
    EXPECT_TRUE(Logged("SampleMain: the bricks jump"));
    EXPECT_GT(Position("Bricks").y, start.y + 0.5f);
    RunFrames(240);
    const Vector3 rest = Position("Bricks");
    EXPECT_NEAR(rest.y, start.y, 0.08f);
    EXPECT_NEAR(rest.x, start.x, 0.1f);
}

// The globe's animation loops every two seconds (120 frames of 1/60 s):
// over a loop it rises half a unit above its rest height twice, stays over
// its place, and comes back to about where the loop began.
TEST_F(SampleGameTest, TheGlobeBobsOnItsOwn)
{
    RunFrames(1);
    const Vector3 start = Position("Globe");
    float low = start.y, high = start.y;
    for (int i = 0; i < 120; ++i)
    {
        RunFrames(1);
        const Vector3 p = Position("Globe");
        low = std::min(low, p.y), high = std::max(high, p.y);
        EXPECT_NEAR(p.x, 3.2f, 1e-3f);
        EXPECT_NEAR(p.z, 1.2f, 1e-3f);
    }
    EXPECT_NEAR(low, 0.8f, 0.02f);
    EXPECT_NEAR(high, 1.3f, 0.02f);
    EXPECT_NEAR(Position("Globe").y, start.y, 0.02f);
}

// B switches the scene's bloom: bright parts of the picture glow into their
// surroundings, and the next B takes it away again.
TEST_F(SampleGameTest, BSwitchesTheBloom)
{
    RunFrames(4);
    const std::vector<RGB> plain = Frame();
    Key(true, SDLK_b);
    RunFrames(2);
    Key(false, SDLK_b);
    RunFrames(1);
    EXPECT_TRUE(Logged("SampleMain: bloom 1.5"));
    const std::vector<RGB> bloom = Frame();
    unsigned brighter = 0;
    for (size_t i = 0; i < plain.size() && i < bloom.size(); ++i)
        if (bloom[i].r + bloom[i].g + bloom[i].b > plain[i].r + plain[i].g + plain[i].b + 30)
            ++brighter;
    EXPECT_GT(brighter, 1000u);
    Key(true, SDLK_b);
    RunFrames(2);
    Key(false, SDLK_b);
    RunFrames(1);
    EXPECT_TRUE(Logged("SampleMain: bloom 0"));
}

// The HUD: a dark bar along the top with the jump count and a HIDE button,
// and a line of help along the bottom, drawn in the sample font. J counts
// a jump in the bar, held or quickly tapped; a click on HIDE takes the bar
// away for three seconds, a wheel step over it does not.
TEST_F(SampleGameTest, TheHUDCountsJumpsAndHidesItsBar)
{
    // The bar spans rows 0 to 11 (its centre at 0.88, its height 0.24 of
    // the screen's 2), the button x from 128 to 157.
    auto barPixels = [](const std::vector<RGB>& f, unsigned x0, unsigned x1, unsigned y0, unsigned y1, auto pick) {
        unsigned n = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                n += pick(f[y * kWidth + x]) ? 1u : 0u;
        return n;
    };
    auto white = [](const RGB& c) { return c.r > 200 && c.g > 200 && c.b > 200; };
    auto blue = [](const RGB& c) { return c.b > 150 && c.r < 90; };
    RunFrames(4);
    const std::vector<RGB> start = Frame();
    // Letters in the bar's label and on the blue button; the help below.
    const unsigned label = barPixels(start, 0, 90, 0, 11, white);
    EXPECT_GT(label, 20u);
    EXPECT_GT(barPixels(start, 130, 156, 1, 10, blue), 60u);
    EXPECT_GT(barPixels(start, 130, 156, 1, 10, white), 10u);
    EXPECT_GT(barPixels(start, 0, kWidth, 88, 96, white), 40u);

    // "JUMPS: 0" becomes "JUMPS: 1": the label's letters change.
    Key(true, SDLK_j);
    RunFrames(1);
    Key(false, SDLK_j);
    RunFrames(2);
    const std::vector<RGB> jumped = Frame();
    auto labelChanges = [&](const std::vector<RGB>& a, const std::vector<RGB>& b) {
        unsigned changed = 0;
        for (unsigned y = 0; y < 11; ++y)
            for (unsigned x = 0; x < 90; ++x)
                changed += white(a[y * kWidth + x]) != white(b[y * kWidth + x]) ? 1u : 0u;
        return changed;
    };
    EXPECT_GT(labelChanges(start, jumped), 3u);

    // A quick tap, pressed and released before the next frame, is a jump
    // too: "JUMPS: 2".
    Key(true, SDLK_j);
    Key(false, SDLK_j);
    RunFrames(2);
    EXPECT_GT(labelChanges(jumped, Frame()), 3u);

    // The pointer moves over the button; wheel steps there (SDL's buttons
    // 4 and 5, pressed and released) are no click.
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 142;
    e.motion.y = 6;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    RunFrames(1);
    for (Uint8 wheel : {SDL_BUTTON_WHEELDOWN, SDL_BUTTON_WHEELUP})
        for (bool down : {true, false})
            MouseButton(down, wheel, 142, 6);
    RunFrames(3);
    EXPECT_GT(barPixels(Frame(), 130, 156, 1, 10, blue), 60u);

    // The button's click: pressed on one frame and released on the next.
    for (bool down : {true, false})
    {
        MouseButton(down, SDL_BUTTON_LEFT, 142, 6);
        RunFrames(1);
    }
    RunFrames(2);
    const std::vector<RGB> hidden = Frame();
    EXPECT_LT(barPixels(hidden, 130, 156, 1, 10, blue), 5u);
    // The bar's dark tint, between the label and the button, is gone too:
    // the hills behind it show brighter.
    unsigned brighter = 0;
    for (unsigned y = 1; y < 10; ++y)
        for (unsigned x = 60; x < 125; ++x)
        {
            const RGB &a = jumped[y * kWidth + x], &b = hidden[y * kWidth + x];
            brighter += b.r + b.g + b.b > a.r + a.g + a.b + 30 ? 1u : 0u;
        }
    EXPECT_GT(brighter, 400u);
    // Back after three seconds (180 frames of 1/60 s).
    RunFrames(190);
    EXPECT_GT(barPixels(Frame(), 130, 156, 1, 10, blue), 60u);
}

// The sea around the ground, the flame on the pillar and the ribbon behind
// the thrown bricks are there and moving.
TEST_F(SampleGameTest, TheSeaTheFlameAndTheRibbon)
{
    Scene* scene = PlayerScene();
    RunFrames(60);
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->HasOcean());
    const f32 sea = scene->GetOceanHeightAtPoint(8.0f, 8.0f);
    EXPECT_GT(sea, -1.2f);
    EXPECT_LT(sea, 0.2f);

    Object* torch = scene->GetTaggedObject(String("Torch"));
    ASSERT_TRUE(torch && torch->GetSfxAttributes() && torch->GetSfxAttributes()->GetParticleEmitterCount() == 1);
    // 32 sparks a second that live about a second and a half.
    const GFXParticleSystemInstance* flame = torch->GetSfxAttributes()->GetParticleEmitterAt(0);
    EXPECT_GT(flame->GetParticleCount(), 15u);
    EXPECT_GT(flame->GetBoundingBoxMax().y, 3.0f);

    Object* bricks = scene->GetTaggedObject(String("Bricks"));
    ASSERT_TRUE(bricks && bricks->GetSfxAttributes() && bricks->GetSfxAttributes()->GetPolygonTrailCount() == 1);
    const GFXPolygonTrailInstance* ribbon = bricks->GetSfxAttributes()->GetPolygonTrailAt(0);
    Key(true, SDLK_j);
    RunFrames(1);
    Key(false, SDLK_j);
    RunFrames(15);
    EXPECT_GT(ribbon->GetSegmentCount(), 5u);
}

// Hills rise beyond the sea with grass on their slopes: the terrain comes
// from the pack with its three chunks, its heights and its grass layer's
// texture, and its green fills the picture above the sea.
TEST_F(SampleGameTest, HillsWithGrassRiseBeyondTheSea)
{
    Scene* scene = PlayerScene();
    ASSERT_NE(scene, nullptr);
    Terrain* terrain = scene->GetTerrain();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetChunkCount(), 3u);
    float shore = 0.0f, ridge = 0.0f;
    ASSERT_TRUE(terrain->GetHeight(0.0f, -15.0f, shore));
    ASSERT_TRUE(terrain->GetHeight(0.0f, -45.0f, ridge));
    EXPECT_LT(shore, -1.0f);
    EXPECT_GT(ridge, 5.0f);
    ASSERT_EQ(terrain->GetVegetationLayerCount(), 1u);
    const TerrainVegetationLayer* grass = terrain->GetVegetationLayerAt(0);
    ASSERT_NE(grass->pGrassTexture, nullptr);
    EXPECT_EQ(grass->pGrassTexture->GetWidth(), 8u);

    RunFrames(2);
    const std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    // Below the HUD's bar and above the ground: green where the sky was.
    unsigned green = 0;
    for (unsigned y = 12; y < 24; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            const RGB& p = frame[y * kWidth + x];
            if (p.g > p.r + 8 && p.g > p.b + 8)
                ++green;
        }
    EXPECT_GT(green, kWidth * 12 / 3);
}

// M plays the sample movie over the game: its 4:3 picture fills the
// middle of the frame between black bars while it plays, and it ends on its
// own after two seconds (of the movie player's clock), giving the game's
// picture back.
TEST_F(SampleGameTest, MPlaysTheMovieOverTheGame)
{
    RunFrames(2);
    auto black = [](const RGB& c) { return c.r < 8 && c.g < 8 && c.b < 8; };
    EXPECT_FALSE(black(Frame()[48 * kWidth + 2]));
    Key(true, SDLK_m);
    RunFrames(1);
    Key(false, SDLK_m);
    RunFrames(1);
    EXPECT_TRUE(Logged("SampleMain: movie true"));
    Game* game = client->GetGame();
    ASSERT_FALSE(game->GetOverlayMovieName().IsEmpty());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool shown = false;
    while (!game->GetOverlayMovieName().IsEmpty() && std::chrono::steady_clock::now() < end)
    {
        RunFrames(1);
        const std::vector<RGB> f = Frame();
        // Black bars at both sides, the dark blue card inside them.
        if (black(f[48 * kWidth + 2]) && black(f[48 * kWidth + kWidth - 3]) && f[10 * kWidth + 80].b > 60 &&
            f[10 * kWidth + 80].b > f[10 * kWidth + 80].r + 20)
            shown = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    RunFrames(2);
    EXPECT_FALSE(black(Frame()[48 * kWidth + 2]));
}

TEST_F(SampleGameTest, EscapeStopsTheGame)
{
    EXPECT_FALSE(QovClient_Stopped());
    Key(true, SDLK_ESCAPE);
    for (int i = 0; i < 5 && !QovClient_Stopped(); ++i)
        QovClient_RunOneFrame();
    EXPECT_TRUE(QovClient_Stopped());
    EXPECT_TRUE(Logged("SampleMain: Escape stops the game"));
}

// What SDL_mixer mixed, from the disk driver's file: the music loops at its
// level (its notes lie between 196 and 392 Hz), and a move adds the step
// (1760 Hz) that was not there before.
TEST_F(SampleGameTest, MusicLoopsAndAMoveSoundsTheStep)
{
    constexpr double kStep = 1760.0;
    // The capture starts with the device, the music with the scene: two
    // turns of the 4-second loop after the music's first sound. The disk
    // driver mixes on its own thread, as fast as it is given the processor:
    // the waits are bounded in time, not in frames.
    ASSERT_TRUE(RunUntilCaptureHolds(20 * (long)kRate * 2));
    long musicAt = -1;
    {
        const std::vector<short> s = ReadCapture(capture);
        for (size_t k = 0; k < s.size() && musicAt < 0; ++k)
            if (std::abs((int)s[k]) > 300)
                musicAt = (long)k;
    }
    ASSERT_GE(musicAt, 0);
    // The scene fades its music in over the first half second of game time,
    // and the driver mixes ahead of the frames: the level is measured from
    // the first sample mixed once the fade has ended.
    RunFrames(40);
    const long levelAt = FileSize(capture) / 2;
    ASSERT_TRUE(RunUntilCaptureHolds((levelAt + 9 * (long)kRate) * 2));
    const long pressedAt = FileSize(capture) / 2;
    Key(true, SDLK_RIGHT);
    RunFrames(1);
    Key(false, SDLK_RIGHT);
    ASSERT_TRUE(RunUntilCaptureHolds((pressedAt + (long)kRate) * 2));
    const std::vector<short> s = ReadCapture(capture);
    ASSERT_GE(s.size(), (size_t)pressedAt + kRate);

    // The music: the same level in both turns of the loop (a generated
    // melody of peak 0.25 and a bass of peak 0.15 over decaying notes: an
    // RMS of about 8% of full scale).
    const size_t m = (size_t)levelAt;
    const double first = Rms(s, m, m + 4 * kRate), second = Rms(s, m + 4 * kRate, m + 8 * kRate);
    EXPECT_GT(first, 0.05 * 32767) << first;
    EXPECT_LT(first, 0.12 * 32767) << first;
    EXPECT_NEAR(second, first, first * 0.05);
    // Nothing at the step's pitch before the key; after it, the step at its
    // level (peak 0.6, decaying).
    const double quiet = PeakToneAmplitude(s, 0, (size_t)pressedAt, kStep);
    const double step = PeakToneAmplitude(s, (size_t)pressedAt, s.size(), kStep);
    EXPECT_LT(quiet, 0.02 * 32767) << quiet;
    EXPECT_GT(step, 0.3 * 32767) << step;
    EXPECT_LT(step, 0.7 * 32767) << step;
}

TEST_F(SampleGameTest, TheToolLeavesOnlyItsPack)
{
    // The tool works in a scratch folder beside its output and removes it
    // with every folder it made there.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(packDir->Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"QovMain.qpk"});
}

namespace {

class SampleGameSoak : public SampleGameTest
{
protected:
    SampleGameSoak() { audioDriver = "dummy"; }
};

} // namespace

// Memory over a long game that changes scene every QOV_SOAK_SCENE_SECONDS
// (60 by default): the user leaves the sample scene (unloaded at the next
// frame) and enters it again, loaded afresh with its camera and sea, at the
// player's own pace (at most 60 frames a second). The log is MemorySoak's.
TEST_F(SampleGameSoak, DISABLED_MemoryOverSceneChanges)
{
    Game::SetFrameTimerSleepFunction(nullptr);
    const char* every = std::getenv("QOV_SOAK_SCENE_SECONDS");
    const auto period = std::chrono::duration<double>(every ? std::atof(every) : 60.0);
    const char* const enter = R"(
        if application.setCurrentUserScene ( "SampleScene" ) then
            local hScene = application.getCurrentUserScene ( )
            application.setCurrentUserActiveCamera ( scene.getTaggedObject ( hScene, "Camera" ) )
            scene.createOcean ( hScene, 64, 1, 8 )
        end)";
    QovTest::MemorySoak soak("sample game, scene changes");
    Game* game = client->GetGame();
    unsigned changes = 0, frames = 0;
    auto last = std::chrono::steady_clock::now();
    while (soak.Running())
    {
        ASSERT_TRUE(QovClient_RunOneFrame());
        ++frames;
        gLog.clear();
        if (std::chrono::steady_clock::now() - last >= period)
        {
            last = std::chrono::steady_clock::now();
            ASSERT_TRUE(game->GetAIStack()->RunCommand("application.setCurrentUserScene ( \"\" )"));
            ASSERT_EQ(game->GetCurrentPlayerScene(), nullptr);
            // The unload renews the game's Lua state: the script packages
            // are back once the user's AI has run a frame in it.
            bool entered = false;
            for (int i = 0; i < 10 && !entered; ++i)
            {
                ASSERT_TRUE(QovClient_RunOneFrame());
                entered = game->GetAIStack()->RunCommand(enter);
            }
            ASSERT_TRUE(entered);
            ASSERT_NE(game->GetCurrentPlayerScene(), nullptr);
            ++changes;
        }
        soak.Sample();
    }
    std::printf("%u frames and %u scene changes in %.0f s\n", frames, changes, soak.Seconds());
}
