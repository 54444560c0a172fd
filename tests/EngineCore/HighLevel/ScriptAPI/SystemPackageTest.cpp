// The "system" package from scripts and plug-ins: the platform's answers,
// local date and time, graphics capabilities, location and heading, URLs
// through the kernel's host, file listings confined to the game's folders,
// and packs without a host.
#include "ApplicationFixture.h"

#include "EngineCore/Kernel/LocationManager.h"
#include "EngineCore/LowLevel/Core/SystemUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace ScriptAPITests;

namespace {

// Each entry is the URL, a bar and the target, so one string comparison covers both arguments. It
// is a global because the callback is a plain function, and SetUp empties it so that one test's
// calls don't count in the next.
std::vector<std::string> gOpened;
// Matches the signature SetOpenURLCallback takes. The last argument is the user pointer, which the
// tests register as nullptr and which is ignored here.
void RecordOpenURL(const String& url, const String& target, void*)
{
    gOpened.push_back(std::string(url.CStr()) + "|" + target.CStr());
}

// Gives each test an empty table, reachable from scripts as T and from C++ as the table member.
// Tests can thus let a script call fill it and then read the elements directly.
class SystemPackageTest : public PackageFixture
{
protected:
    SystemPackageTest() : PackageFixture({"system"}) {}
    void SetUp() override
    {
        PackageFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here. Without this the table would be set up on a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Memory::Alloc<AIVariableArray>(table, true, __FILE__, __LINE__, 0));
        SetHandle("T", Handle::kTable, table);
        gOpened.clear();
    }
    // The host callback is cleared and the table freed before the base class tears down, while the
    // kernel is still in use. The callback is held by the kernel, so leaving it set could carry it
    // past this test.
    void TearDown() override
    {
        Kernel::GetInstance()->SetOpenURLCallback(nullptr, nullptr);
        if (table)
            Memory::Free(table, true);
        PackageFixture::TearDown();
    }
    // Joins the elements in index order, so a comparison checks order as well as content: "b.sav"
    // and then "a.sav" give "b.sav,a.sav". The comma depends on the text so far being non-empty,
    // so an empty first element would add none.
    std::string TableText() const
    {
        std::string out;
        for (u32 i = 0; i < table->GetCount(); ++i)
            out += (out.empty() ? "" : ",") + std::string((*table)[i].GetStringValue().CStr());
        return out;
    }
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // next line lists the folder. The stream creates no folders, so MakeFolder has to come first,
    // and home must end with a separator because none is added.
    void Touch(const std::string& relative)
    {
        std::ofstream(home + relative) << "x";
    }
    // Stays null when SetUp stops early, which is why TearDown tests it before freeing.
    AIVariableArray* table = nullptr;
};

TEST_F(SystemPackageTest, PlatformAnswers)
{
    const struct
    {
        const char* expression;
        const char* value;
    } cases[] = {
        {"system.getOSType ( )", "12"},
        {"system.kOSTypePalm", "12"},
        {"system.getOSVersionString ( )", "Palm WebOS"},
        {"system.getClientType ( )", "0"},
        {"system.getLanguage ( ) == system.getOSLanguage ( )", "true"},
        {"system.getClipboardText ( )", ""},
        {"system.hasPersistentStorageManager ( )", "false"},
        {"system.openPersistentStorageManager ( )", "false"},
        {"system.getDocumentsDirectory ( )", ""},
        {"system.getPicturesDirectory ( )", ""},
        {"system.kLanguageUrdu", "33"},
        {"system.kGPUCapabilityVelocityBlurFilterSupport", "11"},
        // No cache or launch service: empty answers with the kernel's warning.
        {"system.isInstalled ( \"http://127.0.0.1/p.qpk\" )", "false"},
        {"system.getInstallationStatus ( \"http://127.0.0.1/p.qpk\" )", "0"},
        {"system.launch ( \"http://127.0.0.1/p.qpk\", \"\" )", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    // Checked after the loop because the last three cases, the pack calls, are the ones that raise
    // it.
    EXPECT_TRUE(HasWarning("Pack install system not available..."));
    std::vector<QovX::AIVariable> homeDir;
    ASSERT_EQ(Native("system", "getHomeDirectory", {}, &homeDir), 1);
    // The folder differs from machine to machine, so only its form is checked: it holds no
    // backslashes.
    EXPECT_EQ(std::string(homeDir[0].GetStringValue()).find('\\'), std::string::npos);
    // One call gives three results. Their values depend on the system, so only their types are
    // compared.
    Run("a, b, c = system.getOSVersion ( )");
    EXPECT_EQ(Eval("type ( a ) == 'number' and type ( b ) == 'number' and type ( c ) == 'number'"), "true");

    // The count depends on the display, so the index to test is derived from it. Indices start at
    // 0, which makes the count itself the first one past the end: with 3 resolutions, 0 to 2 exist
    // and 3 is asked for.
    const u32 count = (u32)std::stoul(Eval("system.getSupportedScreenResolutionCount ( )"));
    Run("w, h = system.getSupportedScreenResolutionAt ( " + std::to_string(count) + " )");
    EXPECT_EQ(Eval("w == nil and h == nil"), "true");
    std::vector<QovX::AIVariable> out;
    // A script sees missing results as nil too, so it can't tell two nils from none. The native
    // form shows that two values do come back.
    ASSERT_EQ(Native("system", "getSupportedScreenResolutionAt", {Num((float)count)}, &out), 2);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNil);
}

TEST_F(SystemPackageTest, LocalDateAndTime)
{
    // Read around the calls: a second boundary between them is retried.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const std::time_t before = std::time(nullptr);
        Run("y, m, d, w, t = system.getYear ( ), system.getMonth ( ), system.getDayOfMonth ( ), "
            "system.getDayOfWeek ( ), system.getTimeOfDay ( )");
        // If the second is the same before and after, all five readings belong to it and can be
        // compared with one broken-down time. Otherwise they may straddle a change, even midnight,
        // and the attempt is dropped.
        if (std::time(nullptr) != before)
            continue;
        std::tm tm{};
        localtime_r(&before, &tm);
        // tm_year counts from 1900, while the script gets the full year.
        EXPECT_EQ(Eval("y"), std::to_string(tm.tm_year + 1900));
        EXPECT_EQ(Eval("m"), std::to_string(tm.tm_mon)); // January is 0
        EXPECT_EQ(Eval("d"), std::to_string(tm.tm_mday));
        EXPECT_EQ(Eval("w"), std::to_string(tm.tm_wday));
        // Seconds since local midnight: 13:05:09 is 46800 + 300 + 9 = 47109.
        EXPECT_EQ(Eval("t"), std::to_string(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec));
        return;
    }
    FAIL() << "the clock kept moving";
}

TEST_F(SystemPackageTest, GraphicsCapabilitiesFromTheDeviceFlags)
{
    // A reference to the device's own flags, so each assignment below changes what the next script
    // call answers. Setting them by hand keeps the results independent of the machine's graphics
    // hardware.
    GFXDevice::Capabilities& caps = Kernel::GetInstance()->GetGFXDevice()->oCaps;
    caps.bHardwareRendering = true;
    caps.bSupportsVertexPrograms = false;
    caps.bSupportsFragmentPrograms = true;
    caps.bFramebufferObjects = false;
    caps.bOcclusionQueries = true;
    // Expected answers by capability number. 0, 1, 2 and 9 follow the hardware, vertex, fragment
    // and occlusion flags set above; the others are false while framebuffer objects are off.
    const char* first[] = {"true", "false", "true", "false", "false", "false", "false",
                           "false", "false", "true", "false", "false", "false"};
    for (int i = 0; i <= 12; ++i)
        EXPECT_EQ(Eval("system.getGPUCapability ( " + std::to_string(i) + " )"), first[i]) << i;
    caps.bFramebufferObjects = true;
    for (int i : {3, 4, 5, 6, 7, 8, 10, 11})
        EXPECT_EQ(Eval("system.getGPUCapability ( " + std::to_string(i) + " )"), "true") << i;
    EXPECT_EQ(Eval("system.getGPUCapability ( 2.9 )"), "true");
    // Depth effects switched off: only the two blurs that read depth go.
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    device->bDepthEffectsDisabled = true;
    for (int i : {3, 4, 5, 6, 7, 8, 10, 11})
        EXPECT_EQ(Eval("system.getGPUCapability ( " + std::to_string(i) + " )"), i == 7 || i == 11 ? "false" : "true")
            << i;
    device->bDepthEffectsDisabled = false;
    // Framebuffer objects are still on here, so capability 3 turning false shows that it needs
    // fragment programs as well.
    caps.bSupportsFragmentPrograms = false;
    EXPECT_EQ(Eval("system.getGPUCapability ( 2.9 )"), "false");
    EXPECT_EQ(Eval("system.getGPUCapability ( 3 )"), "false");
}

TEST_F(SystemPackageTest, LocationAndHeading)
{
    LocationManager* l = Kernel::GetInstance()->GetLocationManager();
    ASSERT_NE(l, nullptr);
    l->ExternalSetLocationSupported(true);
    l->ExternalSetHeadingSupported(true);
    // Both readings arrive before updates are enabled, so the scripts must still get the "unknown"
    // answers: -1 for the heading and zeros for the location.
    l->ExternalUpdateHeading(90.0f, 91.0f);
    l->ExternalUpdateLocation(48.5f, 2.25f, 30.0f);
    EXPECT_EQ(Eval("system.areHeadingUpdatesSupported ( )"), "true");
    EXPECT_EQ(Eval("system.getLastKnownHeading ( )"), "-1");
    Run("la, lo, al = system.getLastKnownLocation ( )");
    EXPECT_EQ(Eval("la .. ',' .. lo .. ',' .. al"), "0,0,0");

    // Whether updates can be switched on is left open, so the test follows the answer: the enabled
    // state must agree with it, and readings are compared only if it was true.
    const bool heading = Eval("system.enableHeadingUpdates ( true )") == "true";
    EXPECT_EQ(Eval("system.areHeadingUpdatesEnabled ( )"), heading ? "true" : "false");
    if (heading)
    {
        // Sent again because the first reading came while updates were off.
        l->ExternalUpdateHeading(90.0f, 91.0f);
        EXPECT_EQ(Eval("system.getLastKnownHeading ( )"), "90");
        EXPECT_EQ(Eval("system.getLastKnownTrueHeading ( )"), "91");
    }
    EXPECT_EQ(Eval("system.enableHeadingUpdates ( false )"), "false");
    // Switching updates off hides the last reading: 90 becomes -1 again.
    EXPECT_EQ(Eval("system.getLastKnownHeading ( )"), "-1");
    if (Eval("system.enableLocationUpdates ( true )") == "true")
    {
        l->ExternalUpdateLocation(48.5f, 2.25f, 30.0f);
        Run("la, lo, al = system.getLastKnownLocation ( )");
        // These three numbers are exact in a float, so their text can be compared without a
        // tolerance.
        EXPECT_EQ(Eval("la .. ',' .. lo .. ',' .. al"), "48.5,2.25,30");
    }
}

TEST_F(SystemPackageTest, OpenURLGoesToTheHost)
{
    // The one row that describes itself.
    const ScriptAPIPackage* system = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("system");
    ASSERT_NE(system, nullptr);
    // Adding or removing a function in the package means changing this number.
    ASSERT_EQ(system->GetFunctionsCount(), 44u);
    for (u32 i = 0; i < system->GetFunctionsCount(); ++i)
    {
        const ScriptAPIFunction* row = system->GetFunctionAt(i);
        // Must stop the test on null, as the next line builds a std::string from the pointer.
        ASSERT_NE(row->pDescription, nullptr) << row->pName;
        EXPECT_EQ(std::string(row->pDescription),
                  std::string(row->pName) == "openURL" ? "Call this function to open an URL." : "")
            << row->pName;
    }
    Run("system.openURL ( \"http://127.0.0.1/a\", \"_blank\" )");
    EXPECT_TRUE(HasWarning("OpenURL system not available..."));
    EXPECT_TRUE(gOpened.empty());
    Kernel::GetInstance()->SetOpenURLCallback(&RecordOpenURL, nullptr);
    Run("system.openURL ( \"http://127.0.0.1/a?b=1;c\", \"_blank\" )");
    Native("system", "openURL", {Str("http://127.0.0.1/n")});
    // Comparing the whole list also shows that the call made before the callback was set isn't
    // delivered later. The native call passes no target, which arrives as an empty one, so nothing
    // follows the bar.
    EXPECT_EQ(gOpened, (std::vector<std::string>{"http://127.0.0.1/a?b=1;c|_blank", "http://127.0.0.1/n|"}));
}

TEST_F(SystemPackageTest, FileListingsStayInTheGamesFolders)
{
    MakeFolder("Saves/One");
    MakeFolder("Saves/Two");
    for (const char* f : {"Saves/a.sav", "Saves/b.sav", "Saves/c.txt", "Saves/.hidden"})
        Touch(f);
    const std::string saves = home + "Saves";
    EXPECT_EQ(Eval("system.findFiles ( T, \"" + saves + "\", \"*.sav\" )"), "true");
    EXPECT_EQ(TableText(), "b.sav,a.sav");
    // Appended, not replaced.
    EXPECT_EQ(Eval("system.findFiles ( T, \"file://" + saves + "\", \"*.sav\" )"), "true");
    EXPECT_EQ(TableText(), "b.sav,a.sav,b.sav,a.sav");
    table->RemoveAll(true);
    EXPECT_EQ(Eval("system.findFiles ( T, \"" + saves + "\", \"*\" )"), "true");
    // A plain "*" lists the files first and then the folders, each group in reverse name order,
    // and leaves out the dot file.
    EXPECT_EQ(TableText(), "c.txt,b.sav,a.sav,Two,One");
    table->RemoveAll(true);
    EXPECT_EQ(Eval("system.findFiles ( T, \"" + saves + "\", \"*.xyz\" )"), "false");
    EXPECT_EQ(Eval("system.findDirectories ( T, \"" + saves + "\" )"), "true");
    EXPECT_EQ(TableText(), "Two,One");
    // A table that does not resolve: the listing's answer, nothing appended.
    EXPECT_EQ(Eval("system.findDirectories ( nil, \"" + saves + "\" )"), "true");
    EXPECT_EQ(table->GetCount(), 2u);

    // Outside the home and the pack folder: refused with a warning.
    table->RemoveAll(true);
    // Emptied so that the count below holds only the refusals.
    gWarnings.clear();
    // The second path begins inside the game's folder but climbs to the parent of home, so
    // comparing the beginning of the text would not be enough to refuse it.
    for (const std::string& outside : {std::string("/etc"), saves + "/../..", std::string("/")})
    {
        EXPECT_EQ(Eval("system.findDirectories ( T, \"" + outside + "\" )"), "false") << outside;
        EXPECT_EQ(Eval("system.findFiles ( T, \"" + outside + "\", \"*\" )"), "false") << outside;
    }
    EXPECT_EQ(table->GetCount(), 0u);
    // Three folders times two calls, one warning for each.
    EXPECT_EQ(gWarnings.size(), 6u);
    std::vector<QovX::AIVariable> out;
    ASSERT_EQ(Native("system", "findFiles", {Hnd(1), Str("/etc"), Str("*")}, &out), 1);
    EXPECT_FALSE(out[0].GetBooleanValue());

    // The user's home folder that the package hands out is listed too.
    QovTest::TempDir user;
    ASSERT_EQ(mkdir(user.File("Music").c_str(), 0755), 0);
    std::ofstream(user.File("song.ogg")) << "x";
    const char* savedHome = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string keptHome = savedHome ? savedHome : "";
    setenv("HOME", user.Path().c_str(), 1);
    // Follows each change of HOME, so that getHomeDirectory answers from the new value and not
    // from an earlier one.
    SystemUtils::ResetCachedAnswers();
    EXPECT_EQ(Eval("system.findDirectories ( T, system.getHomeDirectory ( ) )"), "true");
    EXPECT_EQ(Eval("system.findFiles ( T, system.getHomeDirectory ( ), \"*.ogg\" )"), "true");
    // The folder comes from the first call and the file was appended by the second. The refused
    // listings above left the table empty.
    EXPECT_EQ(TableText(), "Music,song.ogg");
    // The environment belongs to the whole process, so it is put back for later tests. The checks
    // since the change are EXPECTs, which let a failing test still get here.
    setenv("HOME", keptHome.c_str(), 1);
    SystemUtils::ResetCachedAnswers();
}

} // namespace
