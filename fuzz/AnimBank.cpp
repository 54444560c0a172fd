// Fuzz target: the animation bank body reader on arbitrary bytes; the first
// byte picks the file version (1 or 2). No resource factory runs here, so
// the entries are read and checked but no clip is acquired.
// fuzz-libs: QovAnimation
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/LowLevel/Core/File.h"

#include <cstdint>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 version = (u8)(data[0] % 2 + 1);
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);
    AnimBank* bank = nullptr;
    if (!AnimBank::Create(bank))
        return 0;
    if (bank->LoadBody(file, version))
    {
        File out;
        out.OpenForSave("/dev/null", true, 0);
        bank->SaveBody(out);
    }
    bank->Release();
    return 0;
}
