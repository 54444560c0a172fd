// The scene's animated ocean: its settings (kept by the scene whether an
// ocean exists or not, stored in the scene file) and the runtime state of an
// existing ocean (grid mesh, wave spectra, FFTs, reflector object, normal
// texture). The operations are members of Scene (SceneOcean.cpp); this
// header holds the data and the free functions of the wave model.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class GFXMeshInstance;
class GFXTexture;
class IFFTransform;
class Object;

struct SceneOcean
{
    // --- Settings ------------------------------------------------------------
    Vector3 vPosition = Vector3(0.0f, 0.0f, 0.0f); // centre x, mean height, centre z
    u16 iGridSize = 128;
    f32 fUnitSize = 1.0f;
    f32 fWavesTiling = 4.0f;
    f32 fWavesAmplitude = 2.0f;
    f32 fWavesFrequency = 0.2f;
    Vector2 vWindDirection = Vector2(0.70710677f, 0.70710677f);
    GFXColor oSurfaceColor = GFXColor(0xFFFFFF7Fu); // alpha: the surface colour factor
    GFXColor oUnderwaterFogColor = GFXColor(0x405060FFu);
    f32 fUnderwaterFogDensity = 0.05f;
    f32 fReflectionNoiseScale = 0.1f;
    f32 fRefractionNoiseScale = 0.1f;
    f32 fSurfaceColorMaxDistance = 1000.0f;
    f32 fNormalMapTiling = 0.05f;
    GFXTexture* pFoamMap = nullptr; // one reference held
    f32 fFoamMapTiling = 0.25f;
    f32 fFresnelPower = 8.0f;
    f32 fFresnelBias = 0.1f;
    f32 fReflectorBias = 0.0f;

    // --- Runtime state (never saved) ---------------------------------------------
    GFXMeshInstance* pMeshInstance = nullptr; // the ocean exists exactly while present
    f32 fWavesTime = 0.0f;                    // only grows
    IFFTransform* pHeightTransform = nullptr;
    Vector2* pInitialSpectrum = nullptr; // N * N, cell (i, j) at i * N + j
    Vector2* pCurrentSpectrum = nullptr;
    f32* pDispersion = nullptr;          // angular frequencies
    Object* pReflector = nullptr;        // not in the scene's object list
    // Programmable form only.
    GFXTexture* pNormalTexture = nullptr;
    u8* pNormalPixels = nullptr;
    Vector2* pSlopeSpectrumX = nullptr;
    Vector2* pSlopeSpectrumZ = nullptr;
    IFFTransform* pSlopeTransformX = nullptr;
    IFFTransform* pSlopeTransformZ = nullptr;
};

// P(k) = A exp(-1 / (|k| L)^2) / |k|^4 (k^ . w^)^p with L = |w|^2 / 9.81;
// 0 for |k| < 0.1 and for a zero wind.
f32 SceneOcean_GetPhillipsSpectrum(const Vector2& k, const Vector2& wind, f32 power, f32 amplitude);
// A standard normal number (polar Box-Muller) drawn from the C library's
// rand(), which is not seeded here.
f32 SceneOcean_GetGaussianRandomFloat();
// The parabolic sine of the phase update, for x in [-pi, pi].
f32 SceneOcean_ApproxSin(f32 x);

} // namespace EngineCore
} // namespace Halvane
