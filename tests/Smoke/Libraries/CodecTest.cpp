// zlib, libjpeg and the Ogg libraries are wired: each round-trips a buffer.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exercises the compression, image, container and audio libraries through their C interfaces, with
// all data held in memory. Zlib and Ogg must return the exact bytes, while JPEG and Vorbis are
// lossy and are held to an error bound instead. The Vorbis test encodes a tone into an Ogg stream
// and decodes it through callbacks that imitate a file over a string. Theora is only asked to
// refuse a foreign header. The libraries' objects are released by hand, in each test's own code.
TEST(SmokeZlib, CompressAndUncompressRoundTrip)
{
    std::string input;
    // The text repeats every 37 chunks, 10 of 8 bytes and 27 of 9, so every 323 bytes. That is
    // well inside deflate's window, which is why a ratio better than 4 to 1 can be demanded.
    for (int i = 0; i < 2000; ++i)
        input += "chunk " + std::to_string(i % 37) + ";";
    // The worst-case size, so the buffer cannot be too small. compress2 takes packedSize as the
    // capacity and leaves the real length in it.
    uLongf packedSize = compressBound(input.size());
    std::vector<Bytef> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(input.data()), input.size(), 9),
              Z_OK);
    EXPECT_LT(packedSize, input.size() / 4);
    std::vector<Bytef> output(input.size());
    uLongf outputSize = output.size();
    ASSERT_EQ(uncompress(output.data(), &outputSize, packed.data(), packedSize), Z_OK);
    ASSERT_EQ(outputSize, input.size());
    EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size()), 0);
    // A cut stream is an error, not a crash.
    outputSize = output.size();
    EXPECT_NE(uncompress(output.data(), &outputSize, packed.data(), packedSize / 2), Z_OK);
}

// The manager has to stay the first member: libjpeg hands back only a pointer to it, and
// OnJpegError casts that to the whole struct to reach the jump buffer.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back to the caller's setjmp turns a codec error into a test failure.
void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

TEST(SmokeJpeg, EncodeAndDecodeInMemory)
{
    const unsigned width = 32, height = 24;
    std::vector<unsigned char> pixels(width * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            unsigned char* p = &pixels[(y * width + x) * 3];
            // The largest values are 31 * 8 = 248 and 23 * 10 = 230, so neither ramp wraps. Smooth
            // ramps also keep the JPEG loss small.
            p[0] = (unsigned char)(x * 8);
            p[1] = (unsigned char)(y * 10);
            p[2] = 128;
        }

    // Starting from null makes jpeg_mem_dest allocate the buffer itself; it belongs to the caller,
    // who releases it with free.
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    {
        jpeg_compress_struct info;
        JpegError error;
        // jpeg_std_error fills in the whole manager, so the handler is replaced after it, and both
        // come before the create call, which can already report errors.
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = OnJpegError;
        if (setjmp(error.jump))
        {
            jpeg_destroy_compress(&info);
            FAIL() << "JPEG encoding failed";
        }
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &encoded, &encodedSize);
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; they also reset the
        // quality, so that is set afterwards.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 95, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < height)
        {
            // The library advances next_scanline itself as it accepts rows; each row is 96 bytes.
            JSAMPROW row = &pixels[info.next_scanline * width * 3];
            jpeg_write_scanlines(&info, &row, 1);
        }
        // Writes out the remaining data and stores the final pointer and size in encoded and
        // encodedSize.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
    }
    ASSERT_NE(encoded, nullptr);
    ASSERT_GT(encodedSize, 100u);

    std::vector<unsigned char> decoded(width * height * 3);
    {
        jpeg_decompress_struct info;
        JpegError error;
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = OnJpegError;
        if (setjmp(error.jump))
        {
            jpeg_destroy_decompress(&info);
            std::free(encoded);
            FAIL() << "JPEG decoding failed";
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, encoded, encodedSize);
        ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
        // Reading the header picks a default output colour space, so the choice has to fall
        // between that call and the start of decompression.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        EXPECT_EQ(info.output_width, width);
        EXPECT_EQ(info.output_height, height);
        while (info.output_scanline < height)
        {
            JSAMPROW row = &decoded[info.output_scanline * width * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    }
    std::free(encoded);

    // The mean difference over all 2304 channel bytes, since a lossy codec cannot be compared byte
    // by byte.
    double error = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        error += std::abs((int)pixels[i] - (int)decoded[i]);
    EXPECT_LT(error / pixels.size(), 4.0);
}

TEST(SmokeOgg, PacketsSurvivePageFraming)
{
    ogg_stream_state out;
    ASSERT_EQ(ogg_stream_init(&out, 1234), 0);
    std::vector<std::string> packets;
    // Lengths run from 100 to 3883 bytes, so many packets need several of Ogg's 255-byte segments,
    // and the changing letter shows up a packet out of order.
    for (int i = 0; i < 40; ++i)
        packets.push_back(std::string(100 + i * 97, (char)('a' + i % 26)));
    std::string stream;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        ogg_packet packet = {};
        packet.packet = reinterpret_cast<unsigned char*>(&packets[i][0]);
        packet.bytes = (long)packets[i].size();
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = (ogg_int64_t)i;
        packet.packetno = (ogg_int64_t)i;
        ASSERT_EQ(ogg_stream_packetin(&out, &packet), 0);
        ogg_page page;
        // Gives a page only once enough data has gathered. The page points into the stream's own
        // buffers, so it is copied out before the next call.
        while (ogg_stream_pageout(&out, &page))
        {
            stream.append(reinterpret_cast<char*>(page.header), page.header_len);
            stream.append(reinterpret_cast<char*>(page.body), page.body_len);
        }
    }
    ogg_page page;
    // Forces out whatever pageout may still be holding back as too little for a page.
    while (ogg_stream_flush(&out, &page))
    {
        stream.append(reinterpret_cast<char*>(page.header), page.header_len);
        stream.append(reinterpret_cast<char*>(page.body), page.body_len);
    }
    ogg_stream_clear(&out);

    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state in;
    // The serial number has to match the writer's, because pagein rejects pages of another stream.
    ASSERT_EQ(ogg_stream_init(&in, 1234), 0);
    // Fed in small pieces, as a reader of a file would.
    size_t received = 0;
    for (size_t offset = 0; offset < stream.size(); offset += 333)
    {
        const size_t n = std::min<size_t>(333, stream.size() - offset);
        // The buffer may move as it grows, so it is requested anew for each piece; ogg_sync_wrote
        // then says how much of it was filled.
        char* buffer = ogg_sync_buffer(&sync, (long)n);
        std::memcpy(buffer, stream.data() + offset, n);
        ogg_sync_wrote(&sync, (long)n);
        // A piece of 333 bytes may end inside a page, in which case nothing comes out until later
        // pieces complete it.
        while (ogg_sync_pageout(&sync, &page) == 1)
        {
            ASSERT_EQ(ogg_page_serialno(&page), 1234);
            ogg_stream_pagein(&in, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&in, &packet) == 1)
            {
                ASSERT_LT(received, packets.size());
                EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.packet), (size_t)packet.bytes),
                          packets[received]);
                ++received;
            }
        }
    }
    EXPECT_EQ(received, packets.size());
    ogg_stream_clear(&in);
    ogg_sync_clear(&sync);
}

// A read position over a string it does not own, which must outlive it. The offset stays between 0
// and the size, so the subtraction in ReadMemory cannot wrap.
struct MemoryFile
{
    const std::string* bytes;
    size_t offset;
};

size_t ReadMemory(void* out, size_t size, size_t count, void* source)
{
    MemoryFile* file = static_cast<MemoryFile*>(source);
    const size_t wanted = size * count;
    const size_t n = std::min(wanted, file->bytes->size() - file->offset);
    std::memcpy(out, file->bytes->data() + file->offset, n);
    file->offset += n;
    // Whole items, as fread counts them: with 10 bytes left, 3 items of 4 bytes copy 10 bytes and
    // return 2. At the end the result is 0.
    return size ? n / size : 0;
}

int SeekMemory(void* source, ogg_int64_t offset, int whence)
{
    MemoryFile* file = static_cast<MemoryFile*>(source);
    ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (ogg_int64_t)file->offset
                                                                   : (ogg_int64_t)file->bytes->size();
    const ogg_int64_t target = base + offset;
    // A target equal to the size is valid: seeking to the end is how the decoder learns the
    // stream's length. A refused seek leaves the offset alone.
    if (target < 0 || target > (ogg_int64_t)file->bytes->size())
        return -1;
    file->offset = (size_t)target;
    return 0;
}

long TellMemory(void* source)
{
    return (long)static_cast<MemoryFile*>(source)->offset;
}

// Encodes mono float samples as an Ogg Vorbis stream in memory.
std::string EncodeVorbis(const std::vector<float>& samples, long rate)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, rate, 0.4f) != 0)
        return "";
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 42);

    std::string out;
    auto drain = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page))
        {
            out.append(reinterpret_cast<char*>(page.header), page.header_len);
            out.append(reinterpret_cast<char*>(page.body), page.body_len);
        }
    };
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    // Vorbis audio must begin on a fresh page, so the three headers are flushed out before any
    // samples.
    drain(true);

    const size_t chunk = 1024;
    for (size_t offset = 0;; offset += chunk)
    {
        // For 11025 samples this gives ten chunks of 1024, one of 785, and then 0.
        const size_t n = offset < samples.size() ? std::min(chunk, samples.size() - offset) : 0;
        if (n > 0)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, (int)n);
            std::memcpy(buffer[0], samples.data() + offset, n * sizeof(float));
        }
        vorbis_analysis_wrote(&dsp, (int)n); // 0 marks the end
        // One chunk may complete no block or several. The loop also runs after the end mark, which
        // releases the last blocks, so the exit test comes after it.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
                ogg_stream_packetin(&stream, &packet);
            drain(false);
        }
        if (n == 0)
            break;
    }
    drain(true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

TEST(SmokeVorbis, ToneSurvivesEncodeAndDecodeFromMemory)
{
    const long rate = 22050;
    std::vector<float> tone(rate / 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float)std::sin(2.0 * M_PI * 440.0 * (double)i / rate);
    const std::string encoded = EncodeVorbis(tone, rate);
    ASSERT_GT(encoded.size(), 200u);

    MemoryFile file = {&encoded, 0};
    // With no close callback, ov_clear leaves the source alone; file and encoded only have to
    // outlive the decoder.
    ov_callbacks callbacks = {ReadMemory, SeekMemory, nullptr, TellMemory};
    OggVorbis_File vorbis;
    ASSERT_EQ(ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks), 0);
    vorbis_info* info = ov_info(&vorbis, -1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->rate, rate);
    // The exact count holds because the last page's position trims the padding of the final block.
    EXPECT_EQ(ov_pcm_total(&vorbis, -1), (ogg_int64_t)tone.size());

    std::vector<short> decoded;
    char buffer[4096];
    int section = 0;
    long n;
    // Asks for little-endian, 2-byte, signed samples. The result is in bytes, hence n / 2 below; 0
    // is the end and a negative value an error, which the check after the loop tells apart.
    while ((n = ov_read(&vorbis, buffer, sizeof(buffer), 0, 2, 1, &section)) > 0)
    {
        const short* s = reinterpret_cast<const short*>(buffer);
        decoded.insert(decoded.end(), s, s + n / 2);
    }
    EXPECT_EQ(n, 0);
    ov_clear(&vorbis);
    ASSERT_EQ(decoded.size(), tone.size());

    // The same tone: equal energy, and sample by sample close to the input.
    double inputEnergy = 0, outputEnergy = 0, difference = 0;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const double out = decoded[i] / 32768.0;
        inputEnergy += tone[i] * tone[i];
        outputEnergy += out * out;
        // Energy alone would miss a shift in time: a tone half a period late has equal energy but
        // a difference of four times that energy.
        difference += (out - tone[i]) * (out - tone[i]);
    }
    EXPECT_NEAR(outputEnergy / inputEnergy, 1.0, 0.1);
    EXPECT_LT(difference / inputEnergy, 0.05);
}

TEST(SmokeTheora, DecoderLibraryIsPresent)
{
    ASSERT_NE(th_version_string(), nullptr);
    th_info info;
    th_info_init(&info);
    th_comment comment;
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    // Something that is not a Theora header is refused, not decoded.
    unsigned char notTheora[] = {0x80, 'v', 'o', 'r', 'b', 'i', 's', 0};
    ogg_packet packet = {};
    packet.packet = notTheora;
    packet.bytes = sizeof(notTheora);
    packet.b_o_s = 1;
    // Only a negative result is a refusal; a positive one would mean an accepted header.
    EXPECT_LT(th_decode_headerin(&info, &comment, &setup, &packet), 0);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
}

} // namespace
