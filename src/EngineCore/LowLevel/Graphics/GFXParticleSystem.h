// Particle system resource: the shared definition of an emitter (shape,
// capacity, rates, lives, sizes, colours, forces, behaviour flags, sprite
// texture). Running emitters are GFXParticleSystemInstance objects that read
// it on every step. Almost every parameter is one byte holding a fraction
// of a fixed scale: unsigned ones are x / 255, signed ones x / 127.
//
// File (version 7, after the common resource header), little-endian:
//   u32 flags, u8 emitter type, 3 x f32 emitter parameters (v3+), u16 max
//   count, u8 initially alive, generation rate, initial speed, speed random,
//   life time, life random, s8 gravity, u8 gravity random, s8 friction, u8
//   time 1, time 2, 4 x u32 colours, 4 x f32 sizes, String texture name,
//   f32 scale (v4+), u8 reserved, rotation speed, rotation random (v5+),
//   u8 priority (v6+), u8 scale random (v7).
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;

class GFXParticleSystem : public Resource
{
public:
    static const u8 kFileVersion = 7;

    enum Flag : u32
    {
        kFlagAdditiveBlending = 0x001,
        kFlagObjectSpace = 0x002,
        kFlagAutoStart = 0x004,
        kFlagTerrainCollisions = 0x008,
        kFlagFacingUp = 0x010,
        kFlagColliderCollisions = 0x020, // also forces the update onto the main thread
        kFlagDieOnCollision = 0x040,
        kFlagIsosurface = 0x080,
        kFlagSynchronousUpdate = 0x100
    };

    enum EmitterType : u8
    {
        kEmitterTypePoint = 0,
        kEmitterTypeCone = 1,   // about -Z, parameter 0 the half-angle (radians)
        kEmitterTypeDisc = 2,   // XY plane, parameter 0 the tilt, 1 the radius
        kEmitterTypeCircle = 3, // as the disc, on its rim
        kEmitterTypeSphere = 4  // parameter 0 the direction's sign, 1 the radius
    };

    // Every plain field, kept together so a load can read into a copy and
    // keep the stored values when the file turns out short.
    struct Params
    {
        u32 iFlags = kFlagAutoStart;
        u8 iPriority = 127;
        u8 iEmitterType = kEmitterTypePoint;
        f32 aEmitterParams[3] = {0.0f, 0.0f, 0.0f};
        i8 iFriction = 0;
        u8 iInitialyAlive = 128;
        u8 iGenerationRate = 128;
        u16 iMaxCount = 128;
        u8 iInitialSpeed = 128;
        u8 iLifeTime = 128; // eighths of a second
        i8 iGravity = 0;
        u8 iRotationSpeed = 0;
        u8 iReserved = 0;
        u8 iInitialSpeedRandom = 128;
        u8 iLifeTimeRandom = 128;
        u8 iGravityRandom = 128;
        u8 iRotationSpeedRandom = 128;
        u8 iTime1 = 85;
        u8 iTime2 = 170;
        GFXColor aColors[4] = {GFXColor(0xFFFF22FFu), GFXColor(0xFF2222FFu), GFXColor(0x222222FFu),
                               GFXColor(0x00000000u)};
        f32 aSizes[4] = {0.1f, 1.0f, 0.5f, 0.0f};
        f32 fScale = 1.0f;
        u8 iScaleRandom = 128;
    };

    // Allocates a definition with the defaults (count 1); false and one
    // error line when memory runs out.
    static bool Create(GFXParticleSystem*& out);

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;
    bool Load() override;
    // The body after the common header: false (definition unchanged) for a
    // file too short for its version's fields.
    bool LoadBody(File& file, u8 version);
    // Drops the texture, then loads again.
    bool Reload() override;
    bool Save() override;

    // --- Setters (chainable; none marks the resource modified) ---------------
    // Fractions clamp to [0, 1] and store x 255 truncated.
    GFXParticleSystem& SetParticleInitialyAlive(f32 v) { return SetUnit(m_oParams.iInitialyAlive, v); }
    GFXParticleSystem& SetParticleGenerationRate(f32 v) { return SetUnit(m_oParams.iGenerationRate, v); }
    GFXParticleSystem& SetParticleInitialSpeed(f32 v) { return SetUnit(m_oParams.iInitialSpeed, v); }
    GFXParticleSystem& SetParticleInitialSpeedRandom(f32 v) { return SetUnit(m_oParams.iInitialSpeedRandom, v); }
    GFXParticleSystem& SetParticleLifeTime(f32 v) { return SetUnit(m_oParams.iLifeTime, v); }
    GFXParticleSystem& SetParticleLifeTimeRandom(f32 v) { return SetUnit(m_oParams.iLifeTimeRandom, v); }
    GFXParticleSystem& SetParticleRotationSpeed(f32 v) { return SetUnit(m_oParams.iRotationSpeed, v); }
    GFXParticleSystem& SetParticleRotationSpeedRandom(f32 v) { return SetUnit(m_oParams.iRotationSpeedRandom, v); }
    GFXParticleSystem& SetParticleGravityRandom(f32 v) { return SetUnit(m_oParams.iGravityRandom, v); }
    GFXParticleSystem& SetParticleScaleRandom(f32 v) { return SetUnit(m_oParams.iScaleRandom, v); }
    GFXParticleSystem& SetParticleTime1(f32 v) { return SetUnit(m_oParams.iTime1, v); }
    GFXParticleSystem& SetParticleTime2(f32 v) { return SetUnit(m_oParams.iTime2, v); }
    // Clamp to [-1, 1] and store x 127 truncated toward zero.
    GFXParticleSystem& SetParticleGravity(f32 v) { return SetSigned(m_oParams.iGravity, v); }
    GFXParticleSystem& SetParticleFriction(f32 v) { return SetSigned(m_oParams.iFriction, v); }
    // Clamped to [1, 32].
    GFXParticleSystem& SetParticleScale(f32 v);
    GFXParticleSystem& SetParticleSize0(f32 v) { m_oParams.aSizes[0] = v; return *this; }
    GFXParticleSystem& SetParticleSize1(f32 v) { m_oParams.aSizes[1] = v; return *this; }
    GFXParticleSystem& SetParticleSize2(f32 v) { m_oParams.aSizes[2] = v; return *this; }
    GFXParticleSystem& SetParticleSize3(f32 v) { m_oParams.aSizes[3] = v; return *this; }
    GFXParticleSystem& SetParticleColor0(GFXColor c) { m_oParams.aColors[0] = c; return *this; }
    GFXParticleSystem& SetParticleColor1(GFXColor c) { m_oParams.aColors[1] = c; return *this; }
    GFXParticleSystem& SetParticleColor2(GFXColor c) { m_oParams.aColors[2] = c; return *this; }
    GFXParticleSystem& SetParticleColor3(GFXColor c) { m_oParams.aColors[3] = c; return *this; }
    GFXParticleSystem& SetPriority(u8 v) { m_oParams.iPriority = v; return *this; }
    GFXParticleSystem& SetEmitterType(EmitterType v) { m_oParams.iEmitterType = v; return *this; }
    GFXParticleSystem& SetParticleMaxCount(u16 v) { m_oParams.iMaxCount = v; return *this; }
    // index 0 to 2; others are ignored.
    GFXParticleSystem& SetEmitterParam(u8 index, f32 v);
    GFXParticleSystem& SetParticleUseAdditiveBlending(bool b) { return SetFlag(kFlagAdditiveBlending, b); }
    GFXParticleSystem& SetSystemUseObjectTransform(bool b) { return SetFlag(kFlagObjectSpace, b); }
    GFXParticleSystem& SetSystemUseAutoStart(bool b) { return SetFlag(kFlagAutoStart, b); }
    GFXParticleSystem& SetSystemUseCollisionsWithTerrain(bool b) { return SetFlag(kFlagTerrainCollisions, b); }
    GFXParticleSystem& SetSystemUseFacingUpParticles(bool b) { return SetFlag(kFlagFacingUp, b); }
    GFXParticleSystem& SetSystemUseCollisionsWithColliders(bool b) { return SetFlag(kFlagColliderCollisions, b); }
    GFXParticleSystem& SetSystemDestroyParticleOnCollision(bool b) { return SetFlag(kFlagDieOnCollision, b); }
    GFXParticleSystem& SetSystemGenerateIsosurface(bool b) { return SetFlag(kFlagIsosurface, b); }
    GFXParticleSystem& SetSystemUseSynchronousUpdate(bool b) { return SetFlag(kFlagSynchronousUpdate, b); }
    // Holds one reference on the texture (null allowed).
    GFXParticleSystem& SetParticleTexture(GFXTexture* texture);

    const Params& GetParams() const { return m_oParams; }
    u32 GetSystemFlags() const { return m_oParams.iFlags; }
    GFXTexture* GetParticleTexture() const { return m_pTexture; }
    u16 GetParticleMaxCount() const { return m_oParams.iMaxCount; }
    u8 GetPriority() const { return m_oParams.iPriority; }

    GFXParticleSystem();
    ~GFXParticleSystem() override;

private:
    GFXParticleSystem& SetUnit(u8& field, f32 v);
    GFXParticleSystem& SetSigned(i8& field, f32 v);
    GFXParticleSystem& SetFlag(u32 flag, bool on)
    {
        m_oParams.iFlags = on ? (m_oParams.iFlags | flag) : (m_oParams.iFlags & ~flag);
        return *this;
    }

    Params m_oParams;
    GFXTexture* m_pTexture;
};

} // namespace EngineCore
} // namespace Halvane
