// Height maps, the scene's lightmaps, the terrain's ground, ring, road and
// brush-quad queries, and particles colliding with the ground.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"
#include "Support/MemoryFile.h"
#include "Support/TempDir.h"
#include "TerrainFixture.h"

#include <cmath>

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

struct HeightMapRef
{
    TerrainHeightMap* map = nullptr;
    HeightMapRef() { EXPECT_TRUE(TerrainHeightMap::Create(map)); }
    ~HeightMapRef() { map->Release(); }
};

} // namespace

TEST(TerrainHeightMap, SamplesTheFullWidthAndHeight)
{
    HeightMapRef h;
    TerrainHeightMap& m = *h.map;
    EXPECT_EQ(m.GetInterpolatedValue(0.3f, 0.3f), 1.0f); // empty
    f32 lo, hi;
    m.FindValueRange(lo, hi);
    EXPECT_EQ(lo, 3.4028235e38f);
    EXPECT_EQ(hi, -3.4028235e38f);

    ASSERT_TRUE(m.SetSize(2, 2));
    m.SetValue(0, 0, -4.0f);
    m.SetValue(1, 0, -2.0f);
    m.SetValue(0, 1, -8.0f);
    m.SetValue(1, 1, -6.0f);
    m.SetValue(2, 0, 100.0f); // outside: nothing
    EXPECT_FLOAT_EQ(m.GetInterpolatedValue(0.25f, 0.0f), -3.0f);
    EXPECT_FLOAT_EQ(m.GetInterpolatedValue(0.5f, 0.0f), -2.0f);
    EXPECT_FLOAT_EQ(m.GetInterpolatedValue(1.0f, 1.0f), -6.0f);
    EXPECT_FLOAT_EQ(m.GetInterpolatedValue(0.0f, 0.25f), -6.0f);
    m.FindValueRange(lo, hi);
    EXPECT_EQ(lo, -8.0f);
    EXPECT_EQ(hi, -2.0f);
}

TEST(TerrainHeightMap, FileBodyRoundTripAndRefusals)
{
    HeightMapRef h;
    TerrainHeightMap& m = *h.map;
    ASSERT_TRUE(m.SetSize(3, 2));
    m.SetUnitSize(4);
    for (u16 r = 0; r < 2; ++r)
        for (u16 c = 0; c < 3; ++c)
            m.SetValue(c, r, (f32)(c + 10 * r));
    QovTest::MemoryFile f;
    m.SaveBody(f.file);
    const std::string bytes = f.Bytes();
    ASSERT_EQ(bytes.size(), 12u + 6 * 4);

    HeightMapRef back;
    f.Set(bytes);
    ASSERT_TRUE(back.map->LoadBody(f.file));
    EXPECT_EQ(back.map->GetWidth(), 3u);
    EXPECT_EQ(back.map->GetUnitSize(), 4u);
    EXPECT_EQ(back.map->GetValues()[4], 11.0f); // column 1, row 1

    // More values than width x height load as stored; the grid samples the
    // first ones and a save writes them all back.
    QovTest::MemoryFile more;
    more.file << (u16)3 << (u16)2 << (u16)4 << (u8)0 << (u8)0 << (u32)7;
    for (u32 i = 0; i < 7; ++i)
        more.file << (f32)(i + 1);
    const std::string moreBytes = more.Bytes();
    f.Set(moreBytes);
    ASSERT_TRUE(back.map->LoadBody(f.file));
    EXPECT_EQ(back.map->GetValues().GetCount(), 7u);
    EXPECT_FLOAT_EQ(back.map->GetInterpolatedValue(1.0f, 1.0f), 6.0f); // column 2, row 1
    QovTest::MemoryFile again;
    back.map->SaveBody(again.file);
    EXPECT_EQ(again.Bytes(), moreBytes);

    // Fewer values than width x height load as stored (the grid they do not
    // fill samples 1); a count beyond the bytes keeps the values there are
    // and says so; a cut header changes nothing.
    std::string fewer = bytes;
    fewer[8] = 5;
    const struct
    {
        std::string bad;
        bool whole;
        u32 values;
        f32 sample;
    } rows[] = {{fewer, true, 5, 1.0f}, {bytes.substr(0, bytes.size() - 1), false, 5, 1.0f},
                {bytes.substr(0, 5), false, 6, 11.5f}};
    for (const auto& row : rows)
    {
        f.Set(bytes);
        ASSERT_TRUE(back.map->LoadBody(f.file));
        f.Set(row.bad);
        EXPECT_EQ(back.map->LoadBody(f.file), row.whole) << row.bad.size();
        EXPECT_EQ(back.map->GetValues().GetCount(), row.values) << row.bad.size();
        EXPECT_FLOAT_EQ(back.map->GetInterpolatedValue(0.5f, 0.5f), row.sample) << row.bad.size();
    }
}

// A height map file whose body is cut short still loads as a resource (only
// a file that cannot be opened or whose header is refused does not), with
// the values it holds.
class TerrainHeightMapFileTest : public QovTest::KernelFixture
{
};

TEST_F(TerrainHeightMapFileTest, ACutBodyLoadsWhatItHolds)
{
    MakeFolder("Resources/HeightMaps/");
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    TerrainHeightMap* hill =
        static_cast<TerrainHeightMap*>(resources->CreatePersistantResource(Resource::kTypeHeightMap, String("Hill")));
    ASSERT_NE(hill, nullptr);
    ASSERT_TRUE(hill->SetSize(3, 2));
    hill->Clear(4.0f);
    ASSERT_TRUE(hill->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/HeightMaps/Hill.hmp", bytes));
    hill->Release();
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/HeightMaps/Cut.hmp", bytes.substr(0, bytes.size() - 6)));
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/HeightMaps/Bad.hmp", "XYZ" + bytes.substr(3)));

    Resource* cut = resources->GetResource(Resource::kTypeHeightMap, String("Cut"));
    ASSERT_NE(cut, nullptr);
    const TerrainHeightMap* map = static_cast<TerrainHeightMap*>(cut);
    EXPECT_EQ(map->GetWidth(), 3u);
    ASSERT_EQ(map->GetValues().GetCount(), 4u);
    EXPECT_EQ(map->GetValues()[3], 4.0f);
    cut->Release();
    EXPECT_EQ(resources->GetResource(Resource::kTypeHeightMap, String("Bad")), nullptr);
}

class SceneLightmapTest : public TerrainFixture
{
protected:
    // A shape object with an (empty) mesh.
    u32 Shape()
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        EXPECT_NE(mesh, nullptr);
        Object* o = scene->CreateObject(Object::kTypeShape);
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        mesh->Release();
        return o->GetID(); // the scene holds the object
    }
    static std::string Entry(u32 id, u8 format, u16 w, u16 h, const std::string& texels, bool compressed)
    {
        QovTest::MemoryFile f;
        f.file << id << format << w << h << (u32)texels.size();
        if (compressed)
            f.file.WriteCompressedBuffer(texels.data(), 1, (u32)texels.size());
        else
            f.file.WriteBuffer(texels.data(), 1, (u32)texels.size());
        return f.Bytes();
    }
    static std::string Header(u8 version, u32 count)
    {
        QovTest::MemoryFile f;
        f.file << version << count;
        return f.Bytes();
    }
};

TEST_F(SceneLightmapTest, SectionEntriesBecomeLightmapsAndPlayerSavesNoTexels)
{
    SceneLightmapManager& lm = *scene->GetLightmapManager();
    const u32 a = Shape(), b = Shape();
    const std::string texels565(16, '\x5A'); // 4 x 2, two bytes a texel
    const std::string rgb(2 * 2 * 3, '\x10');
    QovTest::MemoryFile f;
    struct Case
    {
        u8 version;
        bool compressed;
    };
    for (const Case c : {Case{1, false}, Case{2, true}})
    {
        SCOPED_TRACE(c.version);
        lm.Clear();
        // Fewer bytes than the texels take (dropped), a missing object
        // (dropped), a good entry, and one with more bytes than its texels
        // (kept): the stream stays in step through the dropped ones.
        f.Set(Header(c.version, 4) + Entry(a, 1, 4, 2, std::string(15, '\x01'), c.compressed) +
              Entry(999, 0, 2, 2, rgb, c.compressed) + Entry(a, 1, 4, 2, texels565, c.compressed) +
              Entry(b, 0, 2, 2, rgb + "XYZ", c.compressed));
        ASSERT_TRUE(lm.Load(f.file));
        EXPECT_EQ(lm.GetLightmapCount(), 2u);
        ASSERT_NE(lm.GetLightmap(b), nullptr);
        EXPECT_EQ(lm.GetLightmap(b)->iHeight, 2u);
        const SceneLightmapManager::Lightmap* l = lm.GetLightmap(a);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->iFormat, 1u);
        EXPECT_EQ(l->iWidth, 4u);
        EXPECT_TRUE(l->aTexels.IsEmpty()); // the player keeps no texels
        EXPECT_EQ(lm.GetLightmap(999), nullptr);
    }
    // Exporting needs texels; the player has none.
    EXPECT_FALSE(lm.ExportLightmapToFile(a, String("/tmp/never.tga")));

    // Entries without light-map coordinates are dropped by the save; what
    // remains saves with size 0 and loads as nothing.
    QovTest::MemoryFile out;
    lm.Save(out.file);
    EXPECT_EQ(out.Bytes(), Header(2, 0));
    lm.Clear();
    EXPECT_FALSE(lm.AddLightmap(999, 0, 1, 1, nullptr));
    ASSERT_TRUE(lm.AddLightmap(a, 0, 2, 2, rgb.data()));
    f.Set(Header(2, 1) + Entry(a, 0, 2, 2, std::string(), false));
    lm.Clear();
    ASSERT_TRUE(lm.Load(f.file));
    EXPECT_EQ(lm.GetLightmapCount(), 0u);

    // A count beyond the entries the section holds: those it holds load.
    f.Set(Header(2, 9) + Entry(b, 0, 2, 2, rgb, true));
    ASSERT_TRUE(lm.Load(f.file));
    EXPECT_EQ(lm.GetLightmapCount(), 1u);
    EXPECT_NE(lm.GetLightmap(b), nullptr);
}

TEST_F(SceneLightmapTest, HugeClaimsAreNotAllocated)
{
    SceneLightmapManager& lm = *scene->GetLightmapManager();
    const u32 a = Shape();
    // 4000 x 4000 RGB texels claimed behind a few compressed bytes.
    QovTest::MemoryFile f;
    f.file << (u8)2 << (u32)2 << a << (u8)0 << (u16)4000 << (u16)4000 << (u32)(4000u * 4000u * 3u);
    f.file << (u32)4 << (u32)0;
    const std::string rgb(3, '\x20');
    const std::string good = Entry(a, 0, 1, 1, rgb, true);
    f.Set(f.Bytes() + good);
    ASSERT_TRUE(lm.Load(f.file));
    EXPECT_EQ(lm.GetLightmapCount(), 1u);
}

// ---- Queries ------------------------------------------------------------------------------

class TerrainQueryTest : public TerrainFixture
{
};

TEST_F(TerrainQueryTest, HeightsNormalsAndRingsInsideTheBoxOnly)
{
    // 2 x 2 chunks from (0, 0) to (64, 64), a plane rising along x.
    MakeGrid(2, 2, [](float x, float) { return 0.25f * x; });
    f32 h = -1.0f;
    Vector3 n;
    EXPECT_TRUE(terrain->GetHeight(64.0f, 10.0f, h));
    EXPECT_NEAR(h, 16.0f, 1e-3f);
    h = -1.0f;
    EXPECT_FALSE(terrain->GetHeight(64.01f, 10.0f, h));
    EXPECT_EQ(h, -1.0f);
    EXPECT_FALSE(terrain->GetNormal(10.0f, -0.5f, n));
    ASSERT_TRUE(terrain->GetHeightAndNormal(20.0f, 30.0f, h, n));
    EXPECT_NEAR(h, 5.0f, 1e-3f);

    // A ring partly off the terrain takes the centre's height there.
    Array<Vector3, 0> ring;
    ring.Add(Vector3(7, 7, 7));
    EXPECT_FALSE(terrain->SearchActiveNodeProjectedCirclePoints(Vector3(0, 5, 0), 2.0f, 2, ring));
    ASSERT_TRUE(terrain->SearchActiveNodeProjectedCirclePoints(Vector3(-1.5f, 5, 10), 2.0f, 4, ring));
    ASSERT_EQ(ring.GetCount(), 5u); // earlier contents stay
    EXPECT_NEAR(ring[1].x, 0.5f, 1e-5f);
    EXPECT_NEAR(ring[1].y, 0.125f, 1e-3f); // on the terrain
    EXPECT_EQ(ring[3].y, 5.0f);            // at x = -3.5: off it
    EXPECT_NE(ring[2].x, -1.5f);           // cos(pi / 2) in floats is not 0
}

TEST_F(TerrainQueryTest, VerticalPicksMeetTheShownMeshes)
{
    MakeGrid(4, 4, [](float x, float z) { return 0.25f * x + 0.125f * z; });
    // Every leaf shown: threshold 0 refines to the leaves.
    terrain->SetNodeScreenSizeThreshold(0.0f);
    terrain->GetChunkTree().Update(Vector3(64, 200, 64), KeepBelowX(1e6f), 1.0f);
    ASSERT_FALSE(terrain->GetChunkTree().GetActiveNodes().IsEmpty());
    const float points[][2] = {{5.5f, 7.25f}, {40.0f, 90.0f}, {127.0f, 1.0f}, {64.0f, 64.0f}};
    for (const auto& p : points)
    {
        SCOPED_TRACE(p[0]);
        f32 d = 0.0f;
        ASSERT_TRUE(terrain->SearchNearestActiveNodeIntersection(
            Ray3::FromPoints(Vector3(p[0], 100.0f, p[1]), Vector3(p[0], -100.0f, p[1])), &d));
        // The surface is a plane, so every triangle lies in it.
        const f32 ground = 0.25f * p[0] + 0.125f * p[1];
        EXPECT_NEAR(sqrtf(d), 100.0f - ground, 0.02f);
    }
    f32 d = 0.0f;
    EXPECT_FALSE(terrain->SearchNearestActiveNodeIntersection(
        Ray3::FromPoints(Vector3(500, 100, 500), Vector3(500, -100, 500)), &d));
}

TEST_F(TerrainQueryTest, ClosestRoadSkipsHiddenLayersAndShortCurves)
{
    u32 layer, curve, hidden, hiddenCurve;
    Vector3 closest;
    EXPECT_FALSE(terrain->FindClosestRoad(Vector3(0, 0, 0), layer, curve, closest, 0.1f, false));
    EXPECT_EQ(layer, 0xFFFFFFFFu);
    ASSERT_TRUE(terrain->AddRoadLayer(hidden));
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(hidden, hiddenCurve));
    terrain->AddRoadLayerCurvePointAt(hidden, hiddenCurve, Vector3(0, 0, 0));
    terrain->AddRoadLayerCurvePointAt(hidden, hiddenCurve, Vector3(1, 0, 0));
    terrain->GetRoadLayerAt(hidden)->iFlags |= TerrainRoadLayer::kFlagHidden;
    u32 road, single, straight;
    ASSERT_TRUE(terrain->AddRoadLayer(road));
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(road, single));
    terrain->AddRoadLayerCurvePointAt(road, single, Vector3(3, 0, 3));
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(road, straight));
    terrain->AddRoadLayerCurvePointAt(road, straight, Vector3(0, 10, 20));
    terrain->AddRoadLayerCurvePointAt(road, straight, Vector3(100, 10, 20));

    EXPECT_FALSE(terrain->FindClosestRoad(Vector3(0, 0, 0), layer, curve, closest, -1.0f, false));
    ASSERT_TRUE(terrain->FindClosestRoad(Vector3(37.3f, 0, 0), layer, curve, closest, 0.01f, true));
    EXPECT_EQ(layer, road);
    EXPECT_EQ(curve, straight);
    EXPECT_NEAR(closest.x, 37.3f, 0.01f);
    EXPECT_EQ(closest.y, 10.0f);
    // Precision 1: one pass with step 1 along the 100 units.
    ASSERT_TRUE(terrain->FindClosestRoad(Vector3(37.3f, 0, 0), layer, curve, closest, 1.0f, true));
    EXPECT_NEAR(closest.x, 37.0f, 1e-4f);
    // A curve whose points coincide is that point.
    u32 dot;
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(road, dot));
    terrain->AddRoadLayerCurvePointAt(road, dot, Vector3(40, 0, 3));
    terrain->AddRoadLayerCurvePointAt(road, dot, Vector3(40, 0, 3));
    ASSERT_TRUE(terrain->FindClosestRoad(Vector3(37.3f, 0, 0), layer, curve, closest, 0.0f, true));
    EXPECT_EQ(curve, dot);
    EXPECT_EQ(closest, Vector3(40, 0, 3));
}

TEST_F(TerrainQueryTest, ParticlesBounceOnASlope)
{
    // A plane rising along x or along z, its normals computed from the
    // heights; a particle dropped straight down lands on it and leaves along
    // its velocity averaged with the reflection about the slope's normal.
    const struct
    {
        const char* name;
        std::function<float(float, float)> h;
        Vector3 normal;
    } rows[] = {{"AlongX", [](float x, float) { return 0.5f * x; }, Vector3(-0.5f, 1.0f, 0.0f).GetNormalized()},
                {"AlongZ", [](float, float z) { return 0.5f * z; }, Vector3(0.0f, 1.0f, -0.5f).GetNormalized()}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        terrain->RemoveAllChunks();
        MakeGrid(2, 2, row.h);
        for (u32 c = 0; c < terrain->GetChunkCount(); ++c)
            terrain->GetChunkAt(c).GetGeometryMap().ComputeNormals(false);
        f32 ground = 0.0f;
        Vector3 n;
        ASSERT_TRUE(terrain->GetHeightAndNormal(32.0f, 32.0f, ground, n));
        EXPECT_NEAR(ground, 16.0f, 1e-3f);
        EXPECT_NEAR((n - row.normal).Length(), 0.0f, 0.02f);

        GFXParticleSystem* system = nullptr;
        ASSERT_TRUE(GFXParticleSystem::Create(system));
        system->SetParticleMaxCount(1).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
        system->SetParticleInitialSpeed(0.0f).SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f);
        system->SetParticleGravity(0.0f).SetParticleGravityRandom(0.0f).SetParticleFriction(0.0f);
        system->SetSystemUseSynchronousUpdate(true).SetSystemUseCollisionsWithTerrain(true);
        Object* o = New(Object::kTypeSfx);
        Place(o, 32.0f, 20.0f, 32.0f);
        ASSERT_TRUE(scene->AddObject(o));
        GFXParticleSystemInstance* e = o->GetSfxAttributes()->CreateParticleEmitter(system);
        ASSERT_NE(e, nullptr);
        o->RunOneFrame(0.0f, nullptr); // the store, one particle at the emitter
        ASSERT_EQ(e->GetParticleCount(), 1u);
        GFXParticle& p = const_cast<GFXParticle&>(e->GetParticles()[0]);
        p.vPosition = Vector3(32.0f, 17.0f, 32.0f);
        p.vVelocity = Vector3(0.0f, -10.0f, 0.0f);

        // 0.2 s: two units down, one below the ground: put back on it.
        o->RunOneFrame(0.2f, nullptr);
        ASSERT_EQ(e->GetParticleCount(), 1u);
        const GFXParticle& hit = e->GetParticles()[0];
        EXPECT_NEAR(hit.vPosition.y, 16.0f, 1e-3f);
        const Vector3 v(0.0f, -10.0f, 0.0f);
        const Vector3 bounced = (v + (v - n * (2.0f * v.Dot(n)))) * 0.5f;
        EXPECT_NEAR((hit.vVelocity - bounced).Length(), 0.0f, 1e-3f);
        // Along the slope, downhill, and never below the ground as it slides.
        EXPECT_NEAR(hit.vVelocity.Dot(row.normal), 0.0f, 0.05f);
        EXPECT_LT(hit.vVelocity.x + hit.vVelocity.z, -3.0f);
        for (int frame = 0; frame < 20; ++frame)
        {
            o->RunOneFrame(0.05f, nullptr);
            ASSERT_EQ(e->GetParticleCount(), 1u);
            const Vector3 at = e->GetParticles()[0].vPosition;
            f32 h = 0.0f;
            ASSERT_TRUE(terrain->GetHeight(at.x, at.z, h));
            EXPECT_GE(at.y, h - 1e-3f);
        }
        EXPECT_LT(e->GetParticles()[0].vPosition.x + e->GetParticles()[0].vPosition.z, 62.0f);
        scene->RemoveObject(o, true);
        o->Release();
        system->Release();
    }
}

TEST_F(TerrainQueryTest, SplatQuadSwapsTheAxesAndKeepsTheArrayStorage)
{
    Array<GFXVertexV1N1T2, 0> quad;
    for (int k = 0; k < 6; ++k)
        quad.Add(GFXVertexV1N1T2());
    ASSERT_TRUE(terrain->ComputeSplatVertices(Vector2(10, 20), Vector2(4, 2), 123.0f, quad));
    ASSERT_EQ(quad.GetCount(), 4u);
    // Corners: x from the second components, z from the first.
    const struct
    {
        Vector3 position;
        Vector2 uv;
    } rows[] = {{Vector3(19, 0, 8), Vector2(-1, -1)},
                {Vector3(21, 0, 8), Vector2(-1, 1)},
                {Vector3(21, 0, 12), Vector2(1, 1)},
                {Vector3(19, 0, 12), Vector2(1, -1)}};
    for (u32 k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(quad[k].vPosition, rows[k].position);
        EXPECT_EQ(quad[k].vTexCoord0.x, rows[k].uv.x);
        EXPECT_EQ(quad[k].vTexCoord0.y, rows[k].uv.y);
        EXPECT_EQ(quad[k].vNormal, Vector3(0, 1, 0));
    }
}

} // namespace ObjectTests
