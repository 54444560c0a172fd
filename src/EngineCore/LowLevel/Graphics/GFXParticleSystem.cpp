/*
 * Reads, writes and edits the packed definition of a particle emitter, with helpers that measure
 * what a file still holds before reading names and blocks from it. Load opens the file and hands
 * it to LoadBody, which fills a local Params and replaces m_oParams once the required fields have
 * proved present. Save writes the same fields in the same order at kFileVersion, so the two must
 * change together. The texture is a counted reference that changes hands in SetParticleTexture
 * alone.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXEffectFiles.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

// ---------------------------------------------------------------------------
// Helpers shared by the particle system and the trail files

namespace GFXEffectFiles {

// Peeks at the u32 length, then rewinds and reads the string whole. On false the cursor is back
// where it started and out is untouched.
bool ReadCheckedString(File& file, String& out)
{
    if (file.GetRemaining() < 4)
        return false;
    const u32 at = file.GetCursor();
    u32 length = 0;
    file >> length;
    // The length field has been consumed here, so only the characters count: with 12 bytes left at
    // the start, a length of 8 fits and 9 does not.
    const bool fits = length <= file.GetRemaining();
    // The string read below consumes its own length field, so the cursor must return to it first.
    file.SetCursor(at);
    if (!fits)
        return false;
    file >> out;
    return true;
}

// Looks up the pack name with the stored name appended. An empty name stops early, since the pack
// name alone would otherwise be looked up. The caller owns a reference on the result, which
// LoadBody gives back after use.
Resource* FindPackResource(u32 type, const String& name)
{
    if (name.IsEmpty())
        return nullptr;
    ResourceFactory* factory = Resource::GetFactory();
    String fullName = GFXResourceHost::Get()->GetPackName();
    fullName += name;
    return factory ? factory->GetResource(type, fullName) : nullptr;
}

GFXTexture* FindTexture(const String& storedName)
{
    Resource* found = FindPackResource(Resource::kTypeTexture, storedName);
    if (!found)
        Log::Warning(LogCategory::kLoadSave, "Could not load texture");
    return static_cast<GFXTexture*>(found);
}

// Returns true only when a new entry went into out. A filter for another type, a null resource, an
// unmodified one under onlyModified and a duplicate all give false.
bool AddReference(const Resource* resource, u32 refType, u32 typeFilter, Array<ResourceRef, 0>& out,
                  bool onlyModified)
{
    if (typeFilter != refType && typeFilter != Resource::kTypeAll)
        return false;
    if (!resource || (onlyModified && !resource->HasBeenModified()))
        return false;
    const ResourceRef ref(refType, resource->GetName());
    if (out.Contains(ref))
        return false;
    out.Add(ref);
    return true;
}

bool AddTextureReference(const GFXTexture* texture, u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified)
{
    return AddReference(texture, Resource::kTypeTexture, typeFilter, out, onlyModified);
}

// On true the section stays open and the caller must end it; on false the caller must not, as an
// opened one is already closed here. The trailing argument is the byte count the caller will read
// after the name.
bool BeginInstanceBlock(File& file, String& name, u32 trailing)
{
    if (file.GetRemaining() < 4 || !file.BeginReadSection())
        return false;
    // Summed in 64 bits so that a huge section size cannot wrap round to a small end.
    const u64 end = (u64)file.GetCursor() + file.GetCurrentSectionSize();
    u8 version = 0;
    bool ok = file.GetCurrentSectionSize() <= file.GetRemaining() && file.GetRemaining() >= 1;
    if (ok)
    {
        file >> version;
        // The name is checked against the file, then the cursor behind it against the block. With
        // end at 100 and the cursor at 90, trailing 10 passes and 11 fails.
        ok = ReadCheckedString(file, name) && (u64)file.GetCursor() + trailing <= end;
    }
    // A block cut short is refused alone: an instance made of values the
    // file does not hold would be a wrong one.
    if (!ok)
        file.EndReadSection();
    return ok;
}

} // namespace GFXEffectFiles

// ---------------------------------------------------------------------------

namespace {

// Truncates rather than rounds: 0.5 gives 127.5, stored as 127.
u8 UnitToByte(f32 v)
{
    // Written as a negation so that NaN also lands on 0 instead of reaching the cast, where it
    // would be undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return (u8)(v * 255.0f);
}

// The range is symmetric, so -128 is never produced: -0.5 gives -63.5, stored as -63.
i8 SignedToByte(f32 v)
{
    if (v != v)
        return 0;
    if (v <= -1.0f)
        return -127;
    if (v >= 1.0f)
        return 127;
    return (i8)(v * 127.0f);
}

// Bytes of the fixed fields before the texture name, by file version.
u32 FixedBytesBeforeName(u8 version)
{
    // flags, type, count, 6 bytes, gravity, random, friction, 2 times,
    // 4 colours, 4 sizes, then the name's length field.
    u32 n = 4 + 1 + 2 + 6 + 1 + 1 + 1 + 2 + 16 + 16 + 4;
    // The three f32 emitter parameters raise the total from 54 to 66 bytes.
    if (version >= 3)
        n += 12;
    return n;
}

// The steps add up: version 5 needs 7 bytes and version 7 needs 9. They must match the versioned
// reads at the end of LoadBody, which do no checks of their own.
u32 BytesAfterName(u8 version)
{
    u32 n = 0;
    if (version >= 4)
        n += 4;
    if (version >= 5)
        n += 3;
    if (version >= 6)
        n += 1;
    if (version >= 7)
        n += 1;
    return n;
}

} // namespace

bool GFXParticleSystem::Create(GFXParticleSystem*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate particle system");
        return false;
    }
    return true;
}

GFXParticleSystem::GFXParticleSystem() : Resource(kTypeParticle), m_pTexture(nullptr)
{
    // Sets a flag of the resource itself, separate from m_oParams.iFlags, which is stored in the
    // file.
    AddFlags(kFlagSaveable);
}

GFXParticleSystem::~GFXParticleSystem()
{
    SetParticleTexture(nullptr);
}

GFXParticleSystem& GFXParticleSystem::SetUnit(u8& field, f32 v)
{
    field = UnitToByte(v);
    return *this;
}

GFXParticleSystem& GFXParticleSystem::SetSigned(i8& field, f32 v)
{
    field = SignedToByte(v);
    return *this;
}

GFXParticleSystem& GFXParticleSystem::SetParticleScale(f32 v)
{
    // NaN fails both comparisons and becomes 1.
    m_oParams.fScale = v >= 32.0f ? 32.0f : (v > 1.0f ? v : 1.0f);
    return *this;
}

GFXParticleSystem& GFXParticleSystem::SetEmitterParam(u8 index, f32 v)
{
    // There are three parameters: a larger index would write past them.
    if (index < 3)
        m_oParams.aEmitterParams[index] = v;
    return *this;
}

GFXParticleSystem& GFXParticleSystem::SetParticleTexture(GFXTexture* texture)
{
    // Without this exit, setting the same texture again could release its last reference before
    // AddRef runs.
    if (texture == m_pTexture)
        return *this;
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    if (m_pTexture)
        m_pTexture->AddRef();
    return *this;
}

bool GFXParticleSystem::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                                  bool) const
{
    return GFXEffectFiles::AddTextureReference(m_pTexture, typeFilter, out, onlyModified);
}

bool GFXParticleSystem::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    const bool loaded = LoadBody(file, version);
    file.Close();
    if (loaded)
        RemoveFlags(kFlagModified);
    return loaded;
}

bool GFXParticleSystem::LoadBody(File& file, u8 version)
{
    // A higher number is read with the version 7 layout.
    if (version > kFileVersion)
        version = kFileVersion;

    // Read into a copy: a short file leaves the definition as it was.
    Params p = m_oParams;
    String textureName;
    // This single test covers every read up to the name's length field.
    bool complete = file.GetRemaining() >= FixedBytesBeforeName(version);
    if (complete)
    {
        file >> p.iFlags >> p.iEmitterType;
        if (version >= 3)
            file >> p.aEmitterParams[0] >> p.aEmitterParams[1] >> p.aEmitterParams[2];
        file >> p.iMaxCount >> p.iInitialyAlive >> p.iGenerationRate >> p.iInitialSpeed >> p.iInitialSpeedRandom >>
            p.iLifeTime >> p.iLifeTimeRandom >> p.iGravity >> p.iGravityRandom >> p.iFriction >> p.iTime1 >> p.iTime2;
        for (u32 i = 0; i < 4; ++i)
        {
            u32 c = 0;
            file >> c;
            p.aColors[i] = GFXColor(c);
        }
        for (u32 i = 0; i < 4; ++i)
            file >> p.aSizes[i];
        // The name has to be read first, because the bytes left for the tail are known only after
        // it.
        complete = GFXEffectFiles::ReadCheckedString(file, textureName) &&
                   file.GetRemaining() >= BytesAfterName(version);
    }
    // A file that ends inside its fixed fields is refused: a system made of
    // values the file does not hold would emit what nobody stored.
    if (!complete)
        return false;
    // Fields an older version lacks keep what m_oParams held before the load, which need not be
    // the defaults.
    if (version >= 4)
        file >> p.fScale;
    if (version >= 5)
        file >> p.iReserved >> p.iRotationSpeed >> p.iRotationSpeedRandom;
    if (version >= 6)
        file >> p.iPriority;
    if (version >= 7)
        file >> p.iScaleRandom;

    // Older files store no emitter parameters, so they are filled in by shape. The cone gets a
    // half-angle of pi/8, or 22.5 degrees; disc and circle get a tilt of -90 degrees.
    if (version < 3)
    {
        switch (p.iEmitterType)
        {
        case kEmitterTypeCone:
            p.aEmitterParams[0] = 0.3926991f;
            break;
        case kEmitterTypeDisc:
            p.aEmitterParams[0] = -1.5707964f;
            p.aEmitterParams[1] = 50.0f;
            break;
        case kEmitterTypeCircle:
            p.aEmitterParams[0] = -1.5707964f;
            p.aEmitterParams[1] = 7.0f;
            break;
        case kEmitterTypeSphere:
            p.aEmitterParams[0] = -1.0f;
            p.aEmitterParams[1] = 10.0f;
            break;
        default:
            break;
        }
    }
    // The flags read from the file replaced the default ones, so auto-start has to be put back for
    // these versions.
    if (version < 2)
        p.iFlags |= kFlagAutoStart;
    m_oParams = p;

    // An empty name leaves the current texture in place, while a name that is not found clears it.
    // Neither fails the load.
    if (!textureName.IsEmpty())
    {
        GFXTexture* texture = GFXEffectFiles::FindTexture(textureName);
        SetParticleTexture(texture);
        // SetParticleTexture took its own reference, so the one from the lookup is given back.
        if (texture)
            texture->Release();
    }
    return true;
}

bool GFXParticleSystem::Reload()
{
    // Needed because a file with no texture name would otherwise keep the old texture.
    SetParticleTexture(nullptr);
    return Load();
}

bool GFXParticleSystem::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    const Params& p = m_oParams;
    file << p.iFlags << p.iEmitterType << p.aEmitterParams[0] << p.aEmitterParams[1] << p.aEmitterParams[2]
         << p.iMaxCount << p.iInitialyAlive << p.iGenerationRate << p.iInitialSpeed << p.iInitialSpeedRandom
         << p.iLifeTime << p.iLifeTimeRandom << p.iGravity << p.iGravityRandom << p.iFriction << p.iTime1 << p.iTime2;
    for (u32 i = 0; i < 4; ++i)
        file << p.aColors[i].GetValue();
    for (u32 i = 0; i < 4; ++i)
        file << p.aSizes[i];
    // With no texture an empty string is written, which keeps the layout fixed and makes LoadBody
    // skip the lookup.
    file << (m_pTexture ? m_pTexture->GetNameForSave() : String());
    file << p.fScale << p.iReserved << p.iRotationSpeed << p.iRotationSpeedRandom << p.iPriority << p.iScaleRandom;
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
