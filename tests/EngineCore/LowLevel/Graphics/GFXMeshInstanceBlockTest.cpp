// Mesh instance blocks that once changed on their own round trip: read at
// their record version, written (newest layout), read back at the newest
// version and written again, the two writes must be the same bytes. No
// resource factory is installed, as when a block names what the pack lacks:
// the lists and the buffers are what is kept. The first blocks were found
// by the fuzz target: colour lists holding a buffer of no vertices, which
// was listed but could not be written (an empty buffer cannot be locked),
// so that the next read took what followed for its entries.
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

const u8 kNewestVersion = 40;

std::string Saved(GFXMeshInstance& instance)
{
    File out;
    out.OpenForSave("/dev/null", true, 0);
    EXPECT_TRUE(instance.Save(out));
    const Buffer& b = out.GetStream();
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// Reads the block into instance from a file opened for saving to nowhere
// (its buffer is what is read).
void Read(GFXMeshInstance& instance, const std::string& bytes, u8 version)
{
    File in;
    in.OpenForSave("/dev/null", true, 0);
    if (!bytes.empty())
        in.GetStream().AddData((u32)bytes.size(), bytes.data());
    in.SetCursor(0);
    EXPECT_TRUE(instance.Load(in, version));
}

// The block written after reading it at version, and the same written
// again after reading that at the newest version.
void RoundTrip(const std::string& bytes, u8 version, std::string& once, std::string& twice)
{
    GFXMeshInstance first, second;
    Read(first, bytes, version);
    once = Saved(first);
    Read(second, once, kNewestVersion);
    twice = Saved(second);
}

// A length-prefixed section of the newest layout.
std::string Section(const std::string& body)
{
    const u32 n = (u32)body.size();
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

const std::string kEmptyList("\x00\x00\x00\x00", 4);
// Flags 0 and opacity 255; an empty mesh name (a u32 length of 0), no
// materials, no colour and no light-map buffers.
const std::string kBareBlock = std::string("\x00\x00\x00\x00\xff", 5) + Section(kEmptyList) + Section(kEmptyList) +
                               Section(kEmptyList) + Section(kEmptyList);

} // namespace

TEST(GFXMeshInstanceBlockTest, OldColourListsWithEmptyBuffersAreWrittenWithoutThem)
{
    const struct
    {
        const char* what;
        u8 version;
        std::string bytes;
    } cases[] = {
        // Eight entries: four absent, a headerless buffer of 0 vertices of
        // 0 bytes, two absent, one of an unknown tag (absent); the list
        // ends inside a ninth buffer.
        {"headerless layout", 1,
         std::string("\x08\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00\x00\x06\xff\xff\xff\xff", 21)},
        {"lead-word layout of block version 28", 0,
         std::string("\x04\x00\x00\x00\x01\x07\xff\xff\xff\xff\xff\x1c\x00\x00\x00\x00\x00\x00\x00", 19)},
        {"lead-word layout, the list cut short", 1,
         std::string("\x09\x00\x00\x00\x00\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00", 19)},
        {"headerless layout of an unknown format", 0,
         std::string("\x06\x00\x00\x00\x2d\x00\x01\x00\x05\xff\x00\x00\x00\x00\x00\xff\x3f", 17)},
    };
    for (const auto& c : cases)
    {
        // A buffer of no vertices colours nothing, and no other entry is
        // left: the list is written empty.
        std::string once, twice;
        RoundTrip(c.bytes, c.version, once, twice);
        EXPECT_EQ(once, kBareBlock) << c.what;
        EXPECT_EQ(twice, once) << c.what;
    }
}

TEST(GFXMeshInstanceBlockTest, AnEmptyColourBufferBesideAFullOneIsWrittenAsNone)
{
    // Version 1, two entries: a headerless buffer of 0 vertices of 4 bytes
    // (format 3), and one of a single vertex.
    const std::string block("\x02\x00\x00\x00"
                            "\xff\x00\x00\x00\x00\x04\x03"
                            "\xff\x01\x00\x00\x00\x04\x03\x11\x22\x33\x44",
                            22);
    std::string once, twice;
    RoundTrip(block, 1, once, twice);
    // Absent, then present: lead word, block version 1, 1 vertex of 4
    // bytes, format 3, its colour.
    const std::string colours = std::string("\x02\x00\x00\x00\x00\xff", 6) +
                                std::string("\xff\xff\xff\xff\x01\x01\x00\x00\x00\x04\x03\x11\x22\x33\x44", 15);
    EXPECT_EQ(once, std::string("\x00\x00\x00\x00\xff", 5) + Section(kEmptyList) + Section(kEmptyList) +
                        Section(colours) + Section(kEmptyList));
    EXPECT_EQ(twice, once);
}

TEST(GFXMeshInstanceBlockTest, AnEmptyLightMapBufferOfTheNewestLayoutIsDropped)
{
    // One entry: present, lead word, block version 1, 0 vertices of 8
    // bytes (one texture coordinate set, format 7).
    const std::string lightMaps = std::string("\x01\x00\x00\x00\xff", 5) +
                                  std::string("\xff\xff\xff\xff\x01\x00\x00\x00\x00\x08\x07", 11);
    const std::string block = std::string("\x00\x00\x00\x00\x80", 5) + Section(kEmptyList) + Section(kEmptyList) +
                              Section(kEmptyList) + Section(lightMaps);
    GFXMeshInstance read;
    Read(read, block, kNewestVersion);
    ASSERT_EQ(read.GetLightMapVBCount(), 1u);
    ASSERT_NE(read.GetLightMapVB(0), nullptr);
    EXPECT_EQ(read.GetLightMapVB(0)->GetVertexCount(), 0u);

    std::string once, twice;
    RoundTrip(block, kNewestVersion, once, twice);
    EXPECT_EQ(once, std::string("\x00\x00\x00\x00\x80", 5) + Section(kEmptyList) + Section(kEmptyList) +
                        Section(kEmptyList) + Section(kEmptyList));
    EXPECT_EQ(twice, once);
}
