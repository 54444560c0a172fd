// Shared by the sound tests: tones made at test time with sox and oggenc,
// a kernel whose sound device writes to its own disk-driver capture file,
// and readers of that capture (22050 Hz, signed 16-bit, mono).
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "Support/KernelFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace SoundTests {

using namespace Halvane::EngineCore;

// A 440 Hz sine of the given length and peak (fraction of full scale) as a
// 16-bit mono 22050 Hz WAV (whatever the file's extension), and its Ogg
// Vorbis form when ogg is given.
inline bool MakeTone(const std::string& wav, const std::string& ogg, double seconds, double peak)
{
    char cmd[1024];
    std::snprintf(cmd, sizeof(cmd), "sox -q -r 22050 -c 1 -n -b 16 -t wav '%s' synth %.6f sine 440 vol %.4f", wav.c_str(),
                  seconds, peak);
    if (std::system(cmd) != 0)
        return false;
    if (ogg.empty())
        return true;
    std::snprintf(cmd, sizeof(cmd), "oggenc -Q -q 6 -o '%s' '%s'", ogg.c_str(), wav.c_str());
    return std::system(cmd) == 0;
}

// A WAV of exactly this many samples (the header is 44 bytes).
inline bool MakeSilentWav(const std::string& wav, unsigned samples)
{
    char cmd[512];
    std::snprintf(cmd, sizeof(cmd), "sox -q -r 22050 -c 1 -n -b 16 -t wav '%s' trim 0 %us", wav.c_str(), samples);
    return std::system(cmd) == 0;
}

inline long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The disk driver writes as fast as it mixes (SDL_DISKAUDIODELAY=0); waits
// until the capture holds at least this many bytes.
inline bool WaitForCapture(const std::string& path, long bytes)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (FileSize(path) >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline std::vector<short> ReadCapture(const std::string& path, long from = 0)
{
    std::string bytes;
    QovTest::ReadFile(path, bytes);
    std::vector<short> samples;
    for (size_t i = (size_t)from & ~(size_t)1; i + 1 < bytes.size(); i += 2)
        samples.push_back((short)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
    return samples;
}

// First and last sample louder than the threshold (-1 when none).
inline void AudibleRange(const std::vector<short>& s, int threshold, long& first, long& last)
{
    first = last = -1;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs((int)s[i]) > threshold)
        {
            if (first < 0)
                first = (long)i;
            last = (long)i;
        }
}

inline int Peak(const std::vector<short>& s, long from, long to)
{
    int peak = 0;
    for (long i = from; i <= to && i < (long)s.size(); ++i)
        peak = std::max(peak, std::abs((int)s[i]));
    return peak;
}

inline double Rms(const std::vector<short>& s, long from, long to)
{
    double sum = 0.0;
    long n = 0;
    for (long i = from; i <= to && i < (long)s.size(); ++i, ++n)
        sum += (double)s[i] * s[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

// Mono samples encoded as a sender's voice stream encodes them (ADPCM
// blocks); decodedPeak receives the peak of their decoding.
inline std::vector<unsigned char> EncodeVoice(const std::vector<short>& pcm, int& decodedPeak)
{
    Buffer encoded;
    SNDADPCMState coder;
    i32 gain = 0x10000;
    if (!SNDADPCM::Encode(pcm.data(), (u32)pcm.size(), gain, coder, encoded))
        return {};
    std::vector<unsigned char> out(encoded.GetData(), encoded.GetData() + encoded.GetSize());
    SNDADPCMState decoder;
    std::vector<short> decoded(pcm.size() + 64);
    u32 written = 0;
    u16 top = 0;
    SNDADPCM::Decode(out.data(), (u32)out.size(), (u32)decoded.size(), decoder, decoded.data(), written, top);
    decodedPeak = top;
    return out;
}

// A 330 Hz mono sine of the given length and peak (in sample units) at
// frequency, encoded as a voice (EncodeVoice).
inline std::vector<unsigned char> VoiceTone(double seconds, double peak, unsigned frequency, int& decodedPeak)
{
    std::vector<short> pcm((size_t)(seconds * frequency));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (short)(peak * std::sin(2.0 * M_PI * 330.0 * i / frequency));
    return EncodeVoice(pcm, decodedPeak);
}

// How many seconds of a sine of that peak the samples [from, to] hold, at
// the capture's 22050 Hz, from their energy (gaps of silence add nothing).
inline double SineSeconds(const std::vector<short>& s, long from, long to, int peak)
{
    double energy = 0.0;
    for (long i = from; i <= to && i < (long)s.size(); ++i)
        energy += (double)s[i] * s[i];
    return peak > 0 ? energy / (0.5 * (double)peak * peak) / 22050.0 : 0.0;
}

// A started kernel whose sound device captures into capture.raw of the
// test's folder.
class SoundFixture : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        QovTest::KernelFixture::SetUp();
        capture = dir.File("capture.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        MakeFolder("Resources/Sounds");
        MakeFolder("Resources/Musics");
        device = Kernel::GetInstance()->GetSNDDevice();
        ASSERT_NE(device, nullptr);
    }

    // The capture once the device is shut down (the file is then complete).
    std::vector<short> CloseAndRead()
    {
        device->Shutdown();
        return ReadCapture(capture);
    }

    std::string capture;
    SNDDevice* device = nullptr;
};

} // namespace SoundTests
