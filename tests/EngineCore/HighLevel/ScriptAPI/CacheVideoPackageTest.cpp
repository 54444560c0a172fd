// The "cache" and "video" packages from scripts and through their native
// forms: cache names mapped to the paths the engine opens, refused names,
// addresses passed on as given, the answers without a cache service; the capture settings'
// clamping, the empty device list and a pixel map that capture never feeds.
#include "ApplicationFixture.h"

#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

using namespace ScriptAPITests;

namespace {

// What the client shell's cache service was asked.
std::vector<std::string> gCacheCalls;

// The streamed flag shows up as a trailing " streamed" only when it is set, so an entry without
// the suffix proves the file was requested as a plain download.
void AddFile(const String& path, const String& url, const String&, bool streamed, void*)
{
    gCacheCalls.push_back(std::string("add ") + path.CStr() + " " + url.CStr() + (streamed ? " streamed" : ""));
}
float FileStatus(const String& path, void*)
{
    gCacheCalls.push_back(std::string("status ") + path.CStr());
    // A quarter has an exact binary form, so it prints as "0.25" in a script and compares equal as
    // a float through the native call.
    return 0.25f;
}
void Pause(const String& path, void*)
{
    gCacheCalls.push_back(std::string("pause ") + path.CStr());
}
bool Send(const String& path, const String& url, void*)
{
    gCacheCalls.push_back(std::string("send ") + path.CStr() + " " + url.CStr());
    // Answering true sets this apart from the no-service case, where the script's sendFile gives
    // false.
    return true;
}
void Clear(void*)
{
    gCacheCalls.push_back("clear");
}

class CachePackageTest : public PackageFixture
{
protected:
    CachePackageTest() : PackageFixture({"cache"}) {}
    // The callbacks sit on the Kernel singleton rather than in the fixture, so each one is unset
    // here, before the base teardown runs. Left in place, they could answer in a later test that
    // expects no service.
    void TearDown() override
    {
        Kernel* k = Kernel::GetInstance();
        k->SetCacheAddFileCallback(nullptr, nullptr);
        k->SetCacheGetFileStatusCallback(nullptr, nullptr);
        k->SetCachePauseFileReceiveCallback(nullptr, nullptr);
        k->SetCacheSendFileCallback(nullptr, nullptr);
        k->SetCacheClearCallback(nullptr, nullptr);
        PackageFixture::TearDown();
    }
    // Called by the tests that need a service instead of from a common setup, because one test
    // depends on there being none. Clearing the log last lets a test compare the whole list
    // against its own calls.
    void InstallService()
    {
        Kernel* k = Kernel::GetInstance();
        k->SetCacheAddFileCallback(AddFile, nullptr);
        k->SetCacheGetFileStatusCallback(FileStatus, nullptr);
        k->SetCachePauseFileReceiveCallback(Pause, nullptr);
        k->SetCacheSendFileCallback(Send, nullptr);
        k->SetCacheClearCallback(Clear, nullptr);
        gCacheCalls.clear();
    }
};

TEST_F(CachePackageTest, WithoutTheServiceStatusesAreMinusOne)
{
    EXPECT_EQ(Eval("cache.getFileStatus ( \"a.jpg\" )"), "-1");
    EXPECT_TRUE(HasWarning("Cache system not available..."));
    // Both status calls give the same warning text, so without this clear the first warning would
    // satisfy the second check.
    gWarnings.clear();
    EXPECT_EQ(Eval("cache.getFileSendStatus ( \"a.jpg\" )"), "-1");
    EXPECT_TRUE(HasWarning("Cache system not available..."));
    EXPECT_EQ(Eval("cache.sendFile ( \"a.jpg\", \"http://127.0.0.1/\" )"), "false");
    Run("cache.addFile ( \"a.jpg\", \"http://127.0.0.1/a.jpg\" ) cache.empty ( ) cache.removeFile ( \"a.jpg\" )");
    EXPECT_EQ(Eval("cache.kPropertyWidth"), "1");
    EXPECT_EQ(Eval("cache.kPropertyHeight"), "2");
}

// The extension picks the folder: jpg and tga names go under Resources/Textures, ogg under
// Resources/Movies, and qpk stays bare. addStreamFile on tex.jpg is therefore recorded without the
// streamed mark, while Intro.ogg keeps it.
TEST_F(CachePackageTest, NamesAreMappedAndOnlyMoviesStream)
{
    InstallService();
    Run("cache.addFile ( \"Pic.JPG\", \"http://127.0.0.1:8080/p.jpg\" )");
    Run("cache.addStreamFile ( \"tex.jpg\", \"https://127.0.0.1/t.jpg\" )");
    Run("cache.addStreamFile ( \"Intro.ogg\", \"http://127.0.0.1/i.ogg\" )");
    Run("cache.addFile ( \"Game.qpk\", \"http://127.0.0.1/g.qpk\" )");
    EXPECT_EQ(Eval("cache.getFileStatus ( \"Intro.ogg\" )"), "0.25");
    Run("cache.pauseFileReceiving ( \"Intro.ogg\" )");
    // Written with a lower-case extension, unlike the Pic.JPG added above. Both spellings reach
    // the same folder, and each path keeps the case the script used.
    EXPECT_EQ(Eval("cache.sendFile ( \"Pic.jpg\", \"http://127.0.0.1/up\" )"), "true");
    Run("cache.empty ( )");
    const std::vector<std::string> want = {
        "add Resources/Textures/Pic.JPG http://127.0.0.1:8080/p.jpg",
        "add Resources/Textures/tex.jpg https://127.0.0.1/t.jpg",
        "add Resources/Movies/Intro.ogg http://127.0.0.1/i.ogg streamed",
        "add Game.qpk http://127.0.0.1/g.qpk",
        "status Resources/Movies/Intro.ogg",
        "pause Resources/Movies/Intro.ogg",
        "send Resources/Textures/Pic.jpg http://127.0.0.1/up",
        "clear",
    };
    // Comparing whole vectors checks the order too, and would catch an extra or repeated callback.
    EXPECT_EQ(gCacheCalls, want);

    // The native forms are the same functions.
    std::vector<QovX::AIVariable> out;
    gCacheCalls.clear();
    // Native returns the number of results and puts the values in out, so the count is checked
    // before out[0] is read.
    EXPECT_EQ(Native("cache", "getFileStatus", {Str("b.tga")}, &out), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetNumberValue(), 0.25f);
    EXPECT_EQ(gCacheCalls, std::vector<std::string>{"status Resources/Textures/b.tga"});
}

TEST_F(CachePackageTest, RefusedNamesReachNoServiceAndAddressesGoAsGiven)
{
    InstallService();
    // One name with an extension that is not accepted, then three paths that leave the resource
    // folder. The last starts inside it: dir goes down one level and the two ".." go up two,
    // ending one level above the start.
    const char* const names[] = {"a.b", "../../etc/x.jpg", "/tmp/x.jpg", "dir/../../x.jpg"};
    for (const char* name : names)
    {
        gWarnings.clear();
        EXPECT_EQ(Eval(std::string("cache.getFileStatus ( \"") + name + "\" )"), "-1") << name;
        EXPECT_TRUE(HasWarning(std::string("Cache : invalid file name ( '") + name +
                               "' ) : format must be 'filename.ext'"))
            << name;
        Run(std::string("cache.addFile ( \"") + name + "\", \"http://127.0.0.1/x\" )");
        EXPECT_EQ(Eval(std::string("cache.getFileProperty ( \"") + name + "\", cache.kPropertyWidth )"), "nil");
    }
    // Three calls were made for each of the four names, and none of them may have reached a
    // callback.
    EXPECT_TRUE(gCacheCalls.empty());
    // A refused name's control bytes reach the log escaped, never raw.
    gWarnings.clear();
    // C++ turns the doubled backslash into \n for the script, and Lua turns that into a real
    // newline byte. The leading "../" gets the name refused, and the warning must then show the
    // byte as the four characters \x0A.
    EXPECT_EQ(Eval("cache.getFileStatus ( \"../a\\nb.jpg\" )"), "-1");
    EXPECT_TRUE(HasWarning("Cache : invalid file name ( '../a\\x0Ab.jpg' ) : format must be 'filename.ext'"));

    // A ":" or a backslash makes no name invalid, and every address reaches
    // the host's cache as the script gave it (the cache judges it).
    gWarnings.clear();
    Run("cache.addFile ( \"a:b.tga\", \"ftp://127.0.0.1/x\" )");
    Run("cache.addStreamFile ( \"m.ogg\", \"file:///etc/passwd\" )");
    // Four backslashes here become two in the script source and one in the name Lua passes on,
    // which matches the single one in the expected path.
    EXPECT_EQ(Eval("cache.sendFile ( \"d\\\\m.ogg\", \"javascript:x\" )"), "true");
    EXPECT_TRUE(gWarnings.empty());
    const std::vector<std::string> want = {
        "add Resources/Textures/a:b.tga ftp://127.0.0.1/x",
        "add Resources/Movies/m.ogg file:///etc/passwd streamed",
        "send Resources/Movies/d\\m.ogg javascript:x",
    };
    EXPECT_EQ(gCacheCalls, want);
}

// No service is installed, so the sizes have to come from the file on disk and not from a
// callback.
TEST_F(CachePackageTest, ImagePropertiesReadTheHeaderOnly)
{
    // A 3 x 2 TGA in the textures folder, its extension in capitals.
    MakeFolder("Resources/Textures");
    // An 18-byte TGA header, zero except for type 2 (uncompressed true colour), the low bytes of
    // width and height, and 24 bits per pixel. The high bytes of both sizes stay zero, giving 3
    // and 2.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 3;
    tga[14] = 2;
    tga[16] = 24;
    // Six pixels of three bytes each, 18 bytes in all, so the image data agrees with the header.
    tga += std::string(3 * 2 * 3, '\x40');
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Textures/Sky.TGA", tga));
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Sky.TGA\", cache.kPropertyWidth )"), "3");
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Sky.TGA\", cache.kPropertyHeight )"), "2");
    // The known properties are 1 and 2, so 3 and 0 test the values just outside on either side.
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Sky.TGA\", 3 )"), "nil");
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Sky.TGA\", 0 )"), "nil");
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Missing.tga\", 1 )"), "nil");
    EXPECT_EQ(Eval("cache.getFileProperty ( \"Song.ogg\", 1 )"), "nil");
}

class VideoPackageTest : public PackageFixture
{
protected:
    VideoPackageTest() : PackageFixture({"video"}) {}
    VIDDevice* Device() { return Kernel::GetInstance()->GetVIDDevice(); }
};

TEST_F(VideoPackageTest, SettingsAreClampedAndStored)
{
    // The value is script source, so "0/0" is evaluated by Lua to NaN, which has to end as the
    // minimum rate of 1. Rates are held to 1 to 60 and sizes to 0 to 1024, with fractions dropped.
    // The device index differs: 257 wraps to 1 (257 - 256) instead of stopping at a maximum, yet
    // -2 becomes 0.
    const struct
    {
        const char* call;
        const char* value;
        u32 want;
    } rows[] = {
        {"setCaptureRate", "0", 1},       {"setCaptureRate", "-3", 1},       {"setCaptureRate", "75", 60},
        {"setCaptureRate", "12.9", 12},   {"setCaptureRate", "0/0", 1},      {"setCaptureWidth", "2000", 1024},
        {"setCaptureWidth", "-1", 0},     {"setCaptureWidth", "640.7", 640}, {"setCaptureHeight", "1025", 1024},
        {"setCaptureHeight", "0", 0},     {"setActiveCaptureDevice", "3", 3}, {"setActiveCaptureDevice", "257", 1},
        {"setActiveCaptureDevice", "-2", 0},
    };
    for (const auto& r : rows)
    {
        Run(std::string("video.") + r.call + " ( " + r.value + " )");
        const std::string call = r.call;
        // The final branch takes any name not matched before it, which today is only
        // setActiveCaptureDevice. A row for another setter needs its own branch, or it would be
        // compared with the device index.
        const u32 got = call == "setCaptureRate"    ? Device()->GetDesiredRate()
                        : call == "setCaptureWidth" ? Device()->GetDesiredWidth()
                        : call == "setCaptureHeight" ? Device()->GetDesiredHeight()
                                                     : Device()->GetDesiredDevice();
        EXPECT_EQ(got, r.want) << r.call << " " << r.value;
    }
    // Nothing has set the flip yet, so this reads its default.
    EXPECT_EQ(Eval("video.getCaptureHorizontalFlip ( )"), "true");
    Run("video.setCaptureHorizontalFlip ( nil )");
    EXPECT_EQ(Eval("video.getCaptureHorizontalFlip ( )"), "false");
    // The capture thread's own flag must follow the script setting, not just the value the getter
    // reports.
    EXPECT_FALSE(Device()->GetThread().IsHorizontalFlipEnabled());
    Run("video.setCaptureHorizontalFlip ( 0 )"); // Lua truth
    EXPECT_EQ(Eval("video.getCaptureHorizontalFlip ( )"), "true");
    // The native form: a non-nil, non-boolean argument is true.
    EXPECT_EQ(Native("video", "setCaptureHorizontalFlip", {Bool(false)}), 0);
    EXPECT_FALSE(Device()->CaptureGetHorizontalFlip());
    // The flag was just turned off, so finding it on afterwards can only come from the number 0
    // counting as true.
    EXPECT_EQ(Native("video", "setCaptureHorizontalFlip", {Num(0)}), 0);
    EXPECT_TRUE(Device()->CaptureGetHorizontalFlip());
}

TEST_F(VideoPackageTest, NoCameraHere)
{
    EXPECT_EQ(Eval("video.getCaptureDeviceCount ( )"), "0");
    EXPECT_EQ(Eval("video.getCaptureDeviceNameAt ( 0 )"), "");
    EXPECT_EQ(Eval("video.getCaptureDeviceNameAt ( 256 )"), "");
    EXPECT_EQ(Eval("video.getCaptureDeviceNameAt ( 70 )"), "");
    // This sets the desired width only. The getters report the size of an actual capture, so both
    // still give 0.
    Run("video.setCaptureWidth ( 640 )");
    EXPECT_EQ(Eval("video.getCaptureWidth ( )"), "0");
    EXPECT_EQ(Eval("video.getCaptureHeight ( )"), "0");
    EXPECT_EQ(Eval("video.startCaptureToPixelMap ( \"NoSuchMap\" )"), "false");
    EXPECT_EQ(Eval("video.startCaptureToPixelMap ( \"\" )"), "false");
    // An existing map is not kept when capture cannot start.
    GFXPixelMap* map = static_cast<GFXPixelMap*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypePixelMap, AIScriptAPIBuildFullResourceName(String("Cam"))));
    ASSERT_NE(map, nullptr);
    // Taken after creation, so the later comparison shows whether the failed start kept a
    // reference to the map.
    const u32 refs = map->GetRefCount();
    EXPECT_EQ(Eval("video.startCaptureToPixelMap ( \"Cam\" )"), "false");
    EXPECT_EQ(map->GetRefCount(), refs);
    EXPECT_EQ(Device()->CaptureGetPixelMap(), nullptr);
    Run("video.stopCapture ( )");
    std::vector<QovX::AIVariable> out;
    EXPECT_EQ(Native("video", "getCaptureDeviceNameAt", {Num(0)}, &out), 1);
    ASSERT_EQ(out.size(), 1u);
    // With no device the native result is still a string, not nil, so callers can rely on its
    // type.
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeString);
    // Gives back the reference held since creation, once the count checks no longer need the map.
    map->Release();
}

} // namespace
