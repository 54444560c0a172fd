/*
 * Connects the lower layers to the kernel through small adapter objects and a table of creator
 * functions. The adapters hold no data: each call goes to Kernel::GetInstance() at that moment, so
 * they follow later changes in the kernel but need an instance to exist when they are asked.
 * InstallKernelServices hands them to the resource and graphics layers, along with a frame clock.
 * RegisterResourceCreators fills a factory with one creator per resource type, each made by the
 * CreateAs template from the class's own creation function.
 */
#include "EngineCore/Kernel/KernelStartup.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/SystemPlatform.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "Platform/PDLSystemPlatform.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The resource layer's view of the one kernel.
class KernelResourceOwner final : public ResourceOwner
{
public:
    // Read anew on each call, so a factory that the kernel sets or replaces later is seen without
    // installing this object again.
    ResourceFactory* GetResourceFactory() const override { return Kernel::GetInstance()->GetResourceFactory(); }
    const String& GetHomeDirectory() const override { return Kernel::GetInstance()->GetHomeDirectory(); }
    u8 GetResourceHeaderKind() const override { return (u8)Kernel::GetInstance()->GetResourceHeaderKind(); }
    bool IsEditorMode() const override { return Kernel::GetInstance()->GetMode() == Kernel::kModeEditor; }
    bool GetWillShutdown() const override { return Kernel::GetInstance()->GetWillShutdown(); }
};

// The graphics resources' view of the one kernel: its device, the name of
// the pack being read and the movies' textures; no alternative root in the
// player.
class KernelGraphicsHost final : public GFXResourceHost
{
public:
    GFXDevice* GetGraphicsDevice() const override { return Kernel::GetInstance()->GetGFXDevice(); }
    String GetPackName() const override { return Kernel::GetInstance()->GetPackName(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return Kernel::GetInstance()->GetMode() == Kernel::kModeEditor; }
    bool CreateCacheFile(const String& name, const Buffer& data) const override
    {
        // Goes through the kernel's own cache call, so the name must be a bare "filename.ext";
        // false comes back when it is refused or no host answers.
        return Kernel::GetInstance()->CreateCacheFile(name, data);
    }
    GFXTexture* GetMovieTexture(Resource* movie) const override
    {
        // The type test is what makes the cast below valid: a static_cast checks nothing at run
        // time. A null movie or another kind of resource gives no texture.
        if (!movie || movie->GetType() != Resource::kTypeMovie)
            return nullptr;
        return static_cast<MOVMovie*>(movie)->GetTexture();
    }
};

// A class's own Create, as the factory's creator of its type.
template <class T, bool (*Create)(T*&)> bool CreateAs(Resource*& out)
{
    // Create needs a pointer of the exact type T, so it fills a local that is then converted to
    // the base pointer; a T*& cannot bind to a Resource*&.
    T* p = nullptr;
    const bool ok = Create(p);
    // Sets out in both cases. A failed Create leaves it null whatever it did to p, and a Create
    // that reports success with a null pointer counts as a failure.
    out = ok ? p : nullptr;
    return out != nullptr;
}

// GFXFont::Create takes a font type as well, so it does not fit the bool (T*&) shape that CreateAs
// expects; this wrapper fixes that argument.
bool CreateFont(GFXFont*& out)
{
    // Fonts loaded as resources are texture fonts (font type 1).
    return GFXFont::Create(1, out);
}

void RegisterGraphicsResources(ResourceFactory& f)
{
    // Textures use CreateEmpty where the other classes use Create. The template arguments are
    // checked at compile time, so a function for the wrong class does not build, but a wrong type
    // constant would.
    f.RegisterCreator(Resource::kTypeTexture, &CreateAs<GFXTexture, &GFXTexture::CreateEmpty>);
    f.RegisterCreator(Resource::kTypeMesh, &CreateAs<GFXMesh, &GFXMesh::Create>);
    f.RegisterCreator(Resource::kTypeMaterial, &CreateAs<GFXMaterial, &GFXMaterial::Create>);
    f.RegisterCreator(Resource::kTypeFont, &CreateAs<GFXFont, &CreateFont>);
    f.RegisterCreator(Resource::kTypeSkeleton, &CreateAs<GFXSkeleton, &GFXSkeleton::Create>);
    f.RegisterCreator(Resource::kTypeParticle, &CreateAs<GFXParticleSystem, &GFXParticleSystem::Create>);
    f.RegisterCreator(Resource::kTypeTextureClip, &CreateAs<GFXTextureClip, &GFXTextureClip::Create>);
    f.RegisterCreator(Resource::kTypeTrail, &CreateAs<GFXPolygonTrail, &GFXPolygonTrail::Create>);
    f.RegisterCreator(Resource::kTypeTextureCube, &CreateAs<GFXTextureCube, &GFXTextureCube::Create>);
    f.RegisterCreator(Resource::kTypeRenderMap, &CreateAs<GFXRenderMap, &GFXRenderMap::Create>);
    f.RegisterCreator(Resource::kTypePixelMap, &CreateAs<GFXPixelMap, &GFXPixelMap::Create>);
}

void RegisterSoundAndMovieResources(ResourceFactory& f)
{
    f.RegisterCreator(Resource::kTypeSound, &CreateAs<SNDSound, &SNDSound::Create>);
    f.RegisterCreator(Resource::kTypeMusic, &CreateAs<SNDMusic, &SNDMusic::Create>);
    f.RegisterCreator(Resource::kTypeMovie, &CreateAs<MOVMovie, &MOVMovie::Create>);
    f.RegisterCreator(Resource::kTypeSoundBank, &CreateAs<SoundBank, &SoundBank::Create>);
}

// A new resource type needs a line in one of these three functions to give the factory a creator
// for it.
void RegisterHighLevelResources(ResourceFactory& f)
{
    f.RegisterCreator(Resource::kTypeScript, &CreateAs<Script, &Script::Create>);
    f.RegisterCreator(Resource::kTypeAIModel, &CreateAs<AIModel, &AIModel::Create>);
    f.RegisterCreator(Resource::kTypeAnimClip, &CreateAs<AnimClip, &AnimClip::Create>);
    f.RegisterCreator(Resource::kTypeAnimBank, &CreateAs<AnimBank, &AnimBank::Create>);
    f.RegisterCreator(Resource::kTypeCursor, &CreateAs<HUDCursor, &HUDCursor::Create>);
    f.RegisterCreator(Resource::kTypeHUD, &CreateAs<HUDTemplate, &HUDTemplate::Create>);
    f.RegisterCreator(Resource::kTypeHeightMap, &CreateAs<TerrainHeightMap, &TerrainHeightMap::Create>);
}

} // namespace

// Run it before the resource or graphics layer asks for anything the kernel supplies. Calling it
// again hands over the same two objects, since they are static.
void InstallKernelServices()
{
    // A platform that is already present is kept, so a replacement must be installed before this
    // call.
    if (!SystemPlatform::GetInstalled())
        PDLSystemPlatform::Install();
    // Static because its address is handed over and used after this function returns; a plain
    // local would leave a dangling pointer. The graphics host below follows the same rule.
    static const KernelResourceOwner sOwner{};
    ResourceOwner::Install(&sOwner);
    static const KernelGraphicsHost sGraphicsHost{};
    GFXResourceHost::Install(&sGraphicsHost);
    // The lambda captures nothing and looks up the timer on each call, so it may be installed
    // before the timer exists; until then the elapsed time is 0.
    GFXFrameClock::Install([]() -> f32 {
        const Timer* timer = Kernel::GetInstance()->GetTimer();
        return timer ? timer->GetElapsed() : 0.0f;
    });
}

// No type appears in more than one group, so the three calls can run in any order.
void RegisterResourceCreators(ResourceFactory& factory)
{
    RegisterGraphicsResources(factory);
    RegisterSoundAndMovieResources(factory);
    RegisterHighLevelResources(factory);
}

} // namespace EngineCore
} // namespace Halvane
