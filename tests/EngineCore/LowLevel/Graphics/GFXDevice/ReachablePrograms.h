// The generic program pairs the device reaches on GLES2, as the program
// tests and the program benchmark enumerate them.
#pragma once

#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <cstring>
#include <vector>

namespace QovPrograms {

using Halvane::EngineCore::GFXDevice;
using Halvane::EngineCore::u8;

// What a pass looks like to the device: material, lights, streams and
// modifiers. Configure() turns it into the two configuration records the
// way the GLES2 device fills them (no GPU skinning, four texture stages in
// the key, every capability of Mesa).
struct Pass
{
    u8 D = 0, P = 0;     // lights of the pass
    // Counts only with lights: Configure() combines it with D + P > 0, so a pass without lights
    // comes out unlit whatever is set here.
    bool perPixel = false;
    // The last three refine normalMap and drop out when it is off or the pass is not lit per
    // pixel.
    bool normalMap = false, twoChannel = false, normalOnBase = false, normalBelowOne = false;
    bool specular = true, specularMap = false, specularOnBase = false, sharp = false;
    // Some flags hang on this number: 3 asks for vertex alpha, 0 drops baseAlphaMask, and
    // effectBelowOne counts from 2 up.
    u8 mode = 1;
    bool baseAlphaMask = false, effectBelowOne = false;
    // Either form drops out in a shadow pass.
    u8 preLit = 0; // 1 vertex colours, 2 light map
    bool fog = false, heightFog = false;
    bool fresnelOpacity = false, fresnelColor = false, fresnelInverse = false;
    bool alphaTest = false, secondSet = false;
    u8 texGen[4] = {0, 0, 0, 0};
    bool texMatrix[4] = {false, false, false, false};
    bool shadow = false, shadowNormal = false;

    // Masks the settings against each other, so a combination without meaning comes out as a
    // plainer pass, and different passes can give equal records.
    void Configure(GFXDevice::VPUConfig& v, GFXDevice::FPUConfig& f) const
    {
        // Fields that are not set below read as zero, and records used before carry nothing over;
        // both clears have to come before the first assignment.
        std::memset(&v, 0, sizeof(v));
        std::memset(&f, 0, sizeof(f));
        const bool lit = D + P > 0;
        const bool pp = lit && perPixel;
        v.iDirLights = D;
        v.iPntLights = P;
        v.bVertexColors = preLit == 1 && !shadow;
        v.bVertexAlpha = mode == 3;
        v.bPerPixelLighting = pp;
        v.bTangents = pp && normalMap;
        v.bLightMapCoords = preLit == 2 && !shadow;
        v.bFog = fog;
        v.bHeightFog = fog && heightFog;
        v.bSecondTexCoords = secondSet;
        v.bEyeNormal = fresnelOpacity || fresnelInverse || fresnelColor;
        v.bShadowDrawing = shadow;
        v.bShadowNormalAttenuation = shadow && shadowNormal;
        for (int k = 0; k < 4; ++k)
        {
            v.aTexGen[k] = texGen[k];
            v.aTexMatrix[k] = texMatrix[k];
        }
        // D = 2 and P = 1 give 2 and 1 here with perPixel, but 0 and 0 without it, while v holds 2
        // and 1 in both cases.
        f.iDirLights = pp ? D : 0;
        f.iPntLights = pp ? P : 0;
        f.iEffectMode = mode;
        f.bVertexColor = 1;
        f.bFog = fog;
        f.bAlphaTest = alphaTest;
        // The two-channel, base UV and strength flags read this field back, so it has to be set
        // before them; bSpecularMap likewise comes before bSpecularMapOnBaseUVs.
        f.bNormalMap = pp && normalMap;
        f.bSpecularMap = pp && specular && specularMap;
        f.bTwoChannelNormalMap = f.bNormalMap && twoChannel;
        f.bLightMap = v.bLightMapCoords;
        f.bSharpLighting = pp && sharp;
        // Needs lights but not per-pixel lighting, so a vertex-lit pass sets it too, unlike
        // bSpecularMap.
        f.bSpecular = lit && specular;
        f.bNormalMapOnBaseUVs = f.bNormalMap && normalOnBase;
        f.bSpecularMapOnBaseUVs = f.bSpecularMap && specularOnBase;
        f.bEffectWeightedByBaseAlpha = mode != 0 && baseAlphaMask;
        // Inversion implies the opacity term: fresnelInverse alone sets this flag and the inverted
        // one.
        f.bFresnelOpacity = fresnelOpacity || fresnelInverse;
        f.bFresnelColor = fresnelColor;
        f.bFresnelOpacityInverted = fresnelInverse;
        f.bEffectStrengthBelowOne = mode >= 2 && effectBelowOne;
        f.bNormalStrengthBelowOne = f.bNormalMap && normalBelowOne;
    }
};

// The passes the test covers: every light count in every lighting form,
// each effect mode with its modifiers, and each other feature, on a few
// lighting set-ups that use different parts of the programs.
inline std::vector<Pass> ReachablePasses()
{
    // Holds 76 passes: 1 without lights and 5 for each of the 15 other light counts.
    std::vector<Pass> lightings;
    for (u8 d = 0; d < 4; ++d)
        for (u8 p = 0; p < 4; ++p)
        {
            Pass vertexLit;
            vertexLit.D = d;
            vertexLit.P = p;
            lightings.push_back(vertexLit);
            // The per-pixel forms would give the same records as the unlit pass, as Configure()
            // masks them without lights.
            if (d + p == 0)
                continue;
            // One copy gathers settings from push to push, so the order of the steps below decides
            // what each pass holds.
            Pass pp = vertexLit;
            pp.perPixel = true;
            lightings.push_back(pp);
            pp.specular = false;
            lightings.push_back(pp);
            // Has to be on again before the specular map is added, or Configure() would drop that
            // map.
            pp.specular = true;
            pp.normalMap = true;
            // Parity spreads both normal map forms over the light counts: 1 + 1 lights take two
            // channels, 1 + 0 do not.
            pp.twoChannel = (d + p) % 2 == 0;
            lightings.push_back(pp);
            pp.specularMap = true;
            pp.sharp = true;
            lightings.push_back(pp);
        }

    // Entry 0 stays as constructed, an unlit pass; entry 1 is vertex-lit, and entries 2 and 3 are
    // lit per pixel, the last with both maps.
    std::vector<Pass> bases(4);
    bases[1].D = 1;
    bases[2].D = 1;
    bases[2].P = 1;
    bases[2].perPixel = true;
    bases[3].P = 2;
    bases[3].perPixel = true;
    bases[3].normalMap = true;
    bases[3].specularMap = true;

    std::vector<Pass> out = lightings;
    for (const Pass& base : bases)
    {
        for (u8 mode = 0; mode <= 9; ++mode)
            for (int mods = 0; mods < 4; ++mods)
            {
                Pass p = base;
                p.mode = mode;
                // The two bits of mods run through none, mask, below one and both. Modes 0 and 1
                // lose some of these in Configure(), so their records repeat.
                p.baseAlphaMask = (mods & 1) != 0;
                p.effectBelowOne = (mods & 2) != 0;
                out.push_back(p);
            }
        // 0 to 22 are picked by hand, 23 to 38 walk the texture stages, and 39 sets up all four
        // stages together.
        for (int feature = 0; feature < 40; ++feature)
        {
            Pass p = base;
            switch (feature)
            {
            case 0: p.preLit = 1; break;
            case 1: p.preLit = 2; break;
            case 2: p.preLit = 2, p.mode = 2; break;
            case 3: p.preLit = 2, p.mode = 5, p.normalOnBase = true, p.specularOnBase = true; break;
            case 4: p.preLit = 2, p.mode = 2, p.normalMap = true, p.specularMap = true; break;
            case 5: p.fog = true; break;
            case 6: p.fog = true, p.heightFog = true; break;
            case 7: p.fog = true, p.mode = 9; break;
            case 8: p.fresnelOpacity = true; break;
            case 9: p.fresnelColor = true; break;
            case 10: p.fresnelInverse = true; break;
            case 11: p.fresnelColor = true, p.fresnelInverse = true, p.baseAlphaMask = true; break;
            case 12: p.fresnelOpacity = true, p.baseAlphaMask = true; break;
            case 13: p.alphaTest = true; break;
            case 14: p.secondSet = true; break;
            case 15: p.secondSet = true, p.preLit = 2; break;
            case 16: p.shadow = true; break;
            case 17: p.shadow = true, p.shadowNormal = true; break;
            case 18: p.normalMap = true, p.normalBelowOne = true; break;
            case 19: p.normalMap = true, p.twoChannel = true, p.normalOnBase = true; break;
            case 20: p.specularMap = true, p.specularOnBase = true, p.sharp = true; break;
            case 21: p.mode = 5, p.normalMap = true, p.normalOnBase = true; break;
            case 22: p.mode = 7, p.fresnelColor = true, p.fog = true, p.alphaTest = true; break;
            default:
            {
                // Stages 0 to 3: each generation mode with and without the
                // texture matrix (features 23 to 38), then all at once.
                const int i = feature - 23;
                if (i < 16)
                {
                    // Four values of i for each stage: i = 6 (feature 29) is stage 1 with
                    // generation mode 2.
                    const int stage = i / 4;
                    p.texGen[stage] = (u8)(i % 4);
                    p.texMatrix[stage] = i % 4 == 0 || i % 2 == 1;
                }
                else
                    for (int k = 0; k < 4; ++k)
                    {
                        // Gives modes 1, 1, 2 and 3, so that no stage is left at mode 0.
                        p.texGen[k] = (u8)(k == 0 ? 1 : k);
                        p.texMatrix[k] = true;
                    }
                break;
            }
            }
            out.push_back(p);
        }
    }
    // 76 lightings and 4 bases with 40 mode and 40 feature passes make 396. Repeats are kept, so
    // whoever needs distinct programs has to compare the configured records.
    return out;
}

} // namespace QovPrograms
