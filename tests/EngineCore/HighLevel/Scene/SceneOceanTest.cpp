// The scene's ocean without a graphics device (the fixed form): grid sizes
// and the grid itself, the wave spectrum against numpy and the C library's
// rand(), the centre and the reflector following the camera, the height and
// normal queries, the foam map's lifetime and the scene file's section.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/MemoryFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

std::string RunPython(const std::string& arguments, const std::string& input)
{
    // A file of this process's own: the suite's tests run side by side, and
    // a shared name let one test's input replace another's.
    const std::string in = ::testing::TempDir() + "ocean_in_" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(in.c_str(), "w");
    if (!f)
        return "";
    fputs(input.c_str(), f);
    fclose(f);
    std::string out;
    const std::string command = "/usr/bin/python3 " QOV_TEST_DATA_DIR "/ocean_spectrum.py " + arguments + " < '" + in + "'";
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    std::remove(in.c_str());
    return out;
}

GFXVertexBuffer* OceanVB(const Scene* scene)
{
    GFXMeshInstance* instance = scene->GetOcean().pMeshInstance;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh && mesh->GetSubsetCount() ? mesh->GetSubset(0)->GetVB() : nullptr;
}

GFXIndexBuffer* OceanIB(const Scene* scene)
{
    GFXMeshInstance* instance = scene->GetOcean().pMeshInstance;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh && mesh->GetSubsetCount() ? mesh->GetSubset(0)->GetIB() : nullptr;
}

} // namespace

class SceneOceanTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Ocean"));
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    Object* Camera(f32 x, f32 y, f32 z)
    {
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        Place(camera, x, y, z);
        scene->SetActiveCamera(camera);
        return camera;
    }
    GFXTexture* Texture(const char* name)
    {
        GFXTexture* t = static_cast<GFXTexture*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeTexture));
        EXPECT_NE(t, nullptr);
        if (t && name)
            t->SetName(String(name));
        return t;
    }

    Scene* scene = nullptr;
};

TEST_F(SceneOceanTest, GridSizesAndTheDefaultGrid)
{
    const struct
    {
        u16 size;
        bool ok;
    } rows[] = {{0, false}, {3, false}, {100, false}, {1, true}, {2, true}, {64, true}, {256, true}, {128, true}};
    for (const auto& row : rows)
    {
        // A refused size also removes the ocean made by the row before.
        EXPECT_EQ(scene->CreateOcean(row.size, 1.0f, 4.0f), row.ok) << row.size;
        EXPECT_EQ(scene->HasOcean(), row.ok) << row.size;
    }
    // The default grid: 128 x 128 vertices, 16,129 quads, 16-bit indices.
    GFXVertexBuffer* vb = OceanVB(scene);
    GFXIndexBuffer* ib = OceanIB(scene);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(vb->GetVertexCount(), 128u * 128u);
    EXPECT_EQ(ib->GetIndexCount(), 96774u);
    EXPECT_EQ(ib->GetIndexSize(), 2);
    // Without a device the ocean takes the fixed form: colours, no normals.
    EXPECT_TRUE(vb->HasComponent(GFXVertexBuffer::kComponentColor));
    EXPECT_FALSE(vb->HasComponent(GFXVertexBuffer::kComponentNormal));
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    auto x = [&](u32 ix, u32 iz) { return vb->GetLockedFloats(iz + 128 * ix, GFXVertexBuffer::kComponentPosition)[0]; };
    auto z = [&](u32 ix, u32 iz) { return vb->GetLockedFloats(iz + 128 * ix, GFXVertexBuffer::kComponentPosition)[2]; };
    EXPECT_FLOAT_EQ(x(0, 5), -(100000.0f - 31.75f));
    EXPECT_FLOAT_EQ(x(127, 5), 100000.0f - 31.75f);
    EXPECT_FLOAT_EQ(z(5, 127), 100000.0f - 31.75f);
    // The middle half one unit apart, the outer quarters two.
    EXPECT_FLOAT_EQ(x(64, 0) - x(63, 0), 1.0f);
    EXPECT_FLOAT_EQ(x(20, 0) - x(19, 0), 2.0f);
    const f32* t = vb->GetLockedFloats(3 + 128 * 127, GFXVertexBuffer::kComponentTexCoord0);
    EXPECT_FLOAT_EQ(t[0], (3.0f - 63.5f) / 127.0f);
    EXPECT_FLOAT_EQ(t[1], 50000.0f / 127.0f);
    vb->Unlock();
    ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone));
    const u16* idx = reinterpret_cast<const u16*>(ib->GetLockedData());
    const u16 first[12] = {0, 1, 129, 129, 128, 0, 128, 129, 257, 257, 256, 128};
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(idx[i], first[i]) << i;
    ib->Unlock();

    // 256 x 256 vertices are all 16-bit indices reach, and the device draws
    // no other: every larger power of two is refused, as an invalid size is
    // (nothing logged), and leaves the scene without an ocean.
    ASSERT_TRUE(scene->CreateOcean(256, 1.0f, 4.0f));
    EXPECT_EQ(OceanVB(scene)->GetVertexCount(), 65536u);
    EXPECT_EQ(OceanIB(scene)->GetIndexSize(), 2);
    Warnings().clear();
    for (u16 size : {512, 2048, 32768})
    {
        EXPECT_FALSE(scene->CreateOcean(size, 1.0f, 4.0f)) << size;
        EXPECT_FALSE(scene->HasOcean()) << size;
    }
    EXPECT_TRUE(Warnings().empty());
}

// The waves are drawn from the C library's rand() itself: after srand(1)
// (the unseeded sequence) the normal numbers are those python draws from
// the same library, and a number drawn from rand() elsewhere shifts them.
TEST_F(SceneOceanTest, TheWavesDrawFromTheCLibraryRand)
{
    srand(1);
    std::istringstream expected(RunPython("gaussian 1000", ""));
    for (int i = 0; i < 1000; ++i)
    {
        double want = 0.0;
        ASSERT_TRUE(expected >> want) << "python3 gave no answer at " << i;
        ASSERT_NEAR(SceneOcean_GetGaussianRandomFloat(), want, 1e-6 * (1.0 + std::fabs(want))) << i;
    }
    srand(1);
    const f32 first = SceneOcean_GetGaussianRandomFloat();
    srand(1);
    (void)rand();
    EXPECT_NE(SceneOcean_GetGaussianRandomFloat(), first);
}

TEST_F(SceneOceanTest, SpectrumAndHeightsMatchNumpy)
{
    // N = 16, tiling 40: wave vectors from 0 to 1.26 rad/m, most above the
    // 0.1 cut.
    srand(1);
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 40.0f));
    Camera(0.3f, 5.0f, 0.2f);
    scene->UpdateOcean(1.0f);
    const SceneOcean& o = scene->GetOcean();
    ASSERT_NE(o.pHeightTransform, nullptr);
    std::ostringstream in;
    in.precision(9);
    in << 16 << " " << 40.0f << " " << o.vWindDirection.x << " " << o.vWindDirection.y << "\n";
    for (u32 i = 0; i < 256; ++i)
        in << o.pInitialSpectrum[i].x << " " << o.pInitialSpectrum[i].y << "\n";
    for (u32 i = 0; i < 256; ++i)
        in << o.pCurrentSpectrum[i].x << " " << o.pCurrentSpectrum[i].y << "\n";
    for (u32 i = 0; i < 256; ++i)
        in << o.pHeightTransform->GetData()[i] << "\n";
    std::istringstream out(RunPython("spectrum", in.str()));
    double spectrumError = 1, heightError = 1;
    ASSERT_TRUE(out >> spectrumError >> heightError) << "python3 with numpy is needed";
    EXPECT_LT(spectrumError, 1e-4);
    EXPECT_LT(heightError, 1e-4);
    // Not a flat sea: the spectrum has energy.
    f32 energy = 0.0f;
    for (u32 i = 0; i < 256; ++i)
        energy += o.pInitialSpectrum[i].x * o.pInitialSpectrum[i].x;
    EXPECT_GT(energy, 0.0f);

    // A vertex's height is its field sample, faded by its distance.
    GFXVertexBuffer* vb = OceanVB(scene);
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    const f32* p = vb->GetLockedFloats(8 + 16 * 8, GFXVertexBuffer::kComponentPosition);
    const f32 dx = p[0] - 0.3f, dz = p[2] - 0.2f;
    const f32 w = 1.0f - std::sqrt(dx * dx + 25.0f + dz * dz) / (1.5f * 16.0f * 0.5f);
    EXPECT_NEAR(p[1], w * 2.0f * (o.pHeightTransform->GetData()[8 * 16 + 8] - 0.5f), 1e-5f);
    vb->Unlock();
}

TEST_F(SceneOceanTest, PhillipsSpectrumEdges)
{
    const Vector2 wind(0.70710677f, 0.70710677f);
    EXPECT_EQ(SceneOcean_GetPhillipsSpectrum(Vector2(0.05f, 0.0f), wind, 2.0f, 1.0f), 0.0f);
    // Across the wind nothing, along it both ways alike.
    EXPECT_EQ(SceneOcean_GetPhillipsSpectrum(Vector2(1.0f, -1.0f), wind, 2.0f, 1.0f), 0.0f);
    const f32 along = SceneOcean_GetPhillipsSpectrum(Vector2(1.0f, 1.0f), wind, 2.0f, 1.0f);
    EXPECT_GT(along, 0.0f);
    EXPECT_EQ(SceneOcean_GetPhillipsSpectrum(Vector2(-1.0f, -1.0f), wind, 2.0f, 1.0f), along);
    // No wind: a calm sea instead of a division by zero.
    EXPECT_EQ(SceneOcean_GetPhillipsSpectrum(Vector2(1.0f, 1.0f), Vector2(0.0f, 0.0f), 2.0f, 1.0f), 0.0f);
    scene->GetOcean().vWindDirection = Vector2(0.0f, 0.0f);
    ASSERT_TRUE(scene->CreateOcean(8, 1.0f, 4.0f));
    for (u32 i = 0; i < 64; ++i)
        EXPECT_EQ(scene->GetOcean().pInitialSpectrum[i].x, 0.0f);
}

TEST_F(SceneOceanTest, CentreAndReflectorFollowTheCamera)
{
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    scene->GetOcean().vPosition.y = 2.0f;
    scene->SetOceanReflectorOffset(0.5f);
    const struct
    {
        f32 x, y, z;
        f32 centreX, centreZ;
        f32 normalY; // the reflector's plane faces the camera's side
    } rows[] = {{10.7f, 5.0f, 3.2f, 10.0f, 3.0f, 1.0f},
                {-10.7f, 5.0f, -3.2f, -10.0f, -3.0f, 1.0f},
                {0.5f, 2.0f, 0.5f, 0.0f, 0.0f, 1.0f}, // at the mean height: still above
                {0.5f, 1.0f, 0.5f, 0.0f, 0.0f, -1.0f}};
    for (const auto& row : rows)
    {
        Object* camera = Camera(row.x, row.y, row.z);
        scene->UpdateOcean(0.1f);
        EXPECT_FLOAT_EQ(scene->GetOcean().vPosition.x, row.centreX) << row.x;
        EXPECT_FLOAT_EQ(scene->GetOcean().vPosition.z, row.centreZ) << row.z;
        const Plane plane = scene->GetOcean().pReflector->GetReflectorAttributes()->GetPlane();
        EXPECT_NEAR(plane.normal.y, row.normalY, 1e-5f) << row.y;
        // The plane lies at the mean height plus the reflector bias.
        EXPECT_NEAR(plane.d, -2.5f * row.normalY, 1e-4f) << row.y;
        scene->RemoveObject(camera, false);
    }
    // The wave time only grows, by the frame time times the frequency.
    EXPECT_NEAR(scene->GetOcean().fWavesTime, 4 * 0.1f * 0.2f, 1e-6f);
}

TEST_F(SceneOceanTest, HeightAndNormalQueries)
{
    // Without an ocean: 0 and up.
    EXPECT_EQ(scene->GetOceanHeightAtPoint(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(scene->GetOceanNormalAtPoint(0.0f, 0.0f).y, 1.0f);

    scene->GetOcean().vPosition.y = 3.0f;
    scene->GetOcean().fWavesAmplitude = 0.0f;
    ASSERT_TRUE(scene->CreateOcean(16, 2.0f, 4.0f));
    Camera(0.0f, 10.0f, 0.0f);
    scene->UpdateOcean(0.5f);
    // Flat: the mean height everywhere inside, on the edge (half-size 16)
    // and outside.
    for (f32 x : {0.0f, 15.5f, -15.9f, 16.0f, 40.0f})
        EXPECT_FLOAT_EQ(scene->GetOceanHeightAtPoint(x, 1.0f), 3.0f) << x;
    // The fixed form keeps no normals.
    EXPECT_EQ(scene->GetOceanNormalAtPoint(1.0f, 1.0f).y, 1.0f);

    // With waves a point within a unit of the +x edge reads the last line
    // instead of leaving the grid.
    scene->GetOcean().fWavesAmplitude = 2.0f;
    scene->UpdateOcean(0.5f);
    const f32 h = scene->GetOceanHeightAtPoint(15.5f, 15.5f);
    EXPECT_TRUE(std::isfinite(h));
    EXPECT_NEAR(h, 3.0f, 2.0f);
}

// The outer grid lines lie (2 x 50000 - (n - 1) / 4) units out: a unit size
// that puts them past a float's range makes the mesh's vertices, its
// distances and heights infinite or NaN. Such an ocean is refused; one
// whose grid fits gives finite vertices and heights frame after frame.
TEST_F(SceneOceanTest, AnOceanWhoseGridLeavesTheFloatsIsRefused)
{
    const struct
    {
        f32 unit, tiling;
        bool ok;
    } rows[] = {{3e38f, 4.0f, false}, // half extent 8 x 3e38
                {1e34f, 4.0f, false}, // outer lines at 99996 x 1e34
                {3.4e33f, 4.0f, true}, {1e30f, 4.0f, true}, {-1e30f, 4.0f, true}, {1e-30f, 4.0f, true}};
    for (const auto& row : rows)
    {
        scene->GetOcean().fWavesAmplitude = 2.0f;
        EXPECT_EQ(scene->CreateOcean(16, row.unit, row.tiling), row.ok) << row.unit;
        EXPECT_EQ(scene->HasOcean(), row.ok) << row.unit;
        if (!row.ok)
            continue;
        Object* camera = Camera(3.0f, 10.0f, 7.0f);
        for (int f = 0; f < 3; ++f)
            scene->UpdateOcean(0.5f);
        GFXVertexBuffer* vb = OceanVB(scene);
        ASSERT_NE(vb, nullptr);
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        u32 bad = 0;
        for (u32 v = 0; v < 256; ++v)
        {
            const f32* p = vb->GetLockedFloats(v, GFXVertexBuffer::kComponentPosition);
            bad += !(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        }
        vb->Unlock();
        EXPECT_EQ(bad, 0u) << row.unit;
        EXPECT_TRUE(std::isfinite(scene->GetOceanHeightAtPoint(3.0f, 7.0f))) << row.unit;
        scene->RemoveObject(camera, false);
    }
}

TEST_F(SceneOceanTest, FoamMapLifetime)
{
    GFXTexture* foam = Texture("Foam");
    ASSERT_TRUE(scene->CreateOcean(8, 1.0f, 4.0f));
    scene->SetOceanFoamMap(foam);
    EXPECT_EQ(foam->GetRefCount(), 2u);
    ASSERT_TRUE(scene->CreateOcean(8, 1.0f, 4.0f)); // a rebuild keeps it
    EXPECT_EQ(scene->GetOcean().pFoamMap, foam);
    scene->DestroyOcean(false);
    EXPECT_EQ(scene->GetOcean().pFoamMap, nullptr);
    EXPECT_EQ(foam->GetRefCount(), 1u);
    // Clearing the scene removes the ocean and the foam map, not the settings.
    scene->SetOceanFoamMap(foam);
    scene->GetOcean().fFresnelPower = 3.0f;
    ASSERT_TRUE(scene->CreateOcean(8, 1.0f, 4.0f));
    scene->Clear();
    EXPECT_FALSE(scene->HasOcean());
    EXPECT_EQ(scene->GetOcean().pFoamMap, nullptr);
    EXPECT_EQ(scene->GetOcean().fFresnelPower, 3.0f);
    foam->Release();
}

TEST_F(SceneOceanTest, SettingsSectionRoundTrip)
{
    SceneOcean& o = scene->GetOcean();
    o.fWavesAmplitude = 5.0f;
    o.vPosition = Vector3(1.0f, 2.0f, 3.0f);
    scene->SetOceanReflectorOffset(0.75f);
    scene->SetOceanUnderwaterFogColor(GFXColor(0x11223344u));
    GFXTexture* foam = Texture("@@ImPOrT@@Foam");
    scene->SetOceanFoamMap(foam);
    ASSERT_TRUE(scene->CreateOcean(16, 2.0f, 8.0f));
    QovTest::MemoryFile m;
    ASSERT_TRUE(scene->SaveOceanSettings(m.file));
    const std::string bytes = m.Bytes();
    // Size, presence byte, ...; the foam name without the import prefix.
    ASSERT_EQ(bytes.size(), 4u + 79u + 4u + 4u + 4u);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes.substr(4 + 79 + 4, 4), "Foam");

    Scene* other = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Other"));
    ASSERT_NE(other, nullptr);
    other->SetOceanReflectorOffset(9.0f);
    const struct
    {
        u8 version;
        f32 bias;
    } rows[] = {{32, 9.0f}, {33, 0.75f}};
    for (const auto& row : rows)
    {
        Warnings().clear();
        m.Set(bytes);
        ASSERT_TRUE(other->LoadOceanSettings(m.file, row.version));
        EXPECT_EQ(other->GetOcean().fReflectorBias, row.bias) << (int)row.version;
        EXPECT_EQ(other->GetOcean().fWavesAmplitude, 5.0f);
        EXPECT_EQ(other->GetOcean().oUnderwaterFogColor.GetValue(), 0x11223344u);
        EXPECT_EQ(other->GetOcean().iGridSize, 16);
        EXPECT_TRUE(other->HasOcean());
        // No pack holds "Foam".
        EXPECT_TRUE(HasWarning("Could not load ocean foam texture"));
    }
    // A file cut inside the section (its size larger than the data) keeps
    // the fields it holds and builds the ocean they describe; the rest are
    // read as the stream gives them, without a warning of their own. A
    // section whose size is too small is read on past it, as every reader of
    // the scene file reads, and the reader then stands behind the size it
    // states.
    other->DestroyOcean(false);
    other->GetOcean().fWavesAmplitude = 7.0f;
    other->GetOcean().iGridSize = 4;
    const struct
    {
        std::string bytes;
        u32 end;
    } cuts[] = {{bytes.substr(0, 40), 40}, {std::string("\x24\0\0\0", 4) + bytes.substr(4), 40}};
    for (const auto& cut : cuts)
    {
        Warnings().clear();
        m.Set(cut.bytes);
        EXPECT_TRUE(other->LoadOceanSettings(m.file, 34));
        EXPECT_EQ(m.file.GetCursor(), cut.end);
        EXPECT_EQ(other->GetOcean().fWavesAmplitude, 5.0f);
        EXPECT_EQ(other->GetOcean().iGridSize, 16);
        EXPECT_EQ(other->GetOcean().fWavesTiling, 8.0f);
        EXPECT_TRUE(other->HasOcean());
        EXPECT_FALSE(HasWarning("Ocean settings"));
        other->DestroyOcean(false);
    }
    other->Release();
    foam->Release();
}

} // namespace ObjectTests
