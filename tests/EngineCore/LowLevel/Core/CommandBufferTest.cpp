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
    // A null text's length word 0 points at the cursor and advances nothing.
    EXPECT_EQ(c.Read_string(), (const char*)c.GetData() + 11);
    EXPECT_EQ(c.GetReadOffset(), 11u);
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

// Past the end every byte reads as the buffer's first one and the cursor
// still advances; the checked forms say the read went past the end.
TEST(CommandBuffer, ReadsPastTheEndTakeTheFirstByte)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        u32 cursor;
        char reader; // 1 u8, 2 u16, 4 u32
        u32 value;
        u32 cursorAfter;
    } rows[] = {
        {"u32 two bytes short", std::string("\x01\x02\x03\x04\x05\x06", 6), 4, '4', 0x01010605u, 8},
        {"u32 empty", std::string(), 0, '4', 0, 4},
        {"u8 at the end", std::string("\x07\x02", 2), 2, '1', 0x07, 3},
        {"u16 one short", std::string("\x09\x02", 2), 1, '2', 0x0902, 3},
        {"cursor past the end", std::string("\x05\x02\x03\x04", 4), 9, '4', 0x05050505u, 13},
    };
    for (const Row& r : rows)
    {
        CommandBuffer c;
        c.AddData((u32)r.bytes.size(), r.bytes.data());
        c.SetReadOffset(r.cursor);
        u32 value = 0;
        bool ok = true;
        if (r.reader == '1')
        {
            u8 v;
            ok = c.Read_uint8(v);
            value = v;
        }
        else if (r.reader == '2')
        {
            u16 v;
            ok = c.Read_uint16(v);
            value = v;
        }
        else
            ok = c.Read_uint32(value);
        EXPECT_FALSE(ok) << r.name;
        EXPECT_TRUE(c.HasReadFailed()) << r.name;
        EXPECT_EQ(value, r.value) << r.name;
        EXPECT_EQ(c.GetReadOffset(), r.cursorAfter) << r.name;
    }
}

// A string points at the cursor (the buffer's start once the cursor is past
// the end) and the cursor moves by the length word; a text that has no zero
// inside the data reads as "".
TEST(CommandBuffer, StringsPastTheEnd)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        bool ok;
        int at; // offset of the result in the data, -1 for ""
        u32 cursorAfter;
    } rows[] = {
        {"whole", std::string("\x03\x00\x00\x00hi\x00", 7), true, 4, 7},
        {"length 0", std::string("\x00\x00\x00\x00x\x00", 6), true, 4, 4},
        {"bytes short", std::string("\x05\x00\x00\x00hi\x00", 7), false, 4, 9},
        {"terminator missing", std::string("\x03\x00\x00\x00hix", 7), false, -1, 7},
        {"length word short", std::string("\x03\x00", 2), false, 0, 4 + 0x03030003u},
    };
    for (const Row& r : rows)
    {
        CommandBuffer c;
        c.AddData((u32)r.bytes.size(), r.bytes.data());
        const char* text = nullptr;
        EXPECT_EQ(c.Read_string(text), r.ok) << r.name;
        EXPECT_EQ(c.HasReadFailed(), !r.ok) << r.name;
        if (r.at < 0)
        {
            EXPECT_STREQ(text, "") << r.name;
        }
        else
        {
            EXPECT_EQ(text, (const char*)c.GetData() + r.at) << r.name;
        }
        EXPECT_EQ(c.GetReadOffset(), r.cursorAfter) << r.name;
    }
}

TEST(CommandBuffer, FailureFlagIsStickyUntilCleared)
{
    CommandBuffer c;
    c.Write_uint32(9);
    c.Write_uint8(1);
    EXPECT_EQ(c.Read_uint32(), 9u);
    EXPECT_EQ(c.Read_uint32(), 0x09090901u); // one byte left, then the first byte
    EXPECT_TRUE(c.HasReadFailed());
    c.SetReadOffset(4);
    EXPECT_EQ(c.Read_uint8(), 1u); // a value that fits still reads
    EXPECT_TRUE(c.HasReadFailed());
    c.ClearReadFailure();
    EXPECT_FALSE(c.HasReadFailed());
    c.Read_uint8();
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
                ASSERT_NE(s, nullptr);
                if (*s)
                {
                    ASSERT_LT((size_t)(s - (const char*)c.GetData()) + std::strlen(s), (size_t)c.GetSize());
                }
                break;
            }
            }
        }
    }
}
