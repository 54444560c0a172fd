// The cursor resource: nothing loads, a save writes an empty file at the
// cursor's path, and a path that cannot be written gives one warning.
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

using namespace Halvane::EngineCore;

namespace {

class HUDCursorTest : public QovTest::KernelFixture
{
};

TEST_F(HUDCursorTest, SavesAnEmptyFileAndNeverLoads)
{
    HUDCursor* cursor = nullptr;
    ASSERT_TRUE(HUDCursor::Create(cursor));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetType(), (u32)Resource::kTypeCursor);
    cursor->SetName(String("Pointer"));
    const std::string path = cursor->GetSavePath().CStr();
    EXPECT_NE(path.find("Cursors/Pointer.cur"), std::string::npos) << path;
    // The type folder is the saver's to make, as for every resource.
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    EXPECT_TRUE(cursor->Save());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_FALSE(cursor->Load());
    EXPECT_FALSE(cursor->Reload());
    EXPECT_FALSE(cursor->CreateFromFileANI(String(path.c_str())));

    cursor->SetName(String("Nowhere/Pointer"));
    QovTest::gWarnings.clear();
    EXPECT_FALSE(cursor->Save());
    const std::string missing = cursor->GetSavePath().CStr();
    EXPECT_TRUE(QovTest::HasWarning("Counld not save HUDCursor '" + missing + "'"));
    cursor->Release();

    // By name through the factory: the load fails as for any missing file.
    EXPECT_EQ(Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeCursor, String("Pointer2")),
              nullptr);
}

} // namespace
