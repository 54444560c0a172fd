// The hud rows whose two coordinates or two switches a slip could swap: the
// screen-space centre and corners of a component placed off the diagonal,
// picking at points where x and y differ, and playSound through the HUD
// sound bank heard in the disk audio driver's capture (its loop flag and
// its volume).
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <cstdio>
#include <cstdlib>

using namespace ScriptAPITests;

namespace {

class HUDRowsTest : public PackageFixture
{
protected:
    HUDRowsTest() : PackageFixture({"hud"}) {}
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        SetHandle("U", Handle::kUser, User());
        Run("function Pair ( a, b ) return tostring ( a ) .. ' ' .. tostring ( b ) end");
    }
};

// A label at (30, 60) percent of the screen, 20 wide and 10 high: the
// screen point of a local point (u, v) is 50 + 50 x (position + u x half
// size), all in the -1..1 space: centre (30, 60), corners 20 or 40 across
// and 55 or 65 up.
TEST_F(HUDRowsTest, ScreenSpaceCornersKeepXAndYApart)
{
    Run("L = hud.newComponent ( U, hud.kComponentTypeLabel ) hud.setComponentPosition ( L, 30, 60 ) "
        "hud.setComponentSize ( L, 20, 10 )");
    const struct
    {
        const char* pRow;
        const char* pSeen;
    } cases[] = {
        {"getComponentScreenSpaceCenter", "30 60"},
        {"getComponentScreenSpaceBottomLeftCorner", "20 55"},
        {"getComponentScreenSpaceTopLeftCorner", "20 65"},
        {"getComponentScreenSpaceBottomRightCorner", "40 55"},
        {"getComponentScreenSpaceTopRightCorner", "40 65"},
    };
    for (const auto& c : cases)
    {
        float x = 0, y = 0, wantX = 0, wantY = 0;
        const std::string seen = Eval(std::string("Pair ( hud.") + c.pRow + " ( L ) )");
        ASSERT_EQ(std::sscanf(seen.c_str(), "%f %f", &x, &y), 2) << c.pRow << ": " << seen;
        ASSERT_EQ(std::sscanf(c.pSeen, "%f %f", &wantX, &wantY), 2);
        EXPECT_NEAR(x, wantX, 1e-4f) << c.pRow;
        EXPECT_NEAR(y, wantY, 1e-4f) << c.pRow;
    }
}

// The same label picked at points inside it whose x and y differ, and at
// the mirrored points, which lie outside.
TEST_F(HUDRowsTest, PickingReadsXAcrossAndYUp)
{
    Run("L = hud.newComponent ( U, hud.kComponentTypeLabel, 'strip' ) hud.setComponentPosition ( L, 30, 60 ) "
        "hud.setComponentSize ( L, 20, 10 )");
    const struct
    {
        const char* pPoint;
        const char* pSeen;
    } cases[] = {
        {"30, 60", "strip"}, {"21, 56", "strip"}, {"39, 64", "strip"}, {"60, 30", "nil"},
        {"56, 21", "nil"},   {"64, 39", "nil"},   {"30, 52", "nil"},   {"45, 60", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(std::string("hud.getComponentTag ( hud.getComponentAtPoint ( U, ") + c.pPoint + " ) )"), c.pSeen)
            << c.pPoint;
}

// The HUD's sound bank plays on the real device over the disk driver,
// which writes every mixed sample as fast as it mixes.
class HUDSoundRowsTest : public HUDRowsTest
{
protected:
    void BeforeRun() override
    {
        capture = dir.File("capture.raw");
        // The driver's settings go back as they were once the test ends:
        // tests after this one open their own devices.
        for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIODELAY", "SDL_DISKAUDIOFILE"})
        {
            const char* value = std::getenv(name);
            saved.push_back({name, value ? value : "", value != nullptr});
        }
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        MakeFolder("Resources/Sounds");
        ASSERT_TRUE(Kernel::GetInstance()->GetSNDDevice()->Init());
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        // A 0.1 s tone at half of full scale.
        ASSERT_TRUE(SoundTests::MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Beep.snd", 0.1, 0.5));
        beep = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Beep")));
        ASSERT_NE(beep, nullptr);
        bank = static_cast<SoundBank*>(factory->CreatePersistantResource(Resource::kTypeSoundBank, String("HUDBank")));
        ASSERT_NE(bank, nullptr);
        ASSERT_TRUE(bank->SetSound(3, beep));
    }
    void SetUp() override
    {
        HUDRowsTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        User()->GetHUDTree()->SetSoundBank(bank);
    }
    void TearDown() override
    {
        if (game && User() && User()->GetHUDTree())
            User()->GetHUDTree()->SetSoundBank(nullptr);
        for (Resource* r : {(Resource*)bank, (Resource*)beep})
            if (r)
                r->Release();
        PackageFixture::TearDown();
        for (const Saved& s : saved)
            s.bSet ? setenv(s.sName.c_str(), s.sValue.c_str(), 1) : unsetenv(s.sName.c_str());
    }
    // Plays the script, lets the device mix one more second, and reads the
    // whole capture.
    std::vector<short> Heard(const std::string& script)
    {
        Run(script);
        const long start = SoundTests::FileSize(capture);
        EXPECT_TRUE(SoundTests::WaitForCapture(capture, start + 2 * 22050));
        Run("hud.stopAllSounds ( U )");
        Kernel::GetInstance()->GetSNDDevice()->Shutdown();
        return SoundTests::ReadCapture(capture);
    }

    struct Saved
    {
        std::string sName, sValue;
        bool bSet;
    };
    std::vector<Saved> saved;
    std::string capture;
    SNDSound* beep = nullptr;
    SoundBank* bank = nullptr;
};

TEST_F(HUDSoundRowsTest, PlaySoundOnceAtFullVolume)
{
    const std::vector<short> s = Heard("hud.playSound ( U, 3, 255, false )");
    long first = -1, last = -1;
    SoundTests::AudibleRange(s, 300, first, last);
    ASSERT_GE(first, 0);
    // Heard once: 0.1 s; the tone's peak, 0.5 of full scale.
    EXPECT_NEAR((last - first) / 22050.0, 0.1, 0.01);
    EXPECT_NEAR(SoundTests::Peak(s, first, last), 16384, 16384 * 0.06);
}

TEST_F(HUDSoundRowsTest, PlaySoundLoopedAtAQuarterVolume)
{
    const std::vector<short> s = Heard("hud.playSound ( U, 3, 64, true )");
    long first = -1, last = -1;
    SoundTests::AudibleRange(s, 100, first, last);
    ASSERT_GE(first, 0);
    // Looped: it sounds for most of the mixed second, not for 0.1 s; at
    // 64 / 255 of the tone's peak.
    EXPECT_GT((last - first) / 22050.0, 0.8);
    EXPECT_NEAR(SoundTests::Peak(s, first, last), 16384 * 64 / 255.0, 16384 * 64 / 255.0 * 0.08);
}

} // namespace
