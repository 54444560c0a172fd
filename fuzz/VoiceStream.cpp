// Fuzz target: received voice (peer bytes) through the ADPCM decoder, both
// the block decoder alone and a decoding stream paced by its clock. The
// first byte picks how many samples each call asks for; the bytes are
// copied into a block of their exact size so that a read past it is caught.
// fuzz-libs: QovSound
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x10000)
        return 0;
    const u32 ask = 1u + data[0] * 16u;
    std::vector<u8> bytes(data + 1, data + size);
    u8* exact = bytes.empty() ? nullptr : new u8[bytes.size()];
    if (exact)
        std::memcpy(exact, bytes.data(), bytes.size());

    SNDADPCMState state;
    std::vector<i16> out(ask);
    u32 used = 0;
    for (u32 at = 0; exact && at < bytes.size(); at += used)
    {
        u32 written = 0;
        u16 peak = 0;
        used = SNDADPCM::Decode(exact + at, (u32)bytes.size() - at, ask, state, out.data(), written, peak);
        if (used == 0 || written > ask)
            break;
    }

    SNDStream stream;
    stream.SetMode(SNDStream::kModeDecode);
    stream.SetAudioChannelCount(1);
    stream.SetAudioFrequency(8000);
    if (stream.OpenStreamForDecode(nullptr, true) && exact)
    {
        stream.LockInputAudioBuffer();
        stream.AppendInputAudioData(exact, (u32)bytes.size());
        stream.UnlockInputAudioBuffer();
        for (int i = 0; i < 8; ++i)
        {
            stream.AdvanceClock(0.01f * (1 + data[0] % 7));
            stream.BufferAndDecodeAudio();
        }
    }
    delete[] exact;
    return 0;
}
