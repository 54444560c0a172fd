// Golden images: binary PPM (P6, top row first) files kept under a test
// folder's golden/, compared exactly (llvmpipe draws the same pixels on
// every run). Only scripts/update-goldens writes them (QOV_UPDATE_GOLDENS
// set); a differing frame fails and leaves <name>.actual.ppm and
// <name>.difference.ppm (white where the pixels differ) in the build folder.
#pragma once

#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace QovTest {

inline bool WritePPM(const std::string& path, const std::vector<RGB>& topFirst, unsigned w, unsigned h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write((const char*)topFirst.data(), (std::streamsize)topFirst.size() * 3);
    return (bool)out;
}

inline bool ReadPPM(const std::string& path, std::vector<RGB>& topFirst, unsigned& w, unsigned& h)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned depth = 0;
    if (!(in >> magic >> w >> h >> depth) || magic != "P6" || depth != 255 || w == 0 || h == 0 || w * h > 1u << 20)
        return false;
    in.get();
    topFirst.resize((size_t)w * h);
    in.read((char*)topFirst.data(), (std::streamsize)topFirst.size() * 3);
    return (bool)in;
}

// The context's drawing buffer as RGB, top row first (GL reads bottom row
// first); empty when it cannot be read.
inline std::vector<RGB> ReadFrameRGB(Halvane::EngineCore::GLES2Context* context, unsigned w, unsigned h)
{
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    std::vector<RGB> topFirst;
    if (!context || !context->ReadPixels(rgba.data(), rgba.size()))
        return topFirst;
    for (unsigned y = h; y-- > 0;)
        for (unsigned x = 0; x < w; ++x)
        {
            const unsigned char* p = &rgba[((size_t)y * w + x) * 4];
            topFirst.push_back({p[0], p[1], p[2]});
        }
    return topFirst;
}

// Compares frame (w x h, top row first) with <folder>/golden/<name>.ppm.
inline void ExpectGoldenImage(const std::string& folder, const std::string& name, const std::vector<RGB>& frame,
                              unsigned w, unsigned h)
{
    const std::string golden = folder + "/golden/" + name + ".ppm";
    if (std::getenv("QOV_UPDATE_GOLDENS"))
    {
        EXPECT_TRUE(WritePPM(golden, frame, w, h));
        return;
    }
    std::vector<RGB> expected;
    unsigned gw = 0, gh = 0;
    const bool loaded = ReadPPM(golden, expected, gw, gh) && gw == w && gh == h;
    size_t differing = 0;
    std::vector<RGB> difference;
    if (loaded && frame.size() == expected.size())
        for (size_t i = 0; i < frame.size(); ++i)
        {
            const bool same = frame[i] == expected[i];
            differing += same ? 0 : 1;
            difference.push_back(same ? RGB{0, 0, 0} : RGB{255, 255, 255});
        }
    if (loaded && frame.size() == expected.size() && differing == 0)
        return;
    const std::string out = std::string(QOV_BINARY_DIR) + "/" + name;
    WritePPM(out + ".actual.ppm", frame, w, h);
    if (!difference.empty())
        WritePPM(out + ".difference.ppm", difference, w, h);
    ADD_FAILURE() << "the frame differs from " << golden << " (" << (loaded ? "" : "missing or unreadable; ")
                  << differing << " pixels differ); the actual frame is " << out
                  << ".actual.ppm; scripts/update-goldens regenerates the golden images";
}

} // namespace QovTest
