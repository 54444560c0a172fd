// A screenshot saved to the cache reloads the loaded texture of its name,
// through the kernel's own device and graphics host.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/Screenshot.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/GLDeviceFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::string gHome;

// The host's cache, standing in: the file lands under the home folder, where
// the engine's file lookup finds it, and the file manager forgets the copy it
// kept of the old file (as the client cache does).
bool StoreInCache(const String& path, const Buffer& data, void*)
{
    const std::string full = gHome + path.CStr();
    if (std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()) != 0)
        return false;
    if (!QovTest::WriteFile(full, std::string((const char*)data.GetData(), data.GetSize())))
        return false;
    Kernel::GetInstance()->GetFileManager()->InvalidateEntry(String(full.c_str()));
    return true;
}

Buffer ToBuffer(const u8* data, u32 size)
{
    Buffer b;
    b.AddData(size, data);
    return b;
}

bool SavePlayerFile(GamePlayer*, const String&, const Buffer&, void*)
{
    return true;
}

// The captured picture: 8 x 8 of blue.
bool ReadBlue(u16, u16, u16 width, u16 height, u8* rgba, u64 size)
{
    if ((u64)width * height * 4 > size)
        return false;
    for (u64 i = 0; i < (u64)width * height; ++i)
    {
        rgba[i * 4] = 0;
        rgba[i * 4 + 1] = 0;
        rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = 255;
    }
    return true;
}

TEST(GFXTextureScreenshot, ACachedScreenshotReloadsItsTexture)
{
    QovTest::TempDir dir;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    gHome = dir.Path() + "/";
    kernel->SetHomeDirectory(String(gHome.c_str()));
    {
        QovTest::HeadlessWindow window;
        ASSERT_TRUE(window.OpenDevice(kernel->GetGFXDevice(), kernel->GetResourceFactory(), 8, 8));
        ASSERT_EQ(GFXResourceHost::Get()->GetGraphicsDevice(), kernel->GetGFXDevice());

        // The texture "snap" shows a 4 x 4 red picture at first (written
        // straight to disk, as the host's cache writes its files).
        const std::vector<u8> red(4 * 4 * 3, 0xFF);
        std::vector<u8> tga(ImageUtils::GetCompressTGABound(4, 4, 3));
        u32 length = (u32)tga.size();
        ASSERT_TRUE(ImageUtils::CompressTGA(4, 4, 3, red.data(), tga.data(), length, true, false));
        ASSERT_TRUE(StoreInCache(String("Resources/Textures/snap.tga"), ToBuffer(tga.data(), length), nullptr));
        Resource* resource = kernel->GetResourceFactory()->GetResource(Resource::kTypeTexture, String("snap"));
        ASSERT_NE(resource, nullptr);
        GFXTexture* texture = static_cast<GFXTexture*>(resource);
        EXPECT_EQ(texture->GetWidth(), 4);

        Game* game = nullptr;
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        ASSERT_TRUE(game->Run());
        game->SetPlayerFileSaveCallback(&SavePlayerFile, nullptr);
        kernel->SetCacheCreateFileCallback(&StoreInCache, nullptr);
        Screenshot::SetReadFunction(&ReadBlue);
        EXPECT_TRUE(game->TakeScreenshot(String("snap"), true, 0, 0));
        // The same texture object now holds the 8 x 8 capture.
        EXPECT_EQ(texture->GetWidth(), 8);
        EXPECT_EQ(texture->GetFormat(), GFXTexture::kFormatR8G8B8A8);
        EXPECT_NE(texture->GetDeviceHandle(), 0u);

        Screenshot::SetReadFunction(nullptr);
        kernel->SetCacheCreateFileCallback(nullptr, nullptr);
        game->Stop();
        game->Release();
        texture->Release();
        kernel->GetGFXDevice()->Shutdown();
    }
    kernel->Shutdown();
}

} // namespace
