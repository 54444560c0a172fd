// Device queries through the platform stand-in, progress records and the
// reference-count base.
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/SystemPlatform.h"
#include "EngineCore/LowLevel/Core/SystemUtils.h"
#include "Platform/PDL.h"
#include "Platform/PDLSystemPlatform.h"
#include "Platform/PlatformCallRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Sets LANG for one test and restores it afterwards.
class LangScope
{
public:
    // Copies the text into a string because the pointer from getenv may not survive the setenv
    // calls a test makes. m_had is kept apart from m_old so that an unset LANG can be told from
    // one set to empty.
    LangScope()
    {
        const char* v = std::getenv("LANG");
        m_had = v != nullptr;
        if (v)
            m_old = v;
    }
    ~LangScope()
    {
        if (m_had)
            setenv("LANG", m_old.c_str(), 1);
        else
            unsetenv("LANG");
        // Comes after LANG is put back, so a language recognised from the test's value is not
        // handed to a later query.
        SystemUtils::ResetCachedAnswers();
    }

private:
    bool m_had;
    std::string m_old;
};

// The device services answer the core's queries, as the kernel installs them.
class SystemUtilsTest : public ::testing::Test
{
protected:
    // The installed platform is read before Install replaces it, or there would be nothing to
    // return to. The reset then drops answers cached under the earlier platform.
    void SetUp() override
    {
        m_pPrevious = SystemPlatform::GetInstalled();
        PDLSystemPlatform::Install();
        SystemUtils::ResetCachedAnswers();
    }
    void TearDown() override
    {
        SystemPlatform::Install(m_pPrevious);
        SystemUtils::ResetCachedAnswers();
    }

private:
    // Only remembered and put back, never deleted here.
    SystemPlatform* m_pPrevious = nullptr;
};

} // namespace

TEST_F(SystemUtilsTest, LanguageFromPlatform)
{
    // Declared before the first setenv so that it saves the outer value; its destructor runs when
    // the test body ends, ahead of TearDown.
    LangScope scope;
    SystemUtils::ResetCachedAnswers();
    // The swapped casing checks that recognition does not depend on upper or lower case.
    setenv("LANG", "EN_us", 1);
    EXPECT_EQ(SystemUtils::GetLanguage(), 10);
    // Once recognised the answer is kept.
    setenv("LANG", "pt_BR", 1);
    EXPECT_EQ(SystemUtils::GetLanguage(), 10);

    SystemUtils::ResetCachedAnswers();
    // LANG has been pt_BR since before the last check, so only dropping the cached 10 lets 23
    // appear.
    EXPECT_EQ(SystemUtils::GetLanguage(), 23);

    SystemUtils::ResetCachedAnswers();
    setenv("LANG", "xx_YY", 1);
    EXPECT_EQ(SystemUtils::GetLanguage(), 0);
    // An unlisted answer is not kept: the platform is asked again.
    setenv("LANG", "fr_FR.UTF-8", 1);
    // There is no reset after xx_YY, so 12 can only come from a fresh query. The encoding suffix
    // must not hinder the match either.
    EXPECT_EQ(SystemUtils::GetLanguage(), 12);

    struct Case
    {
        const char* text;
        // A bare language code is enough, in mixed case too ("Ur" gives 33). Text that is too
        // short, empty or null gives 0, the same answer as an unlisted language.
        u8 code;
    } cases[] = {{"al", 1}, {"zh_CN", 6}, {"Ur", 33}, {"sh", 27}, {"e", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(SystemUtils::LanguageFromText(c.text), c.code) << (c.text ? c.text : "null");
}

TEST_F(SystemUtilsTest, DeviceIdentifierIsStableAndDerivedFromThePlatform)
{
    SystemUtils::ResetCachedAnswers();
    // Held as a std::string, so the second call is compared by content and not by pointer.
    const std::string a = SystemUtils::GetDeviceUniqueIdentifier();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, SystemUtils::GetDeviceUniqueIdentifier());

    char id[64] = {0};
    // An ASSERT, since the expected hash below is built from id and means nothing if this call
    // fails.
    ASSERT_EQ(PDL_GetUniqueID(id, sizeof(id)), kPDLOk);
    EXPECT_EQ(a, Md5::Compute(String((std::string("@Fen#") + id).c_str())).CStr());

    // Room for 32 characters and the terminator.
    char x[33], y[33];
    SystemUtils::ComputeDeviceIdentifier("device-one", x);
    SystemUtils::ComputeDeviceIdentifier("device-two", y);
    EXPECT_STRNE(x, y);
}

TEST_F(SystemUtilsTest, PlatformRequests)
{
    PDLHost_Reset();
    SystemUtils::SetUserInterfaceRotation(-90);
    EXPECT_EQ(PDLHost_GetOrientation(), 1);
    // An angle outside the four quarter turns is ignored. It is tried while the orientation is 1,
    // so a fall back to 0 would show.
    SystemUtils::SetUserInterfaceRotation(45);
    EXPECT_EQ(PDLHost_GetOrientation(), 1);
    SystemUtils::SetUserInterfaceRotation(90);
    EXPECT_EQ(PDLHost_GetOrientation(), 3);
    SystemUtils::SetUserInterfaceRotation(180);
    EXPECT_EQ(PDLHost_GetOrientation(), 2);
    SystemUtils::SetUserInterfaceRotation(0);
    EXPECT_EQ(PDLHost_GetOrientation(), 0);

    // The lock and the screen timeout are opposites: taking the lock turns the timeout off,
    // releasing it turns the timeout on.
    SystemUtils::SetWakeLock(true);
    EXPECT_FALSE(PDLHost_IsScreenTimeoutEnabled());
    SystemUtils::SetWakeLock(false);
    EXPECT_TRUE(PDLHost_IsScreenTimeoutEnabled());

    EXPECT_STREQ(SystemUtils::GetVersionString(), "Palm WebOS");
    // 99 is a marker: a changed major proves that the call wrote its result.
    u32 major = 99, minor = 99, revision = 99;
    EXPECT_TRUE(SystemUtils::GetVersion(major, minor, revision));
    EXPECT_NE(major, 99u);
    EXPECT_STRNE(SystemUtils::GetDeviceModel(), "");
    EXPECT_STRNE(SystemUtils::GetDeviceName(), "");

    // A query that returns false must leave the caller's string as it was.
    String s("unchanged");
    EXPECT_FALSE(SystemUtils::GetCurrentUserDocumentsDirectory(s));
    EXPECT_FALSE(SystemUtils::GetClipboardText(s));
    EXPECT_STREQ(s.CStr(), "unchanged");
    EXPECT_EQ(SystemUtils::GetDeviceProcessorCount(), 1u);
    EXPECT_STREQ(SystemUtils::GetDeviceVideoDriverVersionString(), "");

    // The local date as the C library counts it: the year from 1900, the
    // month from 0 (5 March 2011 reads 111 and 2).
    const time_t before = time(nullptr);
    SystemUtils::LocalTime t;
    EXPECT_TRUE(SystemUtils::GetLocalTime(t));
    struct tm lt;
    localtime_r(&before, &lt);
    EXPECT_EQ(t.wYear, lt.tm_year);
    EXPECT_EQ(t.wMonth, lt.tm_mon);
    EXPECT_EQ(t.wDay, lt.tm_mday);
    EXPECT_EQ(t.wDayOfWeek, lt.tm_wday);
    EXPECT_EQ(t.wMilliseconds, 0);
}

TEST_F(SystemUtilsTest, WithoutAPlatformNothingIsAnsweredNorRequested)
{
    // Replaces the platform that SetUp installed. SetUp also cleared the cache and nothing has
    // been asked since, so no earlier answer can hide the missing platform.
    SystemPlatform::Install(nullptr);
    PDLHost_Reset();
    EXPECT_STREQ(SystemUtils::GetDeviceName(), "");
    EXPECT_STREQ(SystemUtils::GetDeviceModel(), "");
    EXPECT_EQ(SystemUtils::GetLanguage(), 0);
    u32 major = 99, minor = 99, revision = 99;
    EXPECT_FALSE(SystemUtils::GetVersion(major, minor, revision));
    EXPECT_EQ(major, 99u);
    // The identifier is still made, from an empty platform identifier.
    char empty[33];
    SystemUtils::ComputeDeviceIdentifier("", empty);
    EXPECT_STREQ(SystemUtils::GetDeviceUniqueIdentifier(), empty);
    // With a platform, 90 degrees would record 3, so the 0 left by the host reset shows that the
    // request went nowhere.
    SystemUtils::SetUserInterfaceRotation(90);
    EXPECT_EQ(PDLHost_GetOrientation(), 0);
    SystemUtils::SetWakeLock(true);
    EXPECT_TRUE(PDLHost_IsScreenTimeoutEnabled());
}

TEST(ProgressDataTest, StopReachesTheInnermostChild)
{
    ProgressData parent, a, b;
    parent.AddProgressChild(&a);
    parent.AddProgressChild(&b);
    EXPECT_EQ(a.GetParentProgress(), &parent);
    // The stop goes to b, the child added last, and leaves both a and the parent unmarked.
    parent.StopProgress();
    EXPECT_TRUE(b.IsStopRequested());
    EXPECT_FALSE(a.IsStopRequested());
    EXPECT_FALSE(parent.IsStopRequested());
    // Removes b, leaving a as the one remaining child. The parent read false just before and reads
    // true now, so the stop outlives the child that received it.
    parent.RemoveProgressChild();
    EXPECT_TRUE(parent.IsStopRequested());
    EXPECT_EQ(parent.GetProgressChildCount(), 1u);

    parent.SetProgressTitle(String("Building packfile"));
    parent.SetProgressStep(3);
    // Clears the stop, step and title, and also drops a, which was still registered.
    parent.ResetProgress();
    EXPECT_FALSE(parent.IsStopRequested());
    EXPECT_EQ(parent.GetProgressStep(), 0u);
    EXPECT_TRUE(parent.GetProgressTitle().IsEmpty());
    EXPECT_EQ(parent.GetProgressChildCount(), 0u);
}

namespace {

// Supplies the Release that deletes the object at zero and reports each destruction through a
// counter outside it. Instances must come from new, because Release ends in delete this.
class Counted : public RefCounter
{
public:
    explicit Counted(int* destroyed) : m_pDestroyed(destroyed) {}
    ~Counted() override { ++*m_pDestroyed; }
    void Release() override
    {
        if (--m_iRefCount == 0)
            delete this;
    }

private:
    // Borrowed: the integer must outlive the object, as the destructor writes to it.
    int* m_pDestroyed;
};

} // namespace

TEST(RefCounterTest, CountsFromOne)
{
    int destroyed = 0;
    // The creator already holds one reference, so the count runs 1, 2 after AddRef, 1 after the
    // first Release and 0 after the second.
    Counted* c = new Counted(&destroyed);
    EXPECT_EQ(c->GetRefCount(), 1u);
    c->AddRef();
    EXPECT_EQ(c->GetRefCount(), 2u);
    c->Release();
    EXPECT_EQ(destroyed, 0);
    // c dangles after this call, so the last check reads the local counter and not the object.
    c->Release();
    EXPECT_EQ(destroyed, 1);
}
