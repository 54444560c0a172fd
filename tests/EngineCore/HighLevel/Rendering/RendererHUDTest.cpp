// HUD drawing through the kernel's render step on the headless device:
// element colours blended over a known clear colour against the blend
// computed here (the 2D program doubles a colour's channels, its alpha is
// 255 x opacity x (alpha / 255)^2), progress crops, pixel snapping, the
// covering rule, the frame's queue of trees, and pictures that share their
// state drawn together without changing the picture (order, blending, texts
// and children between them).
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "EngineCore/LowLevel/Web/WEBBrowser.h"
#include "FrameFixture.h"
#include "Support/TestClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const RGB kClear{0x20, 0x60, 0x80};

// What the device shows for a colour drawn at alpha a over the clear colour.
RGB Blend(u32 rgba, unsigned alpha, RGB under = kClear)
{
    auto channel = [&](unsigned shift, unsigned char below) {
        const double c = std::min(255.0, 2.0 * ((rgba >> shift) & 0xFFu));
        const double a = alpha / 255.0;
        return (unsigned char)std::lround(c * a + below * (1.0 - a));
    };
    return {channel(24, under.r), channel(16, under.g), channel(8, under.b)};
}

bool Near(const RGB& a, const RGB& b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

class RendererHUDTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        renderer->SetDefaultClearColor(GFXColor(0x206080FFu));
    }

    // One frame with the tree queued as the kernel queues the user's.
    std::vector<RGB> Frame(HUDTree* tree, unsigned times = 1)
    {
        for (unsigned i = 0; i < times; ++i)
            renderer->GetHUDManager()->DrawTree(tree);
        return RenderFrames(nullptr, 1);
    }
    static RGB At(const std::vector<RGB>& frame, unsigned x, unsigned yFromTop) { return frame[yFromTop * kWidth + x]; }

    // Pixel box [x0, x1) x [y0, y1) (rows from the top) as an element's
    // position and size.
    static void PlaceOnPixels(HUDElement* e, float x0, float y0, float x1, float y1)
    {
        const float w = (float)kWidth, h = (float)kHeight;
        e->SetPosition(Vector2((x0 + x1) / w - 1.0f, 1.0f - (y0 + y1) / h));
        e->SetSize(Vector2((x1 - x0) * 2.0f / w, (y1 - y0) * 2.0f / h));
    }

    HUDElement* FullScreen(HUDTree& tree, u8 type, u32 color)
    {
        HUDElement* e = tree.CreateElement(type, nullptr);
        EXPECT_NE(e, nullptr);
        e->SetSize(Vector2(2.0f, 2.0f));
        e->SetBackgroundColor(GFXColor(color));
        e->SetBorderColor(GFXColor(0u));
        return e;
    }
};

// Background colours by the alpha rule: the default 0x444444CC at full
// opacity is drawn at 163, alpha 128 at 64, a container at half opacity
// halves its child's, an element of opacity 0 is not drawn.
TEST_F(RendererHUDTest, BackgroundsBlendByOpacityAndTheSquaredAlpha)
{
    struct Row
    {
        u32 color;
        u8 containerOpacity; // 0: top level
        u8 opacity;
        unsigned alpha;      // expected alpha of the draw, 0 = not drawn
    };
    const Row rows[] = {
        {0x444444CCu, 0, 255, 163},
        {0x60203080u, 0, 255, 64},
        {0x2040A0FFu, 128, 255, 128},
        {0x2040A0FFu, 255, 128, 128},
        {0x7F7F7FFFu, 0, 0, 0},
        {0x7F7F7FFFu, 0, 255, 255},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.color);
        HUDTree tree;
        HUDElement* e = FullScreen(tree, HUDElement::kTypePicture, row.color);
        e->SetOpacity(row.opacity);
        if (row.containerOpacity)
        {
            HUDElement* box = FullScreen(tree, HUDElement::kTypeContainer, 0);
            box->SetOpacity(row.containerOpacity);
            ASSERT_TRUE(box->ContainerAddChild(e));
        }
        const std::vector<RGB> frame = Frame(&tree);
        ASSERT_FALSE(frame.empty());
        const RGB expected = row.alpha ? Blend(row.color, row.alpha) : kClear;
        EXPECT_TRUE(Near(At(frame, 80, 48), expected)) << At(frame, 80, 48) << " vs " << expected;
        EXPECT_TRUE(Near(At(frame, 0, 0), expected));
        EXPECT_EQ(renderer->GetHUDManager()->GetQueuedTreeCount(), 0u);
        EXPECT_EQ(tree.GetRefCount(), 1u);
    }
}

// Boxes: size (2, 2) with origin 0 covers the screen; origin 1 (left) starts
// at the centre line; a child at (1, 1) is centred on its container's top
// right corner and sticks out of it.
TEST_F(RendererHUDTest, BoxesFollowOriginsAndParents)
{
    HUDTree tree;
    HUDElement* half = FullScreen(tree, HUDElement::kTypePicture, 0xFF0000FFu);
    half->SetOrigin(HUDElement::kOriginLeft);
    std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(At(frame, 79, 10), kClear);
    EXPECT_EQ(At(frame, 80, 10), (RGB{255, 0, 0}));
    EXPECT_EQ(At(frame, 159, 95), (RGB{255, 0, 0}));

    tree.DestroyElement(half);
    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    box->SetSize(Vector2(1.0f, 1.0f)); // the middle half of the screen on each axis
    box->SetBackgroundColor(GFXColor(0u));
    box->SetBorderColor(GFXColor(0u));
    HUDElement* child = tree.CreateElement(HUDElement::kTypePicture, nullptr);
    child->SetPosition(Vector2(1.0f, 1.0f));
    child->SetSize(Vector2(1.0f, 1.0f)); // half the container's size
    child->SetBackgroundColor(GFXColor(0x00FF00FFu));
    child->SetBorderColor(GFXColor(0u));
    ASSERT_TRUE(box->ContainerAddChild(child));
    frame = Frame(&tree);
    // The container spans x 40..120, y 24..72 (from the top); its corner is
    // at (120, 24) and the child spans x 100..140, y 12..36.
    EXPECT_EQ(At(frame, 99, 20), kClear);
    EXPECT_EQ(At(frame, 100, 20), (RGB{0, 255, 0}));
    EXPECT_EQ(At(frame, 139, 12), (RGB{0, 255, 0}));
    EXPECT_EQ(At(frame, 140, 12), kClear);
    EXPECT_EQ(At(frame, 130, 35), (RGB{0, 255, 0}));
    EXPECT_EQ(At(frame, 130, 36), kClear);
}

// A progress bar at 128 shows the left 128/255 of its background; the
// texture is cropped, not squeezed: its left half stays where it was.
TEST_F(RendererHUDTest, ProgressCropsItsBackground)
{
    std::vector<u8> texels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), {(u8)(x < 8 ? 0x80 : 0), 0, (u8)(x < 8 ? 0 : 0x80)});
    GFXTexture* texture = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(texture));
    ASSERT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 16, 4, texels.data(), 1,
                                          false, 0));
    HUDTree tree;
    HUDElement* bar = FullScreen(tree, HUDElement::kTypeProgress, 0x808080FFu);
    bar->SetBackgroundImage(texture);
    bar->ProgressSetValue(128);
    texture->Release();
    const std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    // 160 x 128 / 255 = 80.3: columns 0 to 79 show the bar, the texture's
    // left half (the grey colour doubles to 1 and keeps the texels).
    for (unsigned x : {0u, 30u, 60u, 70u})
        EXPECT_TRUE(Near(At(frame, x, 48), (RGB{0x80, 0, 0}))) << x << " " << At(frame, x, 48);
    EXPECT_EQ(At(frame, 81, 48), kClear);
    EXPECT_EQ(At(frame, 159, 48), kClear);

    // Right to left shows the right part.
    bar->SetDirection(HUDElement::kProgressRightToLeft);
    const std::vector<RGB> right = Frame(&tree);
    EXPECT_EQ(At(right, 78, 48), kClear);
    EXPECT_TRUE(Near(At(right, 159, 48), (RGB{0, 0, 0x80})));
    EXPECT_TRUE(Near(At(right, 90, 48), (RGB{0, 0, 0x80})));
}

// Snapped boxes put their edges on the centres of the pixels holding them
// (an exact half going down), so they cover whole pixels as computed here.
TEST_F(RendererHUDTest, SnappedBoxesCoverWholePixels)
{
    HUDTree tree;
    HUDElement* e = tree.CreateElement(HUDElement::kTypePicture, nullptr);
    e->SetFlag(HUDElement::kFlagAdjustToPixels, true);
    e->SetBackgroundColor(GFXColor(0x7F7F7FFFu));
    e->SetBorderColor(GFXColor(0u));
    // Edges at x pixels 30.3 and 90.7 and y pixels (from the bottom) 20.6
    // and 60.2.
    const f32 left = 30.3f / 80.0f - 1.0f, right = 90.7f / 80.0f - 1.0f;
    const f32 bottom = 20.6f / 48.0f - 1.0f, top = 60.2f / 48.0f - 1.0f;
    e->SetPosition(Vector2((left + right) * 0.5f, (bottom + top) * 0.5f));
    e->SetSize(Vector2(right - left, top - bottom));
    const std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    // Snapped to 30.5, 91.5, 21.5 and 60.5: columns 30..90, rows 21..59
    // from the bottom.
    for (unsigned x = 28; x < 94; ++x)
        for (unsigned yb = 18; yb < 63; ++yb)
        {
            const bool inside = x >= 30 && x <= 90 && yb >= 21 && yb <= 59;
            ASSERT_EQ(At(frame, x, kHeight - 1 - yb), inside ? (RGB{0xFE, 0xFE, 0xFE}) : kClear) << x << " " << yb;
        }
}

// The covering rule reads the top-level elements only.
TEST_F(RendererHUDTest, OnlyAnOpaqueFullScreenRectangleCoversTheScreen)
{
    GFXTexture* alpha = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(alpha));
    const u8 texel[4] = {1, 2, 3, 4};
    ASSERT_TRUE(alpha->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 1, 1, texel, 1, false, 0));
    struct Row
    {
        const char* what;
        bool covers;
        void (*change)(HUDElement*, GFXTexture*);
    };
    const Row rows[] = {
        {"opaque", true, [](HUDElement*, GFXTexture*) {}},
        {"larger", true, [](HUDElement* e, GFXTexture*) { e->SetSize(Vector2(3.0f, 2.5f)); }},
        {"alpha 254", false, [](HUDElement* e, GFXTexture*) { e->SetBackgroundColor(GFXColor(0x000000FEu)); }},
        {"opacity", false, [](HUDElement* e, GFXTexture*) { e->SetOpacity(254); }},
        {"hidden", false, [](HUDElement* e, GFXTexture*) { e->SetVisible(false); }},
        {"ellipse", false, [](HUDElement* e, GFXTexture*) { e->SetShapeType(HUDElement::kShapeTypeEllipsoid); }},
        {"alpha image", false, [](HUDElement* e, GFXTexture* t) { e->SetBackgroundImage(t); }},
        {"small", false, [](HUDElement* e, GFXTexture*) { e->SetSize(Vector2(1.99f, 2.0f)); }},
        {"moved", false, [](HUDElement* e, GFXTexture*) { e->SetPosition(Vector2(0.01f, 0.0f)); }},
        {"aspect", false, [](HUDElement* e, GFXTexture*) { e->SetAspectInvariant(true); }},
        {"modifier", false, [](HUDElement* e, GFXTexture*) { e->SetOpacityWaveMod(0, 1.0f, 0.0f, 0.0f, 1.0f); }},
        {"child", false,
         [](HUDElement* e, GFXTexture*) {
             HUDElement* box = e->GetTree()->CreateElement(HUDElement::kTypeContainer, nullptr);
             box->SetSize(Vector2(2.0f, 2.0f));
             box->SetBackgroundColor(GFXColor(0x00000080u));
             box->ContainerAddChild(e);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        HUDTree tree;
        HUDElement* e = FullScreen(tree, HUDElement::kTypePicture, 0x102030FFu);
        row.change(e, alpha);
        RendererHUDManager* hud = renderer->GetHUDManager();
        EXPECT_FALSE(hud->IsEntireScreenCovered());
        hud->DrawTree(&tree);
        EXPECT_EQ(hud->IsEntireScreenCovered(), row.covers);
        hud->Reset();
        EXPECT_EQ(tree.GetRefCount(), 1u);
    }
    alpha->Release();
}

// A frame that stops before the HUD's drawing lets go of the trees queued
// for it; a tree queued twice in one frame is drawn twice.
TEST_F(RendererHUDTest, TheQueueIsEmptiedByEveryFrame)
{
    HUDTree tree;
    FullScreen(tree, HUDElement::kTypePicture, 0x60203080u);
    RendererHUDManager* hud = renderer->GetHUDManager();
    ASSERT_NE(renderer->GetEffectManager(), nullptr);
    renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)2);
    for (int i = 0; i < 3; ++i)
        Frame(&tree);
    EXPECT_EQ(hud->GetQueuedTreeCount(), 0u);
    EXPECT_EQ(tree.GetRefCount(), 1u);
    renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)0);

    const std::vector<RGB> twice = Frame(&tree, 2);
    ASSERT_FALSE(twice.empty());
    const RGB once = Blend(0x60203080u, 64);
    EXPECT_TRUE(Near(At(twice, 80, 48), Blend(0x60203080u, 64, once))) << At(twice, 80, 48);
    EXPECT_EQ(tree.GetRefCount(), 1u);
}

// A list without rows draws its scroll bar (track, arrows, thumb) and no
// rows; a slider's thumb is a pixel-square at its value.
TEST_F(RendererHUDTest, ListScrollBarAndSliderThumb)
{
    HUDTree tree;
    HUDElement* list = FullScreen(tree, HUDElement::kTypeList, 0x00000000u);
    list->ListSetVScrollBarWidth(0.25f);
    list->ListSetVScrollBarArrowsHeight(0.25f);
    list->ListSetScrollBarBackgroundColor(GFXColor(0x400000FFu));
    list->ListSetScrollBarArrowColor(GFXColor(0x004000FFu));
    list->ListSetScrollBarForegroundColor(GFXColor(0x000040FFu));
    std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(At(frame, 150, 2), (RGB{0, 0x80, 0}));  // top arrow
    EXPECT_EQ(At(frame, 150, 93), (RGB{0, 0x80, 0})); // bottom arrow
    EXPECT_EQ(At(frame, 150, 48), (RGB{0, 0, 0x80})); // the thumb fills the track without rows
    EXPECT_EQ(At(frame, 100, 48), kClear);           // no rows

    tree.DestroyElement(list);
    HUDElement* slider = FullScreen(tree, HUDElement::kTypeSlider, 0x00000000u);
    slider->SetForegroundColor(GFXColor(0x800000FFu));
    slider->SliderSetRange(0, 10);
    slider->SliderSetValue(10);
    frame = Frame(&tree);
    // The thumb is as wide as the screen is tall (96 pixels), at the right.
    EXPECT_EQ(At(frame, 63, 48), kClear);
    EXPECT_EQ(At(frame, 64, 48), (RGB{0xFF, 0, 0}));
    EXPECT_EQ(At(frame, 159, 0), (RGB{0xFF, 0, 0}));
}

GFXTexture* SolidTexture(u8 r, u8 g, u8 b)
{
    const u8 texels[12] = {r, g, b, r, g, b, r, g, b, r, g, b};
    GFXTexture* t = nullptr;
    EXPECT_TRUE(GFXTexture::CreateEmpty(t));
    EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 2, 2, texels, 1, false, 0));
    return t;
}

// Overlapping pictures of different textures and colours keep their order
// (a later one over an earlier one of the same state too), and a child
// sticking out of its container is drawn whole, over what came before and
// under its container's later siblings.
TEST_F(RendererHUDTest, OverlappingPicturesKeepTheirOrder)
{
    GFXTexture* red = SolidTexture(200, 0, 0);
    GFXTexture* blue = SolidTexture(0, 0, 180);
    HUDTree tree;
    auto picture = [&](GFXTexture* t, u32 color, float x0, float y0, float x1, float y1) {
        HUDElement* e = tree.CreateElement(HUDElement::kTypePicture, nullptr);
        PlaceOnPixels(e, x0, y0, x1, y1);
        e->SetBackgroundColor(GFXColor(color));
        e->SetBorderColor(GFXColor(0u));
        e->SetBackgroundImage(t);
        return e;
    };
    picture(red, 0x808080FFu, 0, 0, 80, 96);
    picture(nullptr, 0x008000FFu, 40, 24, 120, 72);
    picture(red, 0x808080FFu, 60, 36, 100, 60);
    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    PlaceOnPixels(box, 100, 0, 140, 48);
    box->SetBackgroundColor(GFXColor(0u));
    box->SetBorderColor(GFXColor(0u));
    // Half the container's size, centred on its top right corner: x 130..150,
    // y -12..12.
    HUDElement* child = tree.CreateElement(HUDElement::kTypePicture, nullptr);
    child->SetPosition(Vector2(1.0f, 1.0f));
    child->SetSize(Vector2(1.0f, 1.0f));
    child->SetBackgroundColor(GFXColor(0x808080FFu));
    child->SetBorderColor(GFXColor(0u));
    child->SetBackgroundImage(blue);
    ASSERT_TRUE(box->ContainerAddChild(child));
    picture(nullptr, 0x400000FFu, 130, 10, 150, 20);
    red->Release();
    blue->Release();

    const std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    // A texel t under a colour of 0x80 shows t x 256 / 255.
    const RGB redTexel{201, 0, 0}, blueTexel{0, 0, 181}, green{0, 255, 0};
    const struct
    {
        unsigned x, y;
        RGB shown;
    } points[] = {
        {10, 10, redTexel},   {50, 30, green},      {70, 40, redTexel},     {110, 30, green},
        {99, 59, redTexel},   {100, 59, green},     {131, 2, blueTexel},    {145, 9, blueTexel},
        {140, 11, {128, 0, 0}}, {150, 5, kClear},   {129, 5, kClear},       {140, 12, {128, 0, 0}},
        {130, 80, kClear},    {119, 71, green},
    };
    for (const auto& p : points)
        EXPECT_TRUE(Near(At(frame, p.x, p.y), p.shown)) << p.x << ", " << p.y << ": " << At(frame, p.x, p.y);
}

// Neighbours with other blend modes and opacities each draw with their own,
// also when one of the same state as an earlier one comes after them.
TEST_F(RendererHUDTest, NeighboursBlendWithTheirOwnModeAndOpacity)
{
    struct Column
    {
        u32 color;
        u8 blend;
        u8 opacity;
        RGB shown;
    };
    const RGB clear = kClear;
    const Column columns[] = {
        {0x404040FFu, HUDElement::kBlendModeDefault, 255, {128, 128, 128}},
        {0x404040FFu, HUDElement::kBlendModeDefault, 128, Blend(0x404040FFu, 128)},
        {0x200000FFu, HUDElement::kBlendModeAdd, 255, {(u8)(clear.r + 64), clear.g, clear.b}},
        // Modulate: the clear colour times 2 x 0x40 / 255.
        {0x404040FFu, HUDElement::kBlendModeModulate, 255, {16, 48, 64}},
        {0x40404080u, HUDElement::kBlendModeDefault, 255, Blend(0x40404080u, 64)},
        {0x404040FFu, HUDElement::kBlendModeDefault, 255, {128, 128, 128}},
        // Additive at alpha 128: 64 x 128 / 255 added.
        {0x200000FFu, HUDElement::kBlendModeAdd, 128, {(u8)(clear.r + 32), clear.g, clear.b}},
    };
    HUDTree tree;
    for (u32 i = 0; i < sizeof(columns) / sizeof(columns[0]); ++i)
    {
        HUDElement* e = tree.CreateElement(HUDElement::kTypePicture, nullptr);
        PlaceOnPixels(e, 20.0f * i, 24, 20.0f * i + 20, 72);
        e->SetBackgroundColor(GFXColor(columns[i].color));
        e->SetBorderColor(GFXColor(0u));
        e->SetBlendMode(columns[i].blend);
        e->SetOpacity(columns[i].opacity);
    }
    const std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    for (u32 i = 0; i < sizeof(columns) / sizeof(columns[0]); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Near(At(frame, 20 * i + 10, 48), columns[i].shown)) << At(frame, 20 * i + 10, 48);
        EXPECT_EQ(At(frame, 20 * i + 10, 23), kClear);
    }
    EXPECT_EQ(At(frame, 150, 48), kClear);
}

} // namespace

namespace {

// A font whose every glyph is a solid white block half a cell wide.
GFXFont* BlockFont()
{
    std::vector<u8> rgba(64 * 64 * 4, 255);
    GFXTexture* texture = nullptr;
    EXPECT_TRUE(GFXTexture::CreateEmpty(texture));
    EXPECT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 64, 64, rgba.data(), 1,
                                          false, 0));
    GFXFont* font = nullptr;
    EXPECT_TRUE(GFXFont::Create(GFXFont::kFontTypeTexture, font));
    font->StaticFontSetTexture(texture);
    texture->Release();
    for (u32 g = 0; g < 256; ++g)
        font->StaticFontSetGlyphWidth((u8)g, 0.5f);
    return font;
}

// An 80 x 48 camera: its bottom half (delivered first) red, its top half
// blue, its right half green as well.
class HalvesCamera : public VIDCaptureSource
{
public:
    static constexpr u32 kW = 80, kH = 48;
    bool Start(u8, u16, u16, u8) override { return true; }
    void Stop() override {}
    bool GetImageSize(u16& w, u16& h) override
    {
        w = kW;
        h = kH;
        return true;
    }
    bool GetImageData(u8* dst, u32 capacity, u32 bpp, bool) override
    {
        if (capacity < kW * kH * bpp)
            return false;
        for (u32 y = 0; y < kH; ++y)
            for (u32 x = 0; x < kW; ++x, dst += bpp)
            {
                dst[0] = y < kH / 2 ? 200 : 0;
                dst[1] = x < kW / 2 ? 0 : 200;
                dst[2] = y < kH / 2 ? 0 : 200;
                if (bpp == 4)
                    dst[3] = 255;
            }
        ++frames;
        return true;
    }
    u32 frames = 0;
};

class OnePage : public WEBBrowserEngine
{
public:
    bool CreateInstance(u16& id, u16, u16) override
    {
        id = 3;
        return true;
    }
    void DestroyInstance(u16) override {}
    bool OpenURL(u16, const String&) override { return true; }
    bool GoBack(u16) override { return false; }
    bool GoForward(u16) override { return false; }
    bool GoHome(u16) override { return false; }
    bool Refresh(u16) override { return false; }
    GFXTexture* GetTexture(u16 id) override { return id == 3 ? page : nullptr; }
    GFXTexture* page = nullptr;
};

// A capture picture shows the captured image, which fills only the corner
// of its power-of-two texture, upright over the whole element; a web view
// shows its instance's page. Without a capture nothing but the background
// is drawn.
TEST_F(RendererHUDTest, CapturePicturesAndWebViewsShowTheirImages)
{
    // The quarters of the screen, well inside: bottom left, bottom right,
    // top left, top right (rows from the top).
    const unsigned points[4][2] = {{40, 72}, {120, 72}, {40, 24}, {120, 24}};
    HalvesCamera camera;
    VIDDevice* video = Kernel::GetInstance()->GetVIDDevice();
    ASSERT_NE(video, nullptr);
    HUDTree tree;
    HUDElement* none = FullScreen(tree, HUDElement::kTypeVideoCapture, 0u);
    none->SetForegroundColor(GFXColor(0x808080FFu));
    std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(At(frame, 80, 48), kClear);
    tree.DestroyElement(none);

    video->GetThread().SetCaptureSource(&camera);
    HUDElement* picture = FullScreen(tree, HUDElement::kTypeVideoCapture, 0u);
    picture->SetForegroundColor(GFXColor(0x808080FFu));
    frame = Frame(&tree);
    EXPECT_EQ(camera.frames, 1u);
    const RGB captured[4] = {{200, 0, 0}, {200, 200, 0}, {0, 0, 200}, {0, 200, 200}};
    for (int i = 0; i < 4; ++i)
    {
        const RGB at = At(frame, points[i][0], points[i][1]);
        EXPECT_TRUE(Near(at, captured[i])) << i << " " << at;
    }
    tree.DestroyElement(picture);
    EXPECT_FALSE(video->IsCapturing());
    video->GetThread().SetCaptureSource(nullptr);

    // A 16 x 16 page of four colours (rows bottom first).
    std::vector<u8> texels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), {(u8)(y < 8 ? 0x10 : 0x80), (u8)(x < 8 ? 0x10 : 0x80), 0x40});
    OnePage engine;
    ASSERT_TRUE(GFXTexture::CreateEmpty(engine.page));
    ASSERT_TRUE(engine.page->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 16, 16,
                                              texels.data(), 1, false, 0));
    WEBBrowser* web = Kernel::GetInstance()->GetWEBBrowser();
    web->SetEngine(&engine);
    HUDElement* view = FullScreen(tree, HUDElement::kTypeWebView, 0u);
    view->SetForegroundColor(GFXColor(0x808080FFu));
    frame = Frame(&tree);
    const RGB page[4] = {{0x10, 0x10, 0x40}, {0x10, 0x80, 0x40}, {0x80, 0x10, 0x40}, {0x80, 0x80, 0x40}};
    for (int i = 0; i < 4; ++i)
    {
        const RGB at = At(frame, points[i][0], points[i][1]);
        EXPECT_TRUE(Near(at, page[i])) << i << " " << at;
    }
    tree.DestroyElement(view);
    web->SetEngine(nullptr);
    engine.page->Release();
}

class RendererHUDTextTest : public RendererHUDTest
{
protected:
    void SetUp() override
    {
        RendererHUDTest::SetUp();
        if (HasFatalFailure())
            return;
        font = BlockFont();
    }
    void TearDown() override
    {
        if (font)
            font->Release();
        RendererHUDTest::TearDown();
    }
    HUDElement* Text(HUDTree& tree, u8 type, const char* text, float x, float y)
    {
        HUDElement* e = tree.CreateElement(type, nullptr);
        e->SetPosition(Vector2(x, y));
        e->SetSize(Vector2(0.9f, 0.3f));
        e->SetBorderColor(GFXColor(0u));
        e->SetFont(font);
        e->SetTextHeight(0.6f);
        e->SetTextAlignment(HUDElement::kAlignLeft, HUDElement::kAlignCenter);
        if (type == HUDElement::kTypeEdit)
            e->EditSetText(String(text));
        else
            e->SetText(String(text));
        return e;
    }
    GFXFont* font = nullptr;
};

// A secure edit shows one star per byte of its text.
TEST_F(RendererHUDTextTest, SecureEditsShowOneStarPerByte)
{
    HUDTree secure, plain;
    HUDElement* a = Text(secure, HUDElement::kTypeEdit, "\xC3\xA9\xC3\xA9\xC3\xA9", 0.0f, 0.0f);
    a->EditSetSecure(true);
    a->SetTextEncoding(HUDElement::kEncodingUTF8);
    Text(plain, HUDElement::kTypeEdit, "******", 0.0f, 0.0f);
    const std::vector<RGB> stars = Frame(&secure);
    const std::vector<RGB> expected = Frame(&plain);
    ASSERT_FALSE(stars.empty());
    EXPECT_TRUE(stars == expected);
    HUDTree three;
    Text(three, HUDElement::kTypeEdit, "***", 0.0f, 0.0f);
    EXPECT_FALSE(Frame(&three) == expected);
}

// The cursor is drawn only in the edit that holds the focus, and blinks on
// the timer started by the first edit drawn: shown while sin(5 t) > 0.
TEST_F(RendererHUDTextTest, OnlyTheFocusedEditBlinksItsCursor)
{
    QovTest::TestClock clock(50000000);
    HUDTree tree;
    HUDElement* edit = Text(tree, HUDElement::kTypeEdit, "MM", 0.0f, 0.0f);
    edit->SetForegroundColor(GFXColor(0xFFFFFFFFu));
    edit->SetBackgroundColor(GFXColor(0u));
    edit->SetFlag(HUDElement::kFlagActive, true);
    edit->SetFocusable(true);
    const std::vector<RGB> plain = Frame(&tree); // starts the blink timer
    ASSERT_FALSE(plain.empty());

    struct Row
    {
        double seconds; // since the first edit was drawn
        bool focused;
        bool shown;
    };
    // sin(5 t): t 0.3 -> 0.997, 0.9 -> -0.978, 1.557 (one period after 0.3)
    // -> 0.997, 2.2 -> -1.0.
    const Row rows[] = {{0.3, false, false}, {0.3, true, true},   {0.9, true, false},
                        {1.557, true, true}, {2.2, true, false}, {1.557, false, false}};
    std::vector<RGB> shown;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.seconds);
        clock.Set(50000000 + (i64)(row.seconds * 1e6));
        ASSERT_TRUE(tree.SetFocusedElement(row.focused ? edit : nullptr));
        const std::vector<RGB> frame = Frame(&tree);
        if (!row.shown)
        {
            EXPECT_TRUE(frame == plain) << "focused " << row.focused;
            continue;
        }
        EXPECT_FALSE(frame == plain);
        if (shown.empty())
            shown = frame;
        EXPECT_TRUE(frame == shown);
    }
}

// With the tree's text shadow colour opaque every label, button, check and
// edit text is drawn first in that colour 0.003 to the right and 0.006 below;
// with its alpha 0 there is no shadow. The expected frames are two labels
// placed by hand.
TEST_F(RendererHUDTextTest, TextShadowsFollowTheTreesShadowColour)
{
    const float x = -0.4f, y = 0.1f;
    auto labels = [&](float dx, float dy, bool shadow) {
        HUDTree tree;
        if (shadow)
        {
            HUDElement* s = Text(tree, HUDElement::kTypeLabel, "MwMw", x + dx, y + dy);
            s->SetForegroundColor(GFXColor(0x000000FFu));
            s->SetBackgroundColor(GFXColor(0u));
        }
        HUDElement* t = Text(tree, HUDElement::kTypeLabel, "MwMw", x, y);
        t->SetForegroundColor(GFXColor(0xFFFFFFFFu));
        t->SetBackgroundColor(GFXColor(0u));
        return Frame(&tree);
    };
    const std::vector<RGB> none = labels(0.0f, 0.0f, false);
    const std::vector<RGB> below = labels(0.003f, -0.006f, true);
    ASSERT_FALSE(none.empty());
    // The offset shows in the frame: the wrong way round is another picture.
    ASSERT_FALSE(below == none);
    ASSERT_FALSE(labels(-0.003f, 0.006f, true) == below);

    const u8 kinds[] = {HUDElement::kTypeLabel, HUDElement::kTypeButton, HUDElement::kTypeCheck,
                        HUDElement::kTypeEdit};
    for (u8 kind : kinds)
        for (u32 shadowColor : {0x00000000u, 0x000000FFu})
        {
            SCOPED_TRACE(::testing::Message() << "kind " << (int)kind << " shadow " << shadowColor);
            HUDTree tree;
            tree.SetDefaultTextShadowColor(GFXColor(shadowColor));
            HUDElement* e = Text(tree, kind, "MwMw", x, y);
            e->SetForegroundColor(GFXColor(0xFFFFFFFFu));
            e->SetBackgroundColor(GFXColor(0u));
            EXPECT_TRUE(Frame(&tree) == (shadowColor ? below : none));
        }
}

// A queued text is drawn as a label would draw it with the query's box,
// font and alignment, text height 1, line spacing 0.05, no letter spacing
// and antialiasing: first a shadow in 0x000000C0 moved by (0.003, -0.006),
// then the text in white. Its font reference goes with the frame.
TEST_F(RendererHUDTextTest, QueuedTextsDrawAShadowThenWhiteText)
{
    RendererHUDManager* hud = renderer->GetHUDManager();
    const u32 references = font->GetRefCount();
    HUDTree none;
    // Left aligned, a third of a pixel off the pixel grid, so that the
    // shadow shows beside the glyphs.
    hud->DrawText(Vector2(-0.79625f, -0.3f), Vector2(0.80375f, 0.3f), "MwMw", font, HUDElement::kAlignLeft);
    EXPECT_EQ(font->GetRefCount(), references + 1);
    const std::vector<RGB> queued = Frame(&none);
    EXPECT_EQ(hud->GetQueuedTextCount(), 0u);
    EXPECT_EQ(font->GetRefCount(), references);

    HUDTree labels;
    // Opacity 192 with an opaque colour draws at alpha 192.
    const struct
    {
        Vector2 at;
        u32 color;
        u8 opacity;
    } parts[] = {{Vector2(0.00675f, -0.006f), 0x000000FFu, 192}, {Vector2(0.00375f, 0.0f), 0xFFFFFFFFu, 255}};
    for (const auto& part : parts)
    {
        HUDElement* e = Text(labels, HUDElement::kTypeLabel, "MwMw", part.at.x, part.at.y);
        e->SetSize(Vector2(1.6f, 0.6f));
        e->SetBackgroundColor(GFXColor(0u));
        e->SetForegroundColor(GFXColor(part.color));
        e->SetOpacity(part.opacity);
        e->SetTextHeight(1.0f);
        e->SetTextLetterSpacing(0.0f);
        e->SetTextLineSpacing(0.05f);
        e->SetTextAlignment(HUDElement::kAlignLeft, 0);
        e->SetFlag(HUDElement::kFlagTextAntialiasing, true);
    }
    const std::vector<RGB> expected = Frame(&labels);
    ASSERT_FALSE(queued.empty());
    EXPECT_TRUE(queued == expected);
    EXPECT_FALSE(queued == Frame(&none));
}

// A label between two pictures lies over the first and under the second.
TEST_F(RendererHUDTextTest, TextsDrawBetweenThePicturesAroundThem)
{
    HUDTree tree;
    HUDElement* under = FullScreen(tree, HUDElement::kTypePicture, 0x400000FFu);
    (void)under;
    HUDElement* label = Text(tree, HUDElement::kTypeLabel, "MMMMMMMMMMMMMMMMMMMM", 0.0f, 0.0f);
    label->SetSize(Vector2(2.0f, 0.5f));
    label->SetForegroundColor(GFXColor(0x808080FFu));
    label->SetBackgroundColor(GFXColor(0u));
    HUDElement* over = FullScreen(tree, HUDElement::kTypePicture, 0x004000FFu);
    over->SetPosition(Vector2(0.5f, 0.0f));
    over->SetSize(Vector2(1.0f, 2.0f));
    const std::vector<RGB> frame = Frame(&tree);
    ASSERT_FALSE(frame.empty());
    // Right: all green. Left: the red picture, white glyph blocks over it
    // and their filtered edges (white over red: green equals blue, red at
    // least 128), nothing green.
    unsigned white = 0;
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            const RGB p = At(frame, x, y);
            if (x >= 80)
                ASSERT_EQ(p, (RGB{0, 128, 0})) << x << ", " << y;
            else
            {
                ASSERT_TRUE(p.r >= 128 && p.g == p.b) << x << ", " << y << ": " << p;
                white += p == RGB{255, 255, 255};
            }
        }
    // The glyphs' blocks: about half of a band 0.6 x 24 rows high across the
    // left half's 80 columns.
    EXPECT_GT(white, 200u);
}

// A HUD of every common kind built in code, against its golden frame: a
// label with a text shadow, a button, an unfocused edit, a checked check
// box, a list with rows and a selection, a slider and a progress bar.
TEST_F(RendererHUDTextTest, GoldenHUDOfEveryKind)
{
    HUDTree tree;
    tree.SetDefaultTextShadowColor(GFXColor(0x000000FFu));
    tree.SetDefaultFont(font);
    HUDElement* label = Text(tree, HUDElement::kTypeLabel, "Label", -0.5f, 0.8f);
    label->SetForegroundColor(GFXColor(0xFFFF00FFu));
    Text(tree, HUDElement::kTypeButton, "Go", 0.5f, 0.8f)->SetBackgroundColor(GFXColor(0x204060FFu));
    Text(tree, HUDElement::kTypeEdit, "edit", -0.5f, 0.4f);
    HUDElement* check = Text(tree, HUDElement::kTypeCheck, "on", 0.5f, 0.4f);
    check->CheckSetChecked(true);
    HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
    list->SetPosition(Vector2(-0.5f, -0.4f));
    list->SetSize(Vector2(0.9f, 0.8f));
    list->ListSetItemsHeight(0.25f);
    list->ListSetVScrollBarArrowsHeight(0.15f);
    list->ListSetVScrollBarWidth(0.1f);
    for (const char* row : {"one", "two", "three", "four", "five", "six"})
        list->ListAddItem(String(row), nullptr);
    list->ListSelectItemAt(1, true);
    list->ListSetItemsBackgroundColorSelected(GFXColor(0x2060C0FFu));
    HUDElement* slider = tree.CreateElement(HUDElement::kTypeSlider, nullptr);
    slider->SetPosition(Vector2(0.5f, 0.0f));
    slider->SetSize(Vector2(0.9f, 0.2f));
    slider->SliderSetRange(0, 100);
    slider->SliderSetValue(30);
    slider->SetForegroundColor(GFXColor(0xC04020FFu));
    HUDElement* progress = tree.CreateElement(HUDElement::kTypeProgress, nullptr);
    progress->SetPosition(Vector2(0.5f, -0.5f));
    progress->SetSize(Vector2(0.9f, 0.2f));
    progress->SetBackgroundColor(GFXColor(0x40C040FFu));
    progress->ProgressSetValue(170);
    ExpectGolden("HUDOfEveryKind", Frame(&tree));
}

} // namespace
