// Makes the sample content pack: a game file written by Game::Save and its
// scene written by Scene::Save, packed by PakFile's builder into the file
// named on the command line. The pack is refused unless its scene loads
// back from it.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "PackMaker/PackMaker.h"
#include "SampleAI.h"
#include "SampleAudio.h"
#include "SampleMovie.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const char* const kSceneName = "SampleScene";
const char* const kSceneEntry = "Scenes/SampleScene.scn";

// The six faces of the sample sky, in the scene's face order: 8 x 8 TGA
// textures made here, a gradient from a pale horizon to a deep blue zenith
// on the sides, the zenith colour above and a dark ground below. Their
// pack entries go to files (relative to scratch).
bool AddSampleSky(Scene* scene, const String& scratch, Array<String>& files)
{
    static const char* const kNames[SceneSettings::kFaceCount] = {"SampleSkyPX", "SampleSkyNX", "SampleSkyPY",
                                                                  "SampleSkyNY", "SampleSkyPZ", "SampleSkyNZ"};
    const u8 zenith[3] = {40, 90, 200}, horizon[3] = {200, 220, 240}, ground[3] = {60, 50, 40};
    if (!FileUtils::CreateDirectory(scratch + "/Resources") || !FileUtils::CreateDirectory(scratch + "/Resources/Textures"))
        return false;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    for (u32 face = 0; face < SceneSettings::kFaceCount; ++face)
    {
        // Rows bottom first, as the TGA writer takes them.
        u8 texels[8 * 8 * 3];
        for (u32 y = 0; y < 8; ++y)
            for (u32 x = 0; x < 8; ++x)
                for (u32 c = 0; c < 3; ++c)
                {
                    u8 v = face == SceneSettings::kFacePositiveY   ? zenith[c]
                           : face == SceneSettings::kFaceNegativeY ? ground[c]
                                                                   : (u8)(horizon[c] + (zenith[c] - horizon[c]) * (int)y / 7);
                    texels[(y * 8 + x) * 3 + c] = v;
                }
        const String entry = String("Resources/Textures/") + kNames[face] + ".tga";
        if (!ImageUtils::WriteTGA(scratch + "/" + entry, 8, 8, 3, texels, false, false))
            return false;
        files.Add(entry);
        // The scene keeps the name; the player loads the texture from the pack.
        Resource* texture = factory->CreatePersistantResource(Resource::kTypeTexture, String(kNames[face]), false);
        if (!texture)
            return false;
        scene->SetSkyBoxTexture(face, static_cast<GFXTexture*>(texture));
        texture->Release();
    }
    return true;
}

// The texels of a generated texture: texel(x, y) = 0xRRGGBB, rows bottom
// first as the TGA writer takes them.
Array<u8> MakeTexels(u32 w, u32 h, u32 (*texel)(u32, u32))
{
    Array<u8> texels;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
        {
            const u32 c = texel(x, y);
            texels.Add((u8)(c >> 16));
            texels.Add((u8)(c >> 8));
            texels.Add((u8)c);
        }
    return texels;
}

u16 To565(u32 rgb)
{
    return (u16)((((rgb >> 19) & 0x1F) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F));
}

// A DXT1-compressed DDS file of w x h texels (multiples of 4) in which every
// 4 x 4 block holds at most two colours, so that the blocks are exact:
// texel(x, y) = 0xRRGGBB, rows top first.
bool WriteDXT1(const String& path, u32 w, u32 h, u32 (*texel)(u32, u32))
{
    u8 header[128] = {};
    auto put = [&header](u32 at, u32 v) {
        for (u32 i = 0; i < 4; ++i)
            header[at + i] = (u8)(v >> (8 * i));
    };
    std::memcpy(header, "DDS ", 4);
    put(4, 124);                         // header size
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    put(12, h);
    put(16, w);
    put(20, (w / 4) * (h / 4) * 8);      // linear size
    put(28, 1);                          // one level
    put(76, 32);                         // pixel format size
    put(80, 0x4);                        // four-CC
    std::memcpy(header + 84, "DXT1", 4);
    put(108, 0x1000);                    // a texture
    Array<u8> bytes;
    for (u8 b : header)
        bytes.Add(b);
    for (u32 by = 0; by < h; by += 4)
        for (u32 bx = 0; bx < w; bx += 4)
        {
            // The block's first colour, and the first other one met.
            const u32 first = texel(bx, by);
            u32 second = first;
            for (u32 i = 0; i < 16 && second == first; ++i)
                second = texel(bx + i % 4, by + i / 4);
            u16 c0 = To565(first), c1 = To565(second);
            // c0 > c1 keeps the four-colour mode; indices 0 and 1 are then
            // exactly c0 and c1.
            const bool swap = c0 < c1;
            if (swap)
            {
                const u16 t = c0;
                c0 = c1;
                c1 = t;
            }
            u32 indices = 0;
            for (u32 i = 0; i < 16; ++i)
            {
                const bool isFirst = texel(bx + i % 4, by + i / 4) == first;
                indices |= (u32)(isFirst == swap ? 1 : 0) << (2 * i);
            }
            for (u16 c : {c0, c1})
            {
                bytes.Add((u8)c);
                bytes.Add((u8)(c >> 8));
            }
            for (u32 i = 0; i < 4; ++i)
                bytes.Add((u8)(indices >> (8 * i)));
        }
    std::FILE* out = std::fopen(path.CStr(), "wb");
    bool ok = out && std::fwrite(bytes.GetData(), 1, bytes.GetCount(), out) == bytes.GetCount();
    if (out && std::fclose(out) != 0)
        ok = false;
    if (!ok)
        Log::ErrorF(0, "Cannot write %s", path.CStr());
    return ok;
}

// The three texture formats the sample writes.
enum class TextureFile
{
    kTGA,
    kJPG,
    kDDS
};

// A texture file of w x h texels under scratch, its pack entry added to
// files, and a texture object of its name (without texels: materials store
// only the name; the player loads the file from the pack).
GFXTexture* WriteSampleTexture(const String& scratch, const char* name, TextureFile kind, u32 w, u32 h,
                               u32 (*texel)(u32, u32), Array<String>& files)
{
    const char* extension = kind == TextureFile::kTGA ? ".tga" : kind == TextureFile::kJPG ? ".jpg" : ".dds";
    const String entry = String("Resources/Textures/") + name + extension;
    const String path = scratch + "/" + entry;
    bool written = false;
    if (kind == TextureFile::kDDS)
        written = WriteDXT1(path, w, h, texel);
    else
    {
        const Array<u8> texels = MakeTexels(w, h, texel);
        written = kind == TextureFile::kTGA ? ImageUtils::WriteTGA(path, w, h, 3, texels.GetData(), false, false)
                                            : ImageUtils::WriteJPG(path, w, h, 3, texels.GetData(), 90, false);
    }
    GFXTexture* texture = nullptr;
    if (!written || !GFXTexture::CreateEmpty(texture))
        return nullptr;
    files.Add(entry);
    texture->SetName(String(name));
    return texture;
}

// Saves a resource made here under its name; its pack entry goes to files.
bool SaveSampleResource(Resource* resource, const char* folder, const char* extension, Array<String>& files)
{
    if (!resource->Save())
        return false;
    files.Add(String(folder) + resource->GetName() + extension);
    return true;
}

// A lit material of that name over the texture (which it references).
GFXMaterial* MakeSampleMaterial(const char* name, GFXTexture* texture, u32 emissive)
{
    GFXMaterial* material = static_cast<GFXMaterial*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
    if (!material)
        return nullptr;
    material->SetName(String(name));
    material->SetBaseMap(texture);
    material->SetDynLightingReceiver(true);
    material->SetAmbient(0x404040FFu);
    material->SetDiffuse(0xFFFFFFFFu);
    material->SetEmissive(emissive);
    return material;
}

// The generated textures, one function of (x, y) each.
// Four squares a cell (each ground cell maps the whole texture).
u32 CheckerTexel(u32 x, u32 y)
{
    return (((x >> 2) ^ (y >> 2)) & 1) ? 0xD8D8D0u : 0x607080u;
}
u32 BricksTexel(u32 x, u32 y)
{
    return (y == 0 || x == (y & 2)) ? 0xF0F0F0u : 0xC03020u;
}
u32 StripesTexel(u32 x, u32)
{
    return (x & 2) ? 0x2040D0u : 0xF0D040u;
}
// Green and yellow triangles, two colours per 4 x 4 block (DXT1 exact).
u32 LeavesTexel(u32 x, u32 y)
{
    const bool upper = (x & 3) + (y & 3) < 4;
    return (((x >> 2) + (y >> 2)) & 1) ? (upper ? 0x30A040u : 0xE0E060u) : (upper ? 0xE0E060u : 0x208030u);
}
// A smooth violet gradient with light rings (JPEG keeps it close).
u32 MarbleTexel(u32 x, u32 y)
{
    const int dx = (int)x - 8, dy = (int)y - 8;
    const u32 ring = (u32)(dx * dx + dy * dy) / 8 % 4;
    const u32 v = 120 + ring * 30;
    return (v << 16) | ((v / 2) << 8) | (v + 30 > 255 ? 255 : v + 30);
}
// The player: orange with a white band.
u32 PlayerTexel(u32, u32 y)
{
    return (y == 3 || y == 4) ? 0xF8F8F8u : 0xF08020u;
}

enum class ShapeKind
{
    kGround,
    kBox,
    kSphere,
    kCylinder
};

// The shapes of the sample scene, each with its lit textured material: the
// ground (a 12 x 12 plane of 1-unit cells), two boxes, a sphere, a pillar
// and the player's ball. The textures, materials and meshes are written
// under scratch and their pack entries added to files. Objects are tagged
// with their names.
bool AddSampleShapes(Scene* scene, const String& scratch, Array<String>& files)
{
    struct Shape
    {
        const char* tag;
        ShapeKind kind;
        const char* material;
        const char* texture;
        TextureFile format;
        u32 texels;
        u32 (*texel)(u32, u32);
        const char* mesh;
        Vector3 size, position;
        float yaw;
    } shapes[] = {
        {"Ground", ShapeKind::kGround, "SampleChecker", "SampleChecker", TextureFile::kTGA, 8, CheckerTexel,
         "SampleGround", Vector3(12.0f, 0.0f, 12.0f), Vector3(0.0f, 0.0f, 0.0f), 0.0f},
        {"Bricks", ShapeKind::kBox, "SampleBricks", "SampleBricks", TextureFile::kTGA, 4, BricksTexel, "SampleCube",
         Vector3(1.0f, 1.0f, 1.0f), Vector3(-2.0f, 0.5f, 0.0f), 0.4f},
        {"Stripes", ShapeKind::kBox, "SampleStripes", "SampleStripes", TextureFile::kTGA, 4, StripesTexel,
         "SampleBigCube", Vector3(1.5f, 1.5f, 1.5f), Vector3(1.5f, 0.75f, -1.5f), -0.3f},
        {"Globe", ShapeKind::kSphere, "SampleLeaves", "SampleLeaves", TextureFile::kDDS, 16, LeavesTexel,
         "SampleSphere", Vector3(0.8f, 0.0f, 0.0f), Vector3(3.2f, 0.8f, 1.2f), 0.0f},
        {"Pillar", ShapeKind::kCylinder, "SampleMarble", "SampleMarble", TextureFile::kJPG, 16, MarbleTexel,
         "SamplePillar", Vector3(0.4f, 2.5f, 0.0f), Vector3(-3.5f, 0.0f, -2.5f), 0.0f},
        {"Player", ShapeKind::kSphere, "SamplePlayer", "SamplePlayer", TextureFile::kTGA, 8, PlayerTexel,
         "SampleBall", Vector3(0.4f, 0.0f, 0.0f), Vector3(0.0f, 0.4f, 2.0f), 0.0f},
    };
    for (const char* folder : {"/Resources/Materials", "/Resources/Meshes"})
        if (!FileUtils::CreateDirectory(scratch + folder))
            return false;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXMeshGenerator* generator = GFXMeshGenerator::GetInstance();
    bool ok = true;
    for (const Shape& s : shapes)
    {
        Object* object = scene->CreateObject(Object::kTypeShape);
        GFXTexture* texture =
            WriteSampleTexture(scratch, s.texture, s.format, s.texels, s.texels, s.texel, files);
        GFXMaterial* material = texture ? MakeSampleMaterial(s.material, texture, 0x000000FFu) : nullptr;
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        ok = ok && object && material && mesh;
        if (ok)
        {
            mesh->SetName(String(s.mesh));
            GFXMeshSubset* subset = mesh->CreateSubset();
            switch (s.kind)
            {
            case ShapeKind::kGround:
                // U x V faces up.
                ok = generator->GeneratePlane(subset, s.position, Vector3(0.0f, 0.0f, 1.0f), Vector3(1.0f, 0.0f, 0.0f),
                                              s.size.x, s.size.z, 1.0f);
                break;
            case ShapeKind::kBox:
                ok = generator->GenerateBox(subset, s.size, Vector3());
                break;
            case ShapeKind::kSphere:
                ok = generator->GenerateSphere(subset, Vector3(), s.size.x, 16);
                break;
            case ShapeKind::kCylinder:
                ok = generator->GenerateCylinder(subset, s.size.x, s.size.y, Vector3(0.0f, 1.0f, 0.0f), Vector3(), 16,
                                                 1, false, true);
                break;
            }
            ok = ok && SaveSampleResource(material, "Resources/Materials/", ".mat", files) &&
                 SaveSampleResource(mesh, "Resources/Meshes/", ".msh", files) &&
                 object->GetShapeAttributes()->CreateMeshInstance(mesh) &&
                 scene->AddObjectTag(String(s.tag), object->GetID());
        }
        if (ok)
        {
            object->AddFlags(Object::kFlagVisible);
            object->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
            if (s.kind != ShapeKind::kGround)
                object->GetTransform().SetTranslation(s.position, Transform::kParentSpace);
            Quaternion q;
            q.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), s.yaw);
            object->GetTransform().SetRotation(q, Transform::kParentSpace);
        }
        // The player's look after a click: the same texture, glowing.
        if (ok && s.kind == ShapeKind::kSphere && std::strcmp(s.tag, "Player") == 0)
        {
            GFXMaterial* glow = MakeSampleMaterial("SamplePlayerGlow", texture, 0xC0C060FFu);
            ok = glow && SaveSampleResource(glow, "Resources/Materials/", ".mat", files);
            if (glow)
                glow->Release();
        }
        for (Resource* r : {(Resource*)texture, (Resource*)material, (Resource*)mesh})
            if (r)
                r->Release();
    }
    return ok;
}

// The globe bobs and turns on its own: a two-second looping clip (60 key
// frames a second) on the object's own channel, in a bank that the globe's
// animation controller names in the scene file.
bool AddSampleAnimation(Scene* scene, const String& scratch, Array<String>& files)
{
    Object* globe = scene->GetTaggedObject(String("Globe"));
    if (!globe || !FileUtils::CreateDirectory(scratch + "/Resources/AnimClips") ||
        !FileUtils::CreateDirectory(scratch + "/Resources/AnimBanks"))
        return false;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    AnimClip* clip = static_cast<AnimClip*>(factory->CreateTemporaryResource(Resource::kTypeAnimClip));
    AnimBank* bank = static_cast<AnimBank*>(factory->CreateTemporaryResource(Resource::kTypeAnimBank));
    bool ok = clip && bank;
    if (ok)
    {
        clip->SetName(String("SampleGlobeBob"));
        bank->SetName(String("SampleGlobe"));
        const String channel("Globe");
        ok = clip->AddChannel(channel);
        AnimChannel* c = ok ? clip->GetChannel(AnimClip::ComputeChannelID(channel)) : nullptr;
        ok = c && c->AddTrack(AnimTrack::kTypeTranslation) && c->AddTrack(AnimTrack::kTypeRotation);
        if (ok)
        {
            const Vector3 base = globe->GetTransform().GetTranslation(Transform::kParentSpace);
            AnimCurve& t = c->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
            AnimCurve& r = c->GetTrack(AnimTrack::kTypeRotation)->GetCurve();
            t.SetKeyType(AnimCurve::kKeyTypeVector3);
            r.SetKeyType(AnimCurve::kKeyTypeQuaternion);
            for (u32 k = 0; k <= 4; ++k)
            {
                // Up and down twice a loop; a whole turn about the vertical.
                const f32 lift = (k % 2) ? 0.5f : 0.0f;
                ok = ok && t.AddKey(k * 30, Vector3(base.x, base.y + lift, base.z));
                Quaternion q;
                q.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 6.2831853f * (f32)k / 4.0f);
                ok = ok && r.AddKey(k * 30, q);
            }
            clip->ComputeKeyFrameRange();
        }
        ok = ok && bank->SetClip(0, clip) && SaveSampleResource(clip, "Resources/AnimClips/", ".ani", files) &&
             SaveSampleResource(bank, "Resources/AnimBanks/", ".anb", files) && globe->CreateAnimController();
    }
    if (ok)
    {
        AnimController* controller = globe->GetAnimController();
        controller->SetAnimBank(bank);
        controller->SetObjectChannel(String("Globe"));
    }
    for (Resource* r : {(Resource*)clip, (Resource*)bank})
        if (r)
            r->Release();
    return ok;
}

// A soft round spot: white at the centre, black at the rim. Drawn
// additively, black adds nothing.
u32 SparkTexel(u32 x, u32 y)
{
    const float dx = ((float)x - 7.5f) / 7.5f, dy = ((float)y - 7.5f) / 7.5f;
    const float v = 1.0f - std::sqrt(dx * dx + dy * dy);
    const u32 c = v > 0.0f ? (u32)(v * v * 255.0f) : 0u;
    return c << 16 | c << 8 | c;
}

// A flame on top of the pillar: a cone emitter turned to point up, 16
// sparks alive from the start and 32 more a second, each rising for about
// 1.5 s, from yellow through red to
// nothing, drawn additively. And a ribbon behind the bricks, white fading
// out in half a second, which shows when J throws them. Their colours are
// stored at half intensity: the effects' drawing doubles them.
bool AddSampleEffects(Scene* scene, const String& scratch, Array<String>& files)
{
    for (const char* folder : {"/Resources/Particles", "/Resources/Trails"})
        if (!FileUtils::CreateDirectory(scratch + folder))
            return false;
    Object* pillar = scene->GetTaggedObject(String("Pillar"));
    Object* bricks = scene->GetTaggedObject(String("Bricks"));
    GFXTexture* spark = WriteSampleTexture(scratch, "SampleSpark", TextureFile::kTGA, 16, 16, SparkTexel, files);
    GFXParticleSystem* flame = nullptr;
    GFXPolygonTrail* ribbon = nullptr;
    Object* torch = scene->CreateObject(Object::kTypeSfx);
    bool ok = pillar && bricks && spark && torch && bricks->CreateAttributes(Object::kTypeSfx) &&
              GFXParticleSystem::Create(flame) &&
              GFXPolygonTrail::Create(ribbon);
    if (ok)
    {
        flame->SetName(String("SampleFlame"));
        flame->SetEmitterType(GFXParticleSystem::kEmitterTypeCone)
            .SetEmitterParam(0, 0.35f)
            .SetParticleMaxCount(64)
            .SetParticleInitialyAlive(0.25f)
            .SetParticleGenerationRate(0.5f)
            .SetParticleInitialSpeed(0.3f)
            .SetParticleInitialSpeedRandom(0.5f)
            .SetParticleLifeTime(12.0f / 255.0f)
            .SetParticleLifeTimeRandom(0.4f)
            .SetParticleGravity(-0.05f)
            .SetParticleGravityRandom(0.5f)
            .SetParticleSize0(0.5f)
            .SetParticleSize1(0.7f)
            .SetParticleSize2(0.4f)
            .SetParticleSize3(0.1f)
            .SetParticleColor0(GFXColor(0x7F601860u))
            .SetParticleColor1(GFXColor(0x70200850u))
            .SetParticleColor2(GFXColor(0x40080430u))
            .SetParticleColor3(GFXColor(0x00000000u))
            .SetParticleUseAdditiveBlending(true)
            .SetSystemUseAutoStart(true)
            // Updated on the main thread: the sparks' random draws then come
            // in the same order on every run, and golden frames can pin them.
            .SetSystemUseSynchronousUpdate(true)
            .SetParticleTexture(spark);
        ribbon->SetName(String("SampleRibbon"));
        ribbon->SetSegmentMaxCount(48)
            .SetSegmentLifeTime(0.5f)
            .SetSegmentGenerationStep(1.0f / 60.0f)
            .SetSegmentStartColor(GFXColor(0x7F7F7FC0u))
            .SetSegmentMiddleColor(GFXColor(0x606C7F80u))
            .SetSegmentEndColor(GFXColor(0x40507F00u))
            .SetUseAdditiveBlending(true)
            .SetUseAutoStart(true);
        ok = SaveSampleResource(flame, "Resources/Particles/", ".par", files) &&
             SaveSampleResource(ribbon, "Resources/Trails/", ".tra", files);
    }
    if (ok)
    {
        // The pillar stands 2.5 high; the cone points along -Z, turned up.
        const Vector3 top = pillar->GetTransform().GetTranslation(Transform::kGlobalSpace) + Vector3(0.0f, 2.6f, 0.0f);
        torch->GetTransform().SetTranslation(top, Transform::kParentSpace);
        Quaternion up;
        up.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), -1.5707964f);
        torch->GetTransform().SetRotation(up, Transform::kParentSpace);
        GFXParticleSystemInstance* emitter = torch->GetSfxAttributes()->CreateParticleEmitter(flame);
        // The bricks carry their ribbon themselves, across their middle.
        GFXPolygonTrailInstance* trail = bricks->GetSfxAttributes()->CreatePolygonTrail(ribbon);
        ok = emitter && trail && scene->AddObjectTag(String("Torch"), torch->GetID());
        if (trail)
        {
            trail->SetAnchor0(Vector3(-0.5f, 0.0f, 0.0f));
            trail->SetAnchor1(Vector3(0.5f, 0.0f, 0.0f));
        }
        torch->AddFlags(Object::kFlagVisible);
    }
    for (Resource* r : {(Resource*)spark, (Resource*)flame, (Resource*)ribbon})
        if (r)
            r->Release();
    return ok;
}


// The sample font's glyphs, 5 x 7 pixels, a byte per row from the top, bit
// 4 the leftmost pixel: capitals (small letters use them too), digits and
// a few signs.
struct Glyph
{
    char c;
    u8 rows[7];
};
const Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
};

// The sample font: a 256 x 256 texture of 16 x 16 cells of 16 x 16 texels
// in the ANSI code page (cell = character code), white glyphs on
// transparent texels, each glyph pixel 2 x 2 texels a texel in from the
// cell's top and left (so a cell's filtered edges read only empty texels),
// each glyph 12 texels wide with its spacing, a space 8.
GFXFont* WriteSampleFont(const String& scratch, Array<String>& files)
{
    const u32 size = 256;
    std::vector<u8> texels(size * size * 4, 0);
    GFXFont* font = nullptr;
    if (!GFXFont::Create(GFXFont::kFontTypeTexture, font))
        return nullptr;
    font->SetName(String("SampleFont"));
    font->StaticFontSetGlyphWidth((u8)' ', 0.5f);
    for (const Glyph& g : kGlyphs)
    {
        for (char c : {g.c, (char)std::tolower((unsigned char)g.c)})
        {
            const u32 cellX = (u8)c % 16 * 16, cellY = (u8)c / 16 * 16;
            for (u32 t = 0; t < 14 * 10; ++t)
            {
                const u32 row = t / 10, col = t % 10;
                if (!(g.rows[row / 2] & (0x10 >> (col / 2))))
                    continue;
                // Rows bottom first, as the TGA writer takes them.
                const u32 y = size - 1 - (cellY + 1 + row), x = cellX + 1 + col;
                std::memset(&texels[(y * size + x) * 4], 255, 4);
            }
            font->StaticFontSetGlyphWidth((u8)c, 0.75f);
        }
    }
    const String entry("Resources/Textures/SampleFont.tga");
    GFXTexture* texture = nullptr;
    if (!ImageUtils::WriteTGA(scratch + "/" + entry, size, size, 4, texels.data(), false, false) ||
        !GFXTexture::CreateEmpty(texture))
    {
        font->Release();
        return nullptr;
    }
    files.Add(entry);
    texture->SetName(String("SampleFont"));
    font->StaticFontSetTexture(texture);
    texture->Release();
    if (!FileUtils::CreateDirectory(scratch + "/Resources/Fonts") ||
        !SaveSampleResource(font, "Resources/Fonts/", ".fnt", files))
    {
        font->Release();
        return nullptr;
    }
    return font;
}

// The sample HUD template: a dark bar along the top with the jump count
// (the AI writes it) and a HIDE button whose action hides the bar for
// three seconds, and a line of help along the bottom. Element positions
// and sizes are in the parent's units: -1 to 1 across, 2 for all of it.
// Shape colours are stored at half intensity (0x7F draws as 255), as the
// 2D drawing doubles them; text colours and alpha are stored as they are.
bool AddSampleHUD(const String& scratch, Array<String>& files)
{
    GFXFont* font = WriteSampleFont(scratch, files);
    HUDTemplate* hud = nullptr;
    bool ok = font && HUDTemplate::Create(hud);
    if (ok)
    {
        using Desc = HUDTemplate::ElementDesc;
        using Line = HUDTemplate::CommandLine;
        const u32 shown = HUDElement::kFlagVisible | HUDElement::kFlagActive;
        hud->SetName(String("SampleHUD"));
        Desc* bar = hud->CreateElement(String("bar"), HUDElement::kTypeContainer);
        Desc* jumps = hud->CreateElement(String("jumps"), HUDElement::kTypeLabel);
        Desc* hide = hud->CreateElement(String("hide"), HUDElement::kTypeButton);
        Desc* help = hud->CreateElement(String("help"), HUDElement::kTypeLabel);
        HUDTemplate::ActionDesc* hiding = hud->CreateAction(String("hideBar"));
        ok = bar && jumps && hide && help && hiding;
        if (ok)
        {
            bar->iFlags = shown;
            bar->vPosition = Vector2(0.0f, 0.88f);
            bar->vSize = Vector2(2.0f, 0.24f);
            bar->iOpacity = 255;
            bar->oBackgroundColor = GFXColor(0x081014E0u);
            jumps->sParent = "bar";
            jumps->iFlags = shown | HUDElement::kFlagIgnoredByMouse;
            jumps->vPosition = Vector2(-0.5f, 0.0f);
            jumps->vSize = Vector2(0.9f, 1.6f);
            jumps->iOpacity = 255;
            jumps->oForegroundColor = GFXColor(0xFFFFFFFFu);
            jumps->oLabel.sText = "JUMPS: 0";
            jumps->oLabel.fHeight = 0.7f;
            hide->sParent = "bar";
            hide->iFlags = shown;
            hide->vPosition = Vector2(0.78f, 0.0f);
            hide->vSize = Vector2(0.36f, 1.5f);
            hide->iOpacity = 255;
            hide->oBackgroundColor = GFXColor(0x183060FFu);
            hide->oForegroundColor = GFXColor(0xFFFFFFFFu);
            hide->oButton.sText = "HIDE";
            hide->oButton.fHeight = 0.7f;
            hide->sButtonOnClick = "hideBar";
            help->iFlags = shown | HUDElement::kFlagIgnoredByMouse;
            help->vPosition = Vector2(0.0f, -0.92f);
            help->vSize = Vector2(2.0f, 0.14f);
            help->iOpacity = 255;
            help->oForegroundColor = GFXColor(0xFFFFE0FFu);
            help->oLabel.sText = "ARROWS MOVE  J JUMP  B BLOOM  M MOVIE";
            help->oLabel.fHeight = 0.8f;
            hiding->aLines.Add(Line(HUDAction::kCommandTypeSetVisible).Element("bar").Boolean(false).GetLine());
            hiding->aLines.Add(Line(HUDAction::kCommandTypeSleep).Number(3000.0f).GetLine());
            hiding->aLines.Add(Line(HUDAction::kCommandTypeSetVisible).Element("bar").Boolean(true).GetLine());
            ok = FileUtils::CreateDirectory(scratch + "/Resources/HUD") &&
                 SaveSampleResource(hud, "Resources/HUD/", ".hud", files);
        }
    }
    if (hud)
        hud->Release();
    if (font)
        font->Release();
    return ok;
}

// The sample movie, played over the game when the player presses M.
bool AddSampleMovie(const String& scratch, Array<String>& files)
{
    const String entry("Resources/Movies/SampleIntro.ogg");
    if (!FileUtils::CreateDirectory(scratch + "/Resources/Movies") || !WriteSampleMovie(scratch + "/" + entry))
        return false;
    files.Add(entry);
    return true;
}

// The sun shines down and to the side, onto the ground and the shapes'
// faces towards the camera; the lamp, a warm point light, hangs above the
// player and follows it.
bool AddSampleLights(Scene* scene)
{
    Object* sun = scene->CreateObject(Object::kTypeLight);
    Object* lamp = scene->CreateObject(Object::kTypeLight);
    if (!sun || !lamp)
        return false;
    sun->GetTransform().SetTranslation(Vector3(5.0f, 10.0f, 5.0f), Transform::kParentSpace);
    Quaternion shining;
    shining.SetAngles(1.0f, 0.5f, 0.0f);
    sun->GetTransform().SetRotation(shining, Transform::kParentSpace);
    lamp->GetTransform().SetTranslation(Vector3(0.0f, 1.9f, 2.0f), Transform::kParentSpace);
    struct Light
    {
        Object* object;
        ObjectLightAttributes::LightType type;
        u32 color;
        float range;
    } lights[] = {{sun, ObjectLightAttributes::kTypeDirectional, 0x908878FFu, 1.0f},
                  {lamp, ObjectLightAttributes::kTypePoint, 0xFFB060FFu, 4.0f}};
    for (const Light& l : lights)
    {
        l.object->AddFlags(Object::kFlagVisible);
        ObjectLightAttributes* light = l.object->GetLightAttributes();
        light->SetType(l.type);
        light->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
        light->SetColor(l.color);
        light->SetRange(l.range);
    }
    scene->GetSettings().iAmbientColor = 0x404040FFu;
    return scene->AddObjectTag(String("Sun"), sun->GetID()) && scene->AddObjectTag(String("Lamp"), lamp->GetID());
}

// The sounds and the music, generated and encoded as Ogg Vorbis: the
// player's sound bank (0: the step as a move starts, 1: the bump at the
// edge) and the scene's music 0, which the AI loops.
bool AddSampleAudio(Scene* scene, const String& scratch, Array<String>& files)
{
    for (const char* folder : {"/Resources/Sounds", "/Resources/Musics", "/Resources/SoundBanks"})
        if (!FileUtils::CreateDirectory(scratch + folder))
            return false;
    Object* player = scene->GetTaggedObject(String("Player"));
    SoundBank* bank = nullptr;
    if (!player || !player->CreateSoundController() || !SoundBank::Create(bank))
        return false;
    bank->SetName(String("SampleSounds"));
    struct Clip
    {
        const char* name;
        void (*make)(Array<float>&);
        bool music;
    } clips[] = {{"SampleStep", MakeSampleStep, false},
                 {"SampleBump", MakeSampleBump, false},
                 {"SampleMusic", MakeSampleMusic, true}};
    bool ok = true;
    u32 id = 0;
    for (const Clip& c : clips)
    {
        Array<float> samples;
        c.make(samples);
        const String entry = String(c.music ? "Resources/Musics/" : "Resources/Sounds/") + c.name +
                             (c.music ? ".mus" : ".snd");
        ok = ok && WriteSampleOgg(scratch + "/" + entry, samples.GetData(), samples.GetCount());
        if (!ok)
            break;
        files.Add(entry);
        if (c.music)
        {
            SNDMusic* music = nullptr;
            ok = SNDMusic::Create(music);
            if (ok)
            {
                music->SetName(String(c.name));
                scene->GetSoundManager()->AddReferencedMusic(music);
                music->Release();
            }
        }
        else
        {
            SNDSound* sound = nullptr;
            ok = SNDSound::Create(sound);
            if (ok)
            {
                sound->SetName(String(c.name));
                ok = bank->SetSound(id++, sound);
                sound->Release();
            }
        }
    }
    ok = ok && SaveSampleResource(bank, "Resources/SoundBanks/", ".snb", files);
    player->GetSoundController()->SetSoundBank(bank);
    bank->Release();
    return ok;
}

// The hills beyond the sea: three chunks of 32 units side by side, their
// near edge under the water, rising to a ridge away from the camera. The
// terrain is lit by the sun (normals from the heights) and a grass layer
// stands on the slopes above the water: tufts cut out of an RGBA texture
// by the alpha test, tinted per blade.
float SampleHillHeight(float x, float z)
{
    const float d = (-14.0f - z) / 32.0f; // 0 at the near edge, 1 at the far one
    const float rise = d <= 0.0f ? 0.0f : std::pow(d, 0.7f);
    return -2.5f + 12.0f * rise * (0.7f + 0.3f * std::sin(x * 0.12f));
}

bool AddSampleTerrain(Scene* scene, const String& scratch, Array<String>& files)
{
    if (!scene->CreateTerrain())
        return false;
    Terrain* terrain = scene->GetTerrain();
    const float x0 = -48.0f, z0 = -46.0f;
    for (u32 ix = 0; ix < 3; ++ix)
    {
        u32 index;
        if (!terrain->AddChunk(index))
            return false;
        TerrainGeometryMap& map = terrain->GetChunkAt(index).GetGeometryMap();
        if (!map.SetSize(33))
            return false;
        map.Clear(0.0f, Vector3(0.0f, 1.0f, 0.0f));
        float lo = 1e9f, hi = -1e9f;
        // Sample (i, j) lies at x = j, z = i from the chunk's corner.
        for (u32 i = 0; i < 33; ++i)
            for (u32 j = 0; j < 33; ++j)
            {
                const float y = SampleHillHeight(x0 + 32.0f * ix + j, z0 + i);
                map.SetHeight((u8)i, (u8)j, y);
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
        map.ComputeNormals(false);
        terrain->SetChunkBoundingBoxAt(index, Box(Vector3(x0 + 32.0f * ix, lo, z0),
                                                  Vector3(x0 + 32.0f * (ix + 1), hi, z0 + 32.0f)));
        terrain->SetChunkPositionAt(index, Vector3(x0 + 32.0f * ix + 16.0f, 0.0f, z0 + 16.0f));
        terrain->UpdateChunkBoundingBoxAt(index);
    }
    terrain->RebuildChunkTree();
    terrain->SetMaterialEmissive(GFXColor(0x101808FFu));
    terrain->SetMaterialAmbient(GFXColor(0x203018FFu));
    terrain->SetMaterialDiffuse(GFXColor(0x5A8040FFu));

    // An 8 x 8 tuft: opaque inside a blade narrowing towards the top.
    Array<u8> texels;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
        {
            const int half = 4 - (int)y / 2;
            const bool inside = (int)x >= 4 - half && (int)x < 4 + half;
            for (u8 c : {(u8)0xFF, (u8)0xFF, (u8)0xFF, (u8)(inside ? 0xFF : 0x00)})
                texels.Add(c);
        }
    const String entry("Resources/Textures/SampleGrass.tga");
    GFXTexture* tuft = nullptr;
    if (!ImageUtils::WriteTGA(scratch + "/" + entry, 8, 8, 4, texels.GetData(), false, false) ||
        !GFXTexture::CreateEmpty(tuft))
        return false;
    files.Add(entry);
    tuft->SetName(String("SampleGrass"));
    u32 layer = 0;
    bool ok = terrain->AddVegetationLayer(layer);
    if (ok)
    {
        TerrainVegetationLayer* grass = terrain->GetVegetationLayerAt(layer);
        grass->iType = TerrainVegetationLayer::kTypeGrass;
        grass->vGrassSize = Vector2(1.6f, 1.0f);
        grass->fGrassViewDistance = 70.0f;
        grass->iMaxVisibleInstances = 2048;
        grass->fGrassAlphaRef = 0.5f;
        // Still blades: the swaying program does not build on GLES2.
        grass->fGrassWindAmplitude = 0.0f;
        grass->SetGrassTexture(tuft);
    }
    for (u32 c = 0; ok && c < terrain->GetChunkCount(); ++c)
    {
        ok = terrain->AddChunkVegetationLayerInfluence(c, layer);
        const Vector3 centre = terrain->GetChunkAt(c).GetPosition();
        for (u32 j = 0; ok && j < 12; ++j)
            for (u32 i = 0; ok && i < 12; ++i)
            {
                const float x = centre.x - 16.0f + 1.3f + 2.7f * i, z = centre.z - 16.0f + 1.3f + 2.7f * j;
                const float y = SampleHillHeight(x, z);
                if (y < 0.4f)
                    continue;
                const u32 green = 0x50u + (i * 13u + j * 7u + c * 5u) % 0x30u;
                const u32 colour = 0x18000000u | green << 16 | 0x10u << 8 | 0xFFu;
                ok = terrain->AddChunkVegetationAnchor(c, layer, Vector3(x, y, z) - centre, Vector3(1, 0, 0),
                                                       Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f, GFXColor(colour));
            }
    }
    tuft->Release();
    return ok;
}

// The sample scene: a camera looking at the ground lit by a sun and a lamp,
// with textured shapes and the player's ball on it, under a sky box and a
// light fog, with music, referenced by the game. files receives the pack
// entries of everything it uses.
bool AddSampleScene(Game& game, const String& scratch, Array<String>& files)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String(kSceneName));
    if (!scene)
        return false;
    Object* camera = scene->CreateObject(Object::kTypeCamera);
    bool ok = camera != nullptr;
    if (ok)
    {
        camera->GetTransform().SetTranslation(Vector3(0.0f, 3.0f, 9.0f), Transform::kParentSpace);
        Quaternion down;
        down.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 0.3f);
        camera->GetTransform().SetRotation(down, Transform::kParentSpace);
        scene->SetActiveCamera(camera);
        scene->GetSettings().iBackgroundColor = 0x304060FFu;
        // A light haze of the horizon's colour over the sky box.
        scene->GetSettings().fFogDensity = 0.01f;
        scene->GetSettings().iFogColor = 0xC8DCF0FFu;
        scene->SetSkyBoxColor(0x808080FFu);
        ok = AddSampleSky(scene, scratch, files) && AddSampleShapes(scene, scratch, files) &&
             AddSampleAnimation(scene, scratch, files) && AddSampleLights(scene) &&
             AddSampleAudio(scene, scratch, files) && AddSampleEffects(scene, scratch, files) &&
             AddSampleHUD(scratch, files) && AddSampleMovie(scratch, files) &&
             AddSampleTerrain(scene, scratch, files);
        scene->UpdateAllObjects();
        ok = ok && scene->AddObjectTag(String("Camera"), camera->GetID()) &&
             game.AddReferencedScene(String(kSceneName), 0) && scene->Save();
    }
    scene->Release();
    return ok;
}

// Opens the built pack and loads its scene from it: the pack's own check.
bool CheckPackedScene(const String& packPath)
{
    PakFile* pak = PakFile::Create();
    if (!pak)
        return false;
    String gameName("Games/");
    if (!pak->LoadPakFile(packPath, &gameName, String("gam"), 0, nullptr))
    {
        PakFile::Destroy(pak);
        return false;
    }
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    files->AddPakFile(pak);
    pak->SetUsePakSystem(true);
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
    const bool loaded = scene && scene->SetPersistant(String(kSceneName)) && scene->Load() &&
                        scene->GetObjectCount() == 10 && scene->GetActiveCamera() &&
                        scene->GetTaggedObject(String("Player")) && scene->GetTaggedObject(String("Lamp")) &&
                        scene->GetTaggedObject(String("Torch"));
    if (scene)
        scene->Release();
    files->RemovePakFile(pak);
    pak->Close();
    PakFile::Destroy(pak);
    if (!loaded)
        Log::ErrorF(0, "The sample scene does not load back from %s", packPath.CStr());
    return loaded;
}

class SampleContent : public Halvane::Tools::PackContent
{
public:
    bool Add(Game& game, const String& scratch, Array<String>& files) override
    {
        files.Add(String(kSceneEntry));
        if (!AddSampleAIModel(game, scratch, files))
        {
            Log::Error(0, "The sample AI model could not be written");
            return false;
        }
        if (!AddSampleScene(game, scratch, files))
        {
            Log::Error(0, "The sample scene could not be saved");
            return false;
        }
        return true;
    }
    bool Check(const String& pack) override { return CheckPackedScene(pack); }
};

} // namespace

int main(int argc, char** argv)
{
    if (!Halvane::Tools::StartPackTool(argc, argv, 1, "QovSamplePack <out.qpk>"))
        return Halvane::Tools::kPackUsage;
    SampleContent content;
    return Halvane::Tools::RunPackTool("QovSamplePack", String(argv[1]), String("Sample"), content);
}
