// Render map files: the desired size round trip, a body too short to hold
// it, and a newer version that still loads.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

class GFXRenderMapTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        for (GFXRenderMap* m : held)
            m->Release();
        KernelFixture::TearDown();
    }
    GFXRenderMap* Map(const char* name)
    {
        GFXRenderMap* m = nullptr;
        EXPECT_TRUE(GFXRenderMap::Create(m));
        m->SetName(String(name));
        held.push_back(m);
        return m;
    }
    // A file of the given version and body bytes.
    void Write(const char* name, u8 version, const std::string& body)
    {
        MakeFolder("Resources/RenderMaps");
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/RenderMaps/" + name + ".rmp").c_str()));
        f << String("NcX") << version;
        f.WriteBuffer(body.data(), 1, (u32)body.size());
        ASSERT_TRUE(f.Close());
    }
    std::vector<GFXRenderMap*> held;
};

TEST_F(GFXRenderMapTest, NewMapAndFileRoundTrip)
{
    GFXRenderMap* map = Map("mirror");
    EXPECT_EQ(map->GetDesiredWidth(), 256);
    EXPECT_EQ(map->GetDesiredHeight(), 256);
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_EQ(map->GetTexture()->GetWidth(), 0);
    EXPECT_EQ(map->GetRenderToTextureObject(), 0u);

    map->SetDesiredWidth(512);
    map->SetDesiredHeight(128);
    MakeFolder("Resources/RenderMaps");
    ASSERT_TRUE(map->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/RenderMaps/mirror.rmp", bytes));
    ASSERT_EQ(bytes.size(), 16u); // header, u32, u16, u16
    EXPECT_EQ((u8)bytes[7], 1);
    EXPECT_EQ((u8)bytes[12] | (u8)bytes[13] << 8, 512);

    GFXRenderMap* back = Map("mirror");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetDesiredWidth(), 512);
    EXPECT_EQ(back->GetDesiredHeight(), 128);
    EXPECT_FALSE(back->HasBeenModified());
    // Reload drops the textures until the next adjustment.
    ASSERT_TRUE(back->Reload());
    EXPECT_EQ(back->GetTexture(), nullptr);
    EXPECT_EQ(back->GetDesiredWidth(), 512);

    // A save whose bytes do not reach the file (a full device: the writes
    // fill the stdio buffer, its flush at close fails) is not a save.
    GFXRenderMap* full = Map("full");
    ASSERT_EQ(symlink("/dev/full", (home + "Resources/RenderMaps/full.rmp").c_str()), 0);
    EXPECT_FALSE(full->Save());
}

TEST_F(GFXRenderMapTest, BodiesAndVersions)
{
    const struct
    {
        const char* name;
        u8 version;
        std::string body;
        bool loads;
        u16 width;
    } rows[] = {
        {"v1", 1, std::string("\x07\0\0\0\x40\0\x20\0", 8), true, 64},
        {"newer", 2, std::string("\x07\0\0\0\x80\0\x20\0", 8), true, 128},
        {"short", 1, std::string("\x07\0\0\0\x40\0", 6), false, 256},
        {"empty", 1, std::string(), false, 256},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Write(row.name, row.version, row.body);
        GFXRenderMap* map = Map(row.name);
        QovTest::gWarnings.clear();
        EXPECT_EQ(map->Load(), row.loads);
        // A refusal is the caller's to report; only the newer version warns.
        EXPECT_EQ(QovTest::gWarnings.size(), row.version > 1 ? 1u : 0u);
        // A refused body keeps what the map held.
        EXPECT_EQ(map->GetDesiredWidth(), row.width);
        if (row.loads)
        {
            EXPECT_EQ(map->GetStoredWord(), 7u);
        }
    }
}

} // namespace
