/*
 * Draws a short clip frame by frame in memory, encodes it with libtheora and writes it as a single
 * Ogg stream. Each frame goes from DrawFrame's three planes to the encoder, from there as packets
 * into the Ogg stream, and through WritePages to the file. The header packets must be drained
 * before the first frame goes in. One ok flag carries any failure past the remaining steps to the
 * shared cleanup.
 */
#include "SampleMovie.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Theora codes frames in 16 x 16 macroblocks, so the frame size must be a multiple of 16: 320 is
// 20 blocks, 240 is 15.
const int kWidth = 320, kHeight = 240, kFrames = 50, kRate = 25;

// Without flush, only pages libogg considers full are written and the rest stays queued in the
// stream; with flush, a part-filled page goes out too. False on a short write.
bool WritePages(ogg_stream_state& stream, FILE* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page))
        if (std::fwrite(page.header, 1, page.header_len, out) != (size_t)page.header_len ||
            std::fwrite(page.body, 1, page.body_len, out) != (size_t)page.body_len)
            return false;
    return true;
}

// Frame k's planes (full-range Y'CbCr, 4:2:0).
void DrawFrame(int k, std::vector<unsigned char>& y, std::vector<unsigned char>& cb, std::vector<unsigned char>& cr)
{
    const float t = (float)k / (float)(kFrames - 1);
    // The band's centre runs from -40 to 360; at 20 pixels to either side, it is wholly out of
    // view in the first and last frames.
    const float band = -40.0f + t * (kWidth + 80.0f);
    const float radius = 10.0f + t * 90.0f;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
        {
            const float dx = (float)c - kWidth * 0.5f, dy = (float)r - kHeight * 0.5f;
            int luma = 40 + r / 8;
            if (std::fabs((float)c - band) < 20.0f)
                luma = 220;
            else if (dx * dx + dy * dy < radius * radius)
                luma = 160;
            y[r * kWidth + c] = (unsigned char)luma;
        }
    for (int r = 0; r < kHeight / 2; ++r)
        for (int c = 0; c < kWidth / 2; ++c)
        {
            const float dx = (float)(2 * c) - kWidth * 0.5f, dy = (float)(2 * r) - kHeight * 0.5f;
            // Leaving the band out keeps the disc's orange from tinting it where they cross.
            const bool disc = dx * dx + dy * dy < radius * radius && std::fabs((float)(2 * c) - band) >= 20.0f;
            // Blue around an orange disc.
            cb[r * (kWidth / 2) + c] = disc ? 80 : 170;
            cr[r * (kWidth / 2) + c] = disc ? 190 : 110;
        }
}

} // namespace

bool WriteSampleMovie(const Halvane::EngineCore::String& path)
{
    th_info info;
    th_info_init(&info);
    info.frame_width = kWidth;
    info.frame_height = kHeight;
    info.pic_width = kWidth;
    info.pic_height = kHeight;
    info.pic_x = 0;
    info.pic_y = 0;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    info.fps_numerator = kRate;
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.target_bitrate = 0;
    info.quality = 40;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (!encoder)
        return false;
    FILE* out = std::fopen(path.CStr(), "wb");
    ogg_stream_state stream;
    bool ok = out && ogg_stream_init(&stream, 0x5A4D) == 0;
    if (ok)
    {
        th_comment comment;
        th_comment_init(&comment);
        ogg_packet packet;
        // The first header alone on the first page, the others after it.
        bool first = true;
        int got;
        // A positive result means one more header packet, 0 that all are out, and a negative one
        // an error, hence the got == 0 test afterwards.
        while (ok && (got = th_encode_flushheader(encoder, &comment, &packet)) > 0)
        {
            ok = ogg_stream_packetin(&stream, &packet) == 0;
            if (first)
                ok = ok && WritePages(stream, out, true);
            first = false;
        }
        // This flush makes the first video packet start on a fresh page, as the Ogg mapping of
        // Theora requires.
        ok = ok && got == 0 && WritePages(stream, out, true);
        th_comment_clear(&comment);

        std::vector<unsigned char> y(kWidth * kHeight), cb(kWidth * kHeight / 4), cr(kWidth * kHeight / 4);
        for (int k = 0; ok && k < kFrames; ++k)
        {
            DrawFrame(k, y, cb, cr);
            th_ycbcr_buffer planes;
            planes[0] = {kWidth, kHeight, kWidth, y.data()};
            planes[1] = {kWidth / 2, kHeight / 2, kWidth / 2, cb.data()};
            planes[2] = {kWidth / 2, kHeight / 2, kWidth / 2, cr.data()};
            ok = th_encode_ycbcr_in(encoder, planes) == 0;
            // Passing true for frame 49 marks the last packet as the end of the stream.
            while (ok && (got = th_encode_packetout(encoder, k == kFrames - 1, &packet)) > 0)
                ok = ogg_stream_packetin(&stream, &packet) == 0 && WritePages(stream, out, false);
            ok = ok && got == 0;
        }
        ok = ok && WritePages(stream, out, true);
        ogg_stream_clear(&stream);
    }
    th_encode_free(encoder);
    // Buffered data may only reach the disk here, so a failed close counts as a failed write.
    if (out && std::fclose(out) != 0)
        ok = false;
    if (!ok)
        std::remove(path.CStr());
    return ok;
}
