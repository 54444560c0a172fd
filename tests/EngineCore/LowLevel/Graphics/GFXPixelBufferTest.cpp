// Pixel buffers: sizes by format, locking ranges, empty and refused buffers.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Checks how a pixel buffer sizes its storage, which ranges it lets a caller lock, and what it
// reports. The fixture routes warnings and errors from Log through Collect into its own vector, so
// each test can check the messages as well as the return values. Collect has no context parameter,
// which is why it finds the running fixture's vector through this global pointer.
std::vector<std::string>* g_pLines = nullptr;
void Collect(int, const char* text)
{
    if (g_pLines)
        g_pLines->push_back(text);
}

class GFXPixelBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pLines = &lines;
        Log::SetWarningCallback(&Collect);
        Log::SetErrorCallback(&Collect);
    }
    void TearDown() override
    {
        // Both callbacks are detached before the pointer is cleared, and the vector outlives this
        // call because it is a member.
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        g_pLines = nullptr;
    }
    std::vector<std::string> lines;
};

TEST_F(GFXPixelBufferTest, FormatsGiveTheirPixelSize)
{
    const struct
    {
        GFXPixelBuffer::PixelFormat format;
        u32 size;
    } rows[] = {{GFXPixelBuffer::kPixelFormatRGB, 3},
                {GFXPixelBuffer::kPixelFormatRGBA, 4},
                {GFXPixelBuffer::kPixelFormat24, 3},
                {GFXPixelBuffer::kPixelFormat32, 4}};
    for (const auto& row : rows)
    {
        GFXPixelBuffer* b = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(100, row.format, &b));
        EXPECT_EQ(b->GetPixelSize(), row.size);
        EXPECT_EQ(b->GetByteSize(), 100u * row.size);
        ASSERT_NE(b->GetPixelData(), nullptr);
        b->Release();
    }
    // A format without a size is refused outright.
    GFXPixelBuffer* bad = reinterpret_cast<GFXPixelBuffer*>(1);
    // The pointer starts out non-null so that the null check below proves a refused Create
    // overwrites it.
    EXPECT_FALSE(GFXPixelBuffer::Create(100, (GFXPixelBuffer::PixelFormat)5, &bad));
    EXPECT_EQ(bad, nullptr);
    // A count of exactly one also shows that the four accepted formats logged nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unknown pixel buffer pixel format");
}

TEST_F(GFXPixelBufferTest, LockRanges)
{
    GFXPixelBuffer* b = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(100, GFXPixelBuffer::kPixelFormatRGB, &b));
    const struct
    {
        // Both are in pixels, while offset is in bytes: at 3 bytes per pixel, pixel 99 starts at
        // 297. In the last row first + count wraps to 1 in 32 bits, so a plain sum check against
        // 100 would accept it.
        u32 first, count;
        bool ok;
        u32 offset;
    } rows[] = {
        {0, 0, true, 0},    // the whole buffer
        {10, 0, true, 30},  // from pixel 10 to the end
        {10, 90, true, 30}, // up to the last pixel
        {99, 1, true, 297},
        {10, 91, false, 0}, // one past the end
        {100, 0, false, 0},
        {0xFFFFFFFFu, 2, false, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.first << " + " << row.count);
        EXPECT_EQ(b->Lock(GFXPixelBuffer::kLockWrite, row.first, row.count), row.ok);
        if (row.ok)
        {
            EXPECT_EQ(b->GetLockedData(), b->GetPixelData() + row.offset);
            EXPECT_EQ(b->GetLockMode(), (u32)GFXPixelBuffer::kLockWrite);
        }
        else
            EXPECT_EQ(b->GetLockedData(), nullptr);
        // Runs after refused locks too, so Unlock must tolerate a buffer that is not locked.
        b->Unlock();
        EXPECT_EQ(b->GetLockedData(), nullptr);
        EXPECT_EQ(b->GetLockMode(), 0u);
    }
    b->Unlock();
    EXPECT_EQ(b->GetLockMode(), 0u);
    // Refused ranges are silent, unlike locking an empty buffer.
    EXPECT_TRUE(lines.empty());
    b->Release();
}

TEST_F(GFXPixelBufferTest, AnEmptyBufferLocksToFalse)
{
    GFXPixelBuffer* b = nullptr;
    // Zero pixels is a valid size: Create succeeds without pixel data, and only Lock fails.
    ASSERT_TRUE(GFXPixelBuffer::Create(0, GFXPixelBuffer::kPixelFormatRGBA, &b));
    EXPECT_EQ(b->GetPixelData(), nullptr);
    EXPECT_FALSE(b->Lock(GFXPixelBuffer::kLockRead, 0, 0));
    EXPECT_EQ(b->GetLockedData(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Locking an empty pixel buffer");
    b->Release();
}

} // namespace
