// Fuzz target: the File stream's readers on arbitrary bytes. The input's
// first bytes choose binary or text mode and a program of reads (values,
// strings, secure strings, sections, raw and compressed blocks, cursor
// moves); the rest is the file.
// fuzz-libs: QovCore
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Wave.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

using namespace Halvane::EngineCore;

// Puts the input's tail into an in-memory file, opens that through File by path, and runs the 15
// operation bytes four times over the one open stream. Cursor and section state carry over between
// operations, so each later round starts where the last one stopped. Read values are discarded;
// only crashes or sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 17)
        return 0;
    static int fd = -1;
    if (fd < 0)
        fd = memfd_create("qov-fuzz-file", 0);
    if (fd < 0)
        return 0;
    const uint8_t* program = data;
    const size_t programLength = 16;
    const uint8_t* body = data + programLength;
    const size_t bodyLength = size - programLength;
    // The descriptor is reused between calls, so truncating first drops the tail of a longer
    // earlier input.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, body, bodyLength, 0) != (ssize_t)bodyLength)
        return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

    File f;
    const bool binary = !(program[0] & 1);
    if (!f.OpenForLoad(path, binary, (program[0] & 2) ? " ,;" : "", (program[0] & 4) != 0))
        return 0;
    for (int round = 0; round < 4; ++round)
        for (size_t i = 1; i < programLength; ++i)
        {
            // The low four bits pick the case and the high four serve as its operand: 0xFA is case
            // 10 with 15, moving the cursor 105 bytes on.
            switch (program[i] % 16)
            {
            case 0: { u8 v; f >> v; break; }
            case 1: { u16 v; f >> v; break; }
            case 2: { u32 v; f >> v; break; }
            case 3: { float v; f >> v; break; }
            case 4: { String s; f >> s; break; }
            case 5: { String s; f.GetSecureString(s, program[i] >> 4); break; }
            case 6: f.BeginReadSection(); break;
            case 7: f.EndReadSection(); break;
            // The operand gives 1 to 16, so at most 16 * 4 = 64 bytes, exactly the block.
            case 8: { u8 block[64]; f.ReadBuffer(block, 1 + (program[i] >> 4), 4); break; }
            case 9: { u8 block[256]; f.ReadCompressedBuffer(block, 16, 1 + (program[i] >> 4)); break; }
            case 10: f.SetCursor(f.GetCursor() + (program[i] >> 4) * 7); break;
            // Lands within the last 16 u32 values, where adding a read length in 32 bits can wrap.
            case 11: f.SetCursor(0xFFFFFFF0u + (program[i] >> 4)); break;
            case 12: { Vector3 v; Quaternion q; f >> v >> q; break; }
            case 13: { Wave w; FileUtils::FileTime t; f >> w >> t; break; }
            case 14: f.GetCurrentSectionSize(); break;
            case 15: f.SetCursor(program[i] >> 4); break;
            }
        }
    return 0;
}
