// What a benchmark needs to open the graphics device headless: a resource
// host that lends the device to the resources (so buffers and textures
// live in GL objects) and the factory's creators of textures and
// materials, which the device's own resources are made with.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace QovBench {

class HeadlessHost : public Halvane::EngineCore::GFXResourceHost
{
public:
    Halvane::EngineCore::GFXDevice* pDevice = nullptr;
    Halvane::EngineCore::GFXDevice* GetGraphicsDevice() const override { return pDevice; }
    Halvane::EngineCore::String GetPackName() const override { return Halvane::EngineCore::String(); }
    Halvane::EngineCore::String GetAlternativeRootDirectory() const override
    {
        return Halvane::EngineCore::String();
    }
    bool IsEditorMode() const override { return false; }
};

inline bool CreateTexture(Halvane::EngineCore::Resource*& out)
{
    Halvane::EngineCore::GFXTexture* texture = nullptr;
    out = Halvane::EngineCore::GFXTexture::CreateEmpty(texture) ? texture : nullptr;
    return out != nullptr;
}

inline bool CreateMaterial(Halvane::EngineCore::Resource*& out)
{
    Halvane::EngineCore::GFXMaterial* material = nullptr;
    out = Halvane::EngineCore::GFXMaterial::Create(material) ? material : nullptr;
    return out != nullptr;
}

} // namespace QovBench
