// A scene's terrain streams its textures from the address a script gives
// with the scene: the player's frames (scripts, drawing, network) make the
// terrain ask the client cache for a chunk's texture below that address, the
// cache fetches it over HTTP from a server on 127.0.0.1, and the texture
// loads from the downloaded file.
#include "ApplicationFixture.h"
#include "XMLCacheHost.h"

#include "ClientCore/LoopbackServers.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/GLDeviceFixture.h"

#include <chrono>
#include <cstdint>
#include <unistd.h>

using namespace ScriptAPITests;

namespace {

void PutLE32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (char)((value >> (8 * i)) & 0xFF);
}

// An uncompressed 32-bit DDS file of width x height pixels, one level.
std::string MakeDDS(uint32_t width, uint32_t height)
{
    std::string bytes(128 + (size_t)width * height * 4, '\0');
    bytes.replace(0, 4, "DDS ");
    PutLE32(bytes, 4, 124);                      // header size
    PutLE32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x1000); // caps, height, width, pixel format
    PutLE32(bytes, 12, height);
    PutLE32(bytes, 16, width);
    PutLE32(bytes, 28, 1);                       // levels
    PutLE32(bytes, 76, 32);                      // pixel format size
    PutLE32(bytes, 80, 0x40 | 0x1);              // RGB with alpha
    PutLE32(bytes, 88, 32);                      // bits per pixel
    PutLE32(bytes, 92, 0x00FF0000);
    PutLE32(bytes, 96, 0x0000FF00);
    PutLE32(bytes, 100, 0x000000FF);
    PutLE32(bytes, 104, 0xFF000000);
    for (size_t p = 128; p < bytes.size(); p += 4)
        bytes.replace(p, 4, "\x20\x80\x40\xFF", 4); // B, G, R, A
    return bytes;
}

class TerrainStreamingTest : public PackageFixture
{
protected:
    TerrainStreamingTest() : PackageFixture({"application"}) {}

    // "Hills": 2 x 2 flat chunks of 32 units from the origin under one root,
    // the first with the albedo texture "Ground", every node of its tree
    // drawn, and a camera tagged "Cam".
    void BeforeRun() override
    {
        MakeFolder("Scenes");
        Scene* hills = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Hills"));
        ASSERT_NE(hills, nullptr);
        ASSERT_TRUE(hills->CreateTerrain());
        Terrain* t = hills->GetTerrain();
        for (u32 iz = 0; iz < 2; ++iz)
            for (u32 ix = 0; ix < 2; ++ix)
            {
                u32 index;
                ASSERT_TRUE(t->AddChunk(index));
                TerrainGeometryMap& map = t->GetChunkAt(index).GetGeometryMap();
                ASSERT_TRUE(map.SetSize(17));
                map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
                const Vector3 low(32.0f * ix, 0, 32.0f * iz);
                t->SetChunkBoundingBoxAt(index, Box(low, low + Vector3(32.0f, 0, 32.0f)));
                t->SetChunkPositionAt(index, Vector3(32.0f * ix + 16.0f, 0, 32.0f * iz + 16.0f));
                t->UpdateChunkBoundingBoxAt(index);
            }
        t->GetChunkAt(0).SetAlbedoTextureName(String("Ground"));
        t->RebuildChunkTree();
        t->SetNodeScreenSizeThreshold(0.0f);
        Object* camera = hills->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(hills->AddObjectTag(String("Cam"), camera->GetID()));
        ASSERT_TRUE(hills->Save());
        ASSERT_TRUE(game->AddReferencedScene(String("Hills"), 0));
        hills->Release();
    }
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Kernel* k = Kernel::GetInstance();
        // A main render target over a headless device, so that frames draw.
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 160, 120));
        GFXRenderTarget* target = nullptr;
        k->GetGFXDevice()->GetRenderTarget(target);
        ASSERT_NE(target, nullptr);
        target->AddRef();
        k->SetMainRenderTarget(target);
        host.Start(dir.File("Cache"));
    }
    void TearDown() override
    {
        server.Stop();
        host.Stop();
        PackageFixture::TearDown();
    }
    // One player frame: the game's step, its drawing, the network and the
    // file manager.
    void Frame()
    {
        Kernel* k = Kernel::GetInstance();
        EXPECT_TRUE(game->RunOneFrame());
        k->SetCurrentGame(game);
        k->Render(true);
        host.Frame();
    }
    // The albedo texture of the leaf of chunk 0 (null until loaded).
    const GFXTexture* GroundTexture() const
    {
        Scene* scene = game->GetCurrentPlayerScene();
        const Terrain* t = scene ? scene->GetTerrain() : nullptr;
        if (!t)
            return nullptr;
        const TerrainChunkTree& tree = t->GetChunkTree();
        for (u32 i = 0; i < tree.GetNodeCount(); ++i)
        {
            const TerrainChunkTree::Node& n = tree.GetNodeAt(i);
            if (n.IsLeaf() && n.iChunk == 0)
                return n.aTextures[TerrainChunkTree::kMapAlbedo];
        }
        return nullptr;
    }

    QovTest::RecordingServer server;
    QovTest::XMLCacheHost host;
    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
};

TEST_F(TerrainStreamingTest, ChunkTextureIsDownloadedFromTheScenesStreamingAddress)
{
    const std::string file = MakeDDS(16, 8);
    ASSERT_TRUE(server.Start("HTTP/1.1 200 OK\r\nContent-Type: image/x-dds\r\nContent-Length: " +
                             std::to_string(file.size()) + "\r\nConnection: close\r\n\r\n" + file));

    // As a game script switches its user to the streamed scene.
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Hills\", \"" + server.URL("/world") + "\" )"), "true");
    ASSERT_NE(game->GetCurrentPlayerScene(), nullptr);
    ASSERT_NE(game->GetCurrentPlayerScene()->GetTerrain(), nullptr);
    Run("application.setCurrentUserActiveCamera ( application.getCurrentUserSceneTaggedObject ( \"Cam\" ) )");

    // Frames until the texture is in (a generous bound for a loaded machine).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!GroundTexture() && std::chrono::steady_clock::now() < end && !HasFailure())
    {
        Frame();
        usleep(2000);
    }

    const std::vector<std::string> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET /world/Resources/Textures/Ground.dds HTTP/", 0), 0u) << requests[0];
    const GFXTexture* texture = GroundTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 16);
    EXPECT_EQ(texture->GetHeight(), 8);
    // The other chunks have no texture: nothing else was asked for.
    EXPECT_EQ(requests.size(), 1u);
}

} // namespace
