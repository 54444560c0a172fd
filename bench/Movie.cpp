// Movie: a 640 x 480 Theora clip (30 frames, made once by
// theora_encoder_example) played through the movie's whole per-frame path
// (the player's pass: demultiplex, decode, convert to RGB; GetTexture's
// upload) against the raw libtheora loop that theora_dump_video runs on the
// same file (sync, demultiplex, decode, fetch the planes; no output).
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "HeadlessDevice.h"
#include "Support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the encoder
// runs with the benchmark's own environment.
extern char** environ;

using namespace Halvane::EngineCore;

namespace {

const unsigned kWidth = 640, kHeight = 480, kFrames = 30;

// The clip's folder ("" when it could not be made).
const std::string& ClipFolder()
{
    // Removed with the clip when the program ends.
    static const QovBench::ScratchFolder scratch("qov-bench-movie");
    // The lambda runs on the first call only, so both benchmarks share one clip. A failure is kept
    // too: the empty string comes back on every later call, without another try.
    static std::string folder = [] {
        if (!scratch.IsValid())
            return std::string();
        const std::string& dir = scratch.Path();
        const std::string y4m = dir + "/clip.y4m";
        FILE* f = std::fopen(y4m.c_str(), "wb");
        if (!f)
            return std::string();
        std::fprintf(f, "YUV4MPEG2 W%u H%u F30:1 Ip A1:1 C420jpeg\n", kWidth, kHeight);
        // One 4:2:0 frame: 640 * 480 = 307200 luma bytes, then two chroma planes of 320 * 240 =
        // 76800 bytes each, 460800 in all.
        std::vector<unsigned char> plane(kWidth * kHeight * 3 / 2);
        for (unsigned k = 0; k < kFrames; ++k)
        {
            // A diagonal ramp that moves with k, XORed with a value that changes every 16 rows;
            // the cast wraps it to a byte. For x = 10, y = 20, k = 1: 30 + 40 + 8 = 78, and 78 ^ 7
            // = 73.
            for (unsigned y = 0; y < kHeight; ++y)
                for (unsigned x = 0; x < kWidth; ++x)
                    plane[y * kWidth + x] = (unsigned char)((x * 3 + y * 2 + k * 8) ^ (y / 16 * 7));
            // Chroma stays between 96 and 159, around the neutral 128, and shifts by 5 each frame.
            for (unsigned i = kWidth * kHeight; i < plane.size(); ++i)
                plane[i] = (unsigned char)(128 + ((i + k * 5) % 64) - 32);
            std::fputs("FRAME\n", f);
            std::fwrite(plane.data(), 1, plane.size(), f);
        }
        // Closing flushes the buffered frames, which must be on disk before the encoder opens the
        // file.
        std::fclose(f);
        const std::string out = dir + "/clip.ogg";
        char* argv[] = {const_cast<char*>("/usr/bin/theora_encoder_example"), const_cast<char*>("-v"),
                        const_cast<char*>("7"), const_cast<char*>("-o"), const_cast<char*>(out.c_str()),
                        const_cast<char*>(y4m.c_str()), nullptr};
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's stderr to /dev/null; the benchmark's own stderr is untouched.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order of the tests matters: without a spawned child pid is still -1, and waitpid
        // would then wait for any child. WEXITSTATUS has meaning only once WIFEXITED holds.
        if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::string();
        return dir + "/";
    }();
    return folder;
}

// Each iteration plays the clip from its start until the movie reports itself paused. Every pass
// is given exactly one frame's duration, so playback runs as fast as the work allows and not by
// the wall clock.
void BM_MoviePlayerFrames(benchmark::State& state)
{
    if (ClipFolder().empty())
        return state.SkipWithError("theora_encoder_example could not make the clip");
    QovBench::HeadlessDevice device;
    if (const char* error = device.Open(64, 64))
        return state.SkipWithError(error);
    FileEnvironment::SetHomeDirectory(String(ClipFolder().c_str()));
    MOVMovie::SetPostProcessingLimit(0); // as the raw loop: no deblocking
    MOVMovie* movie = nullptr;
    if (!MOVMovie::Create(movie) || !movie->LoadExternal(String("clip.ogg")))
        return state.SkipWithError("the movie did not open");
    u64 frames = 0;
    for (auto _ : state)
    {
        movie->Play();
        while (!movie->IsPaused())
        {
            movie->RunPlayerPass(movie->GetFrameDuration());
            movie->GetTexture();
        }
        frames += movie->GetUploadCount();
        // The rewind only prepares the next iteration, so it is kept out of the measured time.
        state.PauseTiming();
        movie->Stop();
        movie->GetTexture(); // back to the start
        state.ResumeTiming();
    }
    // kIsRate divides the total by the measured time: 300 frames in 0.5 s are reported as 600 per
    // second.
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    movie->Release();
    MOVMovie::SetPostProcessingLimit(-1);
}
BENCHMARK(BM_MoviePlayerFrames)->Unit(benchmark::kMillisecond);

// theora_dump_video's loop without its output.
void BM_RawTheoraLoop(benchmark::State& state)
{
    if (ClipFolder().empty())
        return state.SkipWithError("theora_encoder_example could not make the clip");
    FILE* f = std::fopen((ClipFolder() + "clip.ogg").c_str(), "rb");
    if (!f)
        return state.SkipWithError("no clip");
    // The file is read whole before the timed loop, so disk reads do not count; the loop feeds the
    // demultiplexer from memory.
    std::vector<char> bytes;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    u64 frames = 0;
    for (auto _ : state)
    {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        ogg_stream_state stream;
        theora_info info;
        theora_comment comment;
        theora_state decoder;
        theora_info_init(&info);
        theora_comment_init(&comment);
        // These flags record whether stream and decoder have been initialised; the clean-up below
        // relies on them.
        bool haveStream = false, decoding = false;
        int headers = 0;
        size_t at = 0;
        ogg_page page;
        ogg_packet packet;
        for (;;)
        {
            // Pages already buffered are drained before more bytes are fed. On the first pass
            // nothing is buffered, so control falls straight through to the feeding step.
            while (ogg_sync_pageout(&sync, &page) > 0)
            {
                // The first beginning-of-stream page fixes the serial number; ogg_stream_pagein
                // refuses pages that carry another one.
                if (!haveStream && ogg_page_bos(&page))
                {
                    ogg_stream_init(&stream, ogg_page_serialno(&page));
                    haveStream = true;
                }
                if (!haveStream)
                    continue;
                ogg_stream_pagein(&stream, &page);
                while (ogg_stream_packetout(&stream, &packet) > 0)
                {
                    // A Theora stream opens with three header packets, and the decoder can be set
                    // up only once info has been filled from them. Header packets never reach the
                    // frame decoding below.
                    if (headers < 3)
                    {
                        if (theora_decode_header(&info, &comment, &packet) >= 0)
                            ++headers;
                        if (headers == 3)
                            decoding = theora_decode_init(&decoder, &info) == 0;
                        continue;
                    }
                    if (decoding && theora_decode_packetin(&decoder, &packet) == 0)
                    {
                        yuv_buffer yuv;
                        if (theora_decode_YUVout(&decoder, &yuv) == 0)
                        {
                            // Reading a decoded byte keeps the result in use; the planes stay in
                            // the decoder's memory and are not copied.
                            benchmark::DoNotOptimize(yuv.y[0]);
                            ++frames;
                        }
                    }
                }
            }
            // Tested only after the drain, so the pages completed by the last piece are still
            // decoded.
            if (at >= bytes.size())
                break;
            // The last piece may be short: 10000 bytes would go in as 4096, 4096 and 1808.
            const size_t piece = bytes.size() - at < 4096 ? bytes.size() - at : 4096;
            std::memcpy(ogg_sync_buffer(&sync, (long)piece), bytes.data() + at, piece);
            ogg_sync_wrote(&sync, (long)piece);
            at += piece;
        }
        // Clearing a decoder or stream that was never initialised would act on indeterminate
        // pointers, hence the two tests.
        if (decoding)
            theora_clear(&decoder);
        if (haveStream)
            ogg_stream_clear(&stream);
        theora_comment_clear(&comment);
        theora_info_clear(&info);
        ogg_sync_clear(&sync);
    }
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawTheoraLoop)->Unit(benchmark::kMillisecond);

} // namespace
