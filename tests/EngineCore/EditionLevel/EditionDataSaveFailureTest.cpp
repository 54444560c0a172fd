// A store whose ".edf" file cannot be written reports the failure and stays
// marked as modified, directly and through the resource that owns it; only a
// written file clears the mark.
#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

class EditionDataSaveFailureTest : public EditionFixture
{
};

TEST_F(EditionDataSaveFailureTest, UnwritablePathsKeepTheModifiedBit)
{
    MakeFolder("Folder.edf");
    // A folder that does not exist, and a path that names a folder.
    const std::string unwritable[] = {"NoSuchFolder/a.edf", "Folder.edf"};
    for (const std::string& name : unwritable)
    {
        SCOPED_TRACE(name);
        EditionData d;
        ASSERT_TRUE(d.AddEntry(String("k")));
        ASSERT_TRUE(d.SetEntryValueAsUInt8(String("k"), 9));
        ASSERT_TRUE(d.IsModified());
        const std::string path = home + name;
        EXPECT_FALSE(d.Save(String(path.c_str())));
        EXPECT_TRUE(d.IsModified());
        EXPECT_TRUE(HasWarning("Could not write file '" + path + "'"));
        // The entries are untouched and a writable path then saves them.
        const std::string good = home + "ok.edf";
        ASSERT_TRUE(d.Save(String(good.c_str())));
        EXPECT_FALSE(d.IsModified());
        EXPECT_EQ(ReadBytes(good), Str("NcX") + U8(1) + U32(1) + Section(Str("k") + U8(2) + U8(9)));
    }
}

TEST_F(EditionDataSaveFailureTest, TheResourceSideReportsTheFailure)
{
    // No "Resources/Scripts" folder under the home: the file cannot be made.
    Resource* r =
        Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeScript, String("S"));
    ASSERT_NE(r, nullptr);
    EditionData* d = r->GetEditionData();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->AddEntry(String("k")));
    EXPECT_FALSE(r->SaveEditionData());
    EXPECT_TRUE(d->IsModified());
    MakeFolder("Resources/Scripts");
    EXPECT_TRUE(r->SaveEditionData());
    EXPECT_FALSE(d->IsModified());
    r->Release();
}

} // namespace
