#include "EngineCore/LowLevel/Core/CommandBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Halvane::EngineCore;

namespace {

std::string Bytes(const Buffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

} // namespace

TEST(CommandBuffer, EncodingByteForByte)
{
    CommandBuffer c;
    c.Write_string("hi");
    EXPECT_EQ(Bytes(c), std::string("\x03\x00\x00\x00hi\x00", 7));
    c.Write_string(nullptr);
    c.Write_string("");
    c.Write_uint8(0x1FF);
    c.Write_uint16(0xBEEF);
    c.Write_uint32(0x01020304);
    c.Write_int32(-2);
    c.Write_float(1.0f);
    EXPECT_EQ(Bytes(c), std::string("\x03\x00\x00\x00hi\x00"
                                    "\x00\x00\x00\x00"
                                    "\x01\x00\x00\x00\x00"
                                    "\xFF"
                                    "\xEF\xBE"
                                    "\x04\x03\x02\x01"
                                    "\xFE\xFF\xFF\xFF"
                                    "\x00\x00\x80\x3F",
                                    7 + 4 + 5 + 1 + 2 + 4 + 4 + 4));

    const char* text = nullptr;
    EXPECT_TRUE(c.Read_string(text));
    EXPECT_STREQ(text, "hi");
    EXPECT_EQ(c.GetReadOffset(), 7u);
    EXPECT_EQ(c.Read_string(), nullptr); // a null text reads back null
    EXPECT_STREQ(c.Read_string(), "");
    EXPECT_EQ(c.Read_uint8(), 0xFFu);
    EXPECT_EQ(c.Read_uint16(), 0xBEEFu);
    EXPECT_EQ(c.Read_uint32(), 0x01020304u);
    EXPECT_EQ(c.Read_int32(), -2);
    EXPECT_EQ(c.Read_float(), 1.0f);
    EXPECT_EQ(c.GetReadRemaining(), 0u);
    EXPECT_FALSE(c.HasReadFailed());
}

TEST(CommandBuffer, PointersRoundTripInProcess)
{
    CommandBuffer c;
    int target = 0;
    c.Write_pointer(&target);
    c.Write_pointer(nullptr);
    EXPECT_EQ(c.GetSize(), 2 * CommandBuffer::kPointerSize);
    EXPECT_EQ(c.Read_pointer(), &target);
    void* p = &target;
    EXPECT_TRUE(c.Read_pointer(p));
    EXPECT_EQ(p, nullptr);
}

TEST(CommandBuffer, ReadsPastTheEndFailVisibly)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        u32 cursor;
        char reader; // 1 u8, 2 u16, 4 u32, p pointer, s string
    } rows[] = {
        {"u32 two bytes short", std::string("\x01\x02\x03\x04\x05\x06", 6), 4, '4'},
        {"u32 empty", std::string(), 0, '4'},
        {"u8 at the end", std::string("\x01", 1), 1, '1'},
        {"u16 one short", std::string("\x01", 1), 0, '2'},
        {"cursor past the end", std::string("\x01\x02\x03\x04", 4), 9, '4'},
        {"pointer short", std::string("\x01\x02\x03\x04", 4), 0, 'p'},
        {"string length word short", std::string("\x03\x00", 2), 0, 's'},
        {"string bytes short", std::string("\x05\x00\x00\x00hi\x00", 7), 0, 's'},
        {"string terminator missing", std::string("\x03\x00\x00\x00hix", 7), 0, 's'},
        {"string length huge", std::string("\xFF\xFF\xFF\xFFhi\x00", 7), 0, 's'},
    };
    for (const Row& r : rows)
    {
        CommandBuffer c;
        c.AddData((u32)r.bytes.size(), r.bytes.data());
        c.SetReadOffset(r.cursor);
        bool ok = true;
        switch (r.reader)
        {
        case '1':
        {
            u8 v = 7;
            ok = c.Read_uint8(v);
            EXPECT_EQ(v, 7u) << r.name; // untouched on failure
            break;
        }
        case '2':
        {
            u16 v;
            ok = c.Read_uint16(v);
            break;
        }
        case '4':
        {
            u32 v;
            ok = c.Read_uint32(v);
            break;
        }
        case 'p':
        {
            void* v;
            ok = c.Read_pointer(v);
            break;
        }
        case 's':
        {
            const char* v;
            ok = c.Read_string(v);
            break;
        }
        }
        EXPECT_FALSE(ok) << r.name;
        EXPECT_TRUE(c.HasReadFailed()) << r.name;
        EXPECT_EQ(c.GetReadOffset(), r.cursor) << r.name;
    }
}

TEST(CommandBuffer, FailureFlagIsStickyUntilCleared)
{
    CommandBuffer c;
    c.Write_uint32(9);
    c.Write_uint8(1);
    EXPECT_EQ(c.Read_uint32(), 9u);
    EXPECT_EQ(c.Read_uint32(), 0u); // only one byte left
    EXPECT_TRUE(c.HasReadFailed());
    EXPECT_EQ(c.Read_uint8(), 1u); // a value that fits still reads
    EXPECT_TRUE(c.HasReadFailed());
    c.ClearReadFailure();
    EXPECT_FALSE(c.HasReadFailed());
    EXPECT_EQ(c.Read_string(), nullptr);
    EXPECT_TRUE(c.HasReadFailed());
}

TEST(CommandBuffer, RandomBytesNeverReadOutside)
{
    // The storage is exactly as large as the data, so any read past its end
    // would be caught by the address sanitizer.
    unsigned seed = 777;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 2000; ++round)
    {
        CommandBuffer c;
        const unsigned size = 1 + next(24);
        for (unsigned i = 0; i < size; ++i)
            c.Write_uint8(next(3) ? next(8) : next(256)); // small values make plausible lengths
        for (int step = 0; step < 16 && !c.HasReadFailed(); ++step)
        {
            switch (next(5))
            {
            case 0: c.Read_uint8(); break;
            case 1: c.Read_uint16(); break;
            case 2: c.Read_uint32(); break;
            case 3: c.Read_pointer(); break;
            case 4:
            {
                const char* s = c.Read_string();
                if (s)
                {
                    ASSERT_LT((size_t)(s - (const char*)c.GetData()) + std::strlen(s), (size_t)c.GetSize());
                }
                break;
            }
            }
            ASSERT_LE(c.GetReadOffset(), c.GetSize());
        }
    }
}
