/*
 * Starts the GL device, the kernel and the resource host in that order and takes them down in
 * reverse, so the host is uninstalled before the kernel and device go. In between, tests put files
 * under home, which SetUp must have filled, and draw a texture handle to get its pixels.
 */
#include "TextureFixture.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdlib>

using namespace Halvane::EngineCore;

namespace QovTest {

void TextureFixture::SetUp()
{
    GLDeviceFixture::SetUp();
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    // The trailing slash lets WriteHomeFile append relative paths directly.
    home = dir.Path() + "/";
    kernel->SetHomeDirectory(String(home.c_str()));
    GFXResourceHost::Install(this);
}

void TextureFixture::TearDown()
{
    GFXResourceHost::Install(nullptr);
    Kernel::GetInstance()->Shutdown();
    GLDeviceFixture::TearDown();
}

void TextureFixture::WriteHomeFile(const std::string& relative, const std::vector<unsigned char>& bytes)
{
    const std::string path = home + relative;
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(WriteFile(path, std::string(bytes.begin(), bytes.end())));
}

std::vector<RGB> TextureFixture::DrawTexture(u32 handle)
{
    // An empty result means there was no program to draw with.
    if (!UseTextureProgram())
        return {};
    glUseProgram(Context()->iLinkedProgram);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, handle);
    // The default minifying filter needs mipmaps; without them the texture would be incomplete and
    // sample black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glUniform1i(glGetUniformLocation(Context()->iLinkedProgram, "uFPTexture0"), 0);
    const float positions[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    const float coordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
    // With no buffer bound, the attribute pointers below are read as client memory, not as buffer
    // offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(5);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(5);
    glFinish();
    return ReadRGB();
}

bool TextureFixture::Warned(const std::string& text) const
{
    // Matches a whole entry, not part of one.
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

} // namespace QovTest
