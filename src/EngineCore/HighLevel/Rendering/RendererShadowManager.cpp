// The shadow manager's settings, method choice, shadow maps, soft-shadow
// buffer, sources and frame.
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

// Null when there is no kernel, so callers must test the result.
ResourceFactory* Factory()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetResourceFactory() : nullptr;
}

// The caller owns the returned texture and must release it; null when there is no factory or it
// makes nothing.
GFXTexture* NewTexture()
{
    ResourceFactory* factory = Factory();
    return factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(Resource::kTypeTexture)) : nullptr;
}

// Takes the pointer by reference and clears it, so a second call on the same slot does nothing.
void ReleaseTexture(GFXTexture*& texture)
{
    if (texture)
        texture->Release();
    texture = nullptr;
}

// A placeholder that gives unprepared frustum planes a defined value: facing up, through the
// origin.
const Plane kUnsetPlane(Vector3(0.0f, 1.0f, 0.0f), 0.0f);

void ResetFrustum(Frustum& f)
{
    for (u32 i = 0; i < 6; ++i)
        f.planes[i] = kUnsetPlane;
}

} // namespace

RendererShadowManager::ShadowSource::ShadowSource()
    : iType(0), iSplitCount(0), bTrapezoid(false), fRange(0.0f), aSplitDistance{0.0f, 0.0f, 0.0f, 0.0f},
      fNear(0.0f), fFar(0.0f)
{
    for (u32 i = 0; i < kSplitCount; ++i)
    {
        ResetFrustum(aLightFrustum[i]);
        ResetFrustum(aViewFrustum[i]);
    }
    ResetFrustum(oCascadedFrustum);
}

RendererShadowManager::RendererShadowManager()
    : fMinCasterScreenSize(0.03f), fMaxDistance(1000.0f), fFadeDistance(700.0f), m_pRenderer(nullptr),
      m_pCasterMaterial(nullptr), m_apMaps{}, m_aMapRTT{}, m_apSoft{}, m_aSoftRTT{}, m_pCamera(nullptr),
      m_pReceiverInfos(nullptr), m_iSourceCount(0), m_bEnabled(true), m_bCanDoCascades(false),
      m_bCanDoSoftShadows(false), m_bCascadesWanted(true), m_bSoftWanted(true), m_bTrapezoidInUse(false),
      m_bCascadesInUse(false), m_bCastersInTexture(false), m_bSoftInUse(true), m_bFixedResolution(false),
      m_iCascadeCount(4), m_iPCFSampleCount(4), m_iMapSize(512), m_iRequestedMapSize(512),
      m_iRequestedCascadeCount(4), m_bNormalAttenuation(false)
{
    // Maps clip coordinates from -1..1 to the 0..1 range of texture lookups: -1 becomes 0, 0
    // becomes 0.5 and 1 becomes 1. The offset sits in the last four values.
    m_mBias = Matrix44(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f);
    const Vector3 lo(999999.0f, 999999.0f, 999999.0f);
    // The boxes start inside out, minimum above maximum, so the first point merged in sets both
    // corners.
    m_oCastersBox = Box(lo, -lo);
    m_oReceiversBox = Box(lo, -lo);
    m_aPolygonIn.Reserve(32);
    m_aPolygonOut.Reserve(32);
    // Raw memory with the table constructed in place. If the allocation fails the pointer stays
    // null, which Reset, the destructor and GetReceiverRenderInfos allow for.
    void* block = Memory::OptimizedMalloc((u32)sizeof(IntegerHashTable<RenderInfo>), 0, __FILE__, __LINE__);
    if (block)
        m_pReceiverInfos = new (block) IntegerHashTable<RenderInfo>();
}

// The buffers are destroyed through the renderer's device, so the renderer must still be alive
// here, or have been replaced by null through SetRenderer.
RendererShadowManager::~RendererShadowManager()
{
    DestroyShadowCasterMaterial();
    DestroyShadowBuffers();
    DestroySoftShadowTextures();
    if (m_pReceiverInfos)
    {
        // The table was built with placement new, so its destructor is called by hand and the
        // block goes back with the size it was allocated with.
        m_pReceiverInfos->~IntegerHashTable<RenderInfo>();
        Memory::OptimizedFree(m_pReceiverInfos, (u32)sizeof(IntegerHashTable<RenderInfo>));
    }
}

const IntegerHashTable<RenderInfo>& RendererShadowManager::GetReceiverRenderInfos() const
{
    // An empty table shared by all managers, so callers get a valid reference even when the
    // allocation failed.
    static const IntegerHashTable<RenderInfo> kNone;
    return m_pReceiverInfos ? *m_pReceiverInfos : kNone;
}

GFXDevice* RendererShadowManager::GetDevice() const
{
    return m_pRenderer ? m_pRenderer->GetDevice() : nullptr;
}

// The result tells whether the caster material exists, not whether the renderer changed. The
// material is made with the first non-null renderer and kept across later ones; if that failed,
// only a change of renderer tries again.
bool RendererShadowManager::SetRenderer(Renderer* renderer)
{
    if (renderer != m_pRenderer)
    {
        m_pRenderer = renderer;
        if (renderer && !m_pCasterMaterial)
            CreateShadowCasterMaterial();
    }
    return m_pCasterMaterial != nullptr;
}

// Empties the lists gathered for a frame but keeps the maps, the soft-shadow buffer and the source
// slots for reuse. Draw returns false until lights, casters and receivers have been added again.
void RendererShadowManager::Reset()
{
    aShadowLights.RemoveAll(false);
    aCasterCandidates.RemoveAll(false);
    aReceiverCandidates.RemoveAll(false);
    if (m_pReceiverInfos)
        m_pReceiverInfos->RemoveAll(false);
    m_iSourceCount = 0;
}

// Only ever grows the array, so slots are reused from frame to frame and may hold old values;
// m_iSourceCount says how many are current. False when an element could not be added.
bool RendererShadowManager::ReserveSources(u32 count)
{
    while (m_aSources.GetCount() < count)
        if (m_aSources.Add(ShadowSource()) == kInvalidIndex)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Capabilities and method

bool RendererShadowManager::CheckCapabilities()
{
    // False means there is no usable device. A device that merely lacks a feature still returns
    // true, with the matching flag off.
    GFXDevice* device = GetDevice();
    if (!device || !device->IsInitialized())
    {
        m_bCanDoCascades = false;
        m_bCanDoSoftShadows = false;
        return false;
    }
    const GFXDevice::Capabilities& caps = device->oCaps;
    const bool programs = device->bUseVertexPrograms && device->bUseFragmentPrograms;
    const bool rtt = caps.bFramebufferObjects;
    // Cascades need at least four texture units. Soft shadows have no such minimum but need
    // rectangle textures instead.
    m_bCanDoCascades = caps.iTextureUnits > 3 && rtt && caps.bShadowMaps && programs;
    m_bCanDoSoftShadows = rtt && caps.bRectangleTextures && caps.bShadowMaps && programs;
    return true;
}

bool RendererShadowManager::SetupBestShadowingMethod()
{
    if (!CheckCapabilities())
        return false;
    // The steps below only record what changed, so the maps are rebuilt at most once, after the
    // method, size and cascade count are all settled.
    bool rebuildMaps = false;
    bool setupSoft = false;
    if (m_bCascadesInUse && (!m_bCanDoCascades || !m_bCascadesWanted))
    {
        Log::Message(LogCategory::kRendering, "Switching to TSM shadows");
        // Zero makes the size check below run again, since the size limit depends on the method.
        // With 2048 requested on a device that allows 4096, trapezoid maps get 2048 but cascades
        // 1024.
        m_iMapSize = 0;
        m_bCascadesInUse = false;
        m_bTrapezoidInUse = true;
        rebuildMaps = true;
    }
    else if (!m_bCascadesInUse && m_bCanDoCascades && m_bCascadesWanted)
    {
        Log::Message(LogCategory::kRendering, "Switching to CSM shadows");
        m_bCascadesInUse = true;
        m_iMapSize = 0;
        m_bTrapezoidInUse = false;
        rebuildMaps = true;
    }
    if (m_bSoftInUse && (!m_bCanDoSoftShadows || !m_bSoftWanted))
    {
        Log::Message(LogCategory::kRendering, "Switching to hard shadows");
        m_bSoftInUse = false;
        setupSoft = true;
    }
    else if (!m_bSoftInUse && m_bCanDoSoftShadows && m_bSoftWanted)
    {
        Log::Message(LogCategory::kRendering, "Switching to soft shadows");
        m_bSoftInUse = true;
        setupSoft = true;
    }
    if (m_iMapSize != m_iRequestedMapSize)
    {
        GFXDevice* device = GetDevice();
        const u32 limit = m_bCascadesInUse ? 1024u : device->oCaps.iMaxTextureSize;
        // Kept because a capped size differs from the request on every call. With 2048 requested
        // and a limit of 1024, the size is already 1024 on the next frame, nothing changes and the
        // maps are not rebuilt.
        const u32 before = m_iMapSize;
        if (m_iRequestedMapSize < limit)
            m_iMapSize = m_iRequestedMapSize;
        else if (limit != m_iMapSize)
            m_iMapSize = (u16)(limit > 0xFFFF ? 0xFFFF : limit);
        rebuildMaps = rebuildMaps || m_iMapSize != before;
    }
    if (m_iRequestedCascadeCount != m_iCascadeCount)
    {
        // The new count is stored before the rebuild, since CreateShadowBuffers reads it for the
        // number of maps.
        m_iCascadeCount = m_iRequestedCascadeCount;
        rebuildMaps = true;
    }
    if (rebuildMaps && !SetupShadowBuffers())
        return false;
    if (setupSoft)
        return SetupSoftShadowTextures();
    return true;
}

// ---------------------------------------------------------------------------
// Shadow maps

bool RendererShadowManager::SetupShadowBuffers()
{
    // The old maps go first, so a failed rebuild leaves no map instead of some of the old size.
    DestroyShadowBuffers();
    return CreateShadowBuffers();
}

bool RendererShadowManager::CreateShadowBuffers()
{
    // Without cascades a single map in slot 0 is enough.
    if (!m_bCascadesInUse)
        return CreateShadowBuffer(0, 0);
    for (u8 split = 0; split < m_iCascadeCount && split < kSplitCount; ++split)
        if (!CreateShadowBuffer(0, split))
        {
            DestroyShadowBuffers();
            // Clearing the flag makes the next SetupBestShadowingMethod see a change of method, so
            // cascades are tried again while they are still wanted and supported.
            m_bCascadesInUse = false;
            return false;
        }
    return true;
}

// The first argument is not used; split picks the slot. The slot is filled only when both the
// texture and its render-to-texture object exist, so a map in a slot can be drawn into. On failure
// the slot is left empty.
bool RendererShadowManager::CreateShadowBuffer(u8, u8 split)
{
    GFXDevice* device = GetDevice();
    if (!device || split >= kSplitCount || !device->oCaps.bFramebufferObjects || !device->oCaps.bShadowMaps)
        return false;
    DestroyShadowBuffer(0, split);
    GFXTexture* texture = NewTexture();
    if (!texture)
        return false;
    u32 rtt = 0;
    // There is no colour texture, only depth. The object is created second because it is built on
    // the finished texture.
    if (texture->CreateDepth16(m_iMapSize, m_iMapSize, GFXTexture::kUsageRenderTarget, 0xFF000000u) &&
        device->CreateRenderToTextureObject(nullptr, texture, rtt))
    {
        m_apMaps[split] = texture;
        m_aMapRTT[split] = rtt;
        Log::MessageF(LogCategory::kRendering, "Created Depth Shadow Texture : %dx%d", (int)m_iMapSize,
                      (int)m_iMapSize);
        return true;
    }
    // Not stored in a slot yet, so it has to be released here or it would leak.
    texture->Release();
    return false;
}

void RendererShadowManager::DestroyShadowBuffers()
{
    // Runs over every slot, not just m_iCascadeCount of them: after a change from 4 cascades to 2,
    // the maps in slots 2 and 3 must go as well.
    for (u8 split = 0; split < kSplitCount; ++split)
        DestroyShadowBuffer(0, split);
}

void RendererShadowManager::DestroyShadowBuffer(u8, u8 split)
{
    if (split >= kSplitCount)
        return;
    GFXDevice* device = GetDevice();
    // The object refers to the texture, so it is destroyed before the texture is released. Without
    // a device only the id is dropped.
    if (m_aMapRTT[split] && device)
        device->DestroyRenderToTextureObject(m_aMapRTT[split]);
    m_aMapRTT[split] = 0;
    ReleaseTexture(m_apMaps[split]);
}

bool RendererShadowManager::CreateShadowCasterMaterial()
{
    // Made once and then kept, so repeated calls cost nothing.
    if (m_pCasterMaterial)
        return true;
    ResourceFactory* factory = Factory();
    m_pCasterMaterial =
        factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial)) : nullptr;
    if (!m_pCasterMaterial)
        return false;
    m_pCasterMaterial->SetEmissive(0x000000FFu);
    m_pCasterMaterial->SetAmbient(0x000000FFu);
    m_pCasterMaterial->SetDiffuse(0x000000FFu);
    m_pCasterMaterial->SetSpecular(0x000000FFu);
    m_pCasterMaterial->SetOpacity(255);
    // The shadow maps have a depth texture and no colour one, so a caster leaves its mark in them
    // only through depth writes.
    m_pCasterMaterial->SetUseDepthWrite(true);
    return true;
}

void RendererShadowManager::DestroyShadowCasterMaterial()
{
    if (m_pCasterMaterial)
        m_pCasterMaterial->Release();
    m_pCasterMaterial = nullptr;
}

// ---------------------------------------------------------------------------
// Soft-shadow buffer

bool RendererShadowManager::SetupSoftShadowTextures()
{
    if (!m_bSoftInUse)
    {
        DestroySoftShadowTextures();
        return true;
    }
    // A complete set is kept as it is; if one texture is missing the whole set is made again.
    if (!m_apSoft[0] || !m_apSoft[1] || !m_apSoft[2])
        return CreateSoftShadowTextures();
    return true;
}

namespace {

// The three textures and two render-to-texture objects at w x h; false
// (the caller destroys what was made) on any failure.
bool MakeSoftBuffer(GFXDevice* device, GFXTexture* textures[3], u32 rtt[2], u16 w, u16 h)
{
    // Each texture goes straight into the caller's array, so the caller can release those already
    // made when a later step fails. The slots must be empty on entry or their old textures would
    // be lost; both callers destroy the old set first.
    for (u32 i = 0; i < 3; ++i)
        if (!(textures[i] = NewTexture()))
            return false;
    if (!textures[0]->CreateColor32(w, h, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone,
                                    false) ||
        !textures[1]->CreateColor32(w, h, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone,
                                    false) ||
        !textures[2]->CreateDepth24(w, h, GFXTexture::kUsageRenderBuffer, 0))
        return false;
    // The two colour textures share one depth buffer, which is why all three have the same size.
    // If the first object fails, the second is not attempted and its id stays 0.
    return device->CreateRenderToTextureObject(textures[0], textures[2], rtt[0]) &&
           device->CreateRenderToTextureObject(textures[1], textures[2], rtt[1]);
}

} // namespace

bool RendererShadowManager::CreateSoftShadowTextures()
{
    GFXDevice* device = GetDevice();
    GFXRenderTarget* target = nullptr;
    if (!m_bSoftInUse || !device || !device->GetRenderTarget(&target) || !target)
        return false;
    // Missing support counts as success: no textures are made, and the caller goes on without
    // them.
    if (!device->oCaps.bFramebufferObjects || !device->oCaps.bShadowMaps)
        return true;
    DestroySoftShadowTextures();
    // Half the target in each direction, rounded down: 1280x720 gives 640x360, and a width of 1365
    // gives 682.
    const u16 w = (u16)(target->GetWidth() / 2), h = (u16)(target->GetHeight() / 2);
    if (!MakeSoftBuffer(device, m_apSoft, m_aSoftRTT, w, h))
    {
        DestroySoftShadowTextures();
        return false;
    }
    Log::MessageF(LogCategory::kRendering, "Created Soft Shadow Textures : %dx%d", (int)w, (int)h);
    return true;
}

// Only resizes a complete buffer and never makes the first one: false when a texture is missing.
// It measures the default target, whereas CreateSoftShadowTextures measures the current one.
bool RendererShadowManager::AdjustSoftShadowTextureSize()
{
    GFXDevice* device = GetDevice();
    GFXRenderTarget* target = nullptr;
    if (!m_apSoft[0] || !m_apSoft[1] || !m_apSoft[2] || !device || !device->GetDefaultRenderTarget(&target) ||
        !target)
        return false;
    const u16 w = (u16)(target->GetWidth() / 2), h = (u16)(target->GetHeight() / 2);
    // Checking the first texture is enough, since MakeSoftBuffer gives the three the same size.
    if (m_apSoft[0]->GetWidth() == w && m_apSoft[0]->GetHeight() == h)
        return true;
    DestroySoftShadowTextures();
    if (!MakeSoftBuffer(device, m_apSoft, m_aSoftRTT, w, h))
    {
        DestroySoftShadowTextures();
        return false;
    }
    Log::MessageF(LogCategory::kRendering, "Adjusted Soft Shadow Textures : %dx%d", (int)w, (int)h);
    return true;
}

void RendererShadowManager::DestroySoftShadowTextures()
{
    GFXDevice* device = GetDevice();
    // The two objects go before the three textures they refer to.
    for (u32 i = 0; i < 2; ++i)
    {
        if (m_aSoftRTT[i] && device)
            device->DestroyRenderToTextureObject(m_aSoftRTT[i]);
        m_aSoftRTT[i] = 0;
    }
    for (u32 i = 0; i < 3; ++i)
        ReleaseTexture(m_apSoft[i]);
}

void RendererShadowManager::UseSoftBuffer(bool active)
{
    GFXDevice* device = GetDevice();
    // Without a buffer neither switching on nor switching off does anything, so a matching pair of
    // calls stays balanced.
    if (!device || !m_aSoftRTT[0])
        return;
    if (active)
        device->EnableRenderToTexture(m_aSoftRTT[0]);
    else
        device->DisableRenderToTexture();
}

// ---------------------------------------------------------------------------
// Sources

bool RendererShadowManager::PrepareShadowSources()
{
    // Six slots per light is the worst case, one for each face of a point light. Reserving them up
    // front lets the loop fill slots by index: two directional lights and one point light reserve
    // 18 and use at most 8.
    if (!ReserveSources(6 * aShadowLights.GetCount()))
        return false;
    m_iSourceCount = 0;
    // Needs m_pCamera to be set to an object with camera attributes; Draw sees to both before
    // calling.
    const Matrix44& view = m_pCamera->GetCameraAttributes()->GetViewMatrix();
    for (u32 i = 0; i < aShadowLights.GetCount(); ++i)
    {
        Object* light = aShadowLights[i];
        const ObjectLightAttributes* attributes = light ? light->GetLightAttributes() : nullptr;
        if (!attributes)
            continue;
        const Transform& transform = light->GetTransform();
        if (attributes->GetType() == ObjectLightAttributes::kTypeDirectional)
        {
            ShadowSource& s = m_aSources[m_iSourceCount];
            s.iType = ShadowSource::kTypeDirectional;
            s.fRange = attributes->GetRange();
            s.vDirection = transform.GetDirection(Transform::kGlobalSpace);
            // A direction takes only the rotation part of the view matrix, whereas the position of
            // a point light below also takes its translation.
            s.vViewDirection = view.TransformVector33(s.vDirection).GetNormalized();
            s.vPosition = transform.GetTranslation(Transform::kGlobalSpace);
            s.qRotation = transform.GetRotation(Transform::kGlobalSpace);
            s.iSplitCount = 1;
            // The count moves on only when preparation succeeds; otherwise the next light or face
            // overwrites this slot.
            if (m_bCascadesInUse ? CSM_Prepare((u8)m_iSourceCount) : TSM_Prepare((u8)m_iSourceCount))
                ++m_iSourceCount;
        }
        else if (attributes->GetType() == ObjectLightAttributes::kTypePoint)
        {
            Vector3 direction = transform.GetDirection(Transform::kGlobalSpace);
            Quaternion rotation = transform.GetRotation(Transform::kGlobalSpace);
            const Vector3 position = transform.GetTranslation(Transform::kGlobalSpace);
            for (u32 k = 0; k < 6; ++k)
            {
                // The turns add up, because direction and rotation carry over from one face to the
                // next. Faces 1 to 3 each add a quarter turn about the second angle, reaching 90,
                // 180 and 270 degrees; face 4 adds a quarter turn about the first angle and face 5
                // a half turn from there. The order of k must therefore be kept, and the turn is
                // applied even when the previous face was rejected.
                Quaternion turn;
                if (k >= 1 && k <= 3)
                    turn.SetAngles(0.0f, Math::kPi * 0.5f, 0.0f);
                else if (k == 4)
                    turn.SetAngles(Math::kPi * 0.5f, 0.0f, 0.0f);
                else if (k == 5)
                    turn.SetAngles(Math::kPi, 0.0f, 0.0f);
                direction = turn.TransformVector(direction);
                rotation = rotation * turn;
                ShadowSource& s = m_aSources[m_iSourceCount];
                s.iType = ShadowSource::kTypePointFace;
                s.fRange = attributes->GetRange();
                s.vPosition = position;
                s.vViewPosition = view.TransformVector34(position);
                s.vDirection = direction;
                s.qRotation = rotation;
                s.iSplitCount = 1;
                if (PSM_Prepare((u8)m_iSourceCount))
                    ++m_iSourceCount;
            }
        }
    }
    // With nothing to cast, Draw stops here, before it has touched the fog or the lights.
    if (m_iSourceCount == 0)
        return false;
    return BuildShadowReceiversRenderInfos();
}

// ---------------------------------------------------------------------------
// Frame

bool RendererShadowManager::Draw(Object* camera)
{
    // False covers both having nothing to draw and a failure. The checks that need no work come
    // first, so a frame without lights, casters or receivers builds no maps.
    GFXDevice* device = GetDevice();
    if (!m_bEnabled || !device || !device->oCaps.bHardwareRendering || !device->oCaps.bShadowMaps ||
        aCasterCandidates.GetCount() == 0 || aReceiverCandidates.GetCount() == 0 || aShadowLights.GetCount() == 0)
        return false;
    ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!cameraAttributes)
        return false;
    // Set before PrepareShadowSources, which reads the view matrix through it.
    m_pCamera = camera;
    // Must come before the sources are prepared: it decides between cascades and trapezoid, and
    // the prepare and draw steps have to agree on that choice.
    if (!SetupBestShadowingMethod())
        return false;
    ComputeShadowReceiversBoundingBox();
    if (!PrepareShadowSources())
        return false;

    Scene* scene = m_pRenderer->GetCurrentScene();
    GFXDevice::InputDatas& in = device->oInput;
    const f32 sceneDensity = scene ? scene->GetSettings().fFogDensity : 0.0f;
    const u32 sceneColor = scene ? scene->GetSettings().iFogColor : in.iFogColor;
    in.bFogEnable = true;
    in.iFogColor = 0xFFFFFFFFu;
    // Keeps the density from falling below 0.001: a scene at 0 uses 0.001, one at 0.02 keeps 0.02.
    in.fFogDensity = sceneDensity > 0.001f ? sceneDensity : 0.001f;
    in.fNearClip = cameraAttributes->GetMinViewDistance();
    in.fFarClip = cameraAttributes->GetMaxViewDistance();
    device->RemoveAllLights();
    device->SetShadowAmbient(scene ? scene->GetSettings().iShadowAmbientColor : 0x888888FFu);

    bool result = PrepareSoftShadows();
    for (u32 i = 0; i < m_iSourceCount; ++i)
    {
        const ShadowSource& s = m_aSources[i];
        bool ok;
        if (s.iType == ShadowSource::kTypePointFace)
            ok = PSM_Draw((u8)i);
        else
            ok = m_bCascadesInUse ? CSM_Draw((u8)i) : TSM_Draw((u8)i);
        // ok comes from a call already made, so one failed source does not stop the others from
        // being drawn; the failure only shows in the final result.
        result = ok && result;
    }
    // The call stands on the left of the && so that it runs even after a source has failed.
    result = ApplySoftShadows() && result;

    // The fog switch stays on, as the shadow passes left it.
    in.iFogColor = sceneColor;
    // Put back from the scene's settings, not from what the device held before; without a scene
    // the density becomes 0.
    in.fFogDensity = sceneDensity;
    in.fNearClip = cameraAttributes->GetMinViewDistance();
    in.fFarClip = cameraAttributes->GetMaxViewDistance();
    return result;
}

} // namespace EngineCore
} // namespace Halvane
