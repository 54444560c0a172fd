// The scene's sectors: building the tree from the shapes, filing points and
// boxes, visible sets, copies and the sectoring section (good and bad).
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "Support/MemoryFile.h"

using namespace Halvane::EngineCore;

namespace ObjectTests {

class SceneSectorTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Sectors"));
        ASSERT_NE(scene, nullptr);
        sectors = scene->GetSectorManager();
        ASSERT_NE(sectors, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    // Two unit shapes whose boxes span (-50, -5, -50)..(50, 5, 50).
    void AddSpan()
    {
        for (float s : {-1.0f, 1.0f})
        {
            Object* o = New(Object::kTypeShape);
            ASSERT_TRUE(scene->AddObject(o));
            Place(o, 49.5f * s, 4.5f * s, 49.5f * s);
            o->Release();
        }
    }
    std::string Saved()
    {
        QovTest::MemoryFile f;
        sectors->Save(f.file);
        return f.Bytes();
    }

    Scene* scene = nullptr;
    SceneSectorManager* sectors = nullptr;
};

TEST_F(SceneSectorTest, ShapesSpanningAHundredSquare)
{
    AddSpan();
    RecordMessages();
    ASSERT_TRUE(sectors->Sectorize());
    const Box& root = sectors->GetSectorAt(0).oBox;
    EXPECT_EQ(root.min, Vector3(-50.0f, -8.0f, -50.0f)); // y grown to the 16 leaf size
    EXPECT_EQ(root.max, Vector3(50.0f, 8.0f, 50.0f));
    // z first (x and z tie), then x, z, x: four levels of halving down to
    // 25 x 16 x 25, whose two unsplit children still exist.
    const u8 axes[4] = {SceneSectorManager::kAxisZ, SceneSectorManager::kAxisX, SceneSectorManager::kAxisZ,
                        SceneSectorManager::kAxisX};
    u32 s = 0;
    for (u8 axis : axes)
    {
        EXPECT_EQ(sectors->GetSectorAt(s).iSplitAxis, axis) << s;
        s = sectors->GetSectorAt(s).iFirstChild;
    }
    EXPECT_EQ(sectors->GetSectorAt(s).iSplitAxis, SceneSectorManager::kAxisNone);
    EXPECT_NE(sectors->GetSectorAt(s).iFirstChild, SceneSectorManager::kNone);
    EXPECT_EQ(sectors->GetSectorCount(), 1u + 2 + 4 + 8 + 16 + 32);
    EXPECT_EQ(sectors->GetSectorAt(1).oBox.min.z, 0.0f);
    EXPECT_EQ(sectors->GetSectorAt(2).oBox.max.z, 0.0f);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "Scene 'Sectors' successfully sectorized (63 sectors)");

    // Points on a split go to the first (upper) child; outside: none.
    EXPECT_EQ(sectors->FindSector(Vector3(-40.0f, 0.0f, 0.0f)), sectors->FindSector(Vector3(-40.0f, 0.0f, 1.0f)));
    EXPECT_NE(sectors->FindSector(Vector3(-40.0f, 0.0f, 0.0f)), sectors->FindSector(Vector3(-40.0f, 0.0f, -1.0f)));
    EXPECT_EQ(sectors->FindSector(Vector3(0.0f, 9.0f, 0.0f)), SceneSectorManager::kNone);

    // A box ending on the split goes to the lower child; one crossing it
    // stays in the split sector; one outside the root in none.
    struct Row
    {
        Box box;
        u32 sector;
    } rows[] = {
        {Box(Vector3(-1.0f, -1.0f, -30.0f), Vector3(1.0f, 1.0f, 0.0f)), 2},
        {Box(Vector3(-1.0f, -1.0f, -1.0f), Vector3(1.0f, 1.0f, 1.0f)), 0},
        {Box(Vector3(-1.0f, -1.0f, -1.0f), Vector3(1.0f, 1.0f, 60.0f)), SceneSectorManager::kNone},
    };
    for (const Row& row : rows)
    {
        Object* o = New(Object::kTypeDummy);
        sectors->UpdateObject(o, &row.box);
        EXPECT_EQ((u32)o->GetSectorIndex(), row.sector);
        o->Release();
    }
}

TEST_F(SceneSectorTest, OverlapAndVisibility)
{
    AddSpan();
    ASSERT_TRUE(sectors->Sectorize());
    const u32 child = sectors->GetSectorAt(0).iFirstChild;
    const u32 grandchild = sectors->GetSectorAt(child).iFirstChild;
    const u32 sibling = sectors->GetSectorAt(child).iSecondChild;
    EXPECT_TRUE(sectors->AreSectorsOverlapping(0, grandchild));
    EXPECT_TRUE(sectors->AreSectorsOverlapping(grandchild, 0));
    EXPECT_FALSE(sectors->AreSectorsOverlapping(grandchild, sibling));
    EXPECT_TRUE(sectors->AreSectorsOverlapping(SceneSectorManager::kNone, sibling));
    // No sets yet: every pair sees the other.
    EXPECT_TRUE(sectors->AreSectorsMutuallyVisible(grandchild, sibling));

    // Without a terrain every pair of leaves stays visible.
    ASSERT_TRUE(sectors->RebuildPVS());
    EXPECT_TRUE(sectors->GetSectorAt(0).oPVS.Exists());
    EXPECT_TRUE(sectors->AreSectorsMutuallyVisible(1, 60));

    // Copies own their sets.
    SceneSectorManager copy;
    ASSERT_TRUE(copy.Copy(sectors));
    sectors->Clear();
    ASSERT_EQ(copy.GetSectorCount(), 63u);
    EXPECT_EQ(copy.GetSectorAt(5).oPVS.GetBytes().GetCount(), 8u); // ceil(63 / 8)
}

TEST_F(SceneSectorTest, SmallTreesHaveNoSets)
{
    // One unit shape: a 16 x 16 x 16 root that cannot be halved, and its
    // two unsplit children.
    Object* o = New(Object::kTypeShape);
    ASSERT_TRUE(scene->AddObject(o));
    o->Release();
    sectors->SetMinLeafSize(Vector3(16.0f, 16.0f, 16.0f));
    sectors->SetMaxDepth(2);
    ASSERT_TRUE(sectors->Sectorize());
    ASSERT_LT(sectors->GetSectorCount(), 8u);
    EXPECT_FALSE(sectors->RebuildPVS());
    for (u32 a = 0; a < sectors->GetSectorCount(); ++a)
        for (u32 b = 0; b < sectors->GetSectorCount(); ++b)
            EXPECT_TRUE(sectors->AreSectorsMutuallyVisible(a, b));
}

TEST_F(SceneSectorTest, SectionRoundTripAndWithoutTerrain)
{
    AddSpan();
    sectors->SetConstraintToTerrainHBounds(true);
    ASSERT_TRUE(sectors->Sectorize());
    // No terrain: flags, depth, leaf size and a count of 0.
    EXPECT_EQ(Saved(), std::string("\x01\0\0\0\x0a\0\0\0\0\0\x80\x41\0\0\x80\x41\0\0\x80\x41\0\0\0\0", 24));

    ASSERT_TRUE(scene->CreateTerrain());
    ASSERT_TRUE(sectors->RebuildPVS());
    const std::string bytes = Saved();
    EXPECT_EQ(bytes.size(), 24u + 63 * (45 + 8));

    SceneSectorManager back;
    QovTest::MemoryFile f;
    f.Set(bytes);
    ASSERT_TRUE(back.Load(f.file, Scene::kFileVersion));
    ASSERT_EQ(back.GetSectorCount(), 63u);
    EXPECT_TRUE(back.GetConstraintToTerrainHBounds());
    for (u32 i = 0; i < 63; ++i)
    {
        EXPECT_EQ(back.GetSectorAt(i).iFirstChild, sectors->GetSectorAt(i).iFirstChild);
        EXPECT_EQ(back.GetSectorAt(i).oBox.max, sectors->GetSectorAt(i).oBox.max);
        EXPECT_TRUE(back.GetSectorAt(i).oPVS.Exists());
    }
    // An older scene version has no flags word.
    QovTest::MemoryFile old;
    old.Set(bytes.substr(4));
    SceneSectorManager older;
    ASSERT_TRUE(older.Load(old.file, 29));
    EXPECT_EQ(older.GetSectorCount(), 63u);
}

TEST_F(SceneSectorTest, BrokenSectionsLeaveTheTreeAlone)
{
    AddSpan();
    ASSERT_TRUE(scene->CreateTerrain());
    ASSERT_TRUE(sectors->Sectorize());
    const std::string good = Saved();
    const size_t first = 24; // the first sector record
    auto patch = [&](size_t at, const std::string& with) {
        std::string b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    struct Row
    {
        const char* what;
        std::string bytes;
        bool loads;
    } rows[] = {
        {"cut header", good.substr(0, 10), false},
        {"root with a parent", patch(first, std::string("\x05\0\0\0", 4)), false},
        {"child before its parent", patch(first + 45 + 4, std::string("\0\0\0\0", 4)), false},
        {"child out of range", patch(first + 4, std::string("\xc8\0\0\0", 4)), false},
        // A visible set of the wrong size is skipped whole: the rest reads on.
        {"odd set size", patch(first + 17, std::string("\x01\0\0\0", 4)).insert(first + 21, "\x5a"), true},
    };
    for (const Row& row : rows)
    {
        SceneSectorManager m;
        m.Copy(sectors);
        QovTest::MemoryFile f;
        f.Set(row.bytes);
        EXPECT_EQ(m.Load(f.file, Scene::kFileVersion), row.loads) << row.what;
        ASSERT_EQ(m.GetSectorCount(), 63u) << row.what;
        EXPECT_EQ(m.GetSectorAt(3).oBox.min, sectors->GetSectorAt(3).oBox.min) << row.what;
        EXPECT_FALSE(m.GetSectorAt(0).oPVS.Exists()) << row.what;
    }
    // A tree cut short keeps the sectors stored whole, and a count larger
    // than the bytes is cut to them. The last sector (62) is cut here: its
    // parent becomes a leaf, so a point of 62's box is found there.
    const u32 parent = sectors->GetSectorAt(62).iParent;
    const Box lost = sectors->GetSectorAt(62).oBox;
    const struct
    {
        const char* what;
        std::string bytes;
        u32 count;
    } kept[] = {
        {"cut sectors", good.substr(0, good.size() - 3), 62},
        {"huge count", patch(20, std::string("\xff\xff\xff\x7f", 4)), 63},
        {"count one past the sectors", patch(20, std::string("\x40\0\0\0", 4)), 63},
    };
    for (const auto& row : kept)
    {
        SceneSectorManager m;
        QovTest::MemoryFile f;
        f.Set(row.bytes);
        EXPECT_TRUE(m.Load(f.file, Scene::kFileVersion)) << row.what;
        ASSERT_EQ(m.GetSectorCount(), row.count) << row.what;
        for (u32 i = 0; i < row.count; ++i)
            EXPECT_EQ(m.GetSectorAt(i).oBox.max, sectors->GetSectorAt(i).oBox.max) << row.what << " " << i;
        const SceneSectorManager::Sector& p = m.GetSectorAt(parent);
        const bool cut = row.count < 63;
        EXPECT_EQ(p.iFirstChild == SceneSectorManager::kNone, cut) << row.what;
        if (cut)
            EXPECT_EQ(p.iSplitAxis, SceneSectorManager::kAxisNone);
        EXPECT_EQ(m.FindSector(lost.GetCenter()), cut ? parent : sectors->FindSector(lost.GetCenter())) << row.what;
    }
    // A split-axis byte past the known axes is kept as stored: nothing looks
    // anything up by it, so the tree still loads.
    {
        SceneSectorManager m;
        QovTest::MemoryFile f;
        f.Set(patch(first + 12, "\x09"));
        EXPECT_TRUE(m.Load(f.file, Scene::kFileVersion));
        ASSERT_EQ(m.GetSectorCount(), 63u);
        EXPECT_EQ(m.GetSectorAt(0).iSplitAxis, 9);
        EXPECT_EQ(m.GetSectorAt(3).oBox.min, sectors->GetSectorAt(3).oBox.min);
    }
    // A stored depth is kept as stored and saved back so; building a tree
    // goes no deeper than the limit.
    {
        SceneSectorManager m;
        m.SetScene(scene);
        QovTest::MemoryFile f;
        const std::string deep = patch(4, std::string("\x28\0\0\0", 4));
        f.Set(deep);
        ASSERT_TRUE(m.Load(f.file, Scene::kFileVersion));
        EXPECT_EQ(m.GetMaxDepth(), 40u);
        QovTest::MemoryFile back;
        m.Save(back.file);
        EXPECT_EQ(back.Bytes(), deep);
        ASSERT_TRUE(m.Sectorize());
        EXPECT_LT(m.GetSectorCount(), 1u << (SceneSectorManager::kMaxDepthLimit + 1));
    }
}

} // namespace ObjectTests
