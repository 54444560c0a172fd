// Fuzz target: a movie file (arbitrary bytes) through the movie's Ogg
// reader: headers, stream set-up, and packet demultiplexing and decoding of
// the picture and sound streams as the movie player's passes run them on a
// clock. There is no graphics device, so pictures are decoded but not
// converted (the conversion is bounded by the stream's checked sizes).
// With QOV_FUZZ_MAKE_SEEDS=<folder> set, writes real movies there as seeds
// (the sample game's movie, and small ones with sound made by the Theora
// example encoder and sox, as the movie tests make them), so that inputs
// reach the Theora and Vorbis decoding from the start.
// fuzz-libs: QovMovie QovSampleMovie
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "../tools/SamplePack/SampleMovie.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// The seed: the pace byte (passes of pace + 1 ms), then the movie's bytes.
bool WriteSeed(const std::string& folder, const std::string& name, uint8_t pace, const std::string& movie)
{
    Buffer bytes, seed;
    return bytes.LoadFromFile(movie.c_str(), 0, 0) && seed.AddData(1, &pace) &&
           seed.AddData(bytes.GetSize(), bytes.GetData()) && seed.DumpToFile((folder + "/" + name).c_str());
}

// n frames of w x h 4:2:0 pictures, each a shade of its own, as YUV4MPEG2.
bool WriteY4M(const std::string& path, unsigned w, unsigned h, unsigned n, unsigned fps)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n", w, h, fps);
    std::vector<uint8_t> plane(w * h);
    for (unsigned k = 0; k < n; ++k)
    {
        std::fputs("FRAME\n", f);
        for (unsigned i = 0; i < w * h; ++i)
            plane[i] = (uint8_t)(16 + (i % w + k * 9) % 200);
        std::fwrite(plane.data(), 1, w * h, f);
        for (int c = 0; c < 2; ++c)
            for (unsigned i = 0; i < (w / 2) * (h / 2); ++i)
                std::fputc((int)(96 + c * 64 + k * 3) & 0xFF, f);
    }
    return std::fclose(f) == 0;
}

void MakeSeeds(const char* folder)
{
    const std::string out = folder;
    const std::string movie = out + "/movie.ogg", wav = out + "/tone.wav", y4m = out + "/in.y4m";
    bool ok = WriteSampleMovie(String(movie.c_str())) && WriteSeed(out, "sample", 39, movie);
    // Small movies with sound: mono and stereo, the sound longer or
    // shorter than the pictures.
    const struct
    {
        unsigned w, h, frames, fps;
        const char* sound; // sox: rate, channels, seconds
        uint8_t pace;
    } small[] = {
        {32, 32, 8, 16, "-r 22050 -c 1 -b 16 %s synth 0.4 sine 440", 15},
        {64, 48, 12, 25, "-r 44100 -c 2 -b 16 %s synth 0.2 sine 330", 9},
    };
    for (const auto& s : small)
    {
        char sox[256], encode[512];
        std::snprintf(sox, sizeof(sox), s.sound, ("'" + wav + "'").c_str());
        std::snprintf(encode, sizeof(encode), "theora_encoder_example -f %u -F 1 -o '%s' '%s' '%s' 2>/dev/null",
                      s.fps, movie.c_str(), wav.c_str(), y4m.c_str());
        const std::string name = "small-" + std::to_string(&s - small);
        ok = ok && WriteY4M(y4m, s.w, s.h, s.frames, s.fps) &&
             std::system(("sox -q -n " + std::string(sox)).c_str()) == 0 && std::system(encode) == 0 &&
             WriteSeed(out, name, s.pace, movie);
    }
    std::remove(movie.c_str());
    std::remove(wav.c_str());
    std::remove(y4m.c_str());
    std::exit(ok ? 0 : 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("QOV_FUZZ_MAKE_SEEDS"))
        MakeSeeds(seeds);
    return 0;
}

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
