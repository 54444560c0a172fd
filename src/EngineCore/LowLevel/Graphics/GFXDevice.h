// The engine's one 3D device: an immediate-mode front end over a graphics
// back end chosen by the driver selector. Only the OpenGL ES 2.0 back end is
// live; every other selector gives the fixed results of an absent back end.
//
// Life: constructed by the kernel (no GL yet); Init opens it over the
// host's window (a Platform GLES2Context), creating the window render target
// whose GFXDeviceContext becomes current; Shutdown releases what it made.
//
// GPU objects travel as plain GL names (u32, 0 none). Texture, buffer, render
// buffer and framebuffer objects are made through the Create/Update/Destroy
// operations below; each keeps its name in the device's lists until it is
// destroyed.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceState.h"

namespace Halvane {
namespace EngineCore {

class GFXCurve;
struct GFXEntityAnchor;
struct GFXParticle;
class GFXPolygonTrailInstance;
class GFXRenderTarget;
class GFXDeviceContext;
class GFXTexture;
class GFXMaterial;
class GFXFont;
class GFXVertexBuffer;
class GFXIndexBuffer;
struct GFXLight;
class GFXPBuffer;
class GFXPixelBuffer;
class ResourceFactory;

class GFXDevice;

// Stands in for the back-end side of the operations no back end of this
// system performs (hardware occlusion queries) and watches the shadow and
// query operations as they run: a test device that reports the occlusion
// and shadow-map capabilities sets one (GFXDevice::pRecorder). The player
// never sets it: without it the queries fail as the GLES2 back end does.
// It also sees the mesh draws, clears, 2D shapes and texts and the editor
// aids (grid, points), each with its colour or main argument.
class GFXDeviceRecorder
{
public:
    virtual ~GFXDeviceRecorder() {}
    // call is the operation's name; value its main argument (a query id, a
    // split, a special program number, a render-to-texture id).
    virtual void Record(GFXDevice& device, const char* call, u32 value) = 0;
    // The query back end: a new non-zero id, and a finished query's visible
    // sample count (false while not ready).
    virtual bool CreateOcclusionQuery(u32& id) { return false; }
    virtual bool CheckOcclusionQuery(u32 id, u32& samples) { return false; }
    // Depth textures (formats 14 to 16) where the device reports them but
    // its GL cannot make them: a GL texture name of that size, or false.
    virtual bool CreateDepthTexture(u32& id, u32 format, u32 width, u32 height) { return false; }
};

class GFXDevice
{
public:
    enum Driver
    {
        kDriverNone = 0,
        kDriverOpenGL = 1,
        kDriverOpenGLES = 2,
        kDriverOpenGLES2 = 3,
        kDriverDirect3D = 4,
        kDriverGX = 5,
        kDriverGU = 6
    };

    // Vendor classes of the capability record.
    enum Vendor
    {
        kVendorOther = 0,
        kVendorATI = 2,
        kVendorNVIDIA = 7,
        kVendorImagination = 10,
        kVendorSamsung = 12
    };

    struct DisplayMode
    {
        u16 iWidth;
        u16 iHeight;
    };

    // A framebuffer object's textures (no references held).
    struct FBOData
    {
        GFXTexture* pColorTexture;
        GFXTexture* pDepthTexture;
    };

    // What the back end found at start-up; all zero before. Fields marked
    // "unread" are set as the GLES2 back end reports them and read by no
    // operation of the engine.
    struct Capabilities
    {
        u32 iVendorClass;
        u32 iUnreadWord20;
        u32 iTextureUnits; // at most 8: the texture stages of a context
        u32 iUnreadWord0;
        u32 iMaxTextureSize;
        u32 iMaxRectTextureSize;
        u32 iUnreadWord1;
        u32 iMaxPointSize;
        f32 fMinLineWidth;
        f32 fMaxLineWidth;
        u32 aUnreadWords2[3];
        u32 iUnreadWord1b;
        u32 iUnreadWord16;
        u32 iMaxVertexUniformVectors;
        u32 iMaxVertexUniformVectors2; // the copy the vertex set-up reads
        u32 iMaxVertexAttributes;
        u32 iMaxFragmentUniformVectors;
        u32 iMaxFragmentUniformVectors2;
        u32 iTextureImageUnits; // at most 8
        u32 iMaxTextureAnisotropy;
        f32 fMaxMipmapBias;
        u32 iPreferredFormat24; // GFXTexture format of 24-bit pixels
        u32 iPreferredFormat32; // GFXTexture format of 32-bit pixels

        bool bHasFixedFunctionPath;
        bool bMultitexture;
        bool bBufferObjects;
        bool bDynamicBufferObjects;
        bool bS3TC;
        bool bPVRTC;
        bool bETC1;
        bool bBGRA8888;
        bool bUnreadFlag0;
        bool bUnreadFlag1;
        bool bMipmaps;
        bool bUnreadFlag2;
        bool bProjectors;
        bool bTextureCombiners;
        bool bSecondCombiner;
        bool bAnisotropicFiltering;
        bool bUnreadFlag3;
        bool bRectangleTextures;
        bool bNonPowerOfTwoTextures;
        bool bDepthTextures;
        bool bDepth24;
        bool bSupportsVertexPrograms;
        bool bSupportsFragmentPrograms;
        bool bFramebufferObjects;
        bool bNativeQuads;
        bool bFixedPointVertices;
        bool bOcclusionQueries;
        bool bShadowMaps;
        bool bHardwareRendering;
        bool bCompressToDXT;
        bool bInterleavedStreams;
        bool bReversedVertexLayouts;
        bool bMaterialFirstSorting;  // vendor class 10
        bool bNoTransparentPrePass;  // vendor class 10
        bool bGPUSkinningUnavailable;
        bool bTrilinearFontForbidden;
        bool bBlueFirstColors;
        bool bLinkedPrograms;
        // Fixed-function combining (the mesh pass without fragment
        // programs; all clear on GLES2): a light map combined in a stage of
        // its own, the effect modes that blend two maps done in two stages
        // (else a third stage finishes them), and the bump lookup of the
        // distortion mode. bTextureCombiners tells that the stages combine
        // at all, bSecondCombiner that stage 0 can double its colour.
        bool bLightMapCombining;
        bool bTwoStageLayout;
        bool bDistortionCombining;

        char sDeviceName[64];    // GL_RENDERER, at most 63 characters
        char sDriverVersion[64]; // GL_VERSION, at most 63 characters
    };

    GFXDevice();
    ~GFXDevice();
    GFXDevice(const GFXDevice&) = delete;
    GFXDevice& operator=(const GFXDevice&) = delete;

    // The resource factory in which the device makes its own resources
    // (dummy texture and material); the kernel sets it after creating both.
    void SetResourceFactory(ResourceFactory* factory) { m_pResourceFactory = factory; }
    ResourceFactory* GetResourceFactory() const { return m_pResourceFactory; }

    // Opens the device over window (the host's Platform GLES2Context).
    // Returns the initialised flag: false when no driver, no window target
    // or the device's default resources could not be made (logged).
    bool Init(u16 x, u16 y, u16 width, u16 height, bool fullScreen, bool windowOption, u8 antialiasingSamples,
              bool postEffects, void* window, bool renderLevelOne, bool renderLevelZero);
    // Releases everything the device made; true at once when not initialised.
    bool Shutdown();
    bool IsInitialized() const { return m_bInitialized; }
    bool SetSwapInterval(int interval);
    u8 GetSwapInterval() const { return m_iSwapInterval; }

    bool GetDummyTexture(GFXTexture** out) const;
    GFXMaterial* GetDummyMaterial() const { return m_pDummyMaterial; }
    GFXMaterial* GetProjectorMaterial() const { return m_pProjectorMaterial; }
    // 0 the mask texture, 1 the grey one; null when not made.
    GFXTexture* GetProjectorTexture(u32 i) const { return i == 0 ? m_pProjectorTexture1 : m_pProjectorTexture2; }
    bool GetDefaultFont(GFXFont** out) const;
    bool SetDefaultFont(GFXFont* font);
    bool CreateDummyTexture();
    bool CreateDummyMaterial();
    bool ReleaseDummyTexture();
    bool ReleaseDummyMaterial();
    // 64 x 64 texels of random unit directions (cos, sin, cos, sin of one
    // angle each, scaled to 0..254), made on first use from Math::Rand.
    bool CreateNoiseTexture();
    bool CheckNoiseTexture();
    bool ReleaseNoiseTexture();
    GFXTexture* GetNoiseTexture() const { return m_pNoiseTexture; }
    // The material and the two 32 x 32 textures of the projector passes,
    // made on first use; Check makes them when missing.
    bool CreateProjectorMaterial();
    bool CheckProjectorMaterial();
    bool ReleaseProjectorMaterial();
    // Editor debugging draws (a ground grid; point markers): they draw
    // nothing and return false (GFXDevice_EditorAids.cpp).
    bool DrawGrid(float cellSize, u32 cellCount, bool axes);
    bool DrawPoints(const void* positions, u32 count, u32 stride, u32 color, float size);

    // Driver and display.
    u32 DetectBestDriver(bool renderLevelOne, bool renderLevelZero) const { return kDriverOpenGLES2; }
    String DetectPrimaryDisplayAdapter() const;
    bool DetectCurrentDisplayMode(DisplayMode& mode) const;
    bool DetectValidDisplayModes(Array<DisplayMode>& modes) const;
    const Array<DisplayMode>& GetValidDisplayModes() const { return m_aDisplayModes; }
    bool GetFullScreenState() const;
    bool SwitchToFullScreen(u16 width, u16 height) { return false; }
    bool SwitchToWindowed() { return false; }
    GFXRenderTarget* CreateWindowRenderTarget(u16 x, u16 y, u16 width, u16 height, bool fullScreen, bool option,
                                              u8 samples, void* window, bool lastFlag);

    // Render targets and the frame.
    bool GetRenderTarget(GFXRenderTarget** out) const;
    bool GetRenderTarget(GFXRenderTarget*& out) const { return GetRenderTarget(&out); }
    bool GetDefaultRenderTarget(GFXRenderTarget** out) const;
    // Makes target (null: none) current with its context; the per-draw
    // sources are dropped when the target changes.
    bool SetRenderTarget(GFXRenderTarget* target);
    bool SetDefaultRenderTarget();
    // Opens a scene on the current context; false when one is open already.
    bool BeginScene(bool clear);
    bool EndScene();
    bool Clear(bool color, bool depth, bool stencil);
    bool Clear(bool color, bool depth, bool stencil, u32 color32);
    // Presents the frame and takes the device time from its timer; false
    // when the host's context could not present it.
    bool Swap();
    // Hands the commands issued so far to the driver, which starts on them
    // while the frame goes on (nothing waits).
    void Flush();
    bool Reset();
    bool IsInScene() const { return m_bInScene; }
    float GetTime() const { return m_fTime; }
    // The current context's viewport over the whole current target.
    bool SetupViewport();

    // Textures, render buffers and buffers (GPU objects). Formats and usages
    // are GFXTexture's; a create writes 0 to the out name on every failure.
    bool CreateHardwareTexture2D(u32& id, u32 format, u32 width, u32 height, u32 mipCount, u32 usage,
                                 const void* pixels, u32 dataFormat, u32& secondId, u32 color);
    bool UpdateHardwareTexture2D(u32 id, u32 level, u32 x, u32 y, u32 width, u32 height, u32 rowLength,
                                 const void* pixels, u32 format, u32 secondId);
    void DestroyHardwareTexture2D(u32 id, u32 secondId);
    bool CreateHardwareTextureCUBE(u32& id, u32 format, u32 size, u32 mipCount, const void* const* faces);
    bool UpdateHardwareTextureCUBE(u32 id, u32 face, const void* pixels);
    void DestroyHardwareTextureCUBE(u32 id);
    bool CreateHardwareRenderBuffer(u32& id, u32 format, u32 width, u32 height);
    void DestroyHardwareRenderBuffer(u32 id);
    // usage 1 = dynamic (stream drawing), anything else static.
    bool CreateHardwareVertexBuffer(u32& id, u32 vertexFormat, u32 byteSize, u32 usage);
    bool CreateHardwareIndexBuffer(u32& id, u32 indexSize, u32 byteSize, u32 usage);
    // option 1 (discard) re-specifies the whole storage empty first.
    bool UpdateHardwareVertexBuffer(u32 id, u32 byteOffset, u32 byteSize, const void* data, u32 option);
    bool UpdateHardwareIndexBuffer(u32 id, u32 byteOffset, u32 byteSize, const void* data, u32 option);
    void DestroyHardwareVertexBuffer(u32 id);
    void DestroyHardwareIndexBuffer(u32 id);

    // Off-screen rendering and queries.
    bool CreateRenderToTextureObject(GFXTexture* color, GFXTexture* depth, u32& id);
    bool DestroyRenderToTextureObject(u32& id);
    bool EnableRenderToTexture(u32 id);
    bool DisableRenderToTexture();
    bool CreateRenderToFramebufferObject(GFXTexture* color, GFXTexture* depth, u32& id);
    bool DestroyRenderToFramebufferObject(u32& id);
    bool EnableRenderToFramebuffer(u32 id);
    bool DisableRenderToFramebuffer();
    bool EnableRenderToPBuffer(GFXPBuffer*) { return false; }
    bool DisableRenderToPBuffer() { return false; }
    // Hardware occlusion queries (GFXDevice_Shadows.cpp): none on GLES2;
    // answered by the recorder where one is set. Check is false while the
    // result is not ready.
    bool CreateOcclusionQuery(u32& id);
    void DestroyOcclusionQuery(u32 id);
    bool BeginOcclusionQuery(u32 id);
    void EndOcclusionQuery(u32 id);
    bool CheckOcclusionQuery(u32 id, u32& samples);
    GFXDeviceRecorder* pRecorder = nullptr;
    GFXTexture* GetRenderToTextureColor() const { return m_pRTTColor; }
    GFXTexture* GetRenderToTextureDepth() const { return m_pRTTDepth; }
    GFXTexture* GetRenderToFramebufferColor() const { return m_pRTFColor; }
    GFXTexture* GetRenderToFramebufferDepth() const { return m_pRTFDepth; }

    // The GPU objects the device has made and not yet destroyed.
    const Array<u32, 0>& GetHardwareTextures() const { return m_aTextures; }
    const Array<u32, 0>& GetHardwareVertexBuffers() const { return m_aVertexBuffers; }
    const Array<u32, 0>& GetHardwareIndexBuffers() const { return m_aIndexBuffers; }
    const Array<u32, 0>& GetHardwareRenderBuffers() const { return m_aRenderBuffers; }

    // --- Device state ----------------------------------------------------------
    // What the next draws use (kept in oInput, GFXDeviceState.h). Setters of
    // held slots do nothing for the object already held, otherwise release
    // the old one and add a reference to the new one. Every operation here
    // returns true.
    typedef GFXDeviceInputDatas InputDatas;

    bool SetProjMatrix(const Matrix44* m);
    bool GetProjMatrix(Matrix44* out) const;
    // Keeps the camera decomposition; inverse may be null (then computed).
    bool SetViewMatrix(const Matrix44* view, const Matrix44* inverse);
    bool GetViewMatrix(Matrix44* out) const;
    bool GetViewMatrixInv(Matrix44* out) const;
    bool SetModelMatrix(const Matrix44* model, const Matrix44* inverse);
    bool GetModelMatrix(Matrix44* out) const;
    bool SetShadowMatrix(u8 split, const Matrix44* m);
    bool GetShadowMatrix(u8 split, Matrix44* out) const;

    bool SetVertexSource(GFXVertexBuffer* vb);
    bool SetColorSource(GFXVertexBuffer* vb);
    bool SetTangentSource(GFXVertexBuffer* vb);
    bool SetLightMapSource(GFXVertexBuffer* vb);
    bool SetIndexSource(GFXIndexBuffer* ib);
    bool SetLightMap(GFXTexture* texture);
    bool SetMaterial(GFXMaterial* material);
    bool GetVertexSource(GFXVertexBuffer** out) const;
    bool GetColorSource(GFXVertexBuffer** out) const;
    bool GetTangentSource(GFXVertexBuffer** out) const;
    bool GetLightMapSource(GFXVertexBuffer** out) const;
    bool GetIndexSource(GFXIndexBuffer** out) const;

    // The kind byte changes only with the resource.
    bool SetMaterialOverriddenBaseMap(Resource* map, u8 kind);
    bool SetMaterialOverriddenEffectMap(Resource* map, u8 kind);
    bool SetMaterialOverriddenNormalMap(Resource* map, u8 kind);
    bool SetMaterialOverriddenSpecularMap(Resource* map, u8 kind);
    bool ResetMaterialOverrides();
    bool BackupMaterialOverrides() { return true; }
    bool RestoreMaterialOverrides() { return true; }

    // A light without red, green and blue is ignored; not held.
    bool AddLight(GFXLight* light);
    bool RemoveAllLights();
    bool AddProjector(const Matrix44* first, const Matrix44* second, float nearClip, float farClip, u32 mapType,
                      Resource* resource, u32 color, u8 blend);

    bool SetShadowAmbient(u32 color);
    bool SetShadowFadeDistance(float d);
    bool SetShadowClipDistance(float d);
    bool SetShadowPCFScale(float s);
    bool SetShadowPCFSamples(u8 n);
    bool SetShadowNormalAttenuation(bool on);
    bool SetShadowSplitDistance(u8 split, float d);
    bool SetShadowColorTexture(u8 split, GFXTexture* texture);
    bool SetShadowDepthTexture(u8 split, GFXTexture* texture);
    bool SetShadowPBuffer(u8 split, GFXPBuffer* buffer);
    bool GetShadowColorTexture(u8 split, GFXTexture** out) const;
    bool GetShadowDepthTexture(u8 split, GFXTexture** out) const;
    bool GetShadowPBuffer(u8 split, GFXPBuffer** out) const;

    // --- Shadow receivers (GFXDevice_Shadows.cpp) ------------------------------
    // A receiver pass multiplies the picture by mix(1, shadow colour, f).
    // DrawShadow draws the current sources as a receiver with the shadow
    // maps of the splits; the soft-shadow calls lay split 0's colour texture
    // (the blurred shadow buffer) over the picture. DrawShadow,
    // DrawSoftShadow and the End calls always return true.
    enum ShadowProgram
    {
        kShadowProgramOneSplit = 30,
        kShadowProgramOneSplitPoint = 31,
        kShadowProgramTwoSplits = 32,
        kShadowProgramThreeSplits = 33,
        kShadowProgramFourSplits = 34,
        kShadowProgramFourSplitsPCF4 = 35,
        kShadowProgramFourSplitsPCF8 = 36,
        kShadowProgramNormalAttenuation = 7 // added to the number of the variant
    };
    bool DrawShadowBegin();
    bool DrawShadow(bool generic, const Vector3* lightDirection, const Vector3* lightPosition, float range);
    bool DrawShadowEnd();
    bool DrawSoftShadowBegin();
    bool DrawSoftShadow();
    bool DrawSoftShadowEnd();
    bool SetupShadowColorTexture(u8 split, u32 stage);
    bool SetupShadowDepthTexture(u8 split, u32 stage);
    bool SetupShadowPBuffer(u8 split, u32 stage);
    void ReleaseShadowPBuffer(u8) {}
    // The special fragment program's device id from the cache, 0 when absent.
    u32 GetSpecialFragmentProgramDeviceID(u32 number) const;
    // The receiver program for the given splits with a map, PCF samples (0,
    // 4, 8), PCF offset, point-light flag and normal attenuation.
    static u32 ChooseShadowProgram(u32 splits, u32 pcfSamples, float pcfOffset, bool pointLight,
                                   bool normalAttenuation);
    // The number of leading splits that have a map.
    u32 GetShadowSplitsWithMap() const;
    // The last program DrawShadow chose (0 none) and whether it drew with it.
    u32 iLastShadowProgram = 0;
    bool bLastShadowProgramBuilt = false;
    // B x projection x view of the last DrawSoftShadowBegin.
    Matrix44 mSoftShadowTextureMatrix;

    // Stored in the device and mirrored into the current context.
    bool SetColorBufferAcces(bool write);
    bool SetDepthBufferAcces(bool test, bool write);
    bool SetStencilBufferAcces(bool test, bool write);

    bool SetTileOffsetAndScale(const Vector2& offset, const Vector2& scale);
    // Components that are not 0 become constant waves of the light-map
    // modifier and set their mask bit (1 offset U, 2 offset V, 4 scale U,
    // 8 scale V).
    bool SetLightMapMappingModifier(const Vector2& offset, const Vector2& scale);

    InputDatas oInput;

    // --- Dynamic geometry buffers -------------------------------------------
    // Vertex buffers the device owns for geometry rebuilt every frame, one per
    // kind, made on first use, grown on demand, never shrunk. A draw reserves
    // its vertices after the slot's next free vertex, or from 0 (discarding
    // the previous contents) when they would reach the buffer's last vertex.
    enum DynamicBuffer
    {
        kDynamicBuffer2DRendering = 0,
        kDynamicBufferSkinning = 1,
        kDynamicBufferParticle = 2,
        kDynamicBufferTrail = 3,
        kDynamicBufferGrass = 4,
        kDynamicBufferCurve = 5,
        kDynamicBuffer2DQuads = 6, // batched 2D rectangles, with colours
        kDynamicBufferCount = 7
    };
    struct DynamicBufferSlot
    {
        GFXVertexBuffer* pBuffer;
        u32 iFirstVertex; // of the current batch
        u32 iNextVertex;  // first free
    };
    // Primitive types of iPrimitiveType.
    enum PrimitiveType
    {
        kPrimitiveTypeTriangleList = 0,
        kPrimitiveTypeTriangleStrip = 1,
        kPrimitiveTypeTriangleFan = 2,
        kPrimitiveTypeLineList = 3,
        kPrimitiveTypeLineStrip = 4
    };

    bool Create2DRenderingBuffer(u32 vertices);
    bool CreateSkinningBuffer(u32 vertices);
    bool CreateParticleBuffer(u32 vertices);
    bool CreateTrailBuffer(u32 vertices);
    bool CreateGrassBuffer(u32 vertices);
    bool CreateCurveBuffer(u32 vertices);
    bool Check2DRenderingBuffer(u32 vertices);
    bool CheckSkinningBuffer(u32 vertices);
    bool CheckParticleBuffer(u32 vertices);
    bool CheckTrailBuffer(u32 vertices);
    bool CheckGrassBuffer(u32 vertices);
    bool CheckCurveBuffer(u32 vertices);

    // Shape curves: DrawCurveBegin once (false without a curve buffer), then
    // per curve the object's model matrix and DrawCurve (a line strip from
    // the start colour toward the end colour; additive adds to the image,
    // else it blends by alpha; fade scales the alpha's change along it),
    // then DrawCurveEnd.
    bool DrawCurveBegin();
    bool DrawCurve(const GFXCurve& curve, bool additive, float fade);
    bool DrawCurveEnd();

    // Particles (GFXDevice_Particles.cpp): DrawParticlesBegin once (false
    // when the particle buffer or the program cannot be set up: skip the
    // batch), then per emitter the model matrix and DrawParticles (one quad
    // of six vertices per particle, at most buffer / 6 of them), then
    // DrawParticlesEnd. Trails alike, one strip per unbroken run of segments.
    bool DrawParticlesBegin();
    bool DrawParticles(const GFXParticle* particles, u32 count, GFXTexture* texture, bool additive,
                       bool objectSpace, float opacity, bool facingUp, bool rotating);
    void DrawParticlesEnd();
    bool DrawTrailBegin();
    bool DrawTrail(const GFXPolygonTrailInstance* trail, float opacity);
    void DrawTrailEnd();

    // Grass (GFXDevice_Grass.cpp): DrawGrassBegin once per layer (false when
    // the grass buffer cannot be had: skip the layer), then
    // DrawGrass with the layer's anchors (one alpha-tested quad each, one
    // anchor-x wide and anchor-y high on the anchor's origin, texel x anchor
    // colour), then DrawGrassEnd. Filtering modes 0 to 4 pick stage 0's
    // filters (others keep them); the wind sways the tips by windAmplitude
    // at windSpeed x the frame time, in the wind vertex program, or on the
    // CPU when the device runs no vertex programs.
    enum
    {
        kGrassFragmentProgram = 55 // texel x vertex colour, alpha-tested
    };
    bool DrawGrassBegin();
    bool DrawGrass(const GFXEntityAnchor* anchors, u32 count, GFXTexture* texture, float alphaReference,
                   float windAmplitude, float windSpeed, u8 filteringMode);
    bool DrawGrassEnd();

    // The scene's ocean (GFXDevice_Ocean.cpp): one subset of the ocean mesh
    // with the ocean program pair; the caller has set the vertex and index
    // sources and the model matrix. Reflection, refraction, normal and foam
    // maps go to stages 0 to 3 (null leaves a stage empty); the surface
    // colour is a GFXColor value. False, drawing nothing, when the device
    // runs programs and the pair cannot be built.
    bool DrawOcean(u32 surfaceColor, GFXTexture* reflectionMap, GFXTexture* refractionMap,
                   GFXTexture* normalMap, float normalMapTiling, GFXTexture* foamMap, float foamMapTiling,
                   float wavesAmplitude, float reflectionNoiseScale, float refractionNoiseScale, float fresnelPower,
                   float fresnelBias, float surfaceColorMaxDistance, bool wireframe);
    bool Destroy2DRenderingBuffer();
    bool DestroySkinningBuffer();
    bool DestroyParticleBuffer();
    bool DestroyTrailBuffer();
    bool DestroyGrassBuffer();
    bool DestroyCurveBuffer();
    bool Create2DQuadBuffer();
    bool Destroy2DQuadBuffer();
    // Quad corner texture coordinates over count vertices from first.
    bool InitParticleBufferRange(u32 first, u32 count);
    bool InitGrassBufferRange(u32 first, u32 count);
    // The vertex format a kind's buffer is made in on this device.
    u32 GetDynamicBufferFormat(DynamicBuffer kind) const;
    // The vertices each family's begin operation asks for (the skinning
    // buffer takes the skinned mesh's count: 0 here); the 2D quad has 5.
    static u32 GetDynamicBufferCapacity(DynamicBuffer kind)
    {
        static const u32 kCapacities[kDynamicBufferCount] = {4096, 0, 4096, 2048, 1024, 512, 6144};
        return (u32)kind < kDynamicBufferCount ? kCapacities[kind] : 0;
    }
    const DynamicBufferSlot& GetDynamicBuffer(DynamicBuffer kind) const { return m_aDynamicBuffers[kind]; }
    GFXVertexBuffer* Get2DQuadBuffer() const { return m_p2DQuadBuffer; }

    // Reserves count vertices of kind's buffer for the next batch and locks
    // them for writing (write each vertex at GetLockedVertex(i)); null when
    // the buffer is missing, too small or cannot be locked.
    GFXVertexBuffer* BeginDynamicBatch(DynamicBuffer kind, u32 count);
    // Uploads the batch, records its range and draws it as primitiveType.
    bool EndDynamicBatch(DynamicBuffer kind, u32 primitiveType);

    // Binds the vertex streams of the current sources into the current
    // context (position, normal, texture sets 0 and 1 from the vertex source,
    // colour from the colour source or else the vertex source, tangent, light
    // map coordinates). False without a context.
    bool SetupVPU_Streams();
    // Draws the current batch or source with the current context's program.
    bool DrawPrimitives();
    bool SetupVPU_Streams_GLES();
    bool DrawPrimitives_GLES();

    // --- 2D drawing --------------------------------------------------------------
    // Shapes and text in normalised screen space: both axes -1 to 1 over the
    // viewport, origin at the centre, y up; p1 is a shape's minimum corner,
    // p2 its maximum. Colours are GFXColor values that the 2D program doubles
    // (128 per channel shows the texel, or white, unchanged). Blend types:
    // 0 alpha, 1 modulate, 2 additive, others keep the current factors.
    // Angles are radians about the shape's centre, on screen proportions.
    // Every call lies between Draw2DBegin and Draw2DEnd; each writes its
    // vertices into the 2D buffer and draws them at once.

    // False (nothing may be drawn, no End needed) without the 2D buffer or
    // programs. ignoreOrientation: draw unrotated on a turned screen.
    bool Draw2DBegin(bool ignoreOrientation);
    // Drops the sources and the material; the matrices, lights and render
    // states Begin set are not restored.
    bool Draw2DEnd();
    bool Draw2DLine(const Vector2& from, const Vector2& to, u32 color, u8 blendType);
    // texture null: white. Crops are fractions of the shape's size hidden at
    // each side; the texture mapping is offset + coordinate x scale; address
    // bytes 1 clamp, 0 repeat; filtering 1 bilinear, 0 nearest. False only
    // when the 2D programs cannot be linked.
    bool Draw2DRectangle(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color, u8 blendType,
                         const GFXTexture* texture, float cropLeft, float cropRight, float cropTop, float cropBottom,
                         float offsetU, float offsetV, float scaleU, float scaleV, u8 addressU, u8 addressV,
                         u8 filtering);
    // radius: of the corners, in y units.
    bool Draw2DRoundRectangle(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color,
                              u8 blendType, const GFXTexture* texture, float cropLeft, float cropRight, float cropTop,
                              float cropBottom, float offsetU, float offsetV, float scaleU, float scaleV, u8 addressU,
                              u8 addressV, u8 filtering, float radius);
    // Quad batching (off after Draw2DBegin; Draw2DEnd flushes and turns it
    // off): an unturned filled rectangle (and on a turned screen, one that is
    // cropped, offset or scaled) then waits with its corners, its texture
    // coordinates and its colour, and consecutive ones that share
    // the texture, addressing, filtering and blending go out as one triangle
    // list. The wait ends (in drawing order) when a rectangle needs other
    // state, before any other 2D call, and on Flush2DQuads, which a caller
    // uses before changing what waiting quads read (a texture's texels).
    void Set2DQuadBatching(bool on);
    void Flush2DQuads();
    u32 GetPending2DQuadCount() const { return m_a2DQuads.GetCount(); }
    // Covers the whole target with color (alpha ignored) at opacity clamped
    // to 0-1, through the 2D layer; true also when 2D drawing cannot start
    // (nothing drawn).
    bool BlendColor(u32 color, float opacity);

    // --- Post effects ----------------------------------------------------------
    // Full-screen quads reading one or two textures into the current target
    // (the window or an enabled render-to-texture object). Every DrawSfx*
    // call lies between DrawSfxBegin and DrawSfxEnd (several may share one
    // pair). Blend types apply with the call's opacity: replace and alpha
    // blend switch blending off at an opacity of 1 or more.
    enum SfxBlendType
    {
        kSfxBlendReplace = 0,
        kSfxBlendAlpha = 1,
        kSfxBlendModulate = 2,
        kSfxBlendModulate2X = 3,
        kSfxBlendAdditive = 4
    };
    // Resets the context, the lights and the matrices to a plain full-screen
    // pass over the 2D unit quad; always true.
    bool DrawSfxBegin();
    bool DrawSfxEnd();
    // Each returns false, drawing nothing, for a null texture or a program
    // that cannot be had; true after drawing.
    bool DrawSfxColor(u32 color, u32 blend, float opacity);
    bool DrawSfxByPass(const GFXTexture* texture, u32 blend, float opacity);
    bool DrawSfxHiPass(const GFXTexture* texture, u32 blend, float opacity, float threshold, float coloring);
    bool DrawSfxBlur3U(const GFXTexture* texture, u32 blend, float opacity);
    bool DrawSfxBlur3V(const GFXTexture* texture, u32 blend, float opacity);
    bool DrawSfxSaturation(const GFXTexture* texture, u32 blend, float opacity, const GFXTexture* second, float scale);
    bool DrawSfxLuminance(const GFXTexture* texture, u32 blend, float opacity);
    // The contrast is the blend opacity too.
    bool DrawSfxContrast(const GFXTexture* texture, u32 blend, float contrast);
    bool DrawSfxMonochrome(const GFXTexture* texture, u32 blend, float opacity, float red, float green, float blue);
    bool DrawSfxDepthBlend(const GFXTexture* texture, u32 blend, float opacity, const GFXTexture* depth, float nearD,
                           float farD, float focusStart, float focusEnd);
    bool DrawSfxDistortion(const GFXTexture* texture, u32 blend, float opacity, float amount, float frequency,
                           float tiling);
    bool DrawSfxVelocityBlur(const GFXTexture* texture, u32 blend, float factor, const GFXTexture* depth,
                             const Matrix44& previousViewProj, const Matrix44& inverseViewProj);
    // Not drawn on any device here: false (ambient occlusion, outline) and
    // true (edge filters), touching nothing.
    bool DrawSfxSSAO(u32, u32, float, float, const GFXTexture*, float, float) { return false; }
    bool DrawSfxDepthOutline(u32, u32, float, float, const GFXTexture*, float, float) { return false; }
    bool DrawSfxSobelU(const GFXTexture*, u32, float) { return true; }
    bool DrawSfxSobelV(const GFXTexture*, u32, float) { return true; }
    // The crops are accepted and ignored.
    bool Draw2DEllipsoid(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color, u8 blendType,
                         const GFXTexture* texture, float cropLeft, float cropRight, float cropTop, float cropBottom,
                         float offsetU, float offsetV, float scaleU, float scaleV, u8 addressU, u8 addressV,
                         u8 filtering);
    // Lays text out in the box p1-p2 with font (null: the default font) and
    // draws it glyph by glyph, one six-vertex quad each. textHeight: glyph
    // height as a fraction of the box height; horizontal alignment 0 centre,
    // 1 left, 2 right, 3 justify; vertical 0 centre, else top; spacings in
    // cells; cursor a glyph position (65535 none); crops fractions of the box
    // height hidden at top and bottom; mipmapped: trilinear font sampling.
    // The unnamed arguments are accepted and not used. False without a font
    // or its texture, or when the 2D programs cannot be linked.
    bool Draw2DText(const Vector2& p1, const Vector2& p2, float angle, const char* text, bool utf8,
                    bool rightToLeft, GFXFont* font, u32 color, u8 blendType, float textHeight,
                    u8 horizontalAlignment, u8 verticalAlignment, bool fixedWidth, float letterSpacing,
                    float lineSpacing, u16 cursor, u32 cursorColor, u16, u16, float, float, float cropTop,
                    float cropBottom, bool mipmapped, bool, GFXVertexBuffer*);
    // The 2D aspect factor: viewport height over width (SetupViewport).
    f32 Get2DAspect() const { return fAspect; }

    // Mode flags: which family's batch is open (DrawPrimitives reads the
    // five batch flags 2D, particles, trails, grass, curves).
    bool b2DMode = false;
    bool bShadowMode = false;
    bool bParticleMode = false;
    bool bTrailMode = false;
    bool bGrassMode = false;
    bool bCurveMode = false;
    bool bPostEffectMode = false;
    // Set by SetupVPU_Streams when it binds a colour stream.
    bool bVertexColorStreamBound = false;

    // --- GPU programs ----------------------------------------------------------
    // Programs are built from numbers, never loaded: generic ones from the
    // packed per-draw configurations below, special ones (2D, post effects,
    // particles ...) by catalogue number. Each is compiled on first use and
    // cached for the device's life (until ReloadShaders or Shutdown).

    // One compiled shader. iShader is the back end's name; -1 marks a special
    // program whose compilation failed, so that it is not tried again.
    struct VertexProgram
    {
        i32 iShader;
        u32 aReserved[3];
        u16 iDeviceMemory; // bytes counted under "Shaders"; 0 on GLES2
    };
    struct FragmentProgram
    {
        i32 iShader;
        u32 aReserved[3];
        u16 iDeviceMemory;
    };
    // One linked pair with its uniform locations by semantic (-1: unused).
    struct LinkedProgram
    {
        u32 iProgram;
        u32 aReserved[2];
        i32 aVertexConstantLocations[96];   // first 73 filled
        i32 aFragmentConstantLocations[48]; // first 40 filled
        i32 aSamplerLocations[8];
    };

    // Vertex-unit configuration of one pass, in declared order (every field
    // a byte; flags 0 or 1). Stages 4 to 7 take no part in the key.
    struct VPUConfig
    {
        u8 iSkinInfluences;    // 0-4
        u8 iDirLights;         // 0-3
        u8 iPntLights;         // 0-3
        u8 bVertexColors;
        u8 bVertexAlpha;
        u8 bPerPixelLighting;
        u8 bTangents;
        u8 bLightMapCoords;
        u8 bFog;
        u8 bHeightFog;
        u8 bSecondTexCoords;
        u8 bEyeNormal;
        u8 bShadowDrawing;
        u8 bShadowNormalAttenuation;
        u8 aTexGen[8];    // 0 vertex coordinates, 1 sphere map, 2 object linear, 3 eye linear
        u8 aTexMatrix[8]; // the stage's coordinates go through its texture matrix
        u8 bBlackSpecular; // vertex lighting leaves out its specular term (it adds zero)
    };
    // Fragment-unit configuration of one pass, in declared order.
    struct FPUConfig
    {
        u8 iDirLights; // per-pixel, 0-3
        u8 iPntLights; // per-pixel, 0-3
        u8 iEffectMode; // 0-9
        u8 bVertexColor;
        u8 bFog;
        u8 bAlphaTest;
        u8 bSpecularMap;
        u8 bNormalMap;
        u8 bTwoChannelNormalMap;
        u8 bLightMap;
        u8 bParallax;
        u8 bSharpLighting;
        u8 bSpecular;
        u8 bNormalMapOnBaseUVs;
        u8 bSpecularMapOnBaseUVs;
        u8 bEffectWeightedByBaseAlpha;
        u8 bFresnelOpacity;
        u8 bFresnelColor;
        u8 bFresnelOpacityInverted;
        u8 bFresnelReserved;
        u8 bEffectStrengthBelowOne;
        u8 bNormalStrengthBelowOne;
        f32 fEffectStrength;
        f32 fNormalStrength;
    };

    // Packed keys (0 when the device has no generic programs of that kind).
    u32 GetGenericVertexProgramID(const VPUConfig& config) const;
    u32 GetGenericFragmentProgramID(const FPUConfig& config) const;
    // Build one program and cache it; true when a usable program is cached.
    // A linked key is vertex key | fragment key << 32 (numbers for specials).
    bool CreateGenericVertexProgram(u32 key);
    bool CreateGenericFragmentProgram(u32 key);
    bool CreateSpecialVertexProgram(u32 number);
    bool CreateSpecialFragmentProgram(u32 number);
    bool CreateGenericLinkedProgram(u64 key);
    bool CreateSpecialLinkedProgram(u64 key);
    bool CompileVertexProgram(VertexProgram& program, const char* text);
    bool CompileFragmentProgram(FragmentProgram& program, const char* text);
    // Free one back-end object; false for name 0.
    bool DestroyVertexProgram(u32 id);
    bool DestroyFragmentProgram(u32 id);
    bool DestroyLinkedProgram(u32 id);
    // Empty the generic and special caches of one kind.
    void DestroyVertexPrograms();
    void DestroyFragmentPrograms();
    void DestroyLinkedPrograms();
    // Drops every cached program; each is built again on its next use.
    bool ReloadShaders();
    // Find-or-build the generic pair of the two keys and make it the current
    // context's program (shaders, linked program, location tables); false,
    // with the context's program cleared, when it cannot be had.
    bool SetupGenericLinkedProgram(u32 vertexKey, u32 fragmentKey);
    // The same for the special programs v and f.
    bool SetupSpecialLinkedProgram(u32 vertexNumber, u32 fragmentNumber);

    const IntegerHashTable<VertexProgram>& GetGenericVertexPrograms() const { return m_oGenericVertexPrograms; }
    const IntegerHashTable<VertexProgram>& GetSpecialVertexPrograms() const { return m_oSpecialVertexPrograms; }
    const IntegerHashTable<FragmentProgram>& GetGenericFragmentPrograms() const { return m_oGenericFragmentPrograms; }
    const IntegerHashTable<FragmentProgram>& GetSpecialFragmentPrograms() const { return m_oSpecialFragmentPrograms; }
    const IntegerHashTable64<LinkedProgram>& GetGenericLinkedPrograms() const { return m_oGenericLinkedPrograms; }
    const IntegerHashTable64<LinkedProgram>& GetSpecialLinkedPrograms() const { return m_oSpecialLinkedPrograms; }

    // Program texts. Each returns a text the generator owns, valid until the
    // next call of the same generator (main thread only).
    // matrixCount (may be null) receives the palette size the program uses.
    const char* GenGenericVertexProgramString_ARBVP(u32 key, u16* matrixCount, bool allowNormalize) const;
    // allowOwnOpcodes: the normalise instruction and the discard-at-or-below
    // instruction of the translator.
    const char* GenGenericFragmentProgramString_ARBFP(u32 key, bool allowOwnOpcodes) const;
    const char* GenSpecialVertexProgramString_GLSL(u32 number) const;
    const char* GenSpecialVertexProgramString_ARBVP(u32 number) const;
    const char* GenSpecialFragmentProgramString_GLSL(u32 number) const;
    const char* GenSpecialFragmentProgramString_ARBFP(u32 number) const;
    // Rewrites ARB program text as a GLSL ES 1.00 shader.
    const char* TranslateProgramString_ARB_to_GLSL(const char* text) const;

    // --- Per-pass set-up --------------------------------------------------------
    // A mesh pass runs SetupRS, SetupVPU, SetupFPU, SetupVPU2 in that order:
    // the fragment set-up places the textures, whose mapping writes the stage
    // fields of oVPUConfig, so the vertex program is chosen last.

    // Render states of the pass into the current context (all true).
    bool SetupRS();
    bool SetupRS_Matrices();
    bool SetupRS_FillMode();
    bool SetupRS_CullMode();
    bool SetupRS_AlphaBlending();
    // Step after the light passes: one unlit pass per projector.
    bool DrawProjectorPasses(float depthOffset);
    bool SetupRS_Fog();
    bool SetupRS_Material();
    bool SetupRS_Lights();

    // Texture stages of the current context. Each binds its map (or the
    // dummy texture) on stage and sets its sampling.
    bool SetupBaseTexture(u32 stage);
    bool SetupEffectTexture(u32 stage);
    bool SetupNormalTexture(u32 stage);
    bool SetupSpecularTexture(u32 stage);
    bool SetupLightMapTexture(u32 stage);
    bool SetupDummyTexture(u32 stage);
    // False: there is no noise texture on this device.
    bool SetupNoiseTexture(u32 stage);
    bool SetupTextureFilteringAndAddressing(const GFXMaterial* material, u32 stage, bool noMipmaps);
    // Coordinate generation and texture matrix of stage; modifier may be
    // null. rotation is (centre u, centre v, angle in radians).
    bool SetupTextureMappingModifier(const GFXMaterial::TextureMappingModifier* modifier, const Vector2& offset,
                                     const Vector2& scale, const Vector3& rotation, u32 stage);

    // Vertex-unit configuration, streams and program of the pass.
    bool SetupVPU();
    bool SetupVPUConfig();
    bool SetupVPU_PFP();
    bool SetupVPU_FFP();
    bool SetupVPU_SkinningVP();
    bool SetupVPU2();
    bool SetupVPU2_PFP();
    bool SetupVPU2_FFP() { return true; }

    // Fragment-unit configuration, texture stages, program and constants.
    bool SetupFPU();
    bool SetupFPUConfig();
    bool SetupFPU_PFP();
    bool SetupFPU_FFP();
    // The fixed-function layout of an effect mode the stages can do: its
    // maps on consecutive stages from 0 with their combiner words; the
    // count of stages placed.
    u32 SetupFFPStages(u32 mode, bool lightMap, u32 units);
    void SetupFFPEffectCombiner(u32 stage, u32 mode);

    // --- Mesh draw ---------------------------------------------------------------
    // The pass mask the renderer hands the draw (15 ordinary draws, 1 some
    // shape draws); the draw passes it on unchanged when it draws again.
    typedef u32 DrawPass;
    // Per-pass light limits, by index.
    enum LightLimit
    {
        kLightLimitDirectional = 0,
        kLightLimitPoint = 1,
        kLightLimitAll = 2
    };
    // Draws the current sources with the current material and lights, one
    // pass per group of lights that fits the per-pass limits. When a pass's
    // programs cannot be had the limits are lowered for good (warning) and
    // the draw is done again. True when drawn or when there is nothing to
    // draw; false when no pass could be drawn at the lowest limits or
    // wireframe is asked of a driver without it.
    bool Draw(bool wireframe, bool invertCulling, DrawPass pass, float opacity, float depthOffset, float lineWidth);
    // Resets the per-pass state after the primitives of a pass are issued.
    bool PostDrawCleanup();
    bool DrawBatteryIcon() { return false; }
    bool DrawProfilerStatistics() { return false; }
    u32 GetLightLimit(LightLimit which) const { return m_aLightLimits[which]; }
    void SetLightLimits(u32 directional, u32 point, u32 all)
    {
        m_aLightLimits[kLightLimitDirectional] = directional;
        m_aLightLimits[kLightLimitPoint] = point;
        m_aLightLimits[kLightLimitAll] = all;
    }
    // Blends the skinned vertex source into the skinning buffer on the CPU
    // and leaves the written range as the buffer's current batch, which the
    // stream set-up binds in place of the source. False only when the
    // skinning buffer cannot be made large enough.
    bool SetupVPU_SkinningC();
    // Light passes the last Draw issued (its final attempt).
    u32 iLastDrawPassCount = 0;
    // Set while the streams read the skinning buffer's batch.
    bool bCPUSkinned = false;
    // Influences naming joints past the matrix list were reported once.
    bool bSkinningJointsReported = false;

    // Per-pass working state the set-up steps hand each other.
    VPUConfig oVPUConfig = {};
    FPUConfig oFPUConfig = {};
    f32 fEffectiveOpacity = 1.0f;
    bool bBlendingNeeded = false;
    bool bModelScaled = false;
    bool bSkinnedSource = false;
    bool bGPUSkinning = false;
    // Rendering dynamic shadows (set and cleared by the shadow paths).
    bool bDrawingShadows = false;
    // The time at which texture clips are sampled (seconds).
    f32 fClipTime = 0.0f;
    // The viewport of the last SetupViewport: size as floats, their inverses
    // (0 for a size below 1e-6).
    f32 aViewportSize[2] = {0.0f, 0.0f};
    f32 aViewportInvSize[2] = {0.0f, 0.0f};

    // Members, in declared order (the first is the selector).
    Driver eDriver;
    Capabilities oCaps;

private:
    bool m_bInitialized;

public:
    // Input data the client shell and renderer write.
    u32 iClearColor; // GFXColor, 0x000000ff by default

    // Working state.
    bool bProjectorsAccepted;
    u32 iPrimitiveType;
    u32 iSubsetFlags; // flag word of the subset being drawn, as the renderer copies it
    f32 fDrawOpacity;
    f32 fPolygonOffset;
    f32 fLineWidth;
    u32 iTextureAnisotropy;
    f32 fMipmapBias;
    bool bWireframe;
    bool bInvertedCulling;
    bool bAdditionalPass;
    bool bColorWrite;
    bool bDepthTest;
    bool bDepthWrite;
    bool bStencilTest;
    bool bStencilWrite;
    i16 iOrientationAngle; // 0, -90, 90 or 180
    bool bDepthEffectsDisabled;
    bool bUseVertexPrograms;
    bool bUseFragmentPrograms;
    bool bRenderingIntoRenderMap;
    bool bPerPixelLightingAllowed;
    bool bPointSampledLightMap;
    f32 fAspect;
    i16 aViewport[4];

    // Fragment program limits the heaviest special programs need (all 0 on
    // GLES2, where those programs have no text).
    u32 iFragmentProgramInstructionLimit;
    u32 iFragmentProgramTemporariesLimit;
    u32 iFragmentProgramLevel;

    // Back ends (reached through the dispatchers above). The window set-up
    // and the start take their dispatcher's arguments; the sample count, the
    // last flag and every argument of the start are not used on GLES2.
    GFXRenderTarget* CreateWindowRenderTarget_GLES2(u16 x, u16 y, u16 width, u16 height, bool fullScreen,
                                                    bool option, u8 samples, void* window, bool lastFlag);
    bool Init_GLES2(u16 x, u16 y, u16 width, u16 height, bool fullScreen, bool windowOption, u8 antialiasingSamples,
                    bool postEffects, void* window, bool renderLevelOne, bool renderLevelZero);
    // The host's context presents as it was set up: the interval is
    // accepted and changes nothing.
    bool SetSwapInterval_GLES(int) { return true; }
    bool SetSwapInterval_GLES2(int interval) { return SetSwapInterval_GLES(interval); }
    bool Shutdown_GLES2();
    bool CreateHardwareTexture2D_GLES(u32& id, u32 format, u32 width, u32 height, u32 mipCount,
                                      const void* pixels, u32 dataFormat);
    bool UpdateHardwareTexture2D_GLES(u32 id, u32 level, u32 x, u32 y, u32 width, u32 height, const void* pixels,
                                      u32 format);
    void DestroyHardwareTexture2D_GLES(u32 id);
    bool CreateHardwareRenderBuffer_GLES2(u32& id, u32 width, u32 height);
    void DestroyHardwareRenderBuffer_GLES2(u32 id);
    bool CreateHardwareBuffer_GLES2(u32 target, u32& id, u32 byteSize, u32 usage);
    bool UpdateHardwareBuffer_GLES(u32 target, u32 id, u32 byteOffset, u32 byteSize, const void* data, u32 option);
    void DestroyHardwareBuffer_GLES(u32 id, Array<u32, 0>& list);
    bool CreateRenderToTextureObject_GLES2(GFXTexture* color, GFXTexture* depth, u32& id);
    // The render targets' read-backs (the target made current meanwhile).
    bool CopyRenderTargetToTexture_GLES2(GFXRenderTarget* target, GFXTexture* texture);
    bool CopyRenderTargetToPixelBuffer_GLES2(GFXRenderTarget* target, GFXPixelBuffer* buffer, u16 x, u16 y,
                                             u16 width, u16 height);
    bool CreateRenderToFramebufferObject_GLES2(GFXTexture* color, GFXTexture* depth, u32& id);
    void DestroyFramebufferObject_GLES2(u32& id, PointerHashTable<FBOData, 0>& table);
    bool EnableFramebufferObject_GLES2(u32 id, bool toTexture);
    bool DisableFramebufferObject_GLES2(bool toTexture);
    bool CompileVertexProgram_GLES2(VertexProgram& program, const char* text);
    bool CompileFragmentProgram_GLES2(FragmentProgram& program, const char* text);
    bool CreateGenericVertexProgram_GLES2(u32 key);
    bool CreateGenericFragmentProgram_GLES2(u32 key);
    bool CreateSpecialVertexProgram_GLES2(u32 number);
    bool CreateSpecialFragmentProgram_GLES2(u32 number);
    bool CreateGenericLinkedProgram_GLES2(u64 key);
    bool CreateSpecialLinkedProgram_GLES2(u64 key);
    bool DestroyVertexProgram_GLES2(u32 id);
    bool DestroyFragmentProgram_GLES2(u32 id);
    bool DestroyLinkedProgram_GLES2(u32 id);
    // The find-or-build protocol shared by the generic and special pairs.
    bool SetupLinkedProgram(bool special, u32 vertexKey, u32 fragmentKey);

private:
    void ClearSources();

    u8 m_iSwapInterval;
    GFXRenderTarget* m_pRenderTarget;
    GFXTexture* m_pRTTColor;
    GFXTexture* m_pRTTDepth;
    GFXTexture* m_pRTFColor;
    GFXTexture* m_pRTFDepth;
    bool m_bInScene;

    // Internal data.
    GFXRenderTarget* m_pDefaultRenderTarget;
    GFXFont* m_pDefaultFont;
    GFXMaterial* m_pDummyMaterial;
    GFXTexture* m_pDummyTexture;
    GFXTexture* m_pNoiseTexture = nullptr;
    GFXMaterial* m_pProjectorMaterial = nullptr;
    GFXTexture* m_pProjectorTexture1 = nullptr; // opaque white, rows 0 and 31 clear
    GFXTexture* m_pProjectorTexture2 = nullptr; // grey, rows 0 and 31 clear
    u8 m_aProjectorScratch[4096];               // texels of the projector textures
    GFXVertexBuffer* m_p2DQuadBuffer;
    PointerHashTable<FBOData, 0> m_oRTFTable;
    u32 m_iRTFSavedBinding;
    u32 m_iRTFActive;
    PointerHashTable<FBOData, 0> m_oRTTTable;
    u32 m_iRTTSavedBinding;
    u32 m_iRTTActive;
    Array<u32, 0> m_aVertexBuffers;
    Array<u32, 0> m_aIndexBuffers;
    Array<u32, 0> m_aRenderBuffers;
    Array<u32, 0> m_aTextures;
    u32 m_aLightLimits[3];
    Array<DisplayMode, 0> m_aDisplayModes;

    // Program caches (sorted keys).
    IntegerHashTable<VertexProgram> m_oGenericVertexPrograms;
    IntegerHashTable<VertexProgram> m_oSpecialVertexPrograms;
    IntegerHashTable<FragmentProgram> m_oGenericFragmentPrograms;
    IntegerHashTable<FragmentProgram> m_oSpecialFragmentPrograms;
    IntegerHashTable64<LinkedProgram> m_oGenericLinkedPrograms;
    IntegerHashTable64<LinkedProgram> m_oSpecialLinkedPrograms;

    DynamicBufferSlot m_aDynamicBuffers[kDynamicBufferCount] = {};
    // Steps the 2D shapes and text share (GFXDevice_2D.cpp).
    // The model matrix turning by angle about centre on screen proportions,
    // after a move by origin.
    void Setup2DModelMatrix(const Vector2& centre, float angle, const Vector2& origin);
    // Stage 0 with the texture (null: the dummy texture).
    void Setup2DStage(const GFXTexture* texture, u8 addressU, u8 addressV, u32 minFilter, u32 magFilter);
    // Texel instead of normalised coordinates: a texture that is not a power
    // of two on a device without such textures.
    bool Uses2DTexelCoordinates(const GFXTexture* texture) const;
    bool Setup2DProgram(const GFXTexture* texture);
    void Setup2DColor(u32 color);
    // Model matrix, stage 0, blending, program and colour of a shape; false
    // when the programs cannot be linked.
    bool Setup2DShape(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color, u8 blendType,
                      const GFXTexture* texture, u8 addressU, u8 addressV, u8 filtering);
    // Reserves count vertices of the 2D buffer (null when it cannot be
    // locked); End2DBatch keeps written of them and draws them.
    GFXVertexBuffer* Begin2DBatch(u32 count);
    void End2DBatch(GFXVertexBuffer* vb, u32 written, u32 primitiveType);
    void Draw2DCursor(const Vector2& a, const Vector2& b, u32 color);
    // Position (x, y, 0) and texture coordinate of locked vertex i.
    static void Put2DVertex(GFXVertexBuffer* vb, u32 i, float x, float y, float u, float v);
    // Filled rectangles waiting for Flush2DQuads: corners (x, y, u, v) in
    // drawing order, and the state they share.
    struct Pending2DQuad
    {
        float aCorners[4][4];
        u32 iColor;
    };
    struct Pending2DQuadState
    {
        const GFXTexture* pTexture;
        u8 iAddressU, iAddressV, iFiltering, iBlendType;
        bool bBlend;
        bool operator==(const Pending2DQuadState& o) const
        {
            return pTexture == o.pTexture && iAddressU == o.iAddressU && iAddressV == o.iAddressV &&
                   iFiltering == o.iFiltering && iBlendType == o.iBlendType && bBlend == o.bBlend;
        }
    };
    // Queues a filled rectangle for the batch (flushing the waiting ones
    // first when it needs other state); false when it must be drawn alone,
    // which is also how a rectangle whose programs cannot link answers false.
    bool Queue2DQuad(const Vector2& p1, const Vector2& p2, u32 color, u8 blendType,
                     const GFXTexture* texture, bool plain, float cropLeft, float cropRight, float cropTop,
                     float cropBottom, float offsetU, float offsetV, float scaleU, float scaleV, u8 addressU,
                     u8 addressV, u8 filtering);
    Array<Pending2DQuad, 0> m_a2DQuads;
    Pending2DQuadState m_o2DQuadState = {};
    bool m_b2DQuadBatching = false;
    // The pass's projection turns with the screen (Draw2DBegin).
    bool m_b2DTurnedProjection = false;
    // Blending of a shape: on with the type's factors, or off with the alpha
    // test.
    void Setup2DBlending(bool blend, u8 blendType);
    // Glyphs of the text being drawn, reused by every Draw2DText.
    Array<u8, 0> m_a2DTextGlyphs;

    bool CreateDynamicBuffer(DynamicBuffer kind, u32 vertices);
    bool CheckDynamicBuffer(DynamicBuffer kind, u32 vertices);
    bool DestroyDynamicBuffer(DynamicBuffer kind);
    bool InitQuadCorners(GFXVertexBuffer* vb, u32 first, u32 count);
    // Shutdown's order: 2D rendering, 2D quad, skinning, particles, trails,
    // grass, curves, batched 2D quads.
    void DestroyDynamicBuffers();
    // What EndScene drops besides the sources: the override maps and fog.
    void DropSceneOverrides();
    // What Reset drops besides the sources: the shadow textures and buffers.
    void DropShadowSlots();
    ResourceFactory* m_pResourceFactory;
    Timer m_oTimer;
    f32 m_fTime;
};

// The 2D paths' blend factors: 0 source alpha over one minus source alpha,
// 1 zero and source colour (modulate), 2 source alpha and one (additive);
// other types change nothing. Blending itself is not switched on.
bool GFXDevice_Draw2D_SetupAlphaBlending(u8 blendType);

// Blend factors of a projector pass by its blend byte (0 alpha blend,
// 1 modulate, 2 additive, 3 modulate x 2); other bytes keep the factors the
// material chose.
bool GFXDevice_Draw_SetupProjectorAlphaBlending(u8 blend);

} // namespace EngineCore
} // namespace Halvane
