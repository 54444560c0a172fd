// The effect manager's fade and mask settings and what the frame reads of
// them.
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

// The manager is built on its own, without kernel or device, so its renderer is null and the frame
// must still count as drawn.
TEST(RendererEffectManagerTest, StartsWithoutFadeOrMask)
{
    RendererEffectManager m;
    EXPECT_EQ(m.GetRenderer(), nullptr);
    EXPECT_EQ(m.GetFadeMode(), RendererEffectManager::kFadeModeNone);
    EXPECT_EQ(m.GetMaskMode(), RendererEffectManager::kMaskModeNone);
    EXPECT_EQ(m.GetFadeColor().GetValue(), 0u);
    EXPECT_TRUE(m.IsFrameDrawn());
}

TEST(RendererEffectManagerTest, SettersStoreTheirValues)
{
    RendererEffectManager m;
    EXPECT_TRUE(m.SetFadeMode(RendererEffectManager::kFadeModeColor));
    EXPECT_TRUE(m.SetFadeFactor(0.25f));
    EXPECT_TRUE(m.SetFadeColor(GFXColor(0xFF8040FFu)));
    EXPECT_TRUE(m.SetMaskMode(RendererEffectManager::kMaskModeVertical));
    EXPECT_EQ(m.GetFadeMode(), RendererEffectManager::kFadeModeColor);
    EXPECT_FLOAT_EQ(m.GetFadeFactor(), 0.25f);
    // The packed value has to come back with all 32 bits unchanged.
    EXPECT_EQ(m.GetFadeColor().GetValue(), 0xFF8040FFu);
    EXPECT_EQ(m.GetMaskMode(), RendererEffectManager::kMaskModeVertical);

    // Accepted and forgotten: nothing else changes.
    EXPECT_TRUE(m.SetFadeTexture(nullptr));
    // Null is accepted here and still reports success.
    EXPECT_TRUE(m.SetFadeCamera(nullptr));
    EXPECT_TRUE(m.SetFadeScene(nullptr));
    EXPECT_TRUE(m.SetMaskFactor(0.5f));
    // Read again to show that the four calls above left the earlier settings alone.
    EXPECT_EQ(m.GetFadeMode(), RendererEffectManager::kFadeModeColor);
    EXPECT_EQ(m.GetMaskMode(), RendererEffectManager::kMaskModeVertical);
    EXPECT_FLOAT_EQ(m.GetFadeFactor(), 0.25f);
}

TEST(RendererEffectManagerTest, OnlyFadeModesZeroAndOneDrawTheFrame)
{
    const struct
    {
        // A plain int, so that values outside the named modes can be cast in. -1 and 255 show that
        // the rule admits 0 and 1 rather than just refusing 2 and 3.
        int mode;
        bool drawn;
    } rows[] = {{0, true}, {1, true}, {2, false}, {3, false}, {-1, false}, {255, false}};
    for (const auto& row : rows)
    {
        // A new manager per row, so each result depends on that row's mode alone.
        RendererEffectManager m;
        m.SetFadeMode((RendererEffectManager::FadeMode)row.mode);
        EXPECT_EQ(m.IsFrameDrawn(), row.drawn) << "fade mode " << row.mode;
    }
}
