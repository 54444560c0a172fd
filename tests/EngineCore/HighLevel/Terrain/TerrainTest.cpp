// The terrain: chunk neighbours and lookups, the chunk record, vegetation
// anchors and the per-frame vegetation lists, and the layers with their
// records and the re-keying of the chunks' tables.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "Support/MemoryFile.h"
#include "TerrainFixture.h"

using namespace Halvane::EngineCore;

namespace ObjectTests {

typedef TerrainChunkTree Tree;

// Terrain, scene and the New, Place and MakeGrid helpers come from TerrainFixture, and the methods
// here only add a camera and a grass layer in known places. Tests call MakeGrid before
// GrassOnChunkZero, because the layer is linked to chunk 0 and that chunk has to exist.
class TerrainTest : public TerrainFixture
{
protected:
    // A camera at p looking through the given frustum.
    Object* Camera(const Vector3& p, const Frustum& frustum)
    {
        // The caller owns the returned camera and has to Release it, as
        // VegetationListsFarToNearWithFade does with both of its cameras at the end.
        Object* c = New(Object::kTypeCamera);
        Place(c, p.x, p.y, p.z);
        c->GetCameraAttributes()->SetFrustum(frustum);
        return c;
    }
    // One grass layer over chunk 0 with anchors at the given x positions.
    u32 GrassOnChunkZero(f32 viewDistance, std::initializer_list<f32> xs)
    {
        // The helper returns a value, so it uses EXPECT checks: the ASSERT macros of GoogleTest
        // return from the function and compile only in one that returns void.
        u32 layer;
        EXPECT_TRUE(terrain->AddVegetationLayer(layer));
        terrain->GetVegetationLayerAt(layer)->fGrassViewDistance = viewDistance;
        // The link has to come before the anchors: AddChunkVegetationAnchor answers false for a
        // layer the chunk has no entry for.
        EXPECT_TRUE(terrain->AddChunkVegetationLayerInfluence(0, layer));
        // The given x is a world position, while an anchor is stored relative to its chunk, whose
        // position is (16, 0, 16). World x 3 is therefore passed as 3 - 16 = -13, and z 0 means
        // world z 16.
        for (f32 x : xs)
            EXPECT_TRUE(terrain->AddChunkVegetationAnchor(0, layer, Vector3(x - 16.0f, 0.0f, 0.0f),
                                                          Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f,
                                                          GFXColor(0x112233FFu)));
        return layer;
    }
};

TEST_F(TerrainTest, NeighboursAndLookups)
{
    // Without chunks: a zero box, zero counts and no answers.
    u32 out = 77;
    EXPECT_TRUE(terrain->GetBoundingBox().IsNull());
    EXPECT_FALSE(terrain->GetNearestChunk(out, Vector3()));
    EXPECT_FALSE(terrain->GetContainingChunk(out, Vector3(), true));
    EXPECT_FALSE(terrain->GetChunkNAdjacentChunk(0, out));

    // Chunks are numbered along x first: index = x + 4 * z, so chunk 5 is column 1 of row 1. North
    // is one step up in x (+1) and east one step up in z (+4), which is why 3, the last column,
    // has no north neighbour and 9, in the last row, has no east one.
    MakeGrid(4, 3);
    EXPECT_EQ(terrain->GetChunkCountX(), 4);
    EXPECT_EQ(terrain->GetChunkCountZ(), 3);
    typedef bool (Terrain::*Neighbour)(u32, u32&) const;
    struct Row
    {
        // All eight lookups share one signature, so a pointer to member lets one loop run them.
        // Diagonals add both steps: north-east of 5 is 5 + 1 + 4 = 10, and south-west is 5 - 1 - 4
        // = 0.
        Neighbour f;
        u32 index;
        u32 expected; // kNone: no neighbour
    } rows[] = {
        {&Terrain::GetChunkNAdjacentChunk, 5, 6},  {&Terrain::GetChunkNAdjacentChunk, 3, Tree::kNone},
        {&Terrain::GetChunkSAdjacentChunk, 5, 4},  {&Terrain::GetChunkSAdjacentChunk, 4, Tree::kNone},
        {&Terrain::GetChunkEAdjacentChunk, 5, 9},  {&Terrain::GetChunkEAdjacentChunk, 9, Tree::kNone},
        {&Terrain::GetChunkWAdjacentChunk, 5, 1},  {&Terrain::GetChunkWAdjacentChunk, 2, Tree::kNone},
        {&Terrain::GetChunkNEAdjacentChunk, 5, 10}, {&Terrain::GetChunkNEAdjacentChunk, 7, Tree::kNone},
        {&Terrain::GetChunkSEAdjacentChunk, 5, 8},  {&Terrain::GetChunkSEAdjacentChunk, 4, Tree::kNone},
        {&Terrain::GetChunkNWAdjacentChunk, 5, 2},  {&Terrain::GetChunkNWAdjacentChunk, 1, Tree::kNone},
        {&Terrain::GetChunkSWAdjacentChunk, 5, 0},  {&Terrain::GetChunkSWAdjacentChunk, 8, Tree::kNone},
    };
    for (const Row& row : rows)
    {
        // Starting at kNone makes the second check cover the failing calls too: a lookup that
        // answers false but writes some index into the output is caught.
        u32 got = Tree::kNone;
        EXPECT_EQ((terrain->*row.f)(row.index, got), row.expected != Tree::kNone) << row.index;
        EXPECT_EQ(got, row.expected) << row.index;
    }
    // The chunks are 32 wide, so x 40 falls in column 1 and z 70 in row 2: 1 + 4 * 2 = 9. The
    // point hangs at y 100, far above the ground; with true the height is ignored, with false it
    // counts and the same point is in no chunk.
    EXPECT_TRUE(terrain->GetContainingChunk(out, Vector3(40.0f, 100.0f, 70.0f), true));
    EXPECT_EQ(out, 9u);
    EXPECT_FALSE(terrain->GetContainingChunk(out, Vector3(40.0f, 100.0f, 70.0f), false));
    // The far corner gives an index past the grid.
    EXPECT_FALSE(terrain->GetContainingChunk(out, Vector3(128.0f, 0.0f, 96.0f), true));
    // x 100 lies in column 3 (96 to 128) and z 1 in row 0, which gives index 3.
    EXPECT_TRUE(terrain->GetNearestChunk(out, Vector3(100.0f, 0.0f, 1.0f)));
    EXPECT_EQ(out, 3u);
}

TEST_F(TerrainTest, ChunkRecords)
{
    MakeGrid(1, 1, [](float x, float z) { return 0.5f * x; });
    TerrainChunk& c = terrain->GetChunkAt(0);
    // Five bits go in and only the lowest comes back, so the check after the load shows that 0x1F
    // turns into 0x01.
    c.SetFlags(0x1F);
    c.SetLightTextureName(String("Light"));
    GrassOnChunkZero(10.0f, {3.0f, 9.0f});
    QovTest::MemoryFile f;
    ASSERT_TRUE(c.Save(f.file));
    // The full record is kept as a string because the memory file is refilled below with cut and
    // altered copies of it.
    const std::string bytes = f.Bytes();

    u32 index;
    // Adding a chunk can move the ones already there, so c is not used from here on; the saved
    // bytes stand in for it, and the new chunk is fetched by its index.
    ASSERT_TRUE(terrain->AddChunk(index));
    TerrainChunk& back = terrain->GetChunkAt(index);
    f.Set(bytes);
    ASSERT_TRUE(back.Load(f.file, 36));
    EXPECT_EQ(back.GetFlags(), 0x01u); // never modified after a load
    EXPECT_EQ(back.GetPosition(), Vector3(16.0f, 0.0f, 16.0f));
    EXPECT_EQ(back.GetLightTextureName(), "Light");
    // The ground was built as height = 0.5 * x, so sample 20 along x has to read 0.5 * 20 = 10.
    // The tolerance leaves room for rounding in the stored heights.
    EXPECT_NEAR(back.GetGeometryMap().GetHeight(0, 20), 10.0f, 1e-4f);
    const TerrainChunk::VegetationInfos* infos = back.GetVegetationTable().Get(0);
    ASSERT_NE(infos, nullptr);
    ASSERT_EQ(infos->aAnchors.GetCount(), 2u);
    // The colour went in as 0x112233FF with scale 1.0. The low byte holds the packed scale, 255
    // for 1.0, so the value reads the same as the one passed in.
    EXPECT_EQ(infos->aAnchors[1].oColor.GetValue(), 0x112233FFu);

    // A record cut in its fixed fields leaves the chunk as it was.
    f.Set(bytes.substr(0, 20));
    EXPECT_FALSE(back.Load(f.file, 36));
    // The name is the one from the successful load above. A Load that cleared or assigned fields
    // before it had read all the fixed ones would fail here.
    EXPECT_EQ(back.GetLightTextureName(), "Light");

    // Vegetation counts larger than the bytes left are cut to what they
    // hold: the chunk loads with its ground and the anchors stored whole.
    // The record ends with entry count 1, layer 0, anchor count 2 and two
    // anchors of 25 bytes.
    const Vector3 first = infos->aAnchors[0].vPosition; // chunks move as more are added
    // Two anchors of 25 bytes (position 12, axes 9, colour 4) make the last 50 bytes. Stepping
    // back from there, the anchor count is at -4, the layer at -8 and the entry count at -12.
    const size_t anchors = bytes.size() - 50;
    std::string huge = bytes;
    // The bytes are little-endian, so this is the count 0x7FFFFFFF. The explicit length 4 matters
    // for the entry count below, where the literal holds zero bytes that would otherwise end the
    // string early.
    huge.replace(anchors - 4, 4, std::string("\xff\xff\xff\x7f", 4));
    std::string entries = bytes;
    entries.replace(anchors - 12, 4, std::string("\x09\0\0\0", 4));
    const struct
    {
        const char* what;
        std::string bytes;
        u32 anchors;
    } rows[] = {
        {"last colour cut", bytes.substr(0, bytes.size() - 4), 1},
        {"huge anchor count", huge, 2},
        {"entry count past the data", entries, 2},
        {"no vegetation count", bytes.substr(0, anchors - 12), 0},
    };
    for (const auto& row : rows)
    {
        u32 other;
        ASSERT_TRUE(terrain->AddChunk(other));
        // The reference is taken anew after each AddChunk, since references from earlier rounds
        // may no longer point at a chunk.
        TerrainChunk& cut = terrain->GetChunkAt(other);
        f.Set(row.bytes);
        ASSERT_TRUE(cut.Load(f.file, 36)) << row.what;
        EXPECT_EQ(cut.GetLightTextureName(), "Light") << row.what;
        EXPECT_NEAR(cut.GetGeometryMap().GetHeight(0, 20), 10.0f, 1e-4f) << row.what;
        const TerrainChunk::VegetationInfos* kept = cut.GetVegetationTable().Get(0);
        // The last row has no vegetation data, so the table may have no entry for layer 0; a
        // missing entry counts as zero anchors.
        ASSERT_EQ(kept ? kept->aAnchors.GetCount() : 0u, row.anchors) << row.what;
        if (row.anchors)
            EXPECT_EQ(kept->aAnchors[0].vPosition, first) << row.what;
    }
}

TEST_F(TerrainTest, OldChunkRecords)
{
    // Version 17: no light name; up to version 29 an anchor's scale byte
    // comes before its colour and replaces the colour's low byte.
    QovTest::MemoryFile f;
    File& w = f.file;
    // The stream operators write as many bytes as the type of the value has, so the casts fix the
    // layout of the record. Changing one shifts every field after it.
    w << (u32)0 << Vector3(1, 2, 3) << Vector3(0, 0, 0) << Vector3(32, 1, 32);
    w << (u8)1 << (u8)0 << (u8)1 << (u8)0 << (u8)0 << (u16)0; // an empty geometry map
    // Two names only: a version 17 record has no light name, and the loader must not take the
    // vegetation count that follows for a third one.
    w << String("A") << String("N");
    const std::string head = f.Bytes();
    std::string tail;
    {
        QovTest::MemoryFile t;
        // One entry, for layer 0, with one anchor at (4, 0, 4), followed by three unit axes packed
        // as signed bytes, 127 standing for 1.0.
        t.file << (u32)1 << (u32)0 << (u32)1 << Vector3(4, 0, 4);
        const i8 axes[9] = {127, 0, 0, 0, 127, 0, 0, 0, 127};
        t.file.WriteBuffer(axes, 1, 9);
        t.file << (u8)128 << (u32)0x112233FFu;
        tail = t.Bytes();
    }
    u32 index;
    ASSERT_TRUE(terrain->AddChunk(index));
    TerrainChunk& c = terrain->GetChunkAt(index);
    f.Set(head + tail);
    ASSERT_TRUE(c.Load(f.file, 17));
    EXPECT_EQ(c.GetLightTextureName(), "");
    // The scale byte 128 is 0x80 and takes the place of the low byte FF: 0x112233FF becomes
    // 0x11223380.
    EXPECT_EQ(c.GetVegetationTable().Get(0)->aAnchors[0].oColor.GetValue(), 0x11223380u);
}

TEST_F(TerrainTest, AnchorsPackScaleAndAxes)
{
    MakeGrid(1, 1);
    u32 layer = GrassOnChunkZero(10.0f, {});
    struct Row
    {
        f32 scale, axis;
        u8 byte;
        i8 packed;
    } rows[] = {{1.5f, 1.0f, 255, 127},  {-0.2f, -1.0f, 0, -127}, {0.5f, 0.5f, 127, 63},
                {1.0f, -1.01f, 255, -128}, {1.0f, 1.5f, 255, 127},   {1.0f, -1.5f, 255, -128}};
    for (const Row& row : rows)
    {
        ASSERT_TRUE(terrain->AddChunkVegetationAnchor(0, layer, Vector3(), Vector3(row.axis, 0, 0), Vector3(0, 1, 0),
                                                      Vector3(0, 0, 1), row.scale, GFXColor(0xAABBCCDDu)));
        const TerrainChunk::EntityAnchor& a = terrain->GetChunkAt(0).GetVegetationTable().Get(layer)->aAnchors.GetLast();
        // The scale overwrites the alpha of the given colour, DD here, while the other colour
        // bytes stay as passed.
        EXPECT_EQ(a.oColor.GetA(), row.byte) << row.scale;
        EXPECT_EQ(a.oColor.GetR(), 0xAA);
        EXPECT_EQ(a.aFirstAxis[0], row.packed) << row.axis;
    }
    // Both calls have to be refused: the first names a layer chunk 0 has no entry for, the second
    // a chunk outside the one-chunk grid.
    EXPECT_FALSE(terrain->AddChunkVegetationAnchor(0, layer + 1, Vector3(), Vector3(), Vector3(), Vector3(), 1.0f, 0));
    EXPECT_FALSE(terrain->AddChunkVegetationAnchor(7, layer, Vector3(), Vector3(), Vector3(), Vector3(), 1.0f, 0));
    terrain->ClearChunkVegetationAnchorList(0, layer);
    // Clearing empties the anchor list but keeps the layer's entry, so Get still returns a pointer
    // that can be followed.
    EXPECT_EQ(terrain->GetChunkAt(0).GetVegetationTable().Get(layer)->aAnchors.GetCount(), 0u);
}

TEST_F(TerrainTest, AnchorsResortOnlyWhenTheCameraMoves)
{
    MakeGrid(1, 1);
    // The anchors are given in neither rising nor falling order, so the first sort has to move
    // them.
    GrassOnChunkZero(100.0f, {2.0f, 30.0f, 16.0f});
    TerrainChunk& c = terrain->GetChunkAt(0);
    const Array<TerrainChunk::EntityAnchor, 22>& anchors = c.GetVegetationTable().Get(0)->aAnchors;
    // Anchor positions are relative to the chunk; adding 16 gives back the world x passed to
    // GrassOnChunkZero.
    auto firstX = [&] { return anchors[0].vPosition.x + 16.0f; };
    c.UpdateVegetationLayer(Vector3(0.0f, 3.0f, 16.0f), 0);
    EXPECT_EQ(firstX(), 30.0f); // far to near
    // Over the chunk: vertical moves and horizontal ones within 0.01 keep
    // the order, a real move re-sorts it.
    c.UpdateVegetationLayer(Vector3(0.0f, 50.0f, 16.0f), 0);
    c.UpdateVegetationLayer(Vector3(0.005f, 3.0f, 16.0f), 0);
    EXPECT_EQ(firstX(), 30.0f);
    // Seen from x 31 the distances are 29, 1 and 15 for the anchors at 2, 30 and 16, so 2 is now
    // the farthest and comes first.
    c.UpdateVegetationLayer(Vector3(31.0f, 3.0f, 16.0f), 0);
    EXPECT_EQ(firstX(), 2.0f);
    // Without an object nothing is sorted.
    c.SetObject(nullptr);
    // From this camera position a sort would bring 30 back to the front, as in the first call, so
    // finding 2 there shows that the order was left alone.
    c.UpdateVegetationLayer(Vector3(0.0f, 3.0f, 16.0f), 0);
    EXPECT_EQ(firstX(), 2.0f);
}

TEST_F(TerrainTest, VegetationListsFarToNearWithFade)
{
    MakeGrid(2, 1);
    const u32 layer = GrassOnChunkZero(20.0f, {10.0f, 20.0f, 30.0f});
    // The camera shares z 16 with the anchors, so the distance to each is simply its x. The
    // frustum reaches to x 1e6 and cuts nothing, which leaves the view distance as the only limit.
    Object* camera = Camera(Vector3(0.0f, 0.0f, 16.0f), KeepBelowX(1e6f));
    terrain->Update(camera);
    // The reference stays good for the whole test because no layer is added later. Each Update
    // fills the list again, so it holds what the last camera saw.
    const Array<GFXEntityAnchor, 22>& visible = terrain->GetVegetationLayerAt(layer)->aVisibleInstances;
    // 30 is beyond the view distance; 20 sits exactly on it (drawn, faded
    // out); 10 is inside the fade start (sqrt(200) ~ 14.1): opaque.
    ASSERT_EQ(visible.GetCount(), 2u);
    // Row 3 holds the world position, so the chunk-relative anchor has been moved back by the
    // chunk's 16.
    EXPECT_EQ(visible[0].aRows[3][0], 20.0f);
    EXPECT_EQ(visible[0].oColor.GetA(), 0);
    EXPECT_EQ(visible[1].aRows[3][0], 10.0f);
    // In the visible list the alpha carries the fade. The scale that the anchor kept in that byte
    // is already multiplied into the rows.
    EXPECT_EQ(visible[1].oColor.GetA(), 255);
    EXPECT_EQ(visible[1].oColor.GetR(), 0x11);
    EXPECT_NEAR(visible[1].aRows[0][0], 1.0f, 0.01f); // axis 127 * scale 255 / 255 / 127 * width 1
    EXPECT_EQ(visible[1].aRows[3][3], 1.0f);

    // A frustum that ends before x = 15 drops the anchors past it (beyond
    // twice the instance size).
    Object* narrow = Camera(Vector3(0.0f, 0.0f, 16.0f), KeepBelowX(12.0f));
    terrain->Update(narrow);
    // The anchor at 20 was listed for the first camera and is now 8 past the frustum's limit at
    // 12, so only 10 is left.
    ASSERT_EQ(visible.GetCount(), 1u);
    EXPECT_EQ(visible[0].aRows[3][0], 10.0f);

    // A camera sector whose bit is clear in the chunk's set culls it.
    SceneSectorManager* sectors = scene->GetSectorManager();
    // Sectors are built first, then the visibility between them. Both have to be there before the
    // sector of the camera and of the chunk can be looked up.
    ASSERT_TRUE(sectors->Sectorize());
    ASSERT_TRUE(sectors->RebuildPVS());
    const u32 cameraSector = sectors->FindSector(Vector3(0.0f, 0.0f, 16.0f));
    const i32 chunkSector = terrain->GetChunkAt(0).GetObject()->GetSectorIndex();
    ASSERT_NE(cameraSector, SceneSectorManager::kNone);
    // The object's sector index is signed, and a negative one must be stopped here, before the
    // cast to u32 below turns it into a huge index.
    ASSERT_GE(chunkSector, 0);
    // The bit is cleared by hand in the set of the chunk's sector, with the camera's sector as the
    // index. The const_cast is needed because GetSectorAt gives read-only access.
    const_cast<SceneSectorPVS&>(sectors->GetSectorAt((u32)chunkSector).oPVS).SetSectorVisible(cameraSector, false);
    // This is the wide camera that listed two anchors earlier, so an empty list can only come from
    // the cleared bit.
    terrain->Update(camera);
    EXPECT_EQ(visible.GetCount(), 0u);
    camera->Release();
    narrow->Release();
}

TEST_F(TerrainTest, RemovingLayersRekeysTheChunks)
{
    MakeGrid(4, 2);
    u32 m;
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(terrain->AddMaterialLayer(m));
    ASSERT_TRUE(terrain->AddChunkMaterialLayerInfluence(5, 0));
    ASSERT_TRUE(terrain->AddChunkMaterialLayerInfluence(5, 2));
    // Chunk 5 had keys 0 and 2. Key 0 goes with its layer, and the former layer 2 is now layer 1,
    // so its key has to drop by one or it would point past the two layers left.
    terrain->RemoveMaterialLayerAt(0);
    const TerrainChunk::MaterialTable& set = terrain->GetChunkAt(5).GetMaterialTable();
    ASSERT_EQ(set.GetCount(), 1u);
    EXPECT_EQ(set.GetKeyAt(0), 1u);

    // Vegetation: layer 2's anchors move to key 1 when layer 1 goes.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(terrain->AddVegetationLayer(m));
    // The links are made in falling order, 2 before 1, so the re-keying is tried on keys that were
    // not added in rising order.
    ASSERT_TRUE(terrain->AddChunkVegetationLayerInfluence(3, 2));
    ASSERT_TRUE(terrain->AddChunkVegetationLayerInfluence(3, 1));
    terrain->AddChunkVegetationAnchor(3, 2, Vector3(1, 2, 3), Vector3(), Vector3(), Vector3(), 1.0f, 0);
    terrain->RemoveVegetationLayerAt(1);
    const TerrainChunk::VegetationTable& veg = terrain->GetChunkAt(3).GetVegetationTable();
    ASSERT_EQ(veg.GetCount(), 1u);
    ASSERT_NE(veg.Get(1), nullptr);
    // The position shows that the entry under key 1 is the one from layer 2 with its anchors, and
    // not the entry of the removed layer.
    EXPECT_EQ(veg.Get(1)->aAnchors[0].vPosition, Vector3(1, 2, 3));

    // Exchanging vegetation layers 0 and 1 where only 1 (the former 2) has
    // an entry on chunk 3 moves it to key 0; material swaps keep the keys.
    terrain->SwapVegetationLayers(0, 1);
    ASSERT_NE(veg.Get(0), nullptr);
    EXPECT_EQ(veg.Get(1), nullptr);
    EXPECT_EQ(veg.Get(0)->aAnchors.GetCount(), 1u);
    terrain->SwapMaterialLayers(0, 1);
    EXPECT_EQ(set.GetKeyAt(0), 1u);

    // Linking twice answers true then false, the chunk listed once.
    ASSERT_TRUE(terrain->AddVegetationLayer(m));
    EXPECT_TRUE(terrain->AddChunkVegetationLayerInfluence(2, m));
    EXPECT_FALSE(terrain->AddChunkVegetationLayerInfluence(2, m));
    EXPECT_EQ(terrain->GetVegetationLayerAt(m)->aAffectedChunks.GetCount(), 1u);
    // Masks and affected chunks go in pairs, so a refused second link must not add a mask either.
    EXPECT_EQ(terrain->GetVegetationLayerAt(m)->aMasks.GetCount(), 1u);
    EXPECT_FALSE(terrain->AddChunkVegetationLayerInfluence(99, m));
    terrain->RemoveChunkVegetationLayerInfluence(2, m);
    EXPECT_EQ(terrain->GetVegetationLayerAt(m)->aAffectedChunks.GetCount(), 0u);
}

TEST_F(TerrainTest, PerFieldLayerSettersReachTheirFieldOnly)
{
    // Each row sets one field of layer 1 of its list; layer 0 must keep its
    // default and index 2 (past the end) must be ignored.
    struct Row
    {
        const char* name;
        std::function<void(Terrain&, u32)> set;
        std::function<bool(Terrain&, u32)> holds;
    };
    auto M = [](Terrain& t, u32 i) { return t.GetMaterialLayerAt(i); };
    auto V = [](Terrain& t, u32 i) { return t.GetVegetationLayerAt(i); };
    auto R = [](Terrain& t, u32 i) { return t.GetRoadLayerAt(i); };
    // The four values differ from each other, so a setter that mixes up the order of its arguments
    // is caught as well.
    auto Range = [](const f32* r) { return r[0] == 1.0f && r[1] == 2.0f && r[2] == 3.0f && r[3] == 4.0f; };
    // A value in a new row has to differ from the default of its field: holds must be false for
    // the untouched layer 0, so a default value would fail the last check. Comparing floats with
    // == is fine here, as the setters are expected to store the value unchanged.
    const Row rows[] = {
        {"MaterialOperator", [](Terrain& t, u32 i) { t.SetMaterialLayerOperatorAt(i, (Terrain::Operator)3); },
         [&](Terrain& t, u32 i) { return M(t, i)->iOperator == 3; }},
        {"MaterialColor", [](Terrain& t, u32 i) { t.SetMaterialLayerColorAt(i, GFXColor(0x10203040u)); },
         [&](Terrain& t, u32 i) { return M(t, i)->oColor.GetValue() == 0x10203040u; }},
        {"MaterialUVScale", [](Terrain& t, u32 i) { t.SetMaterialLayerUVScaleAt(i, Vector2(3, 5)); },
         [&](Terrain& t, u32 i) { return M(t, i)->vUVScale.x == 3.0f && M(t, i)->vUVScale.y == 5.0f; }},
        {"MaterialUVOffset", [](Terrain& t, u32 i) { t.SetMaterialLayerUVOffsetAt(i, Vector2(0.25f, 0.5f)); },
         [&](Terrain& t, u32 i) { return M(t, i)->vUVOffset.x == 0.25f && M(t, i)->vUVOffset.y == 0.5f; }},
        {"MaterialRelaxing", [](Terrain& t, u32 i) { t.SetMaterialLayerRelaxingIterationsAt(i, 9); },
         [&](Terrain& t, u32 i) { return M(t, i)->iRelaxingIterations == 9; }},
        {"MaterialSoftness", [](Terrain& t, u32 i) { t.SetMaterialLayerSoftnessAt(i, 0.75f); },
         [&](Terrain& t, u32 i) { return M(t, i)->fSoftness == 0.75f; }},
        {"MaterialSlope", [](Terrain& t, u32 i) { t.SetMaterialLayerSlopeRangeAt(i, 1, 2, 3, 4); },
         [&](Terrain& t, u32 i) { return Range(M(t, i)->aSlopeRange); }},
        {"MaterialHeight", [](Terrain& t, u32 i) { t.SetMaterialLayerHeightRangeAt(i, 1, 2, 3, 4); },
         [&](Terrain& t, u32 i) { return Range(M(t, i)->aHeightRange); }},
        {"MaterialName", [](Terrain& t, u32 i) { t.SetMaterialLayerNameAt(i, "Rock"); },
         [&](Terrain& t, u32 i) { return M(t, i)->sName == "Rock"; }},
        {"MaterialAlbedo", [](Terrain& t, u32 i) { t.SetMaterialLayerAlbedoMapNameAt(i, "RockA"); },
         [&](Terrain& t, u32 i) { return M(t, i)->sAlbedoMapName == "RockA"; }},
        {"MaterialNormal", [](Terrain& t, u32 i) { t.SetMaterialLayerNormalMapNameAt(i, "RockN"); },
         [&](Terrain& t, u32 i) { return M(t, i)->sNormalMapName == "RockN"; }},
        {"MaterialUVSpace", [](Terrain& t, u32 i) { t.SetMaterialLayerUseTerrainUVSpaceAt(i, true); },
         [&](Terrain& t, u32 i) { return M(t, i)->iFlags == TerrainMaterialLayer::kFlagUseTerrainUVSpace; }},
        {"MaterialUnderRoads", [](Terrain& t, u32 i) { t.SetMaterialLayerDisappearUnderRoadsAt(i, true); },
         [&](Terrain& t, u32 i) { return M(t, i)->iFlags == TerrainMaterialLayer::kFlagDisappearUnderRoads; }},
        {"VegetationType", [](Terrain& t, u32 i) { t.SetVegetationLayerTypeAt(i, 1); },
         [&](Terrain& t, u32 i) { return V(t, i)->iType == 1; }},
        {"VegetationFiltering", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassTextureFilteringModeAt(i, 2); },
         [&](Terrain& t, u32 i) { return V(t, i)->iGrassTextureFilteringMode == 2; }},
        {"GrassColor", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassColorAt(i, GFXColor(0x11223344u)); },
         [&](Terrain& t, u32 i) { return V(t, i)->oGrassColor.GetValue() == 0x11223344u; }},
        {"GrassSize", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassSizeAt(i, Vector2(2, 6)); },
         [&](Terrain& t, u32 i) { return V(t, i)->vGrassSize.x == 2.0f && V(t, i)->vGrassSize.y == 6.0f; }},
        {"ScaleRandom", [](Terrain& t, u32 i) { t.SetVegetationLayerScaleRandomFactorAt(i, 0.125f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fScaleRandomFactor == 0.125f; }},
        {"ViewDistance", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassViewDistanceAt(i, 80.0f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassViewDistance == 80.0f; }},
        {"AlphaRef", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassAlphaRefAt(i, 0.4f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassAlphaRef == 0.4f; }},
        {"Density", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassDensityAt(i, 0.9f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassDensity == 0.9f; }},
        {"WindAmplitude", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassWindAmplitudeAt(i, 0.6f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassWindAmplitude == 0.6f; }},
        {"WindSpeed", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassWindSpeedAt(i, 2.5f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassWindSpeed == 2.5f; }},
        {"AlbedoMix", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassAlbedoMapMixAt(i, 0.3f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassAlbedoMapMix == 0.3f; }},
        {"LightMapMix", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassLightMapMixAt(i, 0.7f); },
         [&](Terrain& t, u32 i) { return V(t, i)->fGrassLightMapMix == 0.7f; }},
        {"GrassSlope", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassSlopeRangeAt(i, 1, 2, 3, 4); },
         [&](Terrain& t, u32 i) { return Range(V(t, i)->aGrassSlopeRange); }},
        {"GrassHeight", [](Terrain& t, u32 i) { t.SetVegetationLayerGrassHeightRangeAt(i, 1, 2, 3, 4); },
         [&](Terrain& t, u32 i) { return Range(V(t, i)->aGrassHeightRange); }},
        {"RoadName", [](Terrain& t, u32 i) { t.SetRoadLayerNameAt(i, "Track"); },
         [&](Terrain& t, u32 i) { return R(t, i)->sName == "Track"; }},
        {"RoadInner", [](Terrain& t, u32 i) { t.SetRoadLayerInnerWidthAt(i, 3.5f); },
         [&](Terrain& t, u32 i) { return R(t, i)->fInnerWidth == 3.5f; }},
        {"RoadOuter", [](Terrain& t, u32 i) { t.SetRoadLayerOuterWidthAt(i, 12.0f); },
         [&](Terrain& t, u32 i) { return R(t, i)->fOuterWidth == 12.0f; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row gets its own terrain, so a value set by one row cannot satisfy or spoil the
        // checks of another.
        Terrain t;
        u32 index;
        // Every list gets two layers, since a row may work on any of the three; index 2 is then
        // past the end in all of them.
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(t.AddMaterialLayer(index) && t.AddVegetationLayer(index) && t.AddRoadLayer(index));
        row.set(t, 1);
        // The write past the end comes before the checks, so a setter that clamps the index or
        // falls back to layer 0 would show up below.
        row.set(t, 2);
        EXPECT_TRUE(row.holds(t, 1));
        EXPECT_FALSE(row.holds(t, 0));
    }
}

TEST_F(TerrainTest, LayerRecordsUnderTheirVersionGates)
{
    // Material layer, version 7: three slope values, the fourth stays 0.
    {
        QovTest::MemoryFile f;
        // The second byte is the operator. The record closes with a chunk list: the count 1 as a
        // u16, then chunk index 5.
        f.file << (u8)1 << (u8)2 << (u8)4 << String("Alb") << String("Nor") << Vector2(0.5f, 0.5f)
               << Vector2(2.0f, 2.0f) << 0.1f << 0.2f << 0.3f << (u16)1 << (u16)5;
        // The same file object wrote the record, so its cursor is at the end and has to go back
        // before Load can read.
        f.file.SetCursor(0);
        TerrainMaterialLayer l;
        ASSERT_TRUE(l.Load(f.file, 7));
        EXPECT_EQ(l.iOperator, 2);
        EXPECT_FLOAT_EQ(l.aSlopeRange[2], 0.3f);
        EXPECT_EQ(l.aSlopeRange[3], 0.0f);
        EXPECT_EQ(l.aAffectedChunks.GetCount(), 1u);
        // Zero bytes left means that Load took exactly the fields of version 7. Reading a later
        // field, or missing one, would also misplace whatever follows this layer in a larger file.
        EXPECT_EQ(f.file.GetRemaining(), 0u); // no mask, name or colour yet
        EXPECT_EQ(l.oColor.GetValue(), 0xFFFFFFFFu);
    }
    // Vegetation layer, version 2: the slope pair, then the resource name.
    {
        QovTest::MemoryFile f;
        f.file << (u8)0 << (u8)0 << (u32)0x808080FFu << Vector2(1, 1) << 30.0f << 0.5f << 0.5f << 0.1f << 0.9f
               << String() << (u16)0;
        f.file.SetCursor(0);
        TerrainVegetationLayer l;
        ASSERT_TRUE(l.Load(f.file, 2, String()));
        EXPECT_FLOAT_EQ(l.aGrassSlopeRange[1], 0.9f);
        // The record holds no wind values, so 0.2 and 1.0 are what a layer has when an old record
        // leaves them out.
        EXPECT_FLOAT_EQ(l.fGrassWindAmplitude, 0.2f);
        EXPECT_FLOAT_EQ(l.fGrassWindSpeed, 1.0f);
        EXPECT_EQ(f.file.GetRemaining(), 0u);
    }
    // Road layer: a curve stored as type 0 comes back Catmull-Rom; a round trip.
    {
        TerrainRoadLayer road;
        road.sName = "Road";
        road.aCurves.AddEmpty(1, true);
        road.aCurves[0].AddPoint(Vector3(1, 2, 3));
        road.aAffectedChunks.Add(4);
        QovTest::MemoryFile f;
        road.Save(f.file);
        std::string bytes = f.Bytes();
        // Counted back from the end: the chunk index (2), the chunk count (2), one point (12), the
        // point count (2) and the type byte (1). This holds only for one curve with one point and
        // one affected chunk.
        const size_t typeAt = bytes.size() - 2 - 2 - 12 - 2 - 1;
        // Checks that the offset really hits the type byte before it is overwritten; a change in
        // the layout of the record stops the test here.
        ASSERT_EQ(bytes[typeAt], (char)Curve3::kTypeCatmullRom);
        bytes[typeAt] = 0;
        f.Set(bytes);
        TerrainRoadLayer back;
        ASSERT_TRUE(back.Load(f.file, 36));
        EXPECT_EQ(back.aCurves[0].GetType(), Curve3::kTypeCatmullRom);
        EXPECT_EQ(back.aCurves[0].GetPointAt(0), Vector3(1, 2, 3));
        EXPECT_EQ(back.aAffectedChunks[0], 4u);
        // A curve count larger than the bytes is refused.
        f.Set(bytes.substr(0, typeAt - 2) + std::string("\xff\xff", 2));
        TerrainRoadLayer broken;
        EXPECT_FALSE(broken.Load(f.file, 36));
    }
}

} // namespace ObjectTests
