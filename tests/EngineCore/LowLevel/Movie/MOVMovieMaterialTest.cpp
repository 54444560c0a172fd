// A movie stands in a material map or a map override through the kernel's
// graphics host: the texture stage binds the movie's texture (asking for it
// uploads the newest picture, as the renderer's draws do) and its 32-bit
// picture blends under alpha mode 0. Movies are made by the Debian Theora
// encoder; the movie player's passes are run by the test.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"
#include "Support/TestMovie.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

class MovieMaterialTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        device = k->GetGFXDevice();
        ASSERT_TRUE(window.OpenDevice(device, k->GetResourceFactory(), 64, 64));
        player = k->GetMOVPlayer();
        ASSERT_NE(player, nullptr);
        player->GetThread().SetManualPasses(true);
        ASSERT_TRUE(GFXMaterial::Create(material));
        ASSERT_TRUE(device->BeginScene(false));
    }
    void TearDown() override
    {
        if (device)
        {
            device->ResetMaterialOverrides();
            device->SetMaterial(nullptr);
            device->EndScene();
        }
        if (material)
            material->Release();
        if (movie)
            movie->Release();
        KernelFixture::TearDown();
    }
    u32 StageTexture(u32 stage) const { return Ctx::GetCurrent()->aStages[stage].iTexture; }

    QovTest::HeadlessWindow window;
    GFXDevice* device = nullptr;
    MOVPlayer* player = nullptr;
    GFXMaterial* material = nullptr;
    MOVMovie* movie = nullptr;
};

TEST_F(MovieMaterialTest, MaterialMapsAndOverridesShowTheMoviesTexture)
{
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + "m.ogg", 32, 32, 4, [](unsigned, QovTest::YUV q[4]) {
        for (int i = 0; i < 4; ++i)
            q[i] = QovTest::YUV{128, 128, 128};
    }));
    movie = player->OpenExternalMovie(String("m.ogg"));
    ASSERT_NE(movie, nullptr);

    // The base slot: binding the stage asks for the movie's texture, which
    // uploads each decoded picture.
    material->SetBaseMapMovie(movie);
    device->SetMaterial(material);
    const u32 uploads = movie->GetUploadCount();
    for (int i = 0; i < 100 && movie->GetUploadCount() == uploads; ++i)
    {
        player->GetThread().RunManualPass(0.04f);
        device->SetupBaseTexture(0);
    }
    EXPECT_GT(movie->GetUploadCount(), uploads);
    const GFXTexture* texture = movie->PeekTexture();
    ASSERT_NE(texture, nullptr);
    const u32 handle = texture->GetDeviceHandle();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(StageTexture(0), handle);
    EXPECT_EQ(material->GetBaseMap(0.0f), texture);
    device->SetupRS();
    EXPECT_EQ(Ctx::GetCurrent()->aRenderStates[Ctx::kRSBlendEnable], 1u);

    // The effect slot.
    material->SetBaseMap(nullptr);
    material->SetEffectMapMovie(movie);
    device->SetupEffectTexture(1);
    EXPECT_EQ(StageTexture(1), handle);
    material->SetEffectMapMovie(nullptr);

    // A base-map override over a material without maps; blending follows
    // the overriding picture.
    device->SetupRS();
    EXPECT_EQ(Ctx::GetCurrent()->aRenderStates[Ctx::kRSBlendEnable], 0u);
    device->SetMaterialOverriddenBaseMap(movie, GFXMaterial::kTextureMapTypeMovie);
    device->SetupRS();
    EXPECT_EQ(Ctx::GetCurrent()->aRenderStates[Ctx::kRSBlendEnable], 1u);
    device->SetupBaseTexture(0);
    EXPECT_EQ(StageTexture(0), handle);

    // A movie kind naming something that is not a movie gives nothing.
    EXPECT_EQ(GFXMaterial::GetMapTexture(material, GFXMaterial::kTextureMapTypeMovie, 0.0f), nullptr);
}

} // namespace
