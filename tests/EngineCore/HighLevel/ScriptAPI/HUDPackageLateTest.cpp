// The hud package's movie, progress, slider, list, action, timer, picking
// and modal rows, driven by scripts in the game's Lua state (a few through
// their native forms), read back from the user's HUD tree; and a template
// instance made from a script, clicked through SDL events and destroyed.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/GLDeviceFixture.h"
#include "Support/TestMovie.h"

#include <SDL/SDL.h>

#include <cstdlib>

namespace ScriptAPITests {
namespace {

std::vector<std::string>& Errors()
{
    static std::vector<std::string> lines;
    return lines;
}

class HUDPackageLateTest : public PackageFixture
{
protected:
    HUDPackageLateTest() : PackageFixture({"hud"}) {}

    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Errors().clear();
        Log::SetErrorCallback([](int, const char* t) { Errors().push_back(t); });
        tree = User()->GetHUDTree();
        ASSERT_NE(tree, nullptr);
        SetHandle("U", Handle::kUser, User());
    }
    void TearDown() override
    {
        Log::SetErrorCallback(nullptr);
        PackageFixture::TearDown();
    }

    // Runs each row's script, then compares its expression's value.
    struct Case
    {
        const char* script;
        const char* expression;
        const char* expected;
    };
    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            Run(c.script);
            EXPECT_EQ(Eval(c.expression), c.expected) << c.script << " / " << c.expression;
        }
    }
    HUDElement* Tagged(const char* tag) { return tree->GetElementFromTag(tag); }
    // The handle number a Lua global holds.
    u32 HandleOf(const char* global)
    {
        lua_getglobal(L, global);
        const u32 h = (u32)(uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return h;
    }
    Resource* MakeResource(u32 type, const char* name)
    {
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        Resource* r = factory->CreatePersistantResource(type, String(name));
        EXPECT_NE(r, nullptr) << name;
        return r;
    }

    HUDTree* tree = nullptr;
    // A movie's picture is a texture: the kernel's device runs headless.
    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
};

// Lua 5.1's two-result helper: both values as one text.
const char* kPair = "function Pair(a, b) return tostring(a) .. ' ' .. tostring(b) end "
                    "function Four(a, b, c, d) return a .. ' ' .. b .. ' ' .. c .. ' ' .. d end";

TEST_F(HUDPackageLateTest, ProgressBarsSlidersAndMapsKeepTheirBytes)
{
    Run(kPair);
    Run("P = hud.newComponent(U, hud.kComponentTypeProgress) L = hud.newComponent(U, hud.kComponentTypeLabel) "
        "S = hud.newComponent(U, hud.kComponentTypeSlider) M = hud.newComponent(U, hud.kComponentTypeMovie) "
        "X = hud.newComponent(U, hud.kComponentTypePixelMap)");
    Check({
        {"hud.setProgressValue(P, 300)", "hud.getProgressValue(P)", "44"},
        {"hud.setProgressValue(P, -5)", "hud.getProgressValue(P)", "0"},
        {"hud.setProgressValue(P, 255.9)", "hud.getProgressValue(P)", "255"},
        {"hud.setProgressValue(L, 9)", "hud.getProgressValue(L)", "0"},
        {"hud.setProgressType(P, 259)", "hud.getProgressType(P)", "3"},
        {"hud.setProgressType(L, 2)", "hud.getProgressType(L)", "0"},
        {"hud.setSliderType(S, hud.kSliderTypeBottomToTop)", "hud.getProgressType(S)", "2"},
        {"hud.setSliderType(L, 2)", "hud.getSliderType(L)", "0"},
        {"", "hud.getMoviePlaybackProgress(M)", "0"},
        {"", "hud.getMoviePlaybackCursor(L)", "0"},
        {"", "select('#', hud.setRenderMap(X, 'nothing'))", "0"},
        {"", "select('#', hud.setPixelMap(X, ''))", "0"},
        {"", "hud.getPixelMap(X)", "nil"},
        {"", "hud.getPixelMapName(X)", ""},
        {"", "select('#', hud.setMovieOnStopAction(M, 1, 'x', nil))", "0"},
        // A slider's 16-bit fields: truncated, saturated, then the low 16 bits.
        {"hud.setSliderRange(S, 0, 100) hud.setSliderValue(S, 150)", "hud.getSliderValue(S)", "100"},
        {"hud.setSliderValue(S, -5)", "hud.getSliderValue(S)", "0"},
        {"hud.setSliderValue(S, 42.9)", "hud.getSliderValue(S)", "42"},
        {"hud.setSliderRange(S, 10, 5) hud.setSliderValue(S, 7)", "hud.getSliderValue(S)", "10"},
        {"hud.setSliderRange(S, 0, 70000)", "Pair(hud.getSliderRange(S))", "0 4464"},
        {"hud.setSliderRange(S, -40000, 1e12)", "Pair(hud.getSliderRange(S))", "25536 -1"},
        {"", "Pair(hud.getSliderRange(L))", "nil nil"},
        {"hud.setSliderValue(L, 3)", "hud.getSliderValue(L)", "0"},
        {"", "hud.setSliderThumbImage(S, '')", "true"},
        {"", "hud.setSliderThumbImage(S, 'missing')", "false"},
        {"", "hud.setSliderThumbImage(L, '')", "false"},
    });

    // The thumb: a texture by name, removed by an empty name; the
    // on-changed action goes into any kind's second action slot.
    Resource* texture = MakeResource(Resource::kTypeTexture, "Thumb");
    Run("A = hud.newAction(U, 'moved')");
    Check({{"", "hud.setSliderThumbImage(S, 'Thumb')", "true"},
           {"hud.setSliderOnChangedAction(S, A) hud.setSliderOnChangedAction(M, A)", "1", "1"}});
    HUDElement* slider = tree->GetElementAt(0);
    for (u32 i = 0; i < tree->GetElementCount(); ++i)
        if (tree->GetElementAt(i)->GetType() == HUDElement::kTypeSlider)
            slider = tree->GetElementAt(i);
    EXPECT_EQ(slider->GetImage(), texture);
    EXPECT_EQ(slider->GetSecondAction(), tree->GetActionFromTag("moved"));
    Run("hud.setSliderThumbImage(S, '') hud.setSliderOnChangedAction(S, nil)");
    EXPECT_EQ(slider->GetImage(), nullptr);
    EXPECT_EQ(slider->GetSecondAction(), nullptr);
    texture->Release();

    // A pixel map by name, its name and a handle on it.
    Resource* pixels = MakeResource(Resource::kTypePixelMap, "Pixels");
    Check({{"hud.setPixelMap(X, 'Pixels')", "hud.getPixelMapName(X)", "Pixels"},
           {"", "hud.getPixelMap(X)", "handle"},
           {"hud.setPixelMap(X, 'missing')", "hud.getPixelMapName(X)", "Pixels"},
           {"hud.setPixelMap(X, '')", "hud.getPixelMapName(X)", ""}});
    pixels->Release();
}

TEST_F(HUDPackageLateTest, MovieClipsAndTheirColourKey)
{
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + "clip.ogg", 16, 16, 3, [](unsigned, QovTest::YUV q[4]) {
        for (int i = 0; i < 4; ++i)
            q[i] = QovTest::YUV{128, 128, 128};
    }));
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
    Run("M = hud.newComponent(U, hud.kComponentTypeMovie, 'movie')");
    HUDElement* movie = Tagged("movie");
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(Eval("hud.setMovieExternalClip(M, 'clip.ogg')"), "true") << ::testing::PrintToString(gWarnings);
    MOVMovie* clip = movie->MovieGetClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->HasStream());

    // The tolerance's low 16 bits, signed: negative switches the key off;
    // channels keep their low 8 bits.
    const struct
    {
        const char* call;
        bool on;
        u32 key;
    } keys[] = {
        {"hud.setMovieTransparentColor(M, 10, 20, 30, 300)", true, 0x0A141E2Cu},
        {"hud.setMovieTransparentColor(M, 10, 20, 30, -1)", false, 0},
        {"hud.setMovieTransparentColor(M, 256, 20, 30, 65536)", true, 0x00141E00u},
        {"hud.setMovieTransparentColor(M, 1, 2, 3, 40000)", false, 0},
    };
    for (const auto& k : keys)
    {
        Run(k.call);
        EXPECT_EQ(clip->IsTransparentColorKeyEnabled(), k.on) << k.call;
        if (k.on)
        {
            EXPECT_EQ(clip->GetTransparentColorKey(), k.key) << k.call;
        }
    }
    Run("hud.pauseMovie(M)");
    EXPECT_TRUE(clip->IsPaused());
    Run("hud.playMovie(M)");
    EXPECT_FALSE(clip->IsPaused());
    Run("hud.stopMovie(M)");
    EXPECT_TRUE(clip->IsStopped());

    // A clip whose file is not there yet is a movie without a stream (it
    // opens once its bytes arrive); paths outside the home are refused
    // whatever the file, and leave no clip.
    // (The new clip may take the freed one's address: it is told apart by
    // its missing stream.)
    ASSERT_EQ(Eval("hud.setMovieClip(M, 'NoSuchMovie')"), "true");
    ASSERT_NE(movie->MovieGetClip(), nullptr);
    EXPECT_FALSE(movie->MovieGetClip()->HasStream());
    for (const char* call : {"hud.setMovieExternalClip(M, '../clip.ogg')", "hud.setMovieExternalClip(M, '/etc/clip.ogg')"})
    {
        ASSERT_EQ(Eval("hud.setMovieExternalClip(M, 'clip.ogg')"), "true");
        EXPECT_EQ(Eval(call), "false") << call;
        EXPECT_EQ(movie->MovieGetClip(), nullptr) << call;
    }
    EXPECT_EQ(Eval("hud.getMovieBufferingProgress(M)"), "0");
}

// The pack movie "Intro" (n pictures at 25 a second, 40 ms each) for a
// component tagged "movie" (script global M) and as the overlay movie; the
// movie player's passes are the test's.
class HUDMovieTest : public HUDPackageLateTest
{
protected:
    void OpenIntro(unsigned n)
    {
        MakeFolder("Resources/Movies");
        ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + "Resources/Movies/Intro.ogg", 16, 16, n,
                                               [](unsigned, QovTest::YUV q[4]) {
                                                   for (int i = 0; i < 4; ++i)
                                                       q[i] = QovTest::YUV{128, 128, 128};
                                               }));
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 64, 64));
        player = k->GetMOVPlayer();
        ASSERT_NE(player, nullptr);
        player->GetThread().SetManualPasses(true);
        Run("M = hud.newComponent(U, hud.kComponentTypeMovie, 'movie')");
        ASSERT_EQ(Eval("hud.setMovieClip(M, 'Intro')"), "true");
        clip = Tagged("movie")->MovieGetClip();
        ASSERT_NE(clip, nullptr);
        Run("hud.playMovie(M)");
    }
    // Passes of 40 ms, each movie drawn after each.
    void Passes(unsigned n, std::initializer_list<MOVMovie*> drawn)
    {
        for (unsigned i = 0; i < n; ++i)
        {
            player->GetThread().RunManualPass(0.04f);
            for (MOVMovie* m : drawn)
                m->GetTexture();
        }
    }
    MOVPlayer* player = nullptr;
    MOVMovie* clip = nullptr;
};

// Played as a clip and as the overlay movie, one name gives two playbacks:
// the overlay starts at its first picture with the clip 15 pictures in,
// and its end leaves the clip where it stood.
TEST_F(HUDMovieTest, AClipAndAnOverlayMovieOfOneNameEachPlayTheirOwn)
{
    OpenIntro(25);
    ASSERT_FALSE(HasFatalFailure());
    Passes(15, {clip});
    const i64 at = clip->GetShownFrameNumber();
    const f32 clock = clip->GetClock();
    EXPECT_GE(at, 13);
    Run("hud.pauseMovie(M)");
    ASSERT_TRUE(game->PlayOverlayMovie(String("Intro")));
    MOVMovie* overlay = game->GetOverlayMovie();
    ASSERT_NE(overlay, nullptr);
    EXPECT_NE(overlay, clip);
    Passes(1, {clip, overlay});
    EXPECT_EQ(overlay->GetShownFrameNumber(), 0);
    for (int i = 0; i < 100 && overlay->GetPlaybackProgress() < 1.0f; ++i)
        Passes(1, {clip, overlay});
    EXPECT_EQ(overlay->GetShownFrameNumber(), 24);
    // The engine ends the overlay movie once its progress is 1.
    game->StopOverlayMovie();
    Passes(1, {clip});
    EXPECT_TRUE(clip->IsPaused());
    EXPECT_FALSE(clip->IsStopped());
    EXPECT_EQ(clip->GetShownFrameNumber(), at);
    EXPECT_EQ(clip->GetClock(), clock);
    Run("hud.playMovie(M)");
    Passes(1, {clip});
    EXPECT_GT(clip->GetShownFrameNumber(), at);
}

// A clip in a hidden component, whose picture nobody draws, plays to its
// end in its own time all the same (2 s, 50 passes of 40 ms).
TEST_F(HUDMovieTest, AHiddenClipRunsToItsEnd)
{
    OpenIntro(50);
    ASSERT_FALSE(HasFatalFailure());
    Run("hud.setComponentVisible(M, false)");
    unsigned passes = 0;
    for (; passes < 500 && Eval("hud.getMoviePlaybackProgress(M)") != "255"; ++passes)
        Passes(1, {});
    EXPECT_EQ(Eval("hud.getMoviePlaybackProgress(M)"), "255");
    EXPECT_TRUE(clip->IsPaused());
    EXPECT_GE(passes, 50u);
    EXPECT_LE(passes, 53u);

    // Looped by the script, still hidden: stopped and played again at its
    // end, it plays once more from its start to its end.
    Run("hud.stopMovie(M)");
    Run("hud.playMovie(M)");
    EXPECT_NE(Eval("hud.getMoviePlaybackProgress(M)"), "255");
    for (passes = 0; passes < 500 && Eval("hud.getMoviePlaybackProgress(M)") != "255"; ++passes)
        Passes(1, {});
    EXPECT_EQ(Eval("hud.getMoviePlaybackProgress(M)"), "255");
    EXPECT_TRUE(clip->IsPaused());
    EXPECT_GE(passes, 50u);
    EXPECT_LE(passes, 53u);
}

// A clip stopped in a hidden component, whose picture nobody draws, is
// stopped by the game's next frame: back at its start (cursor and clock 0),
// paused there, and played again it runs from its start.
TEST_F(HUDMovieTest, AHiddenClipStoppedIsStoppedByTheNextFrame)
{
    OpenIntro(50);
    ASSERT_FALSE(HasFatalFailure());
    Run("hud.setComponentVisible(M, false)");
    Passes(10, {});
    ASSERT_NEAR(clip->GetClock(), 0.4f, 1e-4f);
    ASSERT_NE(Eval("hud.getMoviePlaybackCursor(M)"), "0");
    Run("hud.stopMovie(M)");
    game->RunOneFrame();
    EXPECT_FALSE(clip->IsStopped());
    EXPECT_TRUE(clip->IsPaused());
    EXPECT_EQ(clip->GetClock(), 0.0f);
    EXPECT_EQ(Eval("hud.getMoviePlaybackCursor(M)"), "0");
    Passes(5, {});
    EXPECT_EQ(clip->GetClock(), 0.0f);

    Run("hud.playMovie(M)");
    Passes(5, {});
    EXPECT_NEAR(clip->GetClock(), 0.2f, 1e-4f);
    EXPECT_NEAR(clip->GetPlaybackCursorInSeconds(), 0.2f, 0.041f);
}

// A host pause holds the paused game's movies, the overlay movie and its
// components' clips: their clocks and pictures stand still, and on resume
// they go on from there; a clip the game paused itself stays paused, and a
// movie the game did not open plays on.
TEST_F(HUDMovieTest, AHostPauseHoldsTheGamesMovies)
{
    OpenIntro(50);
    ASSERT_FALSE(HasFatalFailure());
    Run("P = hud.newComponent(U, hud.kComponentTypeMovie, 'paused')");
    ASSERT_EQ(Eval("hud.setMovieClip(P, 'Intro')"), "true");
    MOVMovie* own = Tagged("paused")->MovieGetClip();
    ASSERT_TRUE(game->PlayOverlayMovie(String("Intro")));
    MOVMovie* overlay = game->GetOverlayMovie();
    MOVMovie* other = player->OpenMovie(String("Intro"));
    ASSERT_NE(other, nullptr);
    Passes(2, {own});
    Run("hud.pauseMovie(P)");
    Passes(15, {clip, overlay, other, own});
    // 0.68 s in, at picture 16 or so.
    const i64 shown = clip->GetShownFrameNumber(), ownShown = own->GetShownFrameNumber();
    ASSERT_GE(shown, 15);
    ASSERT_EQ(overlay->GetShownFrameNumber(), shown);
    const f32 clock = clip->GetClock();
    ASSERT_NEAR(clock, 0.68f, 1e-4f);

    // 1.24 s of pause.
    game->Pause();
    Passes(31, {clip, overlay, other, own});
    for (MOVMovie* m : {clip, overlay})
    {
        EXPECT_EQ(m->GetClock(), clock);
        EXPECT_EQ(m->GetShownFrameNumber(), shown);
        EXPECT_FALSE(m->IsPaused());
    }
    EXPECT_GE(other->GetShownFrameNumber(), shown + 29);
    EXPECT_EQ(own->GetShownFrameNumber(), ownShown);

    game->Resume();
    Passes(1, {clip, overlay, other, own});
    for (MOVMovie* m : {clip, overlay})
    {
        EXPECT_NEAR(m->GetClock(), clock + 0.04f, 1e-4f);
        EXPECT_GT(m->GetShownFrameNumber(), shown);
        EXPECT_LE(m->GetShownFrameNumber(), shown + 2);
    }
    EXPECT_TRUE(own->IsPaused());
    EXPECT_EQ(own->GetShownFrameNumber(), ownShown);
    other->Release();
}

// A movie the game's scripts and resources share through the factory (the
// one a projector, a material or a HUD template loads by name) is the
// paused game's as well: its clock and picture stand still through the
// pause, and it goes on from there.
TEST_F(HUDMovieTest, AHostPauseHoldsTheMoviesTheGameSharesThroughTheFactory)
{
    OpenIntro(50);
    ASSERT_FALSE(HasFatalFailure());
    MOVMovie* shared = static_cast<MOVMovie*>(ScriptGetNamespacedResource(Resource::kTypeMovie, String("Intro")));
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, clip);
    shared->Play();
    Passes(10, {shared});
    const i64 shown = shared->GetShownFrameNumber();
    const f32 clock = shared->GetClock();
    // 0.4 s in: picture 9 or so.
    ASSERT_NEAR(clock, 0.4f, 1e-4f);
    ASSERT_GE(shown, 8);

    // 1 s of pause, drawn or not.
    game->Pause();
    Passes(20, {shared});
    Passes(5, {});
    EXPECT_EQ(shared->GetClock(), clock);
    EXPECT_EQ(shared->GetShownFrameNumber(), shown);
    EXPECT_FALSE(shared->IsPaused());

    game->Resume();
    Passes(1, {shared});
    EXPECT_NEAR(shared->GetClock(), clock + 0.04f, 1e-4f);
    EXPECT_GT(shared->GetShownFrameNumber(), shown);
    EXPECT_LE(shared->GetShownFrameNumber(), shown + 2);
    shared->Release();
}

TEST_F(HUDPackageLateTest, ListRowsSelectionScrollingAndLooks)
{
    Run(kPair);
    Run("Li = hud.newComponent(U, hud.kComponentTypeList, 'list') L = hud.newComponent(U, hud.kComponentTypeLabel)");
    HUDElement* list = Tagged("list");
    ASSERT_NE(list, nullptr);
    Check({
        {"", "hud.addListItem(Li, 'first')", "0"},
        {"", "hud.getListItemTextAt(Li, 0, 0)", "first"},
        {"", "hud.getListItemTextAt(Li, -1, 0)", "first"},
        {"", "hud.getListItemTextAt(Li, 0, 1)", ""},
        {"hud.setListItemTextAt(Li, 0, 3, 'fourth')", "hud.getListItemTextAt(Li, 0, 3)", "fourth"},
        {"hud.setListItemTextAt(Li, 5, 0, 'x')", "hud.getListItemCount(Li)", "1"},
        {"", "hud.getListColumnCount(Li)", "1"},
        {"", "hud.addListColumn(Li)", "1"},
        {"hud.removeListColumnAt(Li, 0)", "hud.getListColumnCount(Li)", "2"},
        {"hud.setListItemsBackgroundColor(Li, 300, 0, 0, 255)", "Four(hud.getListItemsBackgroundColorEven(Li))",
         "44 0 0 255"},
        {"", "Four(hud.getListItemsBackgroundColorOdd(Li))", "44 0 0 255"},
        {"hud.setListItemsForegroundColorSelected(Li, 1, 2, 3, 4)",
         "Four(hud.getListItemsForegroundColorSelected(Li))", "1 2 3 4"},
        {"", "Four(hud.getListItemsBackgroundColorSelected(Li))", "68 68 68 255"},
        // List percents are fractions x 0.01 in single precision, also on a label.
        {"hud.setListTextHeight(L, 30)", "hud.getListTextHeight(L)", "29.999998092651"},
        {"hud.setListItemsHeight(Li, 50)", "hud.getListItemsHeight(Li)", "50"},
        {"hud.setListTextCase(Li, 257)", "hud.getListTextCase(Li)", "1"},
    });
    ASSERT_EQ(list->ListGetItemCount(), 1u);
    EXPECT_EQ(list->ListGetItemAt(0).aTexts.GetCount(), 4u);
    EXPECT_STREQ(list->ListGetItemAt(0).aTexts[2].CStr(), "");
    EXPECT_EQ(Errors(), std::vector<std::string>{"TODO"});

    // Columns past 255 grow the row; one no allocation can reach changes nothing.
    Run("hud.setListItemTextAt(Li, 0, 256, 'far') hud.setListItemTextAt(Li, 0, 1e10, 'farther')");
    EXPECT_EQ(list->ListGetItemAt(0).aTexts.GetCount(), 257u);
    EXPECT_STREQ(list->ListGetItemAt(0).aTexts[256].CStr(), "far");

    // Selection: by rows in order, single selection with toggling off.
    Check({
        {"hud.addListItem(Li, 'b') hud.addListItem(Li, 'c') hud.addListItem(Li, 'd') "
         "hud.selectListItemAt(Li, 1, true) hud.selectListItemAt(Li, 3, true)",
         "hud.getListSelectedItemAt(Li, 0) .. hud.getListSelectedItemAt(Li, 1) .. hud.getListSelectedItemAt(Li, 2)",
         "13-1"},
        {"", "hud.getListSelectedItemAt(Li, 7)", "-1"},
        {"hud.selectListAllItems(Li, false) hud.enableListSingleSelection(Li, true) "
         "hud.enableListSingleSelectionToggling(Li, false) hud.selectListItemAt(Li, 1, true) "
         "hud.selectListItemAt(Li, 2, true) hud.selectListItemAt(Li, 2, false)",
         "hud.getListSelectedItemCount(Li) .. hud.getListSelectedItemAt(Li, 0)", "12"},
        {"hud.enableListSelection(Li, false)", "hud.getListSelectedItemAt(Li, 0)", "2"},
        {"hud.enableListSingleSelectionToggling(Li, true) hud.selectListAllItems(Li, true)",
         "hud.getListSelectedItemCount(Li) .. hud.getListSelectedItemAt(Li, 0)", "13"},
        // Rows all selected before single selection: each is in the wanted
        // state already, so none changes.
        {"hud.enableListSingleSelection(Li, false) hud.selectListAllItems(Li, true) "
         "hud.enableListSingleSelection(Li, true) hud.selectListAllItems(Li, true)",
         "hud.getListSelectedItemCount(Li)", "4"},
        {"hud.selectListItemAt(Li, 0, false) hud.selectListAllItems(Li, true)",
         "hud.getListSelectedItemCount(Li) .. hud.getListSelectedItemAt(Li, 0)", "13"},
    });

    // Scrolling: 4 rows of 50 % give the range 0.5; 8 rows of 12.5 % none.
    Check({{"hud.setListVerticalScrollPos(Li, 100)", "hud.getListVerticalScrollPos(Li)", "100"},
           {"hud.setListVerticalScrollPos(Li, 50)", "hud.getListVerticalScrollPos(Li)", "50"}});
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.25f);
    Run("hud.setListVerticalScrollPos(Li, 100)");
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.5f);
    Check({{"for i = 1, 4 do hud.addListItem(Li, 'more') end hud.setListItemsHeight(Li, 12.5) "
            "hud.setListVerticalScrollPos(Li, 100)",
            "hud.getListVerticalScrollPos(Li)", "0"}});
    EXPECT_EQ(list->ListGetVScrollPos(), 0.0f);

    // Images by name: a missing name keeps a part, an empty one clears it.
    Resource* texture = MakeResource(Resource::kTypeTexture, "Arrow");
    Check({
        {"", "hud.setListScrollBarArrowImages(Li, 'Arrow', 'Arrow')", "true"},
        {"", "hud.setListScrollBarArrowImages(Li, 'missing', '')", "true"},
        {"", "hud.setListScrollBarArrowImages(Li, 'missing', 'missing')", "false"},
        {"", "hud.setListScrollBarBackgroundImages(Li, '', 'Arrow', 'missing')", "true"},
        {"hud.setListItemIconAt(Li, 0, 2, 'Arrow')", "hud.getListItemIconAt(Li, 0, 2)", "Arrow"},
        {"hud.setListItemIconAt(Li, 0, 2, 'missing')", "hud.getListItemIconAt(Li, 0, 2)", "Arrow"},
        {"hud.setListItemIconAt(Li, 0, 300, 'Arrow')", "hud.getListItemIconAt(Li, 0, 300)", "Arrow"},
        {"hud.setListItemsBackgroundImage(Li, 'Arrow')", "hud.getListItemsBackgroundImageName(Li)", "Arrow"},
        {"", "select('#', hud.setListItemsBackgroundImageSelected(Li, 'Arrow'))", "0"},
    });
    EXPECT_EQ(list->ListGetScrollBarImage(HUDElement::kScrollArrowTop), texture);
    EXPECT_EQ(list->ListGetScrollBarImage(HUDElement::kScrollArrowBottom), nullptr);
    EXPECT_EQ(list->ListGetScrollBarImage(HUDElement::kScrollTrackMiddle), texture);
    EXPECT_EQ(list->ListGetItemAt(0).aIcons.GetCount(), 301u);
    Run("hud.removeListAllItems(Li) hud.setListItemsBackgroundImage(Li, '') "
        "hud.setListItemsBackgroundImageSelected(Li, '') "
        "hud.setListScrollBarArrowImages(Li, '', '') hud.setListScrollBarBackgroundImages(Li, '', '', '')");
    texture->Release();
}

TEST_F(HUDPackageLateTest, ActionsTakeCallArgumentsAndObeyTheirTags)
{
    Run("A = hud.newAction(U, 'act')");
    HUDAction* action = tree->GetActionFromTag("act");
    ASSERT_NE(action, nullptr);
    const auto kinds = [&]() {
        std::string k;
        for (u32 i = 0; i < action->GetCallArgumentCount(); ++i)
            k += std::to_string(action->GetCallArgument(i)->iKind);
        return k;
    };

    // Numbers, strings and booleans in order; anything else is skipped with a
    // warning; a fifth stored argument goes nowhere.
    EXPECT_EQ(Eval("hud.callAction(U, 'act', 2.5, 'two', true)"), "true");
    EXPECT_EQ(kinds(), "231");
    EXPECT_STREQ(action->GetCallArgument(1)->GetString(), "two");
    EXPECT_EQ(Eval("hud.callAction(nil, 'act', 9)"), "false");
    EXPECT_TRUE(HasWarning("hud.callAction : action 'act' already running"));
    EXPECT_EQ(kinds(), "231");
    Run("hud.stopAction(U, 'act')");
    EXPECT_FALSE(action->IsRunning());
    gWarnings.clear();
    EXPECT_EQ(Eval("hud.callAction(U, 'act', nil, 5)"), "true");
    EXPECT_EQ(kinds(), "2");
    EXPECT_EQ(action->GetCallArgument(0)->fNumber, 5.0f);
    EXPECT_EQ(gWarnings, std::vector<std::string>{"Unsupported argument type"});
    Run("hud.stopAction(U, 'act') hud.callAction(U, 'act')");
    EXPECT_EQ(kinds(), "");
    Run("hud.stopAction(U, 'act')");
    std::vector<QovX::AIVariable> out;
    Native("hud", "callAction", {Nil(), Str("act"), Num(1), Num(2), Num(3), Bool(false), Num(5), Num(6)}, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].GetBooleanValue());
    EXPECT_EQ(kinds(), "2221");
    EXPECT_EQ(Eval("hud.callAction(U, 'nothing')"), "false");
    EXPECT_TRUE(HasWarning("hud.callAction : action 'nothing' not found"));

    // Pause and resume by tag act on running actions only.
    EXPECT_EQ(Eval("hud.isActionRunning(U, 'act')"), "true");
    Run("hud.pauseAction(U, 'act')");
    EXPECT_EQ(Eval("hud.isActionPaused(U, 'act')"), "true");
    Run("hud.resumeAction(U, 'act')");
    EXPECT_EQ(Eval("hud.isActionPaused(U, 'act')"), "false");
    Run("hud.pauseAllActions(U)");
    EXPECT_TRUE(action->IsPaused());
    Run("hud.stopAllActions(U)");
    EXPECT_EQ(Eval("hud.isActionRunning(U, 'act')"), "false");
    EXPECT_EQ(Eval("hud.isActionPaused(U, 'act')"), "false");
    Run("hud.resumeAction(U, 'act')");
    EXPECT_TRUE(action->IsPaused()) << "a stopped action is not resumed";
    for (const char* f : {"stopAction", "pauseAction", "resumeAction", "isActionRunning", "isActionPaused"})
    {
        Run(std::string("hud.") + f + "(U, 'gone')");
        EXPECT_TRUE(HasWarning(std::string("hud.") + f + " : action 'gone' not found")) << f;
    }
}

TEST_F(HUDPackageLateTest, ProgramsAreAppendedByteByByte)
{
    Run("A = hud.newAction(U, 'prog') C = hud.newComponent(U, hud.kComponentTypeLabel)");
    HUDAction* action = tree->GetActionFromTag("prog");
    ASSERT_NE(action, nullptr);
    const auto bytes = [&]() {
        const CommandBuffer& p = action->GetProgram();
        return std::vector<u8>(p.GetData(), p.GetData() + p.GetSize());
    };

    Run("hud.pushActionCommandArgument(A, 1)");
    EXPECT_TRUE(bytes().empty());
    EXPECT_TRUE(HasMessage("HUD : Trying to push an argument into a locked action..."));
    Run("hud.beginActionCommand(A, 256) hud.endActionCommand(A) hud.endActionCommand(A) "
        "hud.beginActionCommand(A, -3)");
    EXPECT_EQ(bytes(), (std::vector<u8>{0, 255, 255, 0}));

    // Each script value as the argument kind it stands for; nil and tables
    // are handles to no object. The program reads back what was pushed.
    const size_t start = bytes().size();
    Run("hud.pushActionCommandArgument(A, true) hud.pushActionCommandArgument(A, 2.5) "
        "hud.pushActionCommandArgument(A, 'txt') hud.pushActionCommandArgument(A, C) "
        "hud.pushActionCommandArgument(A, nil) hud.pushActionCommandArgument(A, {}) "
        "hud.pushActionCommandRuntimeArgument(A, hud.kRuntimeValueCallArgument0) hud.endActionCommand(A)");
    Native("hud", "pushActionCommandArgument", {Hnd(HandleOf("A")), Bool(false)});
    EXPECT_GT(bytes().size(), start);
    EXPECT_EQ(bytes().back(), 255) << "the native push after the end is refused";
    CommandBuffer& p = action->GetProgram();
    p.SetReadOffset((u32)start);
    EXPECT_EQ(action->CommandCheck_Type(game), HUDAction::kKindBoolean);
    EXPECT_TRUE(action->CommandRead_Boolean(game));
    EXPECT_EQ(action->CommandRead_Number(game), 2.5f);
    EXPECT_STREQ(action->CommandRead_String(game), "txt");
    EXPECT_EQ(action->ResolveElement(action->CommandRead_Pointer(game)), tree->GetElementAt(0));
    EXPECT_TRUE(action->CommandRead_Pointer(game).IsNull());
    EXPECT_TRUE(action->CommandRead_Pointer(game).IsNull());

    // Timers: the tick time as given; an action handle that names nothing
    // keeps the timer's action.
    Run("T = hud.newTimer(U) hud.setTimerTickTime(T, 0.5) hud.setTimerOnTickAction(T, A) "
        "hud.setTimerOnTickAction(T, nil)");
    ASSERT_EQ(tree->GetTimerCount(), 1u);
    HUDTimer* timer = tree->GetTimerAt(0);
    EXPECT_EQ(timer->GetPeriod(), 0.5f);
    EXPECT_EQ(tree->GetTimerAction(timer), action);
}

TEST_F(HUDPackageLateTest, PickingModalModeAndDefaultActions)
{
    Run("A = hud.newComponent(U, hud.kComponentTypeLabel, 'a') B = hud.newComponent(U, hud.kComponentTypeLabel, 'b') "
        "Act = hud.newAction(U, 'click')");
    // Two equal overlapping components over the centre: the later one in the
    // top-level order wins.
    for (const char* tag : {"a", "b"})
    {
        Tagged(tag)->SetSize(Vector2(0.5f, 0.5f));
        Tagged(tag)->SetPosition(Vector2(0.5f, 0.5f));
    }
    HUDElement* later = tree->GetTopLevelElementAt(tree->GetTopLevelElementCount() - 1);
    EXPECT_EQ(Eval("hud.getComponentTag(hud.getComponentAtPoint(U, 75, 75))"), tree->GetElementTag(later));
    Check({
        {"", "hud.getComponentAtPoint(U, 70, 70)", "handle"},
        {"", "hud.getComponentAtPoint(U, 50, 50)", "nil"},
        {"", "hud.getComponentAtPoint(U, 10, 10)", "nil"},
        {"", "hud.getComponentAtPoint(nil, 75, 75)", "nil"},
        {"", "hud.getUnderCursorComponent(U)", "nil"},
        {"", "hud.getUnderCursorListItem(U)", "nil"},
        {"", "hud.getFocusedComponent(U)", "nil"},
        {"", "hud.enterModalMode(A)", "true"},
        {"", "hud.enterModalMode(A)", "false"},
        {"hud.leaveModalMode(B)", "hud.enterModalMode(B)", "true"},
        {"hud.leaveModalMode(A)", "hud.enterModalMode(A)", "true"},
        {"", "hud.enterModalMode(nil)", "false"},
        {"", "select('#', hud.setDefaultFocusedBorderColor(U, 1, 2, 3, 4))", "0"},
        {"", "select('#', hud.setDefaultOnKeyUpAction(Act))", "0"},
        {"", "select('#', hud.setComponentPositionUnits(U, hud.kUnitTypePixels))", "0"},
    });
    EXPECT_EQ(tree->GetModalStackSize(), 2u);

    // The default click actions read their second argument only.
    Run("hud.setDefaultOnClickAction(Act)");
    EXPECT_EQ(tree->GetDefaultOnClickAction(), nullptr);
    Run("hud.setDefaultOnClickAction(nil, Act) hud.setDefaultOnClickedAction(U, Act)");
    EXPECT_EQ(tree->GetDefaultOnClickAction(), tree->GetActionFromTag("click"));
    EXPECT_EQ(tree->GetDefaultOnClickedAction(), tree->GetActionFromTag("click"));
}

// The rows by user leave a remote user's HUD alone; without a current user
// the rows by tag and the modal and default-action rows do nothing, warning
// about nothing.
TEST_F(HUDPackageLateTest, RemoteUsersAndAGameWithoutCurrentUserGetNoResults)
{
    Run("A = hud.newAction(U, 'act') C = hud.newComponent(U, hud.kComponentTypeLabel)");
    ASSERT_EQ(Eval("hud.callAction(U, 'act')"), "true");
    HUDAction* action = tree->GetActionFromTag("act");
    User()->SetLocal(false);
    Run("hud.pauseAllActions(U) hud.stopAllActions(U)");
    EXPECT_TRUE(action->IsRunning());
    EXPECT_FALSE(action->IsPaused());
    EXPECT_EQ(Eval("tostring(hud.getUnderCursorComponent(U)) .. tostring(hud.getUnderCursorListItem(U)) .. "
                   "tostring(hud.getFocusedComponent(U)) .. tostring(hud.getComponentAtPoint(U, 50, 50))"),
              "nilnilnilnil");
    User()->SetLocal(true);

    ASSERT_TRUE(game->DestroyPlayer(game->GetCurrentPlayerID()));
    ASSERT_EQ(game->GetCurrentPlayer(), nullptr);
    gWarnings.clear();
    EXPECT_EQ(Eval("tostring(hud.callAction(nil, 'act', 1)) .. tostring(hud.isActionRunning(nil, 'act')) .. "
                   "tostring(hud.isActionPaused(nil, 'act')) .. tostring(hud.enterModalMode(C))"),
              "falsefalsefalsefalse");
    Run("hud.stopAction(nil, 'act') hud.pauseAction(nil, 'act') hud.resumeAction(nil, 'act') "
        "hud.setDefaultOnClickAction(nil, A) hud.leaveModalMode(C)");
    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
}

// A template instance made by a script, its button clicked through SDL's
// event queue in two game frames, then destroyed by the script.
TEST_F(HUDPackageLateTest, ATemplateInstanceIsClickedAndDestroyed)
{
    HUDTemplate* menu = static_cast<HUDTemplate*>(MakeResource(Resource::kTypeHUD, "Menu"));
    ASSERT_NE(menu, nullptr);
    HUDTemplate::ElementDesc* button = menu->CreateElement(String("ok"), HUDElement::kTypeButton);
    button->iFlags = HUDElement::kFlagVisible | HUDElement::kFlagActive;
    button->iOpacity = 255;
    button->vSize = Vector2(1.0f, 1.0f); // the middle half of the screen
    button->sButtonOnClick = "hit";
    HUDTemplate::ElementDesc* label = menu->CreateElement(String("out"), HUDElement::kTypeLabel);
    label->iFlags = HUDElement::kFlagVisible;
    menu->CreateAction(String("hit"))
        ->aLines.Add(HUDTemplate::CommandLine(HUDAction::kCommandTypeSetLabelText)
                         .Element("out")
                         .Text("clicked")
                         .GetLine());

    INPDevice* input = Kernel::GetInstance()->GetINPDevice();
    ASSERT_NE(input, nullptr);
    INPDevice::SetWindowRect(0, 0, 200, 100);
    input->EnableMouseHandling();
    ASSERT_EQ(Eval("hud.newTemplateInstance(U, 'Menu', 'm')"), "true");
    ASSERT_EQ(Eval("hud.getComponentCount(U)"), "2");
    for (bool down : {true, false})
    {
        SDL_Event e;
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.which = 0;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = 100;
        e.button.y = 50;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        EXPECT_TRUE(game->RunOneFrame());
    }
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(Eval("hud.getLabelText(hud.getComponent(U, 'm.out'))"), "clicked");
    EXPECT_EQ(Eval("hud.getUnderCursorComponent(U) == nil"), "false");

    Run("hud.destroyTemplateInstance(U, 'm')");
    EXPECT_EQ(Eval("hud.getComponentCount(U) .. hud.getActionCount(U)"), "00");

    // A list over the whole screen, rows of 12.5 %: the row under the
    // cursor, none over the scroll bar or with the selection disabled.
    Run("Li = hud.newComponent(U, hud.kComponentTypeList) hud.setComponentSize(Li, 100, 100) "
        "for i = 1, 5 do hud.addListItem(Li, 'row') end");
    const struct
    {
        Uint16 x, y;
        const char* before; // a script run before the frame
        const char* row;
    } hovers[] = {{50, 30, "", "2"}, {50, 5, "", "0"}, {199, 30, "", "nil"}, {50, 80, "", "nil"},
                  {50, 30, "hud.enableListSelection(Li, false)", "nil"}};
    for (const auto& h : hovers)
    {
        Run(h.before);
        SDL_Event e;
        e.type = SDL_MOUSEMOTION;
        e.motion.which = 0;
        e.motion.state = 0;
        e.motion.x = h.x;
        e.motion.y = h.y;
        e.motion.xrel = e.motion.yrel = 0;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        EXPECT_TRUE(game->RunOneFrame());
        EXPECT_EQ(Eval("hud.getUnderCursorListItem(U)"), h.row) << h.x << " " << h.y;
    }
    INPDevice::SetWindowRect(0, 0, 0, 0);
    menu->Release();
}

} // namespace
} // namespace ScriptAPITests
