// HUD drawing: the queued trees' elements in z-order through the device's
// 2D operations, their off-screen outputs into render maps, and the test
// whether one element hides the whole screen.
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Wave.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// The common threshold for "nothing to draw": opacities and alphas below it are skipped, and
// lengths below it count as zero in divisions.
const f32 kEpsilon = 1e-6f;
// Where an element's text shadow is drawn, relative to its text.
const Vector2 kShadowOffset(0.003f, -0.006f);
// Tells Draw2DText that there is no caret; only the focused edit element passes a real cursor
// position instead.
const u16 kNoCursor = 0xFFFF;

f32 Inv(f32 v)
{
    // Gives 0 instead of a huge or infinite value, so a box without width or a target without
    // height ends in zero-sized parts rather than infinite coordinates.
    return fabsf(v) < kEpsilon ? 0.0f : 1.0f / v;
}

u8 ClampByte(f32 v)
{
    // The fraction is cut off, not rounded: 64.9 becomes 64.
    return v <= 0.0f ? 0 : (v >= 255.0f ? 255 : (u8)v);
}

GFXColor WithAlpha(GFXColor c, u8 alpha)
{
    c.SetA(alpha);
    return c;
}

// A drawn colour: its own alpha counts twice, times the opacity.
GFXColor Composed(GFXColor c, f32 opacity)
{
    // With alpha 128 and opacity 1, a is about 0.502 and the drawn alpha is 255 * 0.252, cut to
    // 64. Fully opaque colours are left as they are at full opacity.
    const f32 a = (f32)c.GetA() / 255.0f;
    return WithAlpha(c, ClampByte(255.0f * opacity * a * a));
}

// A list's own colour: its alpha scaled linearly below full opacity.
GFXColor ListColor(GFXColor c, f32 opacity)
{
    // Alpha 200 at opacity 0.5 gives 100. Unlike Composed, the colour's own alpha counts once, so
    // the same half-transparent colour looks denser in a list than in another element.
    return opacity < 1.0f ? WithAlpha(c, ClampByte((f32)c.GetA() * opacity)) : c;
}

// (2 / n) (k + 0.5): the centre of the pixel holding v, an exact half going
// down.
f32 Snap(f32 v, f32 n)
{
    if (n < 1.0f)
        return v; // a viewport without pixels: 2 / n would be infinite
    // v runs from -1 to 1 and n is the viewport size in pixels, so x is a distance in pixels from
    // the screen centre. For v = 0.5 and n = 800, x and k are 200 and the result is 200.5 / 400 =
    // 0.50125.
    const f32 x = v * n * 0.5f;
    f32 k = floorf(x);
    if (x - k > 0.5f)
        k += 1.0f;
    return (2.0f / n) * (k + 0.5f);
}

// Carries what stays the same for one element, so that its background, its frame and its movie or
// map picture all go out in the same outline. It is built on the stack in DrawTreeElement and
// holds no references.
struct Shape
{
    GFXDevice* pDevice;
    u8 iShape;
    f32 fRadius;

    // The element's shape, filled or outlined, over lo-hi.
    void Draw(const Vector2& lo, const Vector2& hi, f32 angle, bool filled, u32 color, u8 blend,
              const GFXTexture* texture, const f32 crop[4], const Vector2& uvOffset, const Vector2& uvScale, u8 addressU,
              u8 addressV) const
    {
        // The branches pass the same arguments, apart from the corner radius of the round
        // rectangle; a new argument has to be added to all three. An unknown shape type draws
        // nothing.
        switch (iShape)
        {
        case HUDElement::kShapeTypeRectangle:
            pDevice->Draw2DRectangle(lo, hi, angle, filled, color, blend, texture, crop[0], crop[1], crop[2], crop[3],
                                     uvOffset.x, uvOffset.y, uvScale.x, uvScale.y, addressU, addressV, 1);
            break;
        case HUDElement::kShapeTypeRoundRectangle:
            pDevice->Draw2DRoundRectangle(lo, hi, angle, filled, color, blend, texture, crop[0], crop[1], crop[2],
                                          crop[3], uvOffset.x, uvOffset.y, uvScale.x, uvScale.y, addressU, addressV, 1,
                                          fRadius);
            break;
        case HUDElement::kShapeTypeEllipsoid:
            pDevice->Draw2DEllipsoid(lo, hi, angle, filled, color, blend, texture, crop[0], crop[1], crop[2], crop[3],
                                     uvOffset.x, uvOffset.y, uvScale.x, uvScale.y, addressU, addressV, 1);
            break;
        default: break;
        }
    }
};

// Crops are fractions of the box hidden at its left, right, top and bottom edge, in that order.
const f32 kNoCrop[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Draws a plain rectangle whatever the element's shape type is; used for check icons, slider
// thumbs and the parts of a list. Only the top and bottom can be cropped, which is what partly
// scrolled rows need.
void FillRect(GFXDevice* device, const Vector2& lo, const Vector2& hi, f32 angle, GFXColor color, u8 blend,
              const GFXTexture* texture, f32 cropTop = 0.0f, f32 cropBottom = 0.0f)
{
    device->Draw2DRectangle(lo, hi, angle, true, color.GetValue(), blend, texture, 0.0f, 0.0f, cropTop, cropBottom, 0.0f,
                            0.0f, 1.0f, 1.0f, 1, 1, 1);
}

// One text of an element with its text settings.
struct TextStyle
{
    const HUDElement* pElement;
    // May be null, when neither the element nor its tree has a font.
    GFXFont* pFont;
    f32 fAngle;

    // An alignment of 0xFF means "use the element's own"; list cells pass their column's alignment
    // instead. The text settings are read from the element at each call, so pElement must outlive
    // the style.
    void Draw(GFXDevice* device, const Vector2& lo, const Vector2& hi, const char* text, GFXColor color,
              u16 cursor = kNoCursor, u32 cursorColor = 0xFFFFFFFFu, f32 cropTop = 0.0f, f32 cropBottom = 0.0f,
              u8 hAlign = 0xFF, u8 vAlign = 0xFF) const
    {
        const HUDElement* e = pElement;
        device->Draw2DText(lo, hi, fAngle, text, e->GetTextEncoding() != 0, e->GetTextDirection() != 0, pFont,
                           color.GetValue(), e->GetBlendMode(), e->GetTextHeight(),
                           hAlign == 0xFF ? e->GetTextHorizontalAlignment() : hAlign,
                           vAlign == 0xFF ? e->GetTextVerticalAlignment() : vAlign, e->GetTextCase() != 0,
                           e->GetTextLetterSpacing(), e->GetTextLineSpacing(), cursor, cursorColor, 0xFFFF, 0xFFFF,
                           0.0f, 0.0f, cropTop, cropBottom, e->HasFlag(HUDElement::kFlagTextAntialiasing), false,
                           nullptr);
    }
};

} // namespace

// Both aspects stay 1 until Draw first finds a main render target, so off-screen outputs drawn
// before that treat the screen as square.
RendererHUDManager::RendererHUDManager()
    : m_pRenderer(nullptr), m_pDevice(nullptr), m_fAspect(1.0f), m_fInverseAspect(1.0f), m_bCursorTimerStarted(false)
{
}

RendererHUDManager::~RendererHUDManager()
{
    // Has to come before the arrays are emptied: it walks them to give back the font and tree
    // references.
    Reset();
    m_aTexts.RemoveAll(true);
    m_aTrees.RemoveAll(true);
}

GFXDevice* RendererHUDManager::Device() const
{
    // A renderer's device takes precedence, even when it is null; m_pDevice serves only while no
    // renderer is set. Callers must check the result for null.
    return m_pRenderer ? m_pRenderer->GetDevice() : m_pDevice;
}

void RendererHUDManager::DrawTree(HUDTree* tree)
{
    if (!tree)
        return;
    CallTrace::Record("RendererHUDManager::DrawTree");
    // The reference is taken only when the tree really entered the queue. Reset releases one per
    // entry, so a reference for a failed Add would never be given back.
    if (m_aTrees.Add(tree) != kInvalidIndex)
        tree->AddRef();
}

void RendererHUDManager::DrawText(const Vector2& lower, const Vector2& upper, const char* text, GFXFont* font,
                                  u8 hAlign)
{
    // The text waits until the next Draw, which shows it in white over a dark shadow and
    // underneath all the queued trees.
    DrawTextQuery q;
    q.pFont = font;
    q.sText = text ? text : "";
    q.vMin = lower;
    q.vMax = upper;
    q.iHAlign = hAlign;
    // Same rule as in DrawTree: one reference for each stored query with a font, matched by the
    // release in Reset.
    if (m_aTexts.Add(q) != kInvalidIndex && font)
        font->AddRef();
}

void RendererHUDManager::Reset()
{
    // Releasing may drop the last reference to a font or tree, so the stored pointers must not be
    // used after these loops; the arrays are emptied right after them. A second call then finds
    // nothing to release.
    for (DrawTextQuery& q : m_aTexts)
        if (q.pFont)
            q.pFont->Release();
    for (HUDTree* tree : m_aTrees)
        tree->Release();
    m_aTexts.RemoveAll(false);
    m_aTrees.RemoveAll(false);
}

// Covering ---------------------------------------------------------------------------

bool RendererHUDManager::IsEntireScreenCovered() const
{
    // Looks for one top-level element that hides everything by itself; several that cover the
    // screen together do not count, nor do children. Each doubtful case answers no, which costs
    // only the drawing of a hidden scene.
    for (const HUDTree* tree : m_aTrees)
        for (u32 i = 0; i < tree->GetTopLevelElementCount(); ++i)
        {
            const HUDElement* e = tree->GetTopLevelElementAt(i);
            if (!e->IsVisible() || e->GetShapeType() != HUDElement::kShapeTypeRectangle || e->GetOpacity() != 255 ||
                e->GetBackgroundColor().GetA() != 255)
                continue;
            const GFXTexture* image = e->GetBackgroundImage();
            // An image with an alpha channel may have see-through texels, and the texels
            // themselves are not examined.
            if (image && GFXTexture::IsAlphaFormat(image->GetFormat()))
                continue;
            // An opacity wave can make the element translucent, and an aspect-invariant width
            // depends on the target, so GetSize does not tell what is covered.
            if (e->GetWaveModifier(HUDElement::kWaveOpacity) || e->HasFlag(HUDElement::kFlagAspectInvariant))
                continue;
            const Vector2& p = e->GetPosition();
            const Vector2& s = e->GetSize();
            // The screen spans -1 to 1, so a covering element is 2 units wide and high; the
            // thousandth allows for rounding. This is a quick reject before the edges are
            // compared.
            if (s.x < 1.999f || s.y < 1.999f)
                continue;
            // Position (0, 0) with size (2, 2) gives edges at -1 and 1 and passes. Moved to x =
            // 0.01, the left edge lies at -0.99 and a strip of the scene would show.
            if (p.x - s.x * 0.5f <= -0.999f && p.x + s.x * 0.5f >= 0.999f && p.y - s.y * 0.5f <= -0.999f &&
                p.y + s.y * 0.5f >= 0.999f)
                return true;
        }
    return false;
}

// Frame ------------------------------------------------------------------------------

bool RendererHUDManager::Draw()
{
    GFXDevice* device = Device();
    if (!device)
    {
        // Nothing is drawn, but the queues are let go: kept, they would
        // gain one more tree reference every frame without end.
        Reset();
        return true;
    }
    CallTrace::Record("RendererHUDManager::Draw");
    // Saved here and set again at the end, so that whatever is drawn after the HUD finds the same
    // view and projection as before it.
    Matrix44 view, viewInverse, projection;
    device->GetViewMatrix(&view);
    device->GetViewMatrixInv(&viewInverse);
    device->GetProjMatrix(&projection);

    // Refreshes the aspect that later turns heights into widths. A 1920 x 1080 target gives 1.778
    // and an inverse of 0.5625. Without a main render target the values of the last frame stay in
    // use.
    if (const GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget())
    {
        // On a screen turned by a quarter, the target's width runs along the HUD's vertical axis,
        // so the two sides change places in the ratio.
        const bool turned = device->iOrientationAngle == 90 || device->iOrientationAngle == -90;
        const f32 w = (f32)target->GetWidth(), h = (f32)target->GetHeight();
        m_fAspect = turned ? (w > 0.0f ? h / w : 0.0f) : (h > 0.0f ? w / h : 0.0f);
        m_fInverseAspect = Inv(m_fAspect);
    }

    // When the 2D pass cannot begin, nothing is shown, but the queues are still emptied and the
    // matrices set again below.
    if (device->Draw2DBegin(false))
    {
        device->SetColorBufferAcces(true);
        // With depth out of play, the order of the draws alone decides what lies on top.
        device->SetDepthBufferAcces(false, false);
        // Drops bone matrices a skinned mesh may have left in the device's input, which have no
        // meaning for 2D quads.
        device->oInput.aSkinningMatrices.RemoveAll(false);
        // Filled rectangles in a row that share their state go out as one
        // draw; Draw2DEnd sends the last of them.
        device->Set2DQuadBatching(true);

        for (const DrawTextQuery& q : m_aTexts)
        {
            // CStr can give null for an empty string, and Draw2DText is handed a real string in
            // either case.
            const char* text = q.sText.CStr() ? q.sText.CStr() : "";
            // The shadow goes first so that the text covers it: black with alpha 0xC0, about three
            // quarters opaque.
            device->Draw2DText(q.vMin + kShadowOffset, q.vMax + kShadowOffset, 0.0f, text, false, false, q.pFont,
                               0x000000C0u, 0, 1.0f, q.iHAlign, 0, false, 0.0f, 0.05f, kNoCursor, 0xFFFFFFFFu, 0xFFFF,
                               0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f, true, false, nullptr);
            device->Draw2DText(q.vMin, q.vMax, 0.0f, text, false, false, q.pFont, 0xFFFFFFFFu, 0, 1.0f, q.iHAlign, 0,
                               false, 0.0f, 0.05f, kNoCursor, 0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f,
                               true, false, nullptr);
        }
        // Trees go out in the order they were queued and elements in their order within the tree,
        // later ones over earlier ones. The starting frame, centre (0, 0) and half size (1, 1), is
        // the whole screen.
        for (HUDTree* tree : m_aTrees)
            for (u32 i = 0; i < tree->GetTopLevelElementCount(); ++i)
            {
                HUDElement* e = tree->GetTopLevelElementAt(i);
                if (e->IsVisible() && e->GetOpacity() != 0)
                    DrawTreeElement(e, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), 1.0f);
            }
        device->Draw2DEnd();
    }
    // Comes after Draw2DEnd, because the last batch sent there may still use textures and fonts
    // that the trees keep alive. The queues last for one frame, so callers must queue their trees
    // and texts again for the next.
    Reset();
    device->SetViewMatrix(&view, &viewInverse);
    device->SetProjMatrix(&projection);
    return true;
}

bool RendererHUDManager::DrawOffscreenOutputs()
{
    // Leaves the queue as it is. It must run before Draw, which empties the queue, and so it works
    // with the aspect of an earlier Draw.
    for (u32 i = 0; i < m_aTrees.GetCount(); ++i)
        DrawTreeOffscreenOutputs(m_aTrees[i]);
    return true;
}

void RendererHUDManager::DrawTreeOffscreenOutputs(HUDTree* tree)
{
    // For each output the map is sized, the current target's viewport is fitted to it, the
    // elements are drawn, and the viewport is set back. A map that cannot be bound as a target is
    // drawn in the frame buffer and copied from there.
    GFXDevice* device = Device();
    if (!device)
        return;
    for (u32 o = 0; o < tree->GetOffscreenOutputCount(); ++o)
    {
        HUDOutput* output = tree->GetOffscreenOutputAt(o);
        GFXRenderMap* map = output ? output->GetRenderMap() : nullptr;
        GFXRenderTarget* target = nullptr;
        if (!map || !device->GetRenderTarget(&target) || !target || !map->GetTexture())
            continue;

        // Records which of the two ways is in use; the sizing, the viewport and the clean-up below
        // must all follow the same choice.
        bool direct = false;
        if (device->oCaps.bFramebufferObjects)
        {
            map->AdjustSizeToDesiredSize();
            // The texture is asked for again because the change of size may have replaced or lost
            // it.
            if (map->GetTexture() && map->GetRenderToTextureObject())
                direct = device->EnableRenderToTexture(map->GetRenderToTextureObject());
        }
        // The picture is first drawn in the frame buffer on this path, so the map's size has to be
        // fitted to it.
        if (!direct)
            map->AdjustSizeToFrameBuffer(target->GetWidth(), target->GetHeight());
        // A map whose texture could not be made again at its new size is
        // skipped: there is nothing to draw or copy into.
        GFXTexture* texture = map->GetTexture();
        if (!texture)
        {
            // Without this, drawing that follows the skipped output would still go into the map.
            if (direct)
                device->DisableRenderToTexture();
            continue;
        }

        const f32* viewport = target->GetViewport();
        // Copied by value: viewport points at the target's own numbers, which the SetViewport
        // calls below change.
        const f32 saved[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
        if (direct)
            target->SetViewport(saved[0], saved[1], 1.0f, 1.0f);
        else
        {
            // Viewport sizes are fractions of the target: a map 512 wide in a target 1024 wide
            // gives 0.5, so the drawn area matches the map texel for pixel. The fraction is capped
            // at 1, and a target without pixels also gives 1.
            const f32 fw = target->GetWidth() ? (f32)texture->GetWidth() / (f32)target->GetWidth() : 1.0f;
            const f32 fh = target->GetHeight() ? (f32)texture->GetHeight() / (f32)target->GetHeight() : 1.0f;
            target->SetViewport(saved[0], saved[1], fw < 1.0f ? fw : 1.0f, fh < 1.0f ? fh : 1.0f);
        }

        if (device->BeginScene(false))
        {
            if (device->Draw2DBegin(true))
            {
                device->SetColorBufferAcces(true);
                device->SetDepthBufferAcces(false, false);
                // Only a Direct3D back end would draw into a flipped target;
                // this device never does.
                device->iClearColor = 0;
                // Only the colour is cleared, to zero in alpha as well, so parts of the map that
                // no element covers stay transparent.
                device->Clear(true, false, false);
                device->Set2DQuadBatching(true);
                for (u32 i = 0; i < output->GetTopLevelElementCount(); ++i)
                {
                    HUDElement* e = output->GetTopLevelElementAt(i);
                    // The output keeps its own list of elements, so each is checked against the
                    // tree first. The check must stay at the front of the condition, before
                    // anything is read from e.
                    if (tree->IsElementValid(e) && e->IsVisible() && e->GetOpacity() != 0)
                        DrawTreeElement(e, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), 1.0f);
                }
                device->Draw2DEnd();
            }
            device->EndScene();
        }
        // Runs even when the scene could not begin, so the render target is unbound and the
        // viewport set back on each path. The copy is made while the reduced viewport is still
        // set.
        if (direct)
            device->DisableRenderToTexture();
        else
            target->CopyToTexture(texture);
        target->SetViewport(saved[0], saved[1], saved[2], saved[3]);
    }
}

// Elements ---------------------------------------------------------------------------

void RendererHUDManager::DrawTreeElement(HUDElement* e, const Vector2& c, const Vector2& s, f32 parentOpacity)
{
    // Draws one element and, for a container, its children by recursion. c and s are the centre
    // and half size of the parent's box on screen; positions and sizes are in units of that half
    // size. With parent centre 0.5 and half width 0.25, a child at x = -1 has its centre at 0.25,
    // the parent's left edge.
    GFXDevice* device = Device();
    // The tree supplies the shadow colour, the default font and the focused element, so an element
    // without one is not drawn.
    HUDTree* tree = e ? e->GetTree() : nullptr;
    if (!device || !tree)
        return;

    // Opacity. The modifier is read at the tree's modifier time, which
    // stays 0: its factor is constant.
    f32 o = parentOpacity * (f32)e->GetOpacity() / 255.0f;
    if (const Wave* wave = e->GetWaveModifier(HUDElement::kWaveOpacity))
    {
        // A factor of zero or less ends the element and its subtree; one above 1 may brighten a
        // faint element, but the product is held at 1.
        o *= wave->Evaluate(0.0f);
        if (o <= 0.0f)
            return;
        if (o > 1.0f)
            o = 1.0f;
    }
    if (o < kEpsilon)
        return;

    // Box.
    const Vector2& size = e->GetSize();
    Vector2 centre(c.x + e->GetPosition().x * s.x, c.y + e->GetPosition().y * s.y);
    const f32 h = size.y * s.y;
    f32 w = size.x * s.x;
    // Takes the width from the height, so the size ratio holds in pixels. A (0.2, 0.2) element on
    // a 1920 x 1080 screen gets h = 0.2 and w = 0.1125, which is 108 pixels each way. That is why
    // h is computed first.
    if (e->HasFlag(HUDElement::kFlagAspectInvariant))
        w = fabsf(size.y) < kEpsilon ? 0.0f : h * (size.x / size.y) * m_fInverseAspect;
    const Vector2 half(w * 0.5f, h * 0.5f);
    // The offset counts in half sizes: a shift of 1 in x moves the box right by half its width,
    // which puts its left edge on the element's position.
    const Vector2 shift = e->GetPositionOffsetDependingOfOrigin();
    centre = Vector2(centre.x + shift.x * half.x, centre.y + shift.y * half.y);
    Vector2 lo = centre - half, hi = centre + half;

    // Culling: wholly off screen, with the subtree.
    if (hi.x < -1.0f || lo.x > 1.0f || hi.y < -1.0f || lo.y > 1.0f)
        return;

    if (e->HasFlag(HUDElement::kFlagAdjustToPixels))
    {
        // Edges are snapped one by one, so the box may change size by up to a pixel; centre and
        // half keep the exact values for the children.
        const f32 nx = device->aViewportSize[0], ny = device->aViewportSize[1];
        lo = Vector2(Snap(lo.x, nx), Snap(lo.y, ny));
        hi = Vector2(Snap(hi.x, nx), Snap(hi.y, ny));
    }
    // Taken from the snapped edges, so slider thumbs and list parts line up with the background
    // and frame that are drawn.
    const Vector2 boxCentre((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    const f32 bw = hi.x - lo.x, bh = hi.y - lo.y;

    // Colours.
    const GFXColor background = e->GetBackgroundColor(), foreground = e->GetForegroundColor(),
                   border = e->GetBorderColor(), shadowBase = tree->GetDefaultTextShadowColor();
    // These plain products only decide whether a part is drawn at all; the colours below carry the
    // alpha that is drawn. At opacity 0.5 and background alpha 128 the test value is about 0.25,
    // while the drawn alpha is 32 of 255.
    const f32 backgroundAlpha = o * background.GetA() / 255.0f;
    const f32 borderAlpha = o * border.GetA() / 255.0f;
    const f32 shadowAlpha = o * (foreground.GetA() / 255.0f) * (shadowBase.GetA() / 255.0f);
    const GFXColor backgroundColor = Composed(background, o);
    const GFXColor foregroundColor = Composed(foreground, o);
    const GFXColor borderColor = Composed(border, o);
    // The shadow's own alpha counts twice, as in Composed, and the text's alpha once, so a shadow
    // fades along with its text. Shadow alpha 128 under opaque text gives 64; under text of alpha
    // 128 it gives 32.
    const f32 sa = shadowBase.GetA() / 255.0f;
    const GFXColor shadowColor =
        WithAlpha(shadowBase, ClampByte(255.0f * o * (foreground.GetA() / 255.0f) * sa * sa));

    const u8 kind = e->GetType();
    const u8 blend = e->GetBlendMode();
    const f32 angle = e->GetRotation();
    const Shape shape{device, e->GetShapeType(), e->GetCornerRadius()};

    // Background (a progress bar shows it in proportion to its value).
    if (backgroundAlpha > kEpsilon)
    {
        f32 crop[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (kind == HUDElement::kTypeProgress)
        {
            // The value runs from 0 to 255: 255 hides nothing, and 64 hides about 0.75 of the bar.
            // The crop is put on the side the bar grows towards, for example the right side for
            // left to right.
            const f32 hidden = 1.0f - e->ProgressGetValue() / 255.0f;
            switch (e->GetDirection())
            {
            case HUDElement::kProgressLeftToRight: crop[1] = hidden; break;
            case HUDElement::kProgressRightToLeft: crop[0] = hidden; break;
            case HUDElement::kProgressBottomToTop: crop[2] = hidden; break;
            case HUDElement::kProgressTopToBottom: crop[3] = hidden; break;
            default: break;
            }
        }
        shape.Draw(lo, hi, angle, true, backgroundColor.GetValue(), blend, e->GetBackgroundImage(), crop,
                   e->GetBackgroundImageUVOffset(), e->GetBackgroundImageUVScale(), e->GetAddressingModeU(),
                   e->GetAddressingModeV());
    }

    // A slider's frame goes under its thumb.
    const Vector2 zero(0.0f, 0.0f), one(1.0f, 1.0f);
    if (kind == HUDElement::kTypeSlider && borderAlpha > kEpsilon)
        shape.Draw(lo, hi, angle, false, borderColor.GetValue(), blend, nullptr, kNoCrop, zero, one, 1, 1);

    // The element's own font wins over the tree's default; both may be missing.
    GFXFont* font = e->GetFont() ? e->GetFont() : tree->GetDefaultFont();
    const TextStyle style{e, font, angle};
    const bool shadow = shadowAlpha > kEpsilon;
    switch (kind)
    {
    case HUDElement::kTypeButton:
    case HUDElement::kTypeLabel:
        // A label needs a font to show its text, while a button hands even a null font on to
        // Draw2DText.
        if (!e->GetText().IsEmpty() && (font || kind == HUDElement::kTypeButton))
        {
            if (shadow)
                style.Draw(device, lo + kShadowOffset, hi + kShadowOffset, e->GetText().CStr(), shadowColor);
            style.Draw(device, lo, hi, e->GetText().CStr(), foregroundColor);
        }
        break;
    case HUDElement::kTypeEdit:
    {
        String shown = e->GetText();
        if (e->EditIsSecure())
        {
            // One asterisk for each character that GetTextLength counts, so the cursor position
            // still points to the matching place in the masked text. The element's own text is not
            // touched.
            shown = String();
            for (u32 i = 0; i < e->GetText().GetTextLength(); ++i)
                shown += "*";
        }
        const char* text = shown.CStr() ? shown.CStr() : "";
        // One timer serves all edit elements. It starts when the first one is drawn, so the blink
        // does not restart when the focus moves.
        if (!m_bCursorTimerStarted)
        {
            m_oCursorTimer.Reset();
            m_bCursorTimerStarted = true;
        }
        u16 cursor = kNoCursor;
        u32 cursorColor = 0xFFFFFFFFu;
        if (tree->GetFocusedElement() == e)
        {
            m_oCursorTimer.Update();
            cursor = e->EditGetCursorPos();
            // The sine is positive for half of each period of 2 * pi / 5 seconds, so the caret
            // shows for about 0.63 seconds and is hidden for as long. Hiding sets the caret's
            // alpha to 0 and leaves its position alone.
            const bool on = sinf(5.0f * m_oCursorTimer.GetElapsed()) > 0.0f;
            cursorColor = WithAlpha(foregroundColor, on ? 255 : 0).GetValue();
        }
        if (shadow)
            style.Draw(device, lo + kShadowOffset, hi + kShadowOffset, text, shadowColor);
        // Drawn for empty text too, since the caret comes with this call.
        style.Draw(device, lo, hi, text, foregroundColor, cursor, cursorColor);
        break;
    }
    case HUDElement::kTypeCheck:
    {
        Vector2 textLo = lo;
        // The first image stands for the checked state and the second for the unchecked one; with
        // no image for the current state, the text starts at the box's left edge.
        GFXTexture* icon = e->CheckGetState() ? e->GetImage() : e->GetSecondImage();
        if (icon)
        {
            // Makes the icon square in pixels: a box 0.1 high on a 16:9 target gets an icon
            // 0.05625 wide.
            const f32 iconWidth = bh * m_fInverseAspect;
            const u8 alpha = o >= 1.0f ? 255 : ClampByte(o * 255.0f);
            // The alpha goes into the low byte of the 0xRRGGBBAA value. The icon is tinted with
            // the same neutral grey as list icons, not with the foreground colour.
            FillRect(device, lo, Vector2(lo.x + iconWidth, hi.y), 0.0f, GFXColor(0x80808000u | alpha), blend, icon);
            textLo.x += iconWidth;
        }
        if (!e->GetText().IsEmpty())
        {
            if (shadow)
                style.Draw(device, textLo + kShadowOffset, hi + kShadowOffset, e->GetText().CStr(), shadowColor);
            style.Draw(device, textLo, hi, e->GetText().CStr(), foregroundColor);
        }
        break;
    }
    case HUDElement::kTypeMovie:
    {
        // Fetching a movie's or a map's texture may update its texels: the
        // quads drawn before it must go out with the texels they saw.
        device->Flush2DQuads();
        MOVMovie* movie = e->MovieGetClip();
        GFXTexture* texture = movie ? movie->GetTexture() : nullptr;
        Vector2 scale = one;
        // The frame may fill only part of its texture: 640 x 480 in a 1024 x 512 texture gives a
        // scale of (0.625, 0.9375), which keeps the unused texels out. Without a texture the shape
        // is still drawn, in the plain foreground colour.
        if (texture && texture->GetWidth() && texture->GetHeight())
            scale = Vector2((f32)movie->GetFrameWidth() / texture->GetWidth(),
                            (f32)movie->GetFrameHeight() / texture->GetHeight());
        shape.Draw(lo, hi, angle, true, foregroundColor.GetValue(), blend, texture, kNoCrop, zero, scale, 1, 1);
        break;
    }
    case HUDElement::kTypeRenderMap:
    {
        // Needed here for the same reason as for movies, and it must stay ahead of the GetTexture
        // call.
        device->Flush2DQuads();
        GFXRenderMap* map = e->RenderMapGetRenderMap();
        shape.Draw(lo, hi, angle, true, foregroundColor.GetValue(), blend, map ? map->GetTexture() : nullptr, kNoCrop,
                   zero, one, 1, 1);
        break;
    }
    case HUDElement::kTypePixelMap:
    {
        // The flush again comes before the texture is fetched, as that may write new texels.
        device->Flush2DQuads();
        GFXPixelMap* map = e->PixelMapGetPixelMap();
        shape.Draw(lo, hi, angle, true, foregroundColor.GetValue(), blend, map ? map->GetTexture() : nullptr, kNoCrop,
                   zero, one, 1, 1);
        break;
    }
    case HUDElement::kTypeVideoCapture:
    {
        // Shows the captured image, which fills the top-left corner of the
        // capture texture (its rows bottom first, as texture rows go).
        device->Flush2DQuads();
        VIDDevice* video = Kernel::GetInstance()->GetVIDDevice();
        GFXTexture* texture = video ? video->CaptureGetTexture() : nullptr;
        u16 width = 0, height = 0;
        // Nothing is drawn until there is a captured image with a known size, whereas a movie or
        // map element without a texture still shows its plain shape.
        if (texture && video->CaptureGetImageSize(width, height) && texture->GetWidth() && texture->GetHeight())
            shape.Draw(lo, hi, angle, true, foregroundColor.GetValue(), blend, texture, kNoCrop, zero,
                       Vector2((f32)width / texture->GetWidth(), (f32)height / texture->GetHeight()), 1, 1);
        break;
    }
    case HUDElement::kTypeWebView:
        device->Flush2DQuads();
        shape.Draw(lo, hi, angle, true, foregroundColor.GetValue(), blend, e->WebViewGetTexture(), kNoCrop, zero, one,
                   1, 1);
        break;
    case HUDElement::kTypeSlider:
    {
        // The width of a square thumb as a fraction of the bar's width. A bar 1.0 wide and 0.1
        // high on a 16:9 target gives 0.05625. A bar without width gives 0.
        const f32 k = Inv(bw) * bh * m_fInverseAspect;
        // Both ends are converted before the subtraction, so it cannot wrap around in an integer
        // type.
        const f32 range = (f32)e->SliderGetMaxValue() - (f32)e->SliderGetMinValue();
        // An empty range would divide by zero: the thumb then sits at the start.
        const f32 t = range != 0.0f ? ((f32)e->SliderGetValue() - (f32)e->SliderGetMinValue()) / range : 0.0f;
        // In fractions of the box, measured from its centre: the thumb starts as the whole box,
        // and the direction then shortens it along the slider's axis. An unknown direction leaves
        // it covering the box.
        Vector2 thumbHalf(0.5f, 0.5f), thumbCentre(0.0f, 0.0f);
        switch (e->GetDirection())
        {
        case HUDElement::kProgressLeftToRight:
        case HUDElement::kProgressRightToLeft:
        {
            const f32 tt = e->GetDirection() == HUDElement::kProgressLeftToRight ? t : 1.0f - t;
            thumbHalf.x = k * 0.5f;
            // The thumb travels over what its own width leaves free, so it never sticks out for t
            // between 0 and 1. With k = 0.05625, t = 0 gives a centre of -0.471875 and so a left
            // edge at -0.5, the bar's own; t = 0.5 gives 0.
            thumbCentre.x = k * 0.5f + tt * (1.0f - k) - 0.5f;
            break;
        }
        case HUDElement::kProgressBottomToTop:
        case HUDElement::kProgressTopToBottom:
        {
            const f32 tt = e->GetDirection() == HUDElement::kProgressBottomToTop ? t : 1.0f - t;
            // For an upright bar the inverse of k is the thumb's height as a fraction of the
            // bar's. A bar 0.05625 wide and 1.0 high on a 16:9 target has k = 10, so the thumb
            // takes a tenth of the height.
            const f32 ik = Inv(k);
            thumbHalf.y = 0.5f * ik;
            thumbCentre.y = 0.5f * ik + tt * (1.0f - ik) - 0.5f;
            break;
        }
        default: break;
        }
        // Turns the fractions back into screen coordinates around the snapped centre.
        const Vector2 a(boxCentre.x + (thumbCentre.x - thumbHalf.x) * bw, boxCentre.y + (thumbCentre.y - thumbHalf.y) * bh);
        const Vector2 b(boxCentre.x + (thumbCentre.x + thumbHalf.x) * bw, boxCentre.y + (thumbCentre.y + thumbHalf.y) * bh);
        FillRect(device, a, b, 0.0f, foregroundColor, blend, e->GetImage());
        break;
    }
    case HUDElement::kTypeList: DrawList(e, boxCentre, bw, bh, o); break;
    default: break; // container, picture, progress: the background is all
    }

    // The other kinds get their frame after their content, so that it stays visible at the edges.
    // Sliders are left out because theirs is already drawn.
    if (kind != HUDElement::kTypeSlider && borderAlpha > kEpsilon)
        shape.Draw(lo, hi, angle, false, borderColor.GetValue(), blend, nullptr, kNoCrop, zero, one, 1, 1);

    // Children are placed from the unsnapped box.
    if (kind == HUDElement::kTypeContainer)
        for (u32 i = 0; i < e->GetChildCount(); ++i)
        {
            HUDElement* child = e->GetChildAt(i);
            // Passing o on makes opacities multiply down the tree: a child at half opacity in a
            // container at half opacity is drawn at a quarter. Children come last and so lie over
            // the container's frame.
            if (child->IsVisible() && child->GetOpacity() != 0)
                DrawTreeElement(child, centre, half, o);
        }
}

void RendererHUDManager::DrawList(HUDElement* e, const Vector2& centre, f32 w, f32 h, f32 o)
{
    // Works inside the snapped box it is given, with o as the opacity already combined with that
    // of the parents. The scroll bar is drawn first, then the visible rows from the top down.
    GFXDevice* device = Device();
    // Comes before the visible range is read, so that the rows and the thumb below follow the same
    // scroll position.
    e->ListUpdateVScrollPos();
    // Receive the fraction of the first and last visible row that is scrolled out of view, from 0
    // (all shown) to 1 (all hidden).
    f32 firstHidden = 0.0f, lastHidden = 0.0f;
    const i32 first = e->ListGetFirstVisibleItem(firstHidden);
    const i32 last = e->ListGetLastVisibleItem(lastHidden);
    // The list gives its parts in fractions of its box: (0, 0) is the lower left corner, (0.5,
    // 0.5) the centre and (1, 1) the upper right corner.
    auto at = [&](const Vector2& p) { return Vector2(centre.x + (p.x - 0.5f) * w, centre.y + (p.y - 0.5f) * h); };
    const f32 angle = e->GetRotation();
    const u8 blend = e->GetBlendMode();
    const f32 arrow = e->ListGetVScrollBarArrowsHeight() * h;

    // Track, with its caps against the arrows.
    {
        const Vector2 lo = at(e->ListGetVScrollBarBackgroundMin()), hi = at(e->ListGetVScrollBarBackgroundMax());
        const GFXColor color = ListColor(e->ListGetScrollBarBackgroundColor(), o);
        GFXTexture* top = e->ListGetScrollBarImage(HUDElement::kScrollTrackTop);
        GFXTexture* middle = e->ListGetScrollBarImage(HUDElement::kScrollTrackMiddle);
        GFXTexture* bottom = e->ListGetScrollBarImage(HUDElement::kScrollTrackBottom);
        // The middle gives up the height of an arrow only at an end that has its own image;
        // without cap images it fills the whole track.
        const f32 middleLo = bottom ? lo.y + arrow : lo.y, middleHi = top ? hi.y - arrow : hi.y;
        if (bottom)
            FillRect(device, lo, Vector2(hi.x, lo.y + arrow), angle, color, blend, bottom);
        FillRect(device, Vector2(lo.x, middleLo), Vector2(hi.x, middleHi), angle, color, blend, middle);
        if (top)
            FillRect(device, Vector2(lo.x, hi.y - arrow), hi, angle, color, blend, top);
    }
    // Arrows.
    {
        const GFXColor color = ListColor(e->ListGetScrollBarArrowColor(), o);
        // The arrow rectangles are filled even without images, in the plain arrow colour.
        FillRect(device, at(e->ListGetVScrollBarTopArrowMin()), at(e->ListGetVScrollBarTopArrowMax()), angle, color,
                 blend, e->ListGetScrollBarImage(HUDElement::kScrollArrowTop));
        FillRect(device, at(e->ListGetVScrollBarBottomArrowMin()), at(e->ListGetVScrollBarBottomArrowMax()), angle,
                 color, blend, e->ListGetScrollBarImage(HUDElement::kScrollArrowBottom));
    }
    // Thumb.
    {
        const Vector2 lo = at(e->ListGetVScrollBarForegroundMin()), hi = at(e->ListGetVScrollBarForegroundMax());
        const GFXColor color = ListColor(e->ListGetScrollBarForegroundColor(), o);
        GFXTexture* top = e->ListGetScrollBarImage(HUDElement::kScrollThumbTop);
        GFXTexture* bottom = e->ListGetScrollBarImage(HUDElement::kScrollThumbBottom);
        // The middle starts as the whole thumb and loses the height of an arrow for each end image
        // drawn.
        f32 middleLo = lo.y, middleHi = hi.y;
        if (top)
        {
            FillRect(device, Vector2(lo.x, hi.y - arrow), hi, angle, color, blend, top);
            middleHi = hi.y - arrow;
        }
        if (bottom)
        {
            FillRect(device, lo, Vector2(hi.x, lo.y + arrow), angle, color, blend, bottom);
            middleLo = lo.y + arrow;
        }
        // A short thumb can be used up by its ends: at height 0.05 with ends of 0.03 each, the
        // middle would have a height of -0.01, so it is left out.
        if (middleHi - middleLo > kEpsilon)
            FillRect(device, Vector2(lo.x, middleLo), Vector2(hi.x, middleHi), angle, color, blend,
                     e->ListGetScrollBarImage(HUDElement::kScrollThumbMiddle));
    }

    // Leaves only after the scroll bar is drawn, so an empty list still shows its bar.
    if (e->ListGetItemCount() == 0 || first < 0)
        return;
    const Vector2 itemsLo = at(e->ListGetItemsMin()), itemsHi = at(e->ListGetItemsMax());
    // Row height is a fraction of the list's whole height, while column widths below are fractions
    // of the width of the item area.
    const f32 rowHeight = e->ListGetItemsHeight() * h;
    const f32 rowsWidth = itemsHi.x - itemsLo.x;
    HUDTree* tree = e->GetTree();
    GFXFont* font = e->GetFont() ? e->GetFont() : (tree ? tree->GetDefaultFont() : nullptr);
    const TextStyle style{e, font, angle};
    const GFXColor foreground = ListColor(e->GetForegroundColor(), o);
    const GFXColor selectedText = ListColor(e->ListGetItemsForegroundColorSelected(), o);
    const GFXColor iconTint = ListColor(GFXColor(0x808080FFu), o);

    // Items are checked against the count as well as against last, so a range that reaches past
    // the end reads no missing item.
    for (i32 i = first; i <= last && i < (i32)e->ListGetItemCount(); ++i)
    {
        // y grows upwards, so each row lies one height below the one before. With itemsHi.y = 0.5,
        // rows of 0.1 and a quarter of the first hidden, the first top is 0.525 and the next
        // 0.425; the 0.025 above the area is what cropTop removes.
        const f32 top = itemsHi.y - (f32)(i - first) * rowHeight + firstHidden * rowHeight;
        // When one row is both first and last, it is cropped at both ends.
        const f32 cropTop = i == first ? firstHidden : 0.0f;
        const f32 cropBottom = i == last ? lastHidden : 0.0f;
        // A row that is wholly hidden is passed over; the others keep their places, since top
        // comes from the index and not from a running sum.
        if (cropTop >= 1.0f || cropBottom >= 1.0f)
            continue;
        const bool selected = e->ListIsItemSelected((u32)i);
        // Selection wins over the alternating colours. Odd and even go by the item's index, not
        // its place on screen, so a row keeps its colour while the list scrolls.
        const GFXColor rowColor = ListColor(selected ? e->ListGetItemsBackgroundColorSelected()
                                                     : ((i & 1) ? e->ListGetItemsBackgroundColorOdd()
                                                                : e->ListGetItemsBackgroundColorEven()),
                                            o);
        // The full row is passed along with the crops, so the image is cut off at the edge of the
        // area instead of being squeezed into the visible part.
        FillRect(device, Vector2(itemsLo.x, top - rowHeight), Vector2(itemsHi.x, top), angle, rowColor, blend,
                 selected ? e->ListGetItemsBackgroundImageSelected() : e->ListGetItemsBackgroundImage(), cropTop,
                 cropBottom);

        f32 x = itemsLo.x;
        for (u32 column = 0; column < e->ListGetColumnCount(); ++column)
        {
            const HUDElement::ListColumn& col = e->ListGetColumnAt(column);
            const f32 cellWidth = col.fWidth * rowsWidth;
            // A cell shows either its icon or its text; when there is an icon, the text is not
            // even asked for.
            if (GFXTexture* icon = e->ListGetItemIconAt((u32)i, column))
            {
                const f32 iconWidth = rowHeight * m_fInverseAspect;
                // Centred unless the column is aligned left or right. The icon is as high as the
                // row and square in pixels, whatever the cell's width.
                f32 left = x + (cellWidth - iconWidth) * 0.5f;
                if (col.iHAlign == HUDElement::kAlignLeft)
                    left = x;
                else if (col.iHAlign == HUDElement::kAlignRight)
                    left = x + cellWidth - iconWidth;
                FillRect(device, Vector2(left, top - rowHeight), Vector2(left + iconWidth, top), angle, iconTint, blend,
                         icon, cropTop, cropBottom);
            }
            else
            {
                const String text = e->ListGetItemTextAt((u32)i, column);
                // The margins are fractions of this cell's width, so they grow with the column.
                // The same crops as for the row's background cut the text of partly hidden rows.
                if (!text.IsEmpty())
                    style.Draw(device, Vector2(x + e->ListGetTextLeftMargin() * cellWidth, top - rowHeight),
                               Vector2(x + cellWidth - e->ListGetTextRightMargin() * cellWidth, top), text.CStr(),
                               selected ? selectedText : foreground, kNoCursor, 0xFFFFFFFFu, cropTop, cropBottom,
                               col.iHAlign, col.iVAlign);
            }
            // Moves on for empty cells too, which keeps the later columns in place.
            x += cellWidth;
        }
    }
}

} // namespace EngineCore
} // namespace Halvane
