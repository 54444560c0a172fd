// The light package driven by AI model scripts on light objects of a
// running scene: type and flags, switching on and off, and the colour's
// byte rule in both forms, with a table of colour edge cases.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

class LightPackageTest : public QovTest::ScriptedSceneGame
{
};

// Components in, the bytes they must become (the float constructor's rule:
// x 255, truncated, saturated).
const struct
{
    const char* components;
    u8 r, g, b;
} kColors[] = {
    {"1, 0.5, 0", 255, 127, 0},   {"2, -1, 0.2", 255, 0, 51},   {"257, 258, 300", 255, 255, 255},
    {"-0.1, 0.999, 0.004", 0, 254, 1}, {"'0.5', ' 1 ', '1x'", 127, 255, 0}, {"0/0, 1/0, -1/0", 0, 255, 0},
};

TEST_F(LightPackageTest, ScriptsReadAndWriteTypeFlagsAndColour)
{
    // Each colour case is written by one form and read back by both.
    std::string table = "{ ";
    for (const auto& c : kColors)
        table += std::string("{ ") + c.components + " }, ";
    table += "}";
    Author({{"Lamp", "\tlocal h = this.getObject ( )\n"
                     "\tB ( \"type\", \"light\", \"getType\", h )\n"
                     "\tB ( \"dynamic\", \"light\", \"isDynamic\", h )\n"
                     "\tB ( \"active\", \"light\", \"isActive\", h )\n"
                     "\tB ( \"color\", \"light\", \"getColor\", h )\n"
                     "\tfor i, c in ipairs ( " +
                         table +
                         " ) do\n"
                         "\t\tlight.setColor ( h, c[1], c[2], c[3] )\n"
                         "\t\tB ( \"lua\" .. i, \"light\", \"getColor\", h )\n"
                         "\t\tnative.call ( \"light\", \"setColor\", h, c[1], c[2], c[3] )\n"
                         "\t\tB ( \"native\" .. i, \"light\", \"getColor\", h )\n"
                         "\tend\n"
                         "\tlight.setColor ( h, 0.2, 0.4, 0.6 )\n"
                         "\tT ( \"count\", select ( \"#\", light.setColor ( h, 1, 1, 1 ) ) )\n"
                         "\tlight.setColor ( h, 0.2, 0.4, 0.6 )\n"},
            {"Lit", "\tlocal h = this.getObject ( )\n"
                    "\tB ( \"lit.type\", \"light\", \"getType\", h )\n"
                    "\tlight.setActive ( h, 0 )\n"
                    "\tB ( \"lit.on\", \"light\", \"isActive\", h )\n"
                    "\tnative.call ( \"light\", \"setActive\", h, nil )\n"
                    "\tB ( \"lit.off\", \"light\", \"isActive\", h )\n"
                    "\tnative.call ( \"light\", \"setActive\", h, 1 )\n"
                    "\tB ( \"lit.dynamic\", \"light\", \"isDynamic\", h )\n"
                    "\tlight.setColor ( h, 0, 0, 1 )\n"},
            {"Stranger", "\tlocal h = this.getObject ( )\n"
                         "\tB ( \"none.type\", \"light\", \"getType\", h )\n"
                         "\tB ( \"none.dynamic\", \"light\", \"isDynamic\", h )\n"
                         "\tB ( \"none.active\", \"light\", \"isActive\", h )\n"
                         "\tlight.setActive ( h, true )\n"
                         "\tlight.setColor ( h, 0, 0, 0 )\n"
                         "\tB ( \"none.color\", \"light\", \"getColor\", h )\n"
                         "\tB ( \"nil.color\", \"light\", \"getColor\", nil )\n"
                         "\tB ( \"nil.type\", \"light\", \"getType\", nil )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* lamp = Add(Object::kTypeLight, "Lamp");
    Object* lit = Add(Object::kTypeLight, "Lit");
    Object* stranger = Add(Object::kTypeCamera, "Stranger");
    ASSERT_FALSE(HasFatalFailure());
    ObjectLightAttributes* l = lit->GetLightAttributes();
    l->SetType(ObjectLightAttributes::kTypeDirectional);
    l->SetFlags(ObjectLightAttributes::kFlagDynamic | 0x100);
    l->SetColor(GFXColor(0x10203040u));
    Frame();

    // A new light block.
    EXPECT_EQ(Both("type"), "0");
    EXPECT_EQ(Both("dynamic"), "false");
    EXPECT_EQ(Both("active"), "false");
    EXPECT_EQ(Both("color"), "1 1 1");
    for (size_t i = 0; i < sizeof(kColors) / sizeof(kColors[0]); ++i)
    {
        const auto& c = kColors[i];
        const std::string expected = N(c.r * 0.003921569f) + " " + N(c.g * 0.003921569f) + " " +
                                     N(c.b * 0.003921569f);
        EXPECT_EQ(Both("lua" + std::to_string(i + 1)), expected) << c.components;
        EXPECT_EQ(Both("native" + std::to_string(i + 1)), expected) << c.components;
    }
    EXPECT_EQ(Seen("count"), "0");
    EXPECT_EQ(lamp->GetLightAttributes()->GetColor().GetValue(), 0x336699FFu);

    // A prepared light: its stored type; 0 is true in Lua, nil false natively;
    // only the active bit moves; the colour write makes alpha 255 again.
    EXPECT_EQ(Both("lit.type"), "2");
    EXPECT_EQ(Both("lit.on"), "true");
    EXPECT_EQ(Both("lit.off"), "false");
    EXPECT_EQ(Both("lit.dynamic"), "true");
    EXPECT_EQ(l->GetFlags(), ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive | 0x100u);
    EXPECT_EQ(l->GetColor().GetValue(), 0x0000FFFFu);

    // Not a light, or no handle: the declared failure results.
    EXPECT_EQ(Both("none.type"), "nil");
    EXPECT_EQ(Both("none.dynamic"), "false");
    EXPECT_EQ(Both("none.active"), "false");
    EXPECT_EQ(Both("none.color"), "0 0 0");
    EXPECT_EQ(Both("nil.color"), "0 0 0");
    EXPECT_EQ(Both("nil.type"), "nil");
    EXPECT_EQ(stranger->GetLightAttributes(), nullptr);
}

} // namespace
