// An overlay movie drawn by the renderer on a headless GLES2 target: the
// picture keeps its aspect inside black bars, stands upright, shows the
// movie's converted texels, and follows the movie as it plays (the texture
// is asked for at every draw). Movies are made by the Debian Theora encoder.
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "FrameFixture.h"
#include "Support/TestMovie.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;
using QovTest::YUV;

namespace {

// Red, green, blue, white for the first three frames; yellow, cyan,
// magenta, grey after.
void Colours(unsigned k, YUV q[4])
{
    static const YUV first[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    static const YUV later[4] = {{210, 16, 146}, {170, 166, 16}, {106, 202, 222}, {128, 128, 128}};
    for (int i = 0; i < 4; ++i)
        q[i] = k < 3 ? first[i] : later[i];
}

class RendererOverlayMovieTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        player = Kernel::GetInstance()->GetMOVPlayer();
        ASSERT_NE(player, nullptr);
        player->GetThread().SetManualPasses(true);
    }
    void TearDown() override
    {
        if (movie)
            movie->Release();
        FrameFixture::TearDown();
    }
    // The texel of the movie's converted picture at (x, y) from its top.
    RGB Texel(unsigned x, unsigned y) const
    {
        const unsigned texel = movie->GetTexelSize();
        const unsigned row = movie->GetFrameHeight() - 1 - y; // stored bottom-up
        const u8* t = movie->GetPixelBuffer().GetData() + (row * movie->GetTextureWidth() + x) * texel;
        const GFXTexture* texture = movie->PeekTexture();
        const bool bgr = texture && (texture->GetFormat() == GFXTexture::kFormatB8G8R8A8 ||
                                     texture->GetFormat() == GFXTexture::kFormatB8G8R8);
        return RGB{bgr ? t[2] : t[0], t[1], bgr ? t[0] : t[2]};
    }

    MOVPlayer* player = nullptr;
    MOVMovie* movie = nullptr;
};

TEST_F(RendererOverlayMovieTest, ThePictureKeepsItsAspectInsideBlackBarsAndFollowsTheMovie)
{
    struct Case
    {
        unsigned w, h;
        unsigned left, right, top, bottom; // the picture's pixels on the 160 x 96 target
    };
    const Case cases[] = {
        {320, 240, 16, 144, 0, 96},  // 4:3 on 5:3: bars at the sides
        {320, 128, 0, 160, 16, 80},  // 5:2 on 5:3: bars above and below
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string name = "m" + std::to_string(c.h) + ".ogg";
        ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + name, c.w, c.h, 6, Colours));
        if (movie)
            movie->Release();
        movie = player->OpenExternalMovie(String(name.c_str()));
        ASSERT_NE(movie, nullptr);

        for (int phase = 0; phase < 2; ++phase)
        {
            SCOPED_TRACE(phase == 0 ? "first frame" : "fourth frame");
            const u32 uploads = movie->GetUploadCount();
            // Passes of one frame's time, each followed by a draw as the
            // kernel's frames do: frame 0 first, then on to frame 3.
            do
            {
                player->GetThread().RunManualPass(0.04f);
                glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ASSERT_TRUE(renderer->DrawOverlayMovie(movie));
            } while (phase == 1 && movie->GetLastFrameNumber() < 3 && movie->GetClock() < 1.0f);
            EXPECT_EQ(movie->GetUploadCount(), uploads + (phase == 0 ? 1 : 3));
            const std::vector<RGB> frame = ReadFrame();
            ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);

            for (unsigned y = 0; y < kHeight; ++y)
                for (unsigned x = 0; x < kWidth; ++x)
                {
                    const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    if (!inside)
                    {
                        ASSERT_EQ(frame[y * kWidth + x], (RGB{0, 0, 0})) << x << "," << y;
                    }
                }
            // Each quadrant's middle shows the movie's texel there, upright
            // (the vertex colour 0x7F scales texels by 254 / 255).
            const unsigned pw = c.right - c.left, ph = c.bottom - c.top;
            for (unsigned qy = 0; qy < 2; ++qy)
                for (unsigned qx = 0; qx < 2; ++qx)
                {
                    const RGB seen = frame[(c.top + ph / 4 + qy * ph / 2) * kWidth + c.left + pw / 4 + qx * pw / 2];
                    const RGB texel = Texel(c.w / 4 + qx * c.w / 2, c.h / 4 + qy * c.h / 2);
                    const int tolerance = 2;
                    EXPECT_NEAR(seen.r, texel.r, tolerance) << "quadrant " << qx << "," << qy;
                    EXPECT_NEAR(seen.g, texel.g, tolerance) << "quadrant " << qx << "," << qy;
                    EXPECT_NEAR(seen.b, texel.b, tolerance) << "quadrant " << qx << "," << qy;
                }
            // The quadrants are told apart: red over blue at first, yellow
            // over magenta later.
            const RGB topLeft = frame[(c.top + ph / 4) * kWidth + c.left + pw / 4];
            const RGB bottomLeft = frame[(c.top + 3 * ph / 4) * kWidth + c.left + pw / 4];
            if (phase == 0)
            {
                EXPECT_GT(topLeft.r, 200);
                EXPECT_LT(topLeft.b, 60);
                EXPECT_GT(bottomLeft.b, 200);
            }
            else
            {
                EXPECT_GT(topLeft.r, 200);
                EXPECT_GT(topLeft.g, 200);
                EXPECT_GT(bottomLeft.r, 200);
                EXPECT_GT(bottomLeft.b, 200);
                EXPECT_LT(bottomLeft.g, 60);
            }
        }
    }
}

} // namespace
