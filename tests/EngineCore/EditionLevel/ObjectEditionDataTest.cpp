// The game's test-script commands and the object and shape edition bodies:
// written and read back, older body versions, appending loads, the
// one-byte command count, copies and truncated bodies.
#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "Support/MemoryFile.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

class ObjectEditionDataTest : public EditionFixture
{
};

std::vector<std::string> Commands(const GameEditionData& g)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < g.GetTestScriptCommandCount(); ++i)
        out.push_back(g.GetTestScriptCommandAt(i).CStr());
    return out;
}

TEST_F(ObjectEditionDataTest, GameCommands)
{
    GameEditionData g;
    MemoryFile m;
    ASSERT_TRUE(g.Save(m.file));
    EXPECT_EQ(m.Bytes(), U8(1) + U8(0));

    ASSERT_TRUE(g.AddTestScriptCommand(String("a")));
    ASSERT_TRUE(g.AddTestScriptCommand(String("b")));
    ASSERT_TRUE(g.InsertTestScriptCommandAt(2, String("y")));
    ASSERT_TRUE(g.InsertTestScriptCommandAt(0, String("x")));
    EXPECT_FALSE(g.InsertTestScriptCommandAt(9, String("z")));
    EXPECT_EQ(Commands(g), (std::vector<std::string>{"x", "a", "b", "y"}));
    g.RemoveTestScriptCommandAt(4);
    g.RemoveTestScriptCommandAt(3);
    EXPECT_EQ(Commands(g), (std::vector<std::string>{"x", "a", "b"}));

    MemoryFile n;
    n.file.BeginWriteSection();
    ASSERT_TRUE(g.Save(n.file));
    n.file.EndWriteSection();
    EXPECT_EQ(n.Bytes(), Section(U8(1) + U8(3) + Str("x") + Str("a") + Str("b")));
    // A load appends after what the game holds.
    GameEditionData h;
    ASSERT_TRUE(h.AddTestScriptCommand(String("old")));
    n.file.SetCursor(0);
    n.file.BeginReadSection();
    ASSERT_TRUE(h.Load(n.file));
    n.file.EndReadSection();
    EXPECT_EQ(Commands(h), (std::vector<std::string>{"old", "x", "a", "b"}));

    // The list takes any number of commands; the stored count is one byte,
    // so a save stores the first 255 and a reader after it still finds the
    // bytes that follow the body.
    h.RemoveAllTestScriptCommands();
    for (u32 i = 0; i < 255; ++i)
        ASSERT_TRUE(h.AddTestScriptCommand(String("c")));
    EXPECT_TRUE(h.AddTestScriptCommand(String("d")));
    EXPECT_TRUE(h.InsertTestScriptCommandAt(0, String("e")));
    EXPECT_EQ(h.GetTestScriptCommandCount(), 257u);
    MemoryFile big;
    ASSERT_TRUE(h.Save(big.file));
    big.file << (u32)0xABCD;
    std::string stored = U8(1) + U8(255) + Str("e");
    for (u32 i = 0; i < 254; ++i)
        stored += Str("c");
    EXPECT_EQ(big.Bytes(), stored + U32(0xABCD));

    // A body announcing more commands than its section holds keeps what it
    // read and stops.
    MemoryFile t;
    t.Set(Section(U8(1) + U8(3) + Str("p")) + U32(0xFFFFFFFF));
    t.file.BeginReadSection();
    GameEditionData k;
    EXPECT_FALSE(k.Load(t.file));
    t.file.EndReadSection();
    EXPECT_EQ(Commands(k), (std::vector<std::string>{"p"}));
    EXPECT_TRUE(HasWarning("The game's edition data is truncated"));
}

TEST_F(ObjectEditionDataTest, ObjectBodyVersionsAndCopy)
{
    ObjectEditionData o;
    EXPECT_EQ(std::string(o.GetName().CStr()), "Unknown");
    EXPECT_EQ(o.GetLayer(), 0xFFFF);
    EXPECT_EQ(o.GetToolPermissions(), 0);
    o.SetName(String("Crate"));
    o.SetFlags(0x7 | 0x10);
    o.GetShapeEditionData()->SetLODCount(2);
    o.GetShapeEditionData()->SetLODFactorAt(1, 9);
    o.GetShapeEditionData()->SetCustomLightmapTexCoords(true);
    o.GetShapeEditionData()->SetCustomLightmapWidth(64);
    o.GetShapeEditionData()->SetCustomLightmapHeight(32);
    MemoryFile m;
    m.file.BeginWriteSection();
    ASSERT_TRUE(o.Save(m.file));
    m.file.EndWriteSection();
    EXPECT_EQ(m.Bytes(), Section(U8(3) + U32(0x17) + Str("Crate") + U8(3) + U8(2) + U8(127) + U8(127) + U8(127) +
                                 U8(9) + U32(1) + U16(64) + U16(32)));

    ObjectEditionData p;
    m.file.SetCursor(0);
    m.file.BeginReadSection();
    ASSERT_TRUE(p.Load(m.file));
    m.file.EndReadSection();
    EXPECT_EQ(p.GetFlags(), 0x17u);
    EXPECT_EQ(std::string(p.GetName().CStr()), "Crate");
    ASSERT_EQ(p.GetShapeEditionData()->GetLODCount(), 2u);
    EXPECT_EQ(p.GetShapeEditionData()->GetLODAt(1).iFactor, 9);
    EXPECT_TRUE(p.GetShapeEditionData()->UseCustomLightmapTexCoords());
    EXPECT_EQ(p.GetShapeEditionData()->GetCustomLightmapHeight(), 32);

    // Version 1 sets only the flags.
    ObjectEditionData q;
    q.GetShapeEditionData()->SetLODCount(1);
    m.Set(Section(U8(1) + U32(1)));
    m.file.BeginReadSection();
    ASSERT_TRUE(q.Load(m.file));
    m.file.EndReadSection();
    EXPECT_EQ(q.GetFlags(), 1u);
    EXPECT_EQ(std::string(q.GetName().CStr()), "Unknown");
    EXPECT_EQ(q.GetShapeEditionData()->GetLODCount(), 1u);

    // A copy is never selected; everything else comes along.
    o.SetToolPermissions(0x3FF);
    o.SetLayer(4);
    ObjectEditionData c;
    ASSERT_TRUE(c.Copy(o));
    EXPECT_EQ(c.GetFlags(), 0x10u);
    EXPECT_EQ(c.GetLayer(), 4);
    EXPECT_EQ(c.GetToolPermissions(), 0x3FF);
    EXPECT_EQ(std::string(c.GetName().CStr()), "Crate");
    EXPECT_EQ(c.GetShapeEditionData()->GetLODCount(), 2u);
    EXPECT_EQ(c.GetShapeEditionData()->GetCustomLightmapWidth(), 64);

    // Truncated: the name runs past the section.
    ObjectEditionData t;
    m.Set(Section(U8(2) + U32(0) + U32(50) + "ab") + U32(0));
    m.file.BeginReadSection();
    EXPECT_FALSE(t.Load(m.file));
    m.file.EndReadSection();
    EXPECT_EQ(std::string(t.GetName().CStr()), "Unknown");
}

TEST_F(ObjectEditionDataTest, ShapeLevelsOfDetail)
{
    ObjectShapeEditionData s;
    s.SetLODCount(3);
    ASSERT_EQ(s.GetLODCount(), 3u);
    EXPECT_EQ(s.GetLODAt(2).iScreenSize, 127);
    EXPECT_EQ(s.GetLODAt(2).iFactor, 127);
    s.SetLODScreenSizeAt(0, 40);
    s.SetLODCount(1);
    ASSERT_EQ(s.GetLODCount(), 1u);
    EXPECT_EQ(s.GetLODAt(0).iScreenSize, 40);
    s.SetLODScreenSizeAt(5, 1);
    EXPECT_EQ(s.GetLODCount(), 1u);
    // A version-2 body appends its levels; flags and sizes stay.
    s.SetCustomLightmapWidth(8);
    MemoryFile m;
    m.Set(U8(2) + U8(2) + U8(1) + U8(2) + U8(3) + U8(4));
    ASSERT_TRUE(s.Load(m.file));
    ASSERT_EQ(s.GetLODCount(), 3u);
    EXPECT_EQ(s.GetLODAt(2).iScreenSize, 3);
    EXPECT_EQ(s.GetCustomLightmapWidth(), 8);
    EXPECT_FALSE(s.UseCustomLightmapTexCoords());
    // A count past the bytes left is refused before anything is added.
    m.Set(U8(2) + U8(200) + U8(1));
    EXPECT_FALSE(s.Load(m.file));
    EXPECT_EQ(s.GetLODCount(), 3u);
}

} // namespace
