// Fuzz target: a movie file (arbitrary bytes) through the movie's Ogg
// reader: headers, stream set-up, and packet demultiplexing and decoding of
// the picture and sound streams as the movie player's passes run them on a
// clock. There is no graphics device, so pictures are decoded but not
// converted (the conversion is bounded by the stream's checked sizes).
// fuzz-libs: QovMovie
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    static int fd = -1;
    if (fd < 0)
        fd = memfd_create("qov-fuzz-movie", 0);
    if (fd < 0)
        return 0;
    // The first byte paces the passes: 1 to 256 milliseconds each.
    const float step = (float)(data[0] + 1) / 1000.0f;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != (ssize_t)(size - 1))
        return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    const String file(path);

    MOVMovie* movie = nullptr;
    if (!MOVMovie::Create(movie))
        return 0;
    if (movie->OGGStreamOpen(&file))
    {
        movie->Play();
        for (int pass = 0; pass < 400 && !movie->IsPaused(); ++pass)
            movie->RunPlayerPass(step);
        movie->GetPlaybackProgress();
        movie->GetBufferringProgress();
    }
    movie->OGGStreamClose();
    movie->Release();
    return 0;
}
