// EGL and GLES2 are wired: the surfaceless context clears its framebuffer
// to a colour and glReadPixels returns that colour.
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <vector>

using Halvane::EngineCore::GLES2Context;

namespace {

// Creates a headless 32 by 16 context, checks that its version string is an OpenGL ES one, then
// compares each pixel read back with the clear colour.
TEST(SmokeGLES2, SurfacelessContextClearsAndReadsBack)
{
    GLES2Context* context = GLES2Context::CreateHeadless();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->Init(32, 16));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::strncmp(version, "OpenGL ES ", 10), 0) << version;

    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Four bytes a pixel make rows of 128 bytes, which the default pack alignment of 4 leaves
    // unpadded.
    std::vector<unsigned char> rgba(32 * 16 * 4, 0);
    glReadPixels(0, 0, 32, 16, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // 0.2, 0.4 and 0.6 of 255; the tolerance of 1 below allows for rounding. Alpha is not
    // compared.
    const unsigned char expected[3] = {51, 102, 153};
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(std::abs((int)rgba[i + c] - expected[c]), 1) << "pixel " << i / 4 << " channel " << c;
    GLES2Context::Close(context);
}

} // namespace
