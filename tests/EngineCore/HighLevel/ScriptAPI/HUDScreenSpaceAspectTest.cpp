// The hud rows that carry a component's points to the screen, on a screen
// twice as wide as it is high (inverse aspect 0.5): aspect-invariant
// components, on their own or inside a container, are half as wide in
// screen units as their size says; others keep their size.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <cstdio>

using namespace ScriptAPITests;

namespace {

class HUDScreenSpaceAspectTest : public PackageFixture
{
protected:
    HUDScreenSpaceAspectTest() : PackageFixture({"hud"}) {}
    // The screen is the kernel's main render target, 400 x 200, in place
    // before the user's tree is made.
    void BeforeRun() override
    {
        GFXRenderTarget* target = nullptr;
        ASSERT_TRUE(GFXRenderTarget::Create(target));
        target->Resize(400, 200);
        Kernel::GetInstance()->SetMainRenderTarget(target);
    }
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(User()->GetHUDTree()->GetViewportInverseAspect(), 0.5f);
        SetHandle("U", Handle::kUser, User());
        Run("function Pair ( a, b ) return tostring ( a ) .. ' ' .. tostring ( b ) end "
            "function Label ( x, y, w, h, invariant, parent ) "
            "  local c = hud.newComponent ( U, hud.kComponentTypeLabel ) "
            "  if parent then hud.setComponentContainer ( c, parent ) end "
            "  hud.setComponentPosition ( c, x, y ) hud.setComponentSize ( c, w, h ) "
            "  hud.setComponentAspectInvariant ( c, invariant ) return c end "
            "function Box ( x, y, w, h, invariant ) "
            "  local c = hud.newComponent ( U, hud.kComponentTypeContainer ) "
            "  hud.setComponentPosition ( c, x, y ) hud.setComponentSize ( c, w, h ) "
            "  hud.setComponentAspectInvariant ( c, invariant ) return c end");
    }
    // Two numbers printed by expression, against the expected ones.
    void ExpectPair(const std::string& expression, float wantX, float wantY)
    {
        float x = 0, y = 0;
        const std::string seen = Eval("Pair ( " + expression + " )");
        ASSERT_EQ(std::sscanf(seen.c_str(), "%f %f", &x, &y), 2) << expression << ": " << seen;
        EXPECT_NEAR(x, wantX, 1e-4f) << expression;
        EXPECT_NEAR(y, wantY, 1e-4f) << expression;
    }
};

// In screen units (-1..1, size 2 spanning the screen) a point (u, v) of a
// component maps to position + (u + origin offset) x (w, h) / 2, w being
// size.x x 0.5 x (each ancestor's height over its own width) for an
// aspect-invariant component; the rows give 50 + 50 x each coordinate.
TEST_F(HUDScreenSpaceAspectTest, CornersOfAspectInvariantComponents)
{
    Run("A = Label ( 30, 60, 20, 10, true ) "          // at (-0.4, 0.2), w 0.4 x 0.5 = 0.2, h 0.2
        "B = Label ( 30, 60, 20, 10, false ) "         // the same, w 0.4
        "P = Box ( 50, 50, 60, 40, false ) "           // w 1.2, h 0.8: factor 2/3 inside
        "C = Label ( 75, 25, 50, 50, true, P ) "       // at (0.5, -0.5) of P, w 1 x 2/3 x 0.5 = 1/3, h 1
        "Q = Box ( 50, 50, 40, 40, true ) "            // w 0.8 x 0.5 = 0.4, h 0.8
        "D = Label ( 100, 100, 20, 20, false, Q ) "    // at (1, 1) of Q, w 0.4, h 0.4
        "O = Label ( 10, 10, 40, 40, true ) hud.setComponentOrigin ( O, hud.kOriginBottomLeft )"); // w 0.4, h 0.8
    const struct
    {
        const char* component;
        const char* row;
        float x, y;
    } cases[] = {
        {"A", "Center", 30, 60},           {"A", "BottomLeftCorner", 25, 55}, {"A", "TopLeftCorner", 25, 65},
        {"A", "BottomRightCorner", 35, 55}, {"A", "TopRightCorner", 35, 65},
        {"B", "BottomLeftCorner", 20, 55},  {"B", "TopRightCorner", 40, 65},
        // C's points in P: x 0.5 -/+ 1/6, y -0.5 -/+ 0.5; P scales them by (0.6, 0.4).
        {"C", "Center", 65, 40},            {"C", "BottomLeftCorner", 60, 30}, {"C", "TopLeftCorner", 60, 50},
        {"C", "BottomRightCorner", 70, 30}, {"C", "TopRightCorner", 70, 50},
        // D's points in Q: 1 -/+ 0.2 on both axes; Q scales them by (0.2, 0.4).
        {"D", "Center", 60, 70},            {"D", "BottomLeftCorner", 58, 66}, {"D", "TopRightCorner", 62, 74},
        // O's position is its bottom left corner (-0.8, -0.8).
        {"O", "BottomLeftCorner", 10, 10},  {"O", "Center", 20, 30},       {"O", "TopRightCorner", 30, 50},
    };
    for (const auto& c : cases)
        ExpectPair(std::string("hud.getComponentScreenSpace") + c.row + " ( " + c.component + " )", c.x, c.y);
}

// A component matched to another's point takes that screen point as its
// position, in its parent's space when it has one.
TEST_F(HUDScreenSpaceAspectTest, MatchingCarriesPointsThroughTheAspect)
{
    Run("A = Label ( 30, 60, 20, 10, true ) "
        "Q = Box ( 50, 50, 40, 40, true ) "
        "O = Label ( 10, 10, 40, 40, true ) hud.setComponentOrigin ( O, hud.kOriginBottomLeft ) "
        "M = Label ( 0, 0, 10, 10, false ) "
        "N = Label ( 0, 0, 10, 10, true, Q )");
    const struct
    {
        const char* match;     // the row's point
        const char* component; // the matched one (M top level, N inside Q)
        const char* other;
        float x, y;             // the matched component's position afterwards
        float screenX, screenY; // the point matched, which is now its centre
    } cases[] = {
        {"TopRightCorner", "M", "A", 35, 65, 35, 65},
        {"BottomLeftCorner", "M", "A", 25, 55, 25, 55},
        {"Center", "M", "O", 20, 30, 20, 30},
        {"TopRightCorner", "M", "O", 30, 50, 30, 50},
        // A's top right (-0.3, 0.3) in Q (centre 0, 0, w 0.4, h 0.8):
        // (-0.3 / 0.2, 0.3 / 0.4) = (-1.5, 0.75).
        {"TopRightCorner", "N", "A", -25, 87.5f, 35, 65},
        // O's top right (-0.4, 0) in Q: (-2, 0).
        {"TopRightCorner", "N", "O", -50, 50, 30, 50},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.match) + " " + c.component + " " + c.other);
        Run(std::string("hud.matchComponentScreenSpace") + c.match + " ( " + c.component + ", " + c.other + " )");
        ExpectPair(std::string("hud.getComponentPosition ( ") + c.component + " )", c.x, c.y);
        ExpectPair(std::string("hud.getComponentScreenSpaceCenter ( ") + c.component + " )", c.screenX, c.screenY);
    }
}

} // namespace
