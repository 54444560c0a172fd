// A started kernel (player mode, home in a temporary folder) beside a
// graphics device opened on a headless GLES2 context, installed as the
// graphics resources' host; textures can be drawn over the whole 32 x 32
// target and read back (bottom row first, as texture row 0 is).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/GLDeviceFixture.h"
#include "Support/TempDir.h"

#include <string>
#include <vector>

namespace QovTest {

class TextureFixture : public GLDeviceFixture, public Halvane::EngineCore::GFXResourceHost
{
public:
    Halvane::EngineCore::GFXDevice* GetGraphicsDevice() const override { return device; }
    Halvane::EngineCore::String GetPackName() const override { return packName; }
    Halvane::EngineCore::String GetAlternativeRootDirectory() const override
    {
        return Halvane::EngineCore::String();
    }
    bool IsEditorMode() const override { return editorMode; }

protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes to home + relative, making the folders.
    void WriteHomeFile(const std::string& relative, const std::vector<unsigned char>& bytes);
    // Draws the texture (nearest filtering) over the whole target and reads
    // the RGB of every pixel back.
    std::vector<RGB> DrawTexture(Halvane::EngineCore::u32 handle);
    bool Warned(const std::string& text) const;

    TempDir dir;
    std::string home;
    Halvane::EngineCore::String packName;
    bool editorMode = false;
};

} // namespace QovTest
