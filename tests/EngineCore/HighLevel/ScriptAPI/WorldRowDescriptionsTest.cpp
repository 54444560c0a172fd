// The description texts of the world packages' rows: empty everywhere but
// on object's two deprecated interpolation rows and shape's skeleton clone
// link.
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Walks the function rows of script packages in the started kernel's registry and compares each
// row's description with a table of expected texts. The first test covers fourteen packages and
// treats a row outside its table as one that must be empty; the second looks only at the listed
// rows of hud. Both count the listed rows they meet, so an expected row that is gone fails the
// test instead of being passed over.
class WorldRowDescriptionsTest : public QovTest::KernelFixture
{
};

TEST_F(WorldRowDescriptionsTest, OnlyTheDeprecatedRowsAndTheCloneLinkDescribeThemselves)
{
    const ScriptAPI* registry = Kernel::GetInstance()->GetAIScriptAPI();
    ASSERT_NE(registry, nullptr);
    // Keyed by package and function name together, since the loop runs over several packages that
    // could share a function name.
    const std::map<std::string, std::string> described = {
        {"object.interpolateTranslation", "Deprecated : do not use"},
        {"object.interpolateRotation", "Deprecated : do not use"},
        {"shape.addSkeletonCloneModifier", "Call this function to link the transformations of the skeleton attached "
                                           "to the object with the ones of the specified master object."},
    };
    u32 found = 0;
    for (const char* name : {"scene", "object", "group", "shape", "mesh", "animation", "dynamics", "sensor",
                             "navigation", "camera", "light", "projector", "sfx", "pixelmap"})
    {
        const ScriptAPIPackage* package = registry->FindPackage(name);
        ASSERT_NE(package, nullptr) << name;
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            const std::string full = std::string(name) + "." + row->pName;
            const auto expected = described.find(full);
            // An empty description must still be a real string: comparing a null pointer with a
            // std::string in the next check would be undefined.
            ASSERT_NE(row->pDescription, nullptr) << full;
            // For example, object.interpolateRotation is in the table and must carry its text,
            // while a row that is not found is compared with an empty string.
            EXPECT_EQ(row->pDescription, expected == described.end() ? std::string() : expected->second) << full;
            // Adds 1 for a listed row and 0 for any other.
            found += expected != described.end();
        }
    }
    // Three entries, so three matches; without this a renamed row would pass as long as its
    // description was empty.
    EXPECT_EQ(found, described.size());
}

// The hud package's late hidden rows: the four deprecated default actions
// (two of them Lua only) and the two unit rows describe themselves; the
// colour rows between them do not.
TEST_F(WorldRowDescriptionsTest, TheHUDsDeprecatedAndUnavailableRowsDescribeThemselves)
{
    const ScriptAPIPackage* package = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("hud");
    ASSERT_NE(package, nullptr);
    // Function names alone are enough as keys here, because only one package is searched. The two
    // colour rows are listed with empty texts so that they are checked as well.
    const std::map<std::string, std::string> rows = {
        {"setDefaultOnClickAction", "Deprecated"},
        {"setDefaultOnClickedAction", "Deprecated"},
        {"setDefaultOnKeyUpAction", "Deprecated"},
        {"setDefaultOnKeyDownAction", "Deprecated"},
        {"setDefaultHilightedBackgroundColor", ""},
        {"setDefaultClickedBorderColor", ""},
        {"setComponentPositionUnits", "Not already available"},
        {"setComponentSizeUnits", "Not already available"},
    };
    u32 found = 0;
    for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
    {
        const ScriptAPIFunction* row = package->GetFunctionAt(f);
        const auto expected = rows.find(row->pName);
        // Rows outside the table are skipped without any check, unlike in the test above.
        if (expected == rows.end())
            continue;
        ++found;
        ASSERT_NE(row->pDescription, nullptr) << row->pName;
        EXPECT_EQ(row->pDescription, expected->second) << row->pName;
    }
    // All eight listed rows must have been met, including the two whose text is empty.
    EXPECT_EQ(found, rows.size());
}

} // namespace
