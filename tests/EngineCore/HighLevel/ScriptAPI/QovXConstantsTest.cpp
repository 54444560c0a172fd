// The plug-in SDK's constant objects: one per script package with
// constants, holding exactly the constants that are not deprecated, with
// the values the scripts see.
#include "EngineCore/HighLevel/ScriptAPI/Runtime/QovXConstants.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

#include <gtest/gtest.h>


using namespace Halvane::EngineCore;

TEST(QovXConstantsTest, EachPackageObjectHoldsItsConstantsThatAreNotDeprecated)
{
    // Pins two values as literals, since the loop further down only compares the objects with the
    // registry and would pass if both held the same wrong number.
    EXPECT_EQ(QovX::animation.kPlaybackModeOnce, 0.0f);
    EXPECT_EQ(QovX::animation.kPlaybackModeLoopMirrored, 4.0f);
    // Each object is read as a plain array of count floats, which works only while its members are
    // all floats in a row.
    const struct
    {
        const char* package;
        const float* values;
        size_t count; // the package's constants less its deprecated ones
    } rows[] = {
        {"animation", &QovX::animation.kPlaybackModeOnce, 5},
        {"application", (const float*)&QovX::application, 36},
        {"cache", (const float*)&QovX::cache, 2},
        {"dynamics", (const float*)&QovX::dynamics, 6},
        {"hud", (const float*)&QovX::hud, 152},
        {"input", (const float*)&QovX::input, 99},
        {"light", (const float*)&QovX::light, 2},
        {"math", (const float*)&QovX::math, 3},
        {"mesh", (const float*)&QovX::mesh, 3},
        {"network", (const float*)&QovX::network, 6},
        {"object", (const float*)&QovX::object, 19},
        {"pixelmap", (const float*)&QovX::pixelmap, 8},
        {"projector", (const float*)&QovX::projector, 5},
        {"scene", (const float*)&QovX::scene, 11},
        {"sensor", (const float*)&QovX::sensor, 2},
        {"server", (const float*)&QovX::server, 3},
        {"session", (const float*)&QovX::session, 3},
        {"shape", (const float*)&QovX::shape, 10},
        {"system", (const float*)&QovX::system, 57},
    };
    // The loop reads no more than count floats, so a surplus member at an object's end would go
    // unseen there; for these two the size rules it out.
    EXPECT_EQ(sizeof(QovX::hud), 152 * sizeof(float));
    EXPECT_EQ(sizeof(QovX::input), 99 * sizeof(float));
    // The members follow the package's own rows, the deprecated ones left
    // out.
    AIScriptAPI registry;
    for (const auto& row : rows)
    {
        const ScriptAPIPackage* package = registry.FindPackage(row.package);
        ASSERT_NE(package, nullptr) << row.package;
        size_t member = 0;
        for (u32 i = 0; i < package->GetConstantsCount(); ++i)
        {
            const ScriptAPIConstant* constant = package->GetConstantAt(i);
            // A deprecated constant moves i on but not member: with only index 2 deprecated, the
            // constant at index 3 is compared with member 2.
            if (constant->iFlags & 1)
                continue;
            // Ends the test before row.values is read past the object, should the package have
            // more such constants than count.
            ASSERT_LT(member, row.count) << row.package;
            EXPECT_EQ(row.values[member], constant->fValue) << row.package << "." << constant->pName;
            ++member;
        }
        // Catches the opposite case, a package with fewer constants than its object has members.
        EXPECT_EQ(member, row.count) << row.package;
    }
}
