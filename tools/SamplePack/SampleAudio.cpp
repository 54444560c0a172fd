// Synthesis and Ogg Vorbis encoding of the sample game's sounds and music.
// The encoder's output depends only on the samples and the stream serial,
// so the pack is the same on every run.
#include "SampleAudio.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>

using namespace Halvane::EngineCore;

namespace {

constexpr float kTwoPi = 6.28318530718f;

// Writes every page the stream has ready (all of them when flush).
bool WritePages(ogg_stream_state& stream, std::FILE* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page))
    {
        if (std::fwrite(page.header, 1, (size_t)page.header_len, out) != (size_t)page.header_len ||
            std::fwrite(page.body, 1, (size_t)page.body_len, out) != (size_t)page.body_len)
            return false;
    }
    return true;
}

// Sends the blocks the analysis has ready through the bit-rate manager into
// the stream, writing full pages as they come.
bool DrainBlocks(vorbis_dsp_state& dsp, vorbis_block& block, ogg_stream_state& stream, std::FILE* out)
{
    while (vorbis_analysis_blockout(&dsp, &block) == 1)
    {
        if (vorbis_analysis(&block, nullptr) != 0 || vorbis_bitrate_addblock(&block) != 0)
            return false;
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
        {
            ogg_stream_packetin(&stream, &packet);
            if (!WritePages(stream, out, false))
                return false;
        }
    }
    return true;
}

// A sine note with a short attack and an exponential decay, added to out
// from sample start.
void AddNote(Array<float>& out, unsigned start, unsigned length, float frequency, float peak)
{
    for (unsigned i = 0; i < length && start + i < out.GetCount(); ++i)
    {
        const float t = (float)i / (float)kSampleAudioRate;
        const float attack = i < 200 ? (float)i / 200.0f : 1.0f;
        const float decay = std::exp(-3.0f * (float)i / (float)length);
        out[start + i] += peak * attack * decay * std::sin(kTwoPi * frequency * t);
    }
}

void Silence(Array<float>& out, unsigned count)
{
    out.RemoveAll();
    out.AddEmpty(count, false);
    for (unsigned i = 0; i < count; ++i)
        out[i] = 0.0f;
}

} // namespace

bool WriteSampleOgg(const String& path, const float* samples, unsigned count)
{
    std::FILE* out = std::fopen(path.CStr(), "wb");
    if (!out)
    {
        Log::ErrorF(LogCategory::kNone, "Cannot write %s", path.CStr());
        return false;
    }
    vorbis_info info;
    vorbis_info_init(&info);
    bool ok = vorbis_encode_init_vbr(&info, 1, (long)kSampleAudioRate, 0.4f) == 0;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    const bool started = ok && vorbis_analysis_init(&dsp, &info) == 0;
    if (started)
    {
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, 0x5A3E01);
        ogg_packet id, commentPacket, codebooks;
        ok = vorbis_analysis_headerout(&dsp, &comment, &id, &commentPacket, &codebooks) == 0;
        if (ok)
        {
            ogg_stream_packetin(&stream, &id);
            ogg_stream_packetin(&stream, &commentPacket);
            ogg_stream_packetin(&stream, &codebooks);
            // The headers stand on their own pages, as players expect.
            ok = WritePages(stream, out, true);
        }
        const unsigned kChunk = 1024;
        for (unsigned done = 0; ok && done < count; done += kChunk)
        {
            const unsigned n = count - done < kChunk ? count - done : kChunk;
            float** buffer = vorbis_analysis_buffer(&dsp, (int)n);
            for (unsigned i = 0; i < n; ++i)
                buffer[0][i] = samples[done + i];
            ok = vorbis_analysis_wrote(&dsp, (int)n) == 0 && DrainBlocks(dsp, block, stream, out);
        }
        // The end of the stream, then the last pages.
        ok = ok && vorbis_analysis_wrote(&dsp, 0) == 0 && DrainBlocks(dsp, block, stream, out) &&
             WritePages(stream, out, true);
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ok = started && ok;
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        Log::ErrorF(LogCategory::kNone, "Cannot encode %s as Ogg Vorbis", path.CStr());
    return ok;
}

void MakeSampleStep(Array<float>& out)
{
    const unsigned n = (unsigned)(0.15f * kSampleAudioRate);
    Silence(out, n);
    AddNote(out, 0, n, kSampleStepFrequency, 0.6f);
}

void MakeSampleBump(Array<float>& out)
{
    const unsigned n = (unsigned)(0.25f * kSampleAudioRate);
    Silence(out, n);
    float phase = 0.0f;
    for (unsigned i = 0; i < n; ++i)
    {
        const float f = 220.0f - 110.0f * (float)i / (float)n;
        phase += kTwoPi * f / (float)kSampleAudioRate;
        const float decay = std::exp(-4.0f * (float)i / (float)n);
        out[i] = 0.7f * decay * (std::sin(phase) > 0.0f ? 1.0f : -1.0f) * 0.6f;
    }
}

void MakeSampleMusic(Array<float>& out)
{
    const unsigned n = (unsigned)(kSampleMusicSeconds * kSampleAudioRate);
    Silence(out, n);
    // Eight half-second notes over a held bass; the last note leads back to
    // the first, so that the loop does not jump.
    static const float kMelody[8] = {261.63f, 329.63f, 392.00f, 329.63f, 293.66f, 349.23f, 293.66f, 246.94f};
    static const float kBass[2] = {130.81f, 146.83f};
    const unsigned note = n / 8;
    for (unsigned i = 0; i < 8; ++i)
        AddNote(out, i * note, note, kMelody[i], 0.25f);
    for (unsigned i = 0; i < 2; ++i)
        AddNote(out, i * (n / 2), n / 2, kBass[i] * 1.5f, 0.15f);
    // A short fade at both ends keeps the loop's seam silent.
    for (unsigned i = 0; i < 220; ++i)
    {
        out[i] *= (float)i / 220.0f;
        out[n - 1 - i] *= (float)i / 220.0f;
    }
}
