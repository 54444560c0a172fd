// Render map resource: a square texture that a camera draws into, sampled
// elsewhere (material and HUD maps, projectors, reflections). Its file keeps
// only the size the content asks for; the texture is made at run time,
// power-of-two sided and no larger than the frame buffer, drawn into through
// a render-to-texture object, or filled by copying the frame when the device
// has none.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;

class GFXRenderMap : public Resource
{
public:
    static const u8 kFileVersion = 1;

    // A new map (256 x 256 desired, an empty colour texture); false and null,
    // with one error line, when memory runs out.
    static bool Create(GFXRenderMap*& out);

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool, bool) const override { return false; }
    bool Load() override;
    // Drops the textures and the render-to-texture object, then loads again;
    // the next adjustment makes the textures anew.
    bool Reload() override;
    bool Save() override;

    void SetDesiredWidth(u16 width) { m_iDesiredWidth = width; }
    void SetDesiredHeight(u16 height) { m_iDesiredHeight = height; }
    u16 GetDesiredWidth() const { return m_iDesiredWidth; }
    u16 GetDesiredHeight() const { return m_iDesiredHeight; }

    // Makes the texture side x side: the smallest of the desired width and
    // height and of the frame's width and height, each of the frame's
    // rounded down to a power of two (0 and 1 give 1); the desired size is
    // taken as it is. An unchanged side keeps everything. False only when
    // the colour texture cannot be made; a depth texture or render-to-texture
    // object that cannot be made leaves the map filled by copying.
    bool AdjustSizeToFrameBuffer(u16 frameWidth, u16 frameHeight);
    bool AdjustSizeToDesiredSize() { return AdjustSizeToFrameBuffer(m_iDesiredWidth, m_iDesiredHeight); }

    // The texture other parts sample (null after Reload until adjusted).
    GFXTexture* GetTexture() const { return m_pColorTexture; }
    GFXTexture* GetDepthTexture() const { return m_pDepthTexture; }
    // The render-to-texture object (0: the map is filled by copying).
    u32 GetRenderToTextureObject() const { return m_iRenderToTexture; }
    u32 GetStoredWord() const { return m_iStoredWord; }

    GFXRenderMap();
    ~GFXRenderMap() override;

private:
    void DestroyDeviceObjects();

    u32 m_iStoredWord;
    u16 m_iDesiredWidth;
    u16 m_iDesiredHeight;
    GFXTexture* m_pColorTexture;
    GFXTexture* m_pDepthTexture;
    u32 m_iRenderToTexture;
};

} // namespace EngineCore
} // namespace Halvane
