// Fuzz target: the mesh instance block reader on arbitrary bytes. The first
// byte is the object-record version the block is read as; a block that
// loads is written again (newest layout), read back as the newest version
// and must write the same bytes. No resource factory is installed, so named
// meshes and materials are not found: the lists and buffers are what is
// exercised.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Halvane::EngineCore;

namespace {

void Write(GFXMeshInstance& instance, File& out)
{
    out.OpenForSave("/dev/null", true, 0);
    instance.Save(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    File in;
    in.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        in.GetStream().AddData((u32)(size - 1), data + 1);
    in.SetCursor(0);
    GFXMeshInstance loaded;
    loaded.Load(in, data[0]);

    File once, twice;
    Write(loaded, once);
    once.SetCursor(0);
    GFXMeshInstance again;
    again.Load(once, 255);
    Write(again, twice);
    if (twice.GetStream().GetSize() != once.GetStream().GetSize() ||
        std::memcmp(twice.GetStream().GetData(), once.GetStream().GetData(), once.GetStream().GetSize()) != 0)
        std::abort();
    return 0;
}
