// The pixel-map tests' fixture: the headless GL device, a home folder in a
// scratch directory with the fixture's factory (maps load, save and find
// image files there), and maps released at the end.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"
#include "Support/GLDeviceFixture.h"
#include "Support/TempDir.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace QovTest {

class PixelMapOwner : public Halvane::EngineCore::ResourceOwner
{
public:
    Halvane::EngineCore::ResourceFactory* pFactory = nullptr;
    Halvane::EngineCore::String sHome;
    bool bEditor = false;
    Halvane::EngineCore::ResourceFactory* GetResourceFactory() const override { return pFactory; }
    const Halvane::EngineCore::String& GetHomeDirectory() const override { return sHome; }
    Halvane::EngineCore::u8 GetResourceHeaderKind() const override { return 3; }
    bool IsEditorMode() const override { return bEditor; }
    bool GetWillShutdown() const override { return false; }
};

class PixelMapFixture : public GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        owner.pFactory = &factory;
        owner.sHome = Halvane::EngineCore::String((dir.Path() + "/").c_str());
        Halvane::EngineCore::ResourceOwner::Install(&owner);
    }
    void TearDown() override
    {
        for (Halvane::EngineCore::GFXPixelMap* m : maps)
            m->Release();
        maps.clear();
        Halvane::EngineCore::ResourceOwner::Install(nullptr);
        GLDeviceFixture::TearDown();
    }

    // A map of the size given, locked unless asked not to, every pixel 0.
    Halvane::EngineCore::GFXPixelMap* MakeMap(Halvane::EngineCore::u16 w, Halvane::EngineCore::u16 h,
                                              bool lock = true)
    {
        Halvane::EngineCore::GFXPixelMap* m = nullptr;
        EXPECT_TRUE(Halvane::EngineCore::GFXPixelMap::Create(m));
        if (!m)
            return nullptr;
        maps.push_back(m);
        EXPECT_TRUE(m->Resize(w, h));
        if (lock)
        {
            EXPECT_TRUE(m->Lock());
        }
        return m;
    }

    // Makes each folder of a relative path under the scratch directory.
    void MakeFolder(const std::string& relative)
    {
        std::string path = dir.Path();
        size_t at = 0;
        while (at < relative.size())
        {
            const size_t slash = relative.find('/', at);
            const size_t end = slash == std::string::npos ? relative.size() : slash;
            path += "/" + relative.substr(at, end - at);
            mkdir(path.c_str(), 0755);
            at = end + 1;
        }
    }

    TempDir dir;
    PixelMapOwner owner;
    std::vector<Halvane::EngineCore::GFXPixelMap*> maps;
};

} // namespace QovTest
