// Translation tables, the device-language choice and translation files.
#include "EngineCore/Kernel/Localization.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

u8 gDeviceLanguage = 0;
// Lets a test prove that the device was not asked at all, which the returned language alone could
// not show.
int gLanguageQueries = 0;
u8 DeviceLanguage()
{
    ++gLanguageQueries;
    return gDeviceLanguage;
}

class LocalizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gLanguageQueries = 0;
        Localization::SetLanguageFunction(&DeviceLanguage);
    }
    void TearDown() override { Localization::SetLanguageFunction(nullptr); }

    // Fills table 0, the reference, with a short and a long description for each of three
    // languages. The number in the name is the language number and starts at 1, so i = 1 describes
    // language 2, US and English.
    void AddDescriptions(Localization& loc)
    {
        const char* shortTexts[] = {"FR", "US", "Unknown"};
        const char* longTexts[] = {"Francais", "English", "Unknown"};
        for (int i = 0; i < 3; ++i)
        {
            String name;
            name.Format("Short_Language_Description_%d", i + 1);
            loc.SetTranslationFor(0, String("_Localization"), name, String(shortTexts[i]));
        }
        // All long texts follow all short ones here, while the file in the loading test alternates
        // them; the languages are counted correctly either way.
        for (int i = 0; i < 3; ++i)
        {
            String name;
            name.Format("Long_Language_Description_%d", i + 1);
            loc.SetTranslationFor(0, String("_Localization"), name, String(longTexts[i]));
        }
    }
};

TEST_F(LocalizationTest, FindLanguageMatchesTheDeviceShortDescription)
{
    Localization loc;
    AddDescriptions(loc);
    EXPECT_EQ(loc.GetLanguageCount(), 3u);
    EXPECT_EQ(loc.GetLanguageTableCount(), 3u);
    const struct
    {
        u8 device;
        // Languages are numbered from 1 by their descriptions, so 2 is the US entry and 3 the
        // Unknown one.
        u32 language;
    } cases[] = {{10, 2}, {13, 1}, {40, 3}, {12, 1}, {0, 3}};
    for (const auto& c : cases)
    {
        gDeviceLanguage = c.device;
        EXPECT_EQ(loc.FindLanguage(), c.language) << "device code " << (int)c.device;
    }
    EXPECT_EQ(loc.GetLanguageFromLongDescription(String("English")), 2u);
    // The whole text has to match: "USA" does not find "US".
    EXPECT_EQ(loc.GetLanguageFromShortDescription(String("USA")), 1u); // no match, first language
}

TEST_F(LocalizationTest, FewReferenceEntriesGiveTheFirstLanguageWithoutAsking)
{
    Localization loc;
    // One short and one long text describe a single language. FindLanguage then answers 1 without
    // calling the device function, which the counter confirms.
    loc.SetTranslationFor(0, String("_Localization"), String("Short_Language_Description_1"), String("FR"));
    loc.SetTranslationFor(0, String("_Localization"), String("Long_Language_Description_1"), String("Francais"));
    EXPECT_EQ(loc.FindLanguage(), 1u);
    EXPECT_EQ(gLanguageQueries, 0);
    // An empty table answers 0 when nothing matches.
    Localization empty;
    EXPECT_EQ(empty.GetLanguageFromShortDescription(String("FR")), 0u);
}

TEST_F(LocalizationTest, TranslationsFallBackToTheReference)
{
    Localization loc;
    AddDescriptions(loc);
    const String cat("Menu"), ref("Quit");
    // With nothing stored, the reference text itself comes back, so a caller gets something to
    // show.
    EXPECT_STREQ(loc.GetTranslationFor(2, cat, ref).CStr(), "Quit"); // never stored
    loc.SetTranslationFor(2, cat, ref, String("Leave"));
    EXPECT_STREQ(loc.GetTranslationFor(2, cat, ref).CStr(), "Leave");
    // An empty text keeps the translation of a language, empties the reference.
    loc.SetTranslationFor(2, cat, ref, String());
    EXPECT_STREQ(loc.GetTranslationFor(2, cat, ref).CStr(), "Leave");
    // For language 0 the category plays no part: the entry was added under "_Localization", is
    // changed here with an empty category and is read back with another one. The result is an
    // empty text, not the name, because the entry still exists.
    loc.SetTranslationFor(0, String(), String("Short_Language_Description_3"), String());
    EXPECT_STREQ(loc.GetTranslationFor(0, String("ignored"), String("Short_Language_Description_3")).CStr(), "");
    // A language past the count stores nothing.
    loc.SetTranslationFor(4, cat, ref, String("Nope"));
    EXPECT_STREQ(loc.GetTranslationFor(4, cat, ref).CStr(), "Quit");
    // Through the device's language.
    gDeviceLanguage = 10;
    // This overload finds the language itself: code 10 leads to language 2. It still works because
    // only the third short description was emptied above.
    EXPECT_STREQ(loc.GetTranslationFor(cat, ref).CStr(), "Leave");

    // Removes the category's translations, so the lookup falls back to the reference text. The
    // category can be filled again right after.
    loc.ResetCategory(cat);
    EXPECT_STREQ(loc.GetTranslationFor(2, cat, ref).CStr(), "Quit");
    loc.SetTranslationFor(2, cat, ref, String("Leave"));
    loc.ResetAllCategory();
    EXPECT_EQ(loc.GetLanguageTableCount(), 0u);
    EXPECT_STREQ(loc.GetTranslationFor(1, cat, ref).CStr(), "Quit");
    // Once all tables are gone, language 2 is past the count, so this stores nothing and the
    // lookup falls back again.
    loc.SetTranslationFor(2, cat, ref, String("Leave"));
    EXPECT_STREQ(loc.GetTranslationFor(2, cat, ref).CStr(), "Quit");
}

TEST_F(LocalizationTest, LoadsATranslationFile)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("texts.xml");
    // S elements directly under the root go to the reference. Each L is one language, numbered by
    // its position from 1, with its texts grouped by category in C. Other and X stand for unknown
    // elements, which are skipped without disturbing their neighbours.
    ASSERT_TRUE(QovTest::WriteFile(path, "<Texts>"
                                         "<S Ref=\"Short_Language_Description_1\">FR</S>"
                                         "<S Ref=\"Long_Language_Description_1\">Francais</S>"
                                         "<S Ref=\"Short_Language_Description_2\">US</S>"
                                         "<S Ref=\"Long_Language_Description_2\">English</S>"
                                         "<Other/>"
                                         "<L><C Cat=\"Menu\"><S Ref=\"Quit\">Quitter</S><S Ref=\"Back\"></S><X/></C></L>"
                                         "<L><C Cat=\"Menu\"><S Ref=\"Quit\">Exit</S></C></L>"
                                         "</Texts>"));
    Localization loc;
    loc.Load(String(path.c_str()));
    EXPECT_STREQ(loc.GetFileName().CStr(), path.c_str());
    EXPECT_EQ(loc.GetLanguageCount(), 2u);
    EXPECT_EQ(loc.GetLanguageTableCount(), 2u);
    EXPECT_STREQ(loc.GetTranslationFor(1, String("Menu"), String("Quit")).CStr(), "Quitter");
    // The empty element stores no translation, so the reference text is returned.
    EXPECT_STREQ(loc.GetTranslationFor(1, String("Menu"), String("Back")).CStr(), "Back");
    EXPECT_STREQ(loc.GetTranslationFor(2, String("Menu"), String("Quit")).CStr(), "Exit");
    EXPECT_STREQ(loc.GetTranslationFor(0, String(), String("Long_Language_Description_2")).CStr(), "English");

    // Broken or missing files add nothing and keep what is there.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("bad.xml"), "<Texts><L><C Cat=\"Menu\"><S Ref=\"Quit\">X</S>"));
    loc.Load(String(dir.File("bad.xml").c_str()));
    loc.Load(String(dir.File("missing.xml").c_str()));
    loc.Load(String());
    EXPECT_STREQ(loc.GetTranslationFor(1, String("Menu"), String("Quit")).CStr(), "Quitter");
    EXPECT_EQ(loc.GetLanguageCount(), 2u);
}

} // namespace
