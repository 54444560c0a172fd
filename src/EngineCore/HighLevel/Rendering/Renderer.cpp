// The renderer's construction, managers and internal resources.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <new>

namespace Halvane {
namespace EngineCore {

// The kernel must exist before a renderer is made, as its instance is used here unchecked. The
// resource pointers have to start as null, because CreateInternalResources makes only what is
// still null.
Renderer::Renderer()
    : m_pDevice(Kernel::GetInstance()->GetGFXDevice()), m_pCurrentScene(nullptr), m_pEffectManager(nullptr),
      m_pDefaultMaterial(nullptr), m_pOutlineMaterial(nullptr), m_pGeometryMaterial(nullptr),
      m_pTerrainMaterial(nullptr), m_pSkyBoxMesh(nullptr), m_pSkyBoxMaterial(nullptr), m_pOceanMaterial(nullptr),
      m_iBatchVertexCapacity(1024), m_iBatchIndexCapacity(1024), m_iBatchMaxSubsetVertices(32),
      m_iBatchIndexReserve(32), m_pBatchIB(nullptr), m_apBatchVB{}, m_pCurrentBatchVB(nullptr),
      m_pCurrentBatchIB(nullptr),
      m_eDisplayMode(kDisplayModeNormal), m_iUsedLightSlots(0), m_oDefaultClearColor(0x000000FFu)
{
    m_oShadowManager.SetRenderer(this);
    m_oOcclusionManager.SetRenderer(this);
    m_oReflectionManager.SetRenderer(this);
    m_oHUDManager.SetRenderer(this);
    CreateInternalResources();
    // The edition manager (editor mode only), then the effect manager; those
    // without state of their own are members. The effect manager is
    // allocated and stays absent when that fails.
    CreateEditionManager();
    void* block = Memory::OptimizedMalloc((u32)sizeof(RendererEffectManager), 0, __FILE__, __LINE__);
    if (block)
    {
        // Built in place in raw memory, so the destructor has to undo it in two steps: an explicit
        // destructor call, then OptimizedFree with the same size.
        m_pEffectManager = new (block) RendererEffectManager();
        m_pEffectManager->SetRenderer(this);
    }
}

Renderer::~Renderer()
{
    DestroyInternalResources();
    DestroyEditionManager();
    if (m_pEffectManager)
    {
        m_pEffectManager->~RendererEffectManager();
        Memory::OptimizedFree(m_pEffectManager, (u32)sizeof(RendererEffectManager));
        m_pEffectManager = nullptr;
    }
}

namespace {

// The cast is unchecked, so type must be the resource type that matches T. A missing factory gives
// null, which callers treat like a failed creation.
template <class T> T* CreateTemporary(ResourceFactory* factory, u32 type)
{
    return factory ? static_cast<T*>(factory->CreateTemporaryResource(type)) : nullptr;
}

// Takes the pointer by reference so that the member itself becomes null. A second release then
// does nothing, and CreateInternalResources can make the resource again.
template <class T> void ReleaseHeld(T*& resource)
{
    if (resource)
        resource->Release();
    resource = nullptr;
}

} // namespace

// Can be called again: resources already held are kept with their settings, and only missing ones
// are made. A material or mesh that cannot be created stays null and does not change the result,
// which comes from the batching buffers alone.
bool Renderer::CreateInternalResources()
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    // The assignment inside the condition means the colour is set only on a material made by this
    // very call; the outline material, sky box mesh and sky box material below follow the same
    // pattern.
    if (!m_pDefaultMaterial && (m_pDefaultMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial)))
        m_pDefaultMaterial->SetEmissive(0xFF00FFFFu);
    if (!m_pOutlineMaterial && (m_pOutlineMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial)))
        m_pOutlineMaterial->SetDiffuse(0x000000FFu);
    if (!m_pGeometryMaterial)
        m_pGeometryMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial);
    if (!m_pTerrainMaterial)
        m_pTerrainMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial);
    if (!m_pSkyBoxMesh && (m_pSkyBoxMesh = CreateTemporary<GFXMesh>(factory, Resource::kTypeMesh)))
        GFXMeshGenerator::GetInstance()->GenerateVRCube(m_pSkyBoxMesh, Vector3(10.0f, 10.0f, 10.0f));
    if (!m_pSkyBoxMaterial && (m_pSkyBoxMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial)))
    {
        m_pSkyBoxMaterial->SetEmissive(0x7F7F7FFFu);
        m_pSkyBoxMaterial->SetAmbient(0x000000FFu);
        m_pSkyBoxMaterial->SetDiffuse(0x000000FFu);
        m_pSkyBoxMaterial->SetSpecular(0x000000FFu);
        m_pSkyBoxMaterial->SetTextureAddressingMode(1);
        m_pSkyBoxMaterial->SetTextureFilteringMode(4);
        m_pSkyBoxMaterial->SetTextureEffectType(1);
        // Without depth writes the sky box leaves the depth buffer as it was, so its small cube
        // cannot hide farther geometry drawn after it.
        m_pSkyBoxMaterial->SetUseDepthWrite(false);
        m_pSkyBoxMaterial->SetUseFog(false);
        // Faces are drawn whichever way they wind, so the cube also shows when seen from inside.
        m_pSkyBoxMaterial->SetDoubleSided(true);
    }
    if (!m_pOceanMaterial)
        m_pOceanMaterial = CreateTemporary<GFXMaterial>(factory, Resource::kTypeMaterial);
    return CreateBatchingBuffers();
}

// Leaves the resource members null, so CreateInternalResources can follow to build the whole set
// afresh.
void Renderer::DestroyInternalResources()
{
    ReleaseHeld(m_pDefaultMaterial);
    ReleaseHeld(m_pOutlineMaterial);
    ReleaseHeld(m_pGeometryMaterial);
    ReleaseHeld(m_pTerrainMaterial);
    ReleaseHeld(m_pSkyBoxMesh);
    ReleaseHeld(m_pSkyBoxMaterial);
    ReleaseHeld(m_pOceanMaterial);
    DestroyBatchingBuffers();
}

} // namespace EngineCore
} // namespace Halvane
