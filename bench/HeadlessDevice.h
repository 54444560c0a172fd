// What a benchmark needs to open the graphics device headless: a resource
// host that lends the device to the resources (so buffers and textures
// live in GL objects) and the factory's creators of textures and
// materials, which the device's own resources are made with; and the whole
// headless device opened with them.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"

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

// A headless context of the given size with the device opened on it and
// lent to the resources; Open says what failed. The destructor deletes the
// device (whatever its owner released first) and closes the context.
struct HeadlessDevice
{
    HeadlessHost oHost;
    Halvane::EngineCore::GLES2Context* pContext = nullptr;
    Halvane::EngineCore::ResourceFactory oFactory;
    Halvane::EngineCore::GFXDevice* pDevice = nullptr;

    // Null on success, else what failed.
    const char* Open(unsigned width, unsigned height)
    {
        using namespace Halvane::EngineCore;
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(width, height))
            return "no headless GLES2 context";
        oFactory.SetCreateFunction(Resource::kTypeTexture, &CreateTexture);
        oFactory.SetCreateFunction(Resource::kTypeMaterial, &CreateMaterial);
        pDevice = new GFXDevice();
        pDevice->SetResourceFactory(&oFactory);
        oHost.pDevice = pDevice;
        GFXResourceHost::Install(&oHost);
        if (!pDevice->Init(0, 0, (u16)width, (u16)height, false, true, 0, false, pContext, false, false))
            return "the device did not start";
        return nullptr;
    }
    ~HeadlessDevice()
    {
        delete pDevice;
        Halvane::EngineCore::GFXResourceHost::Install(nullptr);
        if (pContext)
            Halvane::EngineCore::GLES2Context::Close(pContext);
    }
};

} // namespace QovBench
