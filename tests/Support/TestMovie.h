// Theora test movies made by the Debian encoder (theora_encoder_example)
// from a YUV4MPEG2 picture written here: each frame is four flat quadrants
// whose colours the caller picks per frame, optionally with a band of noise
// at the bottom that keeps the coded file large (for streaming).
#pragma once

#include "Support/RunProgram.h"
#include "Support/TempDir.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QovTest {

// A colour as Y, Cb, Cr (full range, as the encoder reads C420jpeg).
struct YUV
{
    uint8_t y, u, v;
};

// The quadrants of frame k: top-left, top-right, bottom-left, bottom-right.
typedef std::function<void(unsigned k, YUV quadrants[4])> QuadrantColours;

// Writes out (a .ogg) with n frames of w x h (even sizes) at 25 fps.
// noiseRows: rows at the bottom filled with pseudo-random luma.
inline bool MakeQuadrantMovie(const TempDir& dir, const std::string& out, unsigned w, unsigned h, unsigned n,
                              const QuadrantColours& colours, unsigned noiseRows = 0)
{
    std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg\n";
    uint32_t seed = 12345;
    for (unsigned k = 0; k < n; ++k)
    {
        YUV q[4];
        colours(k, q);
        y4m += "FRAME\n";
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c)
            {
                if (r >= h - noiseRows)
                {
                    seed = seed * 1103515245u + 12345u;
                    y4m += (char)(seed >> 24);
                }
                else
                    y4m += (char)q[(r >= h / 2 ? 2 : 0) + (c >= w / 2 ? 1 : 0)].y;
            }
        for (int plane = 0; plane < 2; ++plane)
            for (unsigned r = 0; r < h / 2; ++r)
                for (unsigned c = 0; c < w / 2; ++c)
                {
                    const YUV& p = q[(r >= h / 4 ? 2 : 0) + (c >= w / 4 ? 1 : 0)];
                    y4m += (char)(plane == 0 ? p.u : p.v);
                }
    }
    const std::string in = dir.File("quadrants.y4m");
    return WriteFile(in, y4m) && RunProgram({"/usr/bin/theora_encoder_example", "-v", "10", "-o", out, in});
}

} // namespace QovTest
