// Sound and music resources loaded through the resource factory (loose
// files and a pack), and the in-memory Ogg Vorbis reader.
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/OGGMemoryFile.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "SoundTestSupport.h"

#include <SDL/SDL.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

// Each test asks the factory for resources by bare name and checks the result against files it
// wrote under the inherited home folder. The device is not brought up here: a test that needs one
// calls Init first, while the reader and decoder tests run without it.
class SNDResourceTest : public SoundFixture
{
protected:
    // The name carries neither folder nor extension: type sound with "Tone" is answered from
    // Resources/Sounds/Tone.snd. The result is null when the load fails, and is otherwise cast by
    // the caller to the class matching the type and released when done.
    Resource* Get(u32 type, const char* name)
    {
        return Kernel::GetInstance()->GetResourceFactory()->GetResource(type, String(name));
    }
    std::string Bytes(const std::string& path)
    {
        std::string b;
        QovTest::ReadFile(path, b);
        return b;
    }
};

TEST_F(SNDResourceTest, SoundLengthComesFromTheOggHeader)
{
    ASSERT_TRUE(device->Init());
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Tone.snd", 0.75, 0.5));
    // A WAV loads as well, with no length.
    ASSERT_TRUE(MakeTone(home + "Resources/Sounds/Raw.snd", "", 0.25, 0.5));
    SNDSound* tone = static_cast<SNDSound*>(Get(Resource::kTypeSound, "Tone"));
    SNDSound* raw = static_cast<SNDSound*>(Get(Resource::kTypeSound, "Raw"));
    ASSERT_NE(tone, nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(tone->GetSampleID(), 0u);
    // The tone was made 0.75 seconds long, so the length is checked against the duration that was
    // asked for, with a millisecond of tolerance.
    EXPECT_NEAR(tone->GetLength(), 0.75f, 0.001f);
    EXPECT_EQ(raw->GetLength(), 0.0f);
    EXPECT_TRUE(tone->Reload());
    EXPECT_NE(tone->GetSampleID(), 0u);
    EXPECT_TRUE(tone->Save());
    tone->Release();
    raw->Release();

    // Not a sound, or no device: the load fails.
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Sounds/Junk.snd", "not a sound file"));
    EXPECT_EQ(Get(Resource::kTypeSound, "Junk"), nullptr);
    device->Shutdown();
    // Raw loaded from this same file earlier in the test, so the null can only come from the
    // device having been shut down.
    EXPECT_EQ(Get(Resource::kTypeSound, "Raw"), nullptr);
}

// One Ogg page whose only packet is not a Vorbis header, made with libogg.
std::string OggWithoutVorbis()
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, 7);
    unsigned char text[] = "not a vorbis identification header";
    ogg_packet packet = {};
    packet.packet = text;
    // The size includes the terminating zero of the literal, which makes a 35-byte packet.
    packet.bytes = (long)sizeof(text);
    // The single packet both begins and ends the logical stream, so the Ogg framing is complete
    // and only the content is not Vorbis.
    packet.b_o_s = 1;
    packet.e_o_s = 1;
    ogg_stream_packetin(&stream, &packet);
    std::string bytes;
    ogg_page page;
    // A flush forces out a page however little is buffered and returns 0 once nothing is left. The
    // page points into storage held by the stream, so header and body are copied before the stream
    // is cleared.
    while (ogg_stream_flush(&stream, &page))
    {
        bytes.append((const char*)page.header, (size_t)page.header_len);
        bytes.append((const char*)page.body, (size_t)page.body_len);
    }
    ogg_stream_clear(&stream);
    return bytes;
}

// A refused sound or music is named by the factory's line alone.
TEST_F(SNDResourceTest, RefusedSoundsAndMusicsAreNamedByTheFactoryAlone)
{
    ASSERT_TRUE(device->Init());
    const std::string ogg = OggWithoutVorbis();
    // The capture pattern is present, so the refusals below are about the packet inside and not
    // about a file that fails to look like Ogg.
    ASSERT_EQ(ogg.compare(0, 4, "OggS"), 0);
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Sounds/Other.snd", ogg));
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Musics/Other.mus", ogg));
    ASSERT_TRUE(QovTest::WriteFile(home + "Resources/Sounds/Junk\x01.snd", "not a sound file"));
    // Cleared after the setup, because the whole list is compared below and one extra line would
    // fail the test.
    QovTest::gWarnings.clear();
    EXPECT_EQ(Get(Resource::kTypeSound, "Other"), nullptr);
    EXPECT_EQ(Get(Resource::kTypeMusic, "Other"), nullptr);
    EXPECT_EQ(Get(Resource::kTypeSound, "Junk\x01"), nullptr);
    // The comparison fixes count, order and text. The control byte in the last name must appear as
    // the four printable characters \x01, not as the raw byte.
    EXPECT_EQ(QovTest::gWarnings, std::vector<std::string>({"Cannot load Resource 'Other'", "Cannot load Resource 'Other'",
                                                            "Cannot load Resource 'Junk\\x01'"}));
}

TEST_F(SNDResourceTest, BigSoundFilesWarnAndStillLoad)
{
    ASSERT_TRUE(device->Init());
    // Big comes to exactly 150000 bytes and Edge to exactly 102400, that is 44 + 2 * 51178. Edge
    // stays quiet, so a file of exactly 102400 bytes is not yet a big one.
    const struct
    {
        const char* name;
        unsigned samples; // a 44-byte header and 2 bytes a sample
        bool warns;
    } rows[] = {{"Big", (150000 - 44) / 2, true}, {"Edge", (102400 - 44) / 2, false}};
    for (const auto& r : rows)
    {
        const std::string path = home + "Resources/Sounds/" + r.name + ".snd";
        ASSERT_TRUE(MakeSilentWav(path, r.samples));
        ASSERT_EQ(FileSize(path), (long)(44 + 2 * r.samples));
        QovTest::gWarnings.clear();
        Resource* s = Get(Resource::kTypeSound, r.name);
        ASSERT_NE(s, nullptr) << r.name;
        const std::string text = "Loading a big sound file : '" + std::string(r.name) + "' (" +
                                 std::to_string(FileSize(path)) + " bytes)";
        EXPECT_EQ(QovTest::HasWarning(text), r.warns) << text;
        s->Release();
    }
}

TEST_F(SNDResourceTest, SoundsAndMusicsLoadFromAPack)
{
    ASSERT_TRUE(device->Init());
    // The Ogg file is built outside Resources, so no loose Beep.snd or Theme.mus exists and both
    // names can be found only through the pack.
    MakeFolder("Build");
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Build/tone.ogg", 0.5, 0.5));
    PakFile builder;
    builder.SetPath(String("Media"));
    const std::string ogg = home + "Build/tone.ogg";
    // The first path is the name inside the pack, the second the file on disk; the same Ogg data
    // is stored once as a sound and once as a music.
    ASSERT_TRUE(builder.AddFile(String("Resources/Sounds/Beep.snd"), String(ogg.c_str()), false));
    ASSERT_TRUE(builder.AddFile(String("Resources/Musics/Theme.mus"), String(ogg.c_str()), false));
    ASSERT_TRUE(builder.BuildPakFile(String(""), String(dir.Path().c_str()), false, true));
    PakFile* pak = new PakFile; // the file manager owns its packs
    ASSERT_TRUE(pak->LoadPakFile(builder.GetBuiltPath(), nullptr, String(""), 0, nullptr));
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pak);
    pak->SetUsePakSystem(true);

    SNDSound* beep = static_cast<SNDSound*>(Get(Resource::kTypeSound, "Beep"));
    SNDMusic* theme = static_cast<SNDMusic*>(Get(Resource::kTypeMusic, "Theme"));
    ASSERT_NE(beep, nullptr);
    ASSERT_NE(theme, nullptr);
    EXPECT_NEAR(beep->GetLength(), 0.5f, 0.001f);
    EXPECT_NE(theme->GetStreamID(), 0u);
    // The music keeps its file in memory for the stream.
    SNDMusic* empty = nullptr;
    ASSERT_TRUE(SNDMusic::Create(empty));
    // An empty music gives the fixed cost of the object, so the difference must be the file's size
    // to the byte.
    EXPECT_EQ(theme->ComputeSystemMemoryUsed(), empty->ComputeSystemMemoryUsed() + (u32)FileSize(ogg));
    empty->Release();
    EXPECT_TRUE(theme->Reload());
    EXPECT_NE(theme->GetStreamID(), 0u);
    // Starting the music gives 0, while starting a sound gives 1 or more.
    EXPECT_EQ(device->PlayMusic(theme, 1.0f, false, 0.0f), 0);
    EXPECT_GE(device->PlaySound(beep, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), 1);
    beep->Release();
    theme->Release();
}

TEST_F(SNDResourceTest, OggHeadersAndDecoding)
{
    const std::string ogg = dir.File("t.ogg");
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), ogg, 0.5, 0.5));
    const std::string data = Bytes(ogg), wav = Bytes(dir.File("t.wav"));
    u32 channels = 0, frequency = 0, pcm = 0;
    f32 seconds = 0.0f;
    ASSERT_TRUE(SNDDevice::ReadHeaderInfosOGG(data.data(), (u32)data.size(), channels, frequency, seconds, pcm));
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(frequency, 22050u);
    EXPECT_NEAR(seconds, 0.5f, 0.001f);
    // Half a second at 22050 Hz is 11025 samples of 2 bytes in one channel, so the size is 22050
    // bytes, not a sample count.
    EXPECT_EQ(pcm, 11025u * 2);
    EXPECT_FALSE(SNDDevice::ReadHeaderInfosOGG(wav.data(), (u32)wav.size(), channels, frequency, seconds, pcm));
    EXPECT_FALSE(SNDDevice::ReadHeaderInfosOGG("Ogg", 3, channels, frequency, seconds, pcm));
    // A truncated file is refused, not read past its end.
    EXPECT_FALSE(SNDDevice::ReadHeaderInfosOGG(data.data(), 200, channels, frequency, seconds, pcm));

    std::vector<u8> out(pcm);
    u32 length = 0;
    // Starts as true so that the check after the first decode proves the call resets it.
    bool overflow = true;
    EXPECT_TRUE(SNDDevice::DecompressOGG(data.data(), (u32)data.size(), pcm, out.data(), length, overflow));
    EXPECT_EQ(length, pcm);
    EXPECT_FALSE(overflow);
    // One byte less than the decoded size is enough to make the call fail and report the overflow.
    EXPECT_FALSE(SNDDevice::DecompressOGG(data.data(), (u32)data.size(), pcm - 1, out.data(), length, overflow));
    EXPECT_TRUE(overflow);
}

// A background decode held shut until the test opens it (no field of its
// own: the sound frees it as the class it owns).
std::atomic<bool> gDecodeOpen(false);
class GatedDecoder : public SNDDevice::OGGDecompressor
{
protected:
    int Run() override
    {
        // Polls once a millisecond on the decoder's own thread, then runs the normal decode, so
        // the gate changes only when the result arrives. The flag is atomic because the test
        // thread sets it.
        while (!gDecodeOpen.load())
            usleep(1000);
        return OGGDecompressor::Run();
    }
};

// Polls up to 10000 times with a millisecond between, so it gives up after roughly ten seconds at
// the earliest. The last call catches a condition that came true during the final sleep.
bool WaitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

// The decoder thread decodes a copy of the file into its own buffer, as
// DecompressOGG does, overflow included; a sound holding one is not
// finished loading (nor taken off the factory's pending list) until the
// decode has ended, and then lets it go.
TEST_F(SNDResourceTest, BackgroundDecodesEndBeforeTheSoundFinishesLoading)
{
    const std::string ogg = dir.File("t.ogg");
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), ogg, 0.5, 0.5));
    std::string data = Bytes(ogg);
    const u32 pcm = 11025u * 2; // half a second of 16-bit mono at 22050 Hz
    // The first capacity fits the decoded tone exactly, and the second is one byte short and must
    // end in an overflow.
    for (const u32 capacity : {pcm, pcm - 1})
    {
        SNDDevice::OGGDecompressor decoder;
        EXPECT_STREQ(decoder.GetName(), "OGGDecompressorThread");
        ASSERT_TRUE(decoder.Init(data.data(), (u32)data.size(), capacity));
        // Wiped after Init and before Start, so a decoder still reading the caller's bytes would
        // find only zeros.
        std::fill(data.begin(), data.end(), '\0'); // the decoder keeps its own copy
        ASSERT_TRUE(decoder.Start());
        ASSERT_TRUE(WaitUntil([&] { return !decoder.IsRunning(); }));
        // Restores the wiped bytes, which the next round and the gated decoder below both need.
        data = Bytes(ogg);
        EXPECT_EQ(decoder.HasOverflowed(), capacity < pcm) << capacity;
        if (capacity < pcm)
            continue;
        ASSERT_EQ(decoder.GetOutputLength(), pcm);
        // The tone's half-scale peak survives the codec.
        const u8* out = decoder.GetOutputData();
        int peak = 0;
        // Joins two bytes, low one first, into a signed sample: 0x00 and 0x40 give 0x4000, or
        // 16384. Widening to int before taking the absolute value keeps -32768 representable.
        for (u32 i = 0; i + 1 < pcm; i += 2)
            peak = std::max(peak, std::abs((int)(i16)(out[i] | out[i + 1] << 8)));
        // Half of full scale is 16384; the margin allows for the lossy codec.
        EXPECT_NEAR(peak, 16384, 1200);
    }
    SNDDevice::OGGDecompressor empty;
    EXPECT_FALSE(empty.Init(data.data(), 0, pcm));

    SNDSound* sound = nullptr;
    ASSERT_TRUE(SNDSound::Create(sound));
    // With no decoder attached there is nothing to wait for.
    EXPECT_TRUE(sound->FinishLoading());
    // Must be shut before the thread starts, or the decode could end before the checks that expect
    // it to be pending.
    gDecodeOpen = false;
    GatedDecoder* gated = nullptr;
    ASSERT_TRUE(QOV_ALLOC(GatedDecoder, gated, 20));
    SNDDevice::OGGDecompressor* decoder = gated;
    ASSERT_TRUE(decoder->Init(data.data(), (u32)data.size(), pcm));
    ASSERT_TRUE(decoder->Start());
    // From here the sound owns the decoder, so the test does not free it.
    sound->SetDecoder(decoder);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    factory->AddPendingResource(sound);
    EXPECT_FALSE(sound->FinishLoading());
    // The flush returns how many resources are still pending, here the one sound whose decode is
    // held.
    EXPECT_EQ(factory->FlushPendingResources(), 1u);
    EXPECT_TRUE(sound->HasDecoder());
    gDecodeOpen = true;
    // Flushing is repeated because the thread ends in its own time after the gate opens.
    EXPECT_TRUE(WaitUntil([&] { return factory->FlushPendingResources() == 0; }));
    EXPECT_FALSE(sound->HasDecoder());
    EXPECT_TRUE(sound->FinishLoading());
    sound->Release();
}

TEST_F(SNDResourceTest, MemorySourceSeeksWithinItsBytes)
{
    char bytes[100] = {0};
    OGGMemoryFile::Source s = {reinterpret_cast<const u8*>(bytes), 100, 0};
    // The rows run in order on one source, each starting from the cursor the last one left: -30
    // from 100 gives 70, then +500 is clamped to 100, and -500 from the end is clamped to 0. The
    // unknown whence 99 leaves the cursor at 10.
    const struct
    {
        long offset;
        int whence;
        long cursor;
    } rows[] = {{0, SEEK_END, 100}, {250, SEEK_SET, 100}, {-30, SEEK_CUR, 70}, {500, SEEK_CUR, 100},
                {-500, SEEK_END, 0},  {10, SEEK_SET, 10},   {5, 99, 10}};
    for (const auto& r : rows)
    {
        // The seek reports success even when the target was clamped or the whence is unknown, so
        // only the cursor shows what happened.
        EXPECT_EQ(OGGMemoryFile::VorbisSeek(&s, r.offset, r.whence), 0);
        EXPECT_EQ(OGGMemoryFile::VorbisTell(&s), r.cursor) << r.offset << " " << r.whence;
    }
    char out[200];
    // The last row left the cursor at 10, so 90 of the 200 bytes asked for remain; the next read
    // is at the end and gives 0.
    EXPECT_EQ(OGGMemoryFile::VorbisRead(out, 1, 200, &s), 90u);
    EXPECT_EQ(OGGMemoryFile::VorbisRead(out, 1, 200, &s), 0u);
    EXPECT_EQ(OGGMemoryFile::VorbisClose(&s), 1);

    OGGMemoryFile file;
    EXPECT_FALSE(file.Open(bytes, sizeof(bytes)));
    EXPECT_EQ(file.GetChannelCount(), 0u);
    // After a failed open the byte length is the largest u32 rather than 0, so it must not be used
    // as a buffer size without checking Open.
    EXPECT_EQ(file.GetLengthInBytes(), 0xFFFFFFFFu);
    EXPECT_EQ(file.GetLengthInSeconds(), 0.0f);
}

} // namespace
