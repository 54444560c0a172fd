// Vertex buffers without a device: the format table, locks, the stored
// block (current and older forms, short and damaged blocks), resizing, copies
// between layouts, skinning data, fixed point and the CPU-side queries.
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include "BlockTestFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Exercises vertex buffers in plain memory, comparing results with bytes and numbers worked out by
// hand. Two helpers make the buffers and list them for release at teardown. Data goes in through a
// lock and comes back through a read lock or straight from the vertex data. One in-memory block
// serves as the file: a test sets its bytes by hand, or saves into it and rewinds before loading,
// and it also gathers the warnings that tests look for. The accessors for locked vertices depend
// on a lock being held, so tests lock before using them and unlock before calls that lock for
// themselves.
typedef GFXVertexBuffer VB;

class GFXVertexBufferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (VB* vb : held)
            vb->Release();
    }
    // Takes the format as a plain number so that tests can also ask for values outside the table,
    // such as 0, 22 and 200.
    VB* Make(u32 format, u32 count, VB::Usage usage = VB::kUsageStatic)
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::Create((VB::VertexFormat)format, usage, count, &vb));
        held.push_back(vb);
        return vb;
    }
    // A buffer to load into: count, stride and format are all left for the block to supply.
    VB* Empty()
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::CreateEmpty(&vb));
        held.push_back(vb);
        return vb;
    }

    // Has to be declared before the reference below it, since members are initialised in the order
    // of their declaration.
    QovTest::BlockTestFile block;
    File& file = block.file;
    std::vector<VB*> held;
};

using QovTest::Raw;

// Byte i is seed + 7 * i, cut to 8 bits: seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values
// repeat only after 256 bytes, so data that was shifted by a few bytes does not compare equal.
std::string Pattern(u32 bytes, u8 seed)
{
    std::string s(bytes, '\0');
    for (u32 i = 0; i < bytes; ++i)
        s[i] = (char)(seed + i * 7);
    return s;
}

// Start 0 with count 0 locks the whole buffer. The caller must not pass more bytes than the buffer
// holds, because the copy takes its length from the string. A failed ASSERT leaves only this
// helper, not the test that called it.
void Fill(VB* vb, const std::string& bytes)
{
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    std::memcpy(vb->GetLockedData(), bytes.data(), bytes.size());
    vb->Unlock();
}

// Copies count * stride bytes without taking a lock. The explicit length keeps zero bytes, which
// would otherwise end the string early.
std::string Contents(const VB* vb)
{
    return std::string(reinterpret_cast<const char*>(vb->GetVertexData()), vb->GetVertexCount() * vb->GetVertexSize());
}

// Writes the values one after another from the start of the component. Nothing here checks their
// number against its width, so the caller passes three for a position or normal and two for a
// texture coordinate set. Needs a lock that allows writing.
void SetFloats(VB* vb, u32 i, u32 component, std::initializer_list<float> values)
{
    float* f = vb->GetLockedFloats(i, component);
    ASSERT_NE(f, nullptr);
    for (float v : values)
        *f++ = v;
}

// The counterpart of SetFloats for the components made of four bytes: colour, skin weights and
// skin joints.
void SetBytes4(VB* vb, u32 i, u32 component, u8 a, u8 b, u8 c, u8 d)
{
    u8* p = vb->GetLockedComponent(i, component);
    ASSERT_NE(p, nullptr);
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
}

// ---------------------------------------------------------------------------

TEST_F(GFXVertexBufferTest, FormatsHaveTheirSizesAndOffsets)
{
    // size, then position, normal, tex 0, tex 1, tex 2, colour, weights, joints, tangent
    struct Row
    {
        u32 format;
        int size;
        // The index is the component number that GetComponentOffset takes; -1 marks a component
        // the format lacks.
        int o[9];
    };
    const Row rows[] = {
        {1, 32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},  {2, 40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},
        {3, 4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},   {4, 16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
        {5, 16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},  {6, 24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},
        {7, 8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},   {8, 44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},
        {9, 40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},  {10, 48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},
        {11, 52, {0, 12, 28, 36, 44, 24, -1, -1, -1}}, {12, 44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},
        {13, 52, {0, 12, 28, 36, -1, 24, 44, 48, -1}}, {14, 60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},
        {15, 36, {0, 12, 28, -1, -1, 24, -1, -1, -1}}, {16, 24, {12, -1, 0, -1, -1, 8, -1, -1, -1}},
        {17, 32, {20, 8, 0, -1, -1, -1, -1, -1, -1}},  {18, 36, {24, 12, 0, -1, -1, 8, -1, -1, -1}},
        {19, 16, {4, -1, -1, -1, -1, 0, -1, -1, -1}},  {20, 20, {0, -1, 12, -1, -1, -1, -1, -1, -1}},
        {21, 20, {8, -1, 0, -1, -1, -1, -1, -1, -1}},
        // Outside the table: no layout at all.
        {0, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},  {22, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {200, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    // Bytes per component, in the same order as the offsets. Format 2 adds up to its size this
    // way: 12 + 12 + 8 + 4 + 4 = 40.
    const int widths[9] = {12, 12, 8, 8, 8, 4, 4, 4, 16};
    for (const Row& row : rows)
    {
        SCOPED_TRACE("format " + std::to_string(row.format));
        VB* vb = Make(row.format, 3);
        EXPECT_EQ(vb->GetVertexSize(), row.size);
        EXPECT_EQ(vb->GetVertexFormat(), (u8)row.format);
        EXPECT_EQ(vb->GetUsedVertexCount(), 3u);
        // Every byte of a vertex belongs to exactly one component.
        std::vector<int> owner(row.size, 0);
        // Counts how many components claim each byte. A gap leaves a 0 and an overlap gives a 2,
        // while a component that reaches past the vertex makes at() throw.
        for (u32 c = 0; c < 9; ++c)
        {
            EXPECT_EQ(vb->GetComponentOffset(c), row.o[c]) << "component " << c;
            if (row.o[c] >= 0)
                for (int b = 0; b < widths[c]; ++b)
                    ++owner.at(row.o[c] + b);
        }
        for (int b = 0; b < row.size; ++b)
            EXPECT_EQ(owner[b], 1) << "byte " << b;
        // A format outside the table has a stride of 0, so there is no data even though the buffer
        // still reports the three vertices asked for.
        EXPECT_EQ(vb->GetVertexData() != nullptr, row.size != 0);
    }
}

TEST_F(GFXVertexBufferTest, AnEmptyBufferCannotBeLockedOrSaved)
{
    VB* vb = Make(9, 0);
    EXPECT_EQ(vb->GetVertexData(), nullptr);
    EXPECT_FALSE(vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
    EXPECT_TRUE(block.Warned("Locking an empty vertex buffer"));
    EXPECT_FALSE(vb->Save(file));
    EXPECT_TRUE(block.Warned("Could not lock vertex buffer data while attempting to save it"));
    // A refused save must leave nothing behind, not even a header, or a later load would take it
    // for a block.
    EXPECT_EQ(file.GetStream().GetSize(), 0u);
}

TEST_F(GFXVertexBufferTest, LocksStayInsideTheBuffer)
{
    VB* vb = Make(5, 4);
    // Format 5 has a stride of 16, so two vertices from vertex 1 are bytes 16 to 47 of the 64.
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 1, 2, VB::kLockOptionNoOverwrite));
    EXPECT_EQ(vb->GetLockedOffset(), 16u);
    EXPECT_EQ(vb->GetLockedSize(), 32u);
    EXPECT_EQ(vb->GetLockOption(), VB::kLockOptionNoOverwrite);
    EXPECT_EQ(vb->GetLockedData(), vb->GetVertexData() + 16);
    // Indices count from the start of the lock: only 0 and 1 are inside, although the buffer
    // itself does have a vertex 2.
    EXPECT_EQ(vb->GetLockedVertex(2), nullptr);
    vb->Unlock();
    EXPECT_EQ(vb->GetLockedData(), nullptr);
    EXPECT_EQ(vb->GetLockMode(), 0);

    // With four vertices, 3+2 ends one too far and 4+1 starts at the end. 0xFFFFFFFF+2 wraps round
    // to 1 in 32 bits, so a check on the plain sum would let it through. A count of 0 means the
    // whole buffer only together with start 0, so 1+0 is refused too.
    const u32 bad[][2] = {{3, 2}, {4, 1}, {0xFFFFFFFFu, 2}, {1, 0}};
    for (const auto& r : bad)
    {
        block.Warnings().clear();
        EXPECT_FALSE(vb->Lock(VB::kLockModeWrite, r[0], r[1], VB::kLockOptionNone)) << r[0] << "+" << r[1];
        EXPECT_EQ(vb->GetLockedData(), nullptr);
        // A bad range is refused silently, unlike a lock on an empty buffer, which warns.
        EXPECT_TRUE(block.Warnings().empty());
    }
}

TEST_F(GFXVertexBufferTest, BlocksRoundTripInEveryLayout)
{
    for (u32 format : {1u, 2u, 3u, 8u, 14u, 16u, 20u, 21u})
    {
        SCOPED_TRACE("format " + std::to_string(format));
        VB* out = Make(format, 5);
        // Seeding with the format number gives each layout different bytes, so data left from an
        // earlier round cannot pass as the result.
        const std::string data = Pattern(5 * out->GetVertexSize(), (u8)format);
        Fill(out, data);
        block.Set("");
        ASSERT_TRUE(out->Save(file));
        // The current form has an 11-byte header: the lead word of all ones, a byte of 1, the
        // count, the stride and the format. Format 1 with five vertices thus takes 11 + 160 = 171
        // bytes.
        const std::string expected = Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1) + Raw<u32>(5) +
                                     Raw<u8>(out->GetVertexSize()) + Raw<u8>((u8)format) + data;
        EXPECT_EQ(block.Bytes(), expected);

        VB* in = Make(7, 2); // whatever it held is replaced
        // Saving leaves the cursor behind the block, so it has to go back to the start before the
        // load.
        file.SetCursor(0);
        ASSERT_TRUE(in->Load(file));
        // The load must stop exactly at the end of the block, since whatever is stored next is
        // read from there.
        EXPECT_EQ(file.GetCursor(), expected.size());
        EXPECT_EQ(in->GetVertexFormat(), format);
        EXPECT_EQ(in->GetVertexSize(), out->GetVertexSize());
        EXPECT_EQ(in->GetVertexCount(), 5u);
        EXPECT_EQ(in->GetUsedVertexCount(), 5u);
        EXPECT_EQ(Contents(in), data);
        // Offsets are not in the block. The load has to derive them again from the format byte.
        for (u32 c = 0; c < VB::kComponentCount; ++c)
            EXPECT_EQ(in->GetComponentOffset(c), out->GetComponentOffset(c));
    }
}

TEST_F(GFXVertexBufferTest, OlderBlocksHaveNoLeadWord)
{
    struct Row
    {
        // The two bytes as stored, then the format the buffer should report after loading.
        u8 size, format;
        u8 expectedFormat;
    };
    // A vertex size of 4 means colours whatever the format byte says.
    // A known format stored with a longer stride keeps that stride.
    const Row rows[] = {{4, 9, 3}, {4, 3, 3}, {32, 1, 1}, {20, 20, 20}, {60, 5, 5}, {40, 1, 1}};
    for (const Row& r : rows)
    {
        const std::string data = Pattern(3 * r.size, r.size);
        // The older form starts with the count itself, so its header is 6 bytes. The four bytes of
        // "tail" stand for whatever follows the block and must still be unread after the load.
        block.Set(Raw<u32>(3) + Raw<u8>(r.size) + Raw<u8>(r.format) + data + "tail");
        VB* vb = Empty();
        ASSERT_TRUE(vb->Load(file)) << (int)r.size;
        EXPECT_EQ(vb->GetVertexFormat(), r.expectedFormat);
        EXPECT_EQ(vb->GetVertexCount(), 3u);
        EXPECT_EQ(vb->GetVertexSize(), r.size);
        EXPECT_EQ(Contents(vb), data);
        EXPECT_EQ(file.GetRemaining(), 4u);
    }
    // A count of 0 reads the header only.
    block.Set(Raw<u32>(0) + Raw<u8>(32) + Raw<u8>(1));
    VB* vb = Empty();
    ASSERT_TRUE(vb->Load(file));
    EXPECT_EQ(vb->GetVertexCount(), 0u);
    EXPECT_EQ(vb->GetVertexData(), nullptr);
    // Even without vertices the layout is taken over from the header, so the offsets can be asked
    // for.
    EXPECT_EQ(vb->GetComponentOffset(VB::kComponentNormal), 12);
}

TEST_F(GFXVertexBufferTest, ShortBlocksLoadWhatTheFileHolds)
{
    // The data read is cut to what remains; a count is held only as far as
    // the bytes left back it, the vertex the file ends in zero past it.
    const std::string lead = Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1);
    // In "data cut" 2 * 32 = 64 bytes are due and 63 are there, so the last byte is zero. In "huge
    // count" 64 bytes back one vertex of 60 and 4 bytes of a second, which leaves 56 zeros. In the
    // legacy row 0x10000000 * 16 is 2^32, which wraps to 0 in 32 bits; the count must come from
    // the 64 bytes left, giving 4.
    const struct
    {
        const char* name;
        std::string bytes;
        u32 count;
        u8 size, format;
        std::string contents;
    } rows[] = {
        {"empty", "", 0, 0, 0, ""},
        {"data cut", lead + Raw<u32>(2) + Raw<u8>(32) + Raw<u8>(1) + Pattern(63, 0), 2, 32, 1,
         Pattern(63, 0) + std::string(1, '\0')},
        {"huge count", lead + Raw<u32>(0xFFFFFFF0u) + Raw<u8>(60) + Raw<u8>(14) + Pattern(64, 0), 2, 60, 14,
         Pattern(64, 0) + std::string(56, '\0')},
        {"legacy huge count", Raw<u32>(0x10000000u) + Raw<u8>(16) + Raw<u8>(5) + Pattern(64, 0), 4, 16, 5,
         Pattern(64, 0)},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        VB* vb = Make(5, 2);
        // Filled beforehand, so that old vertices surviving the load would show up in the
        // contents.
        Fill(vb, Pattern(32, 9));
        block.Set(r.bytes);
        // Running out of data is not a failure: the load returns true with what it could get.
        ASSERT_TRUE(vb->Load(file));
        EXPECT_EQ(vb->GetVertexCount(), r.count);
        EXPECT_EQ(vb->GetUsedVertexCount(), r.count);
        EXPECT_EQ(vb->GetVertexSize(), r.size);
        EXPECT_EQ(vb->GetVertexFormat(), r.format);
        EXPECT_EQ(Contents(vb), r.contents);
        EXPECT_EQ(file.GetRemaining(), 0u);
    }
    // A header cut inside reads its missing fields as the stream gives them
    // and holds no vertex: nothing is left to back one.
    block.Set(lead + Raw<u32>(2) + Raw<u8>(32));
    VB* vb = Make(5, 2);
    ASSERT_TRUE(vb->Load(file));
    EXPECT_EQ(vb->GetVertexCount(), 0u);
    EXPECT_EQ(vb->GetVertexData(), nullptr);
}

TEST_F(GFXVertexBufferTest, AStrideShorterThanItsFormatIsSkipped)
{
    // Its components would reach past the data: the vertices are passed
    // over, so what follows the block is read in its place.
    const std::string lead = Raw<u32>(0xFFFFFFFFu) + Raw<u8>(1);
    // Format 1 needs 32 bytes a vertex and the block claims 8. The load steps over 2 * 8 = 16
    // bytes and leaves the cursor at "tail".
    block.Set(lead + Raw<u32>(2) + Raw<u8>(8) + Raw<u8>(1) + Pattern(16, 0) + "tail");
    VB* vb = Make(5, 2);
    block.Warnings().clear();
    // Returns false even though the cursor has moved past the block, so a false result does not
    // mean that nothing was read.
    EXPECT_FALSE(vb->Load(file));
    EXPECT_TRUE(block.Warnings().empty());
    EXPECT_EQ(vb->GetVertexCount(), 0u);
    EXPECT_EQ(vb->GetVertexData(), nullptr);
    EXPECT_EQ(file.GetRemaining(), 4u);
}

TEST_F(GFXVertexBufferTest, ResizeKeepsTheFirstVertices)
{
    // Format 7 has a stride of 8, so the three vertices are 24 bytes and growing to five adds 16
    // zero bytes.
    VB* vb = Make(7, 3);
    const std::string data = Pattern(24, 1);
    Fill(vb, data);
    ASSERT_TRUE(vb->Resize(5));
    EXPECT_EQ(vb->GetVertexCount(), 5u);
    EXPECT_EQ(vb->GetUsedVertexCount(), 5u);
    EXPECT_EQ(Contents(vb), data + std::string(16, '\0'));
    ASSERT_TRUE(vb->Resize(2));
    EXPECT_EQ(Contents(vb), data.substr(0, 16));
    // Resizing to nothing succeeds and gives up the data, so a pointer taken earlier must not be
    // used afterwards.
    ASSERT_TRUE(vb->Resize(0));
    EXPECT_EQ(vb->GetVertexData(), nullptr);
    EXPECT_EQ(vb->GetUsedVertexCount(), 0u);
    // Growing from nothing warns about the empty lock and zero-fills.
    ASSERT_TRUE(vb->Resize(1));
    EXPECT_TRUE(block.Warned("Locking an empty vertex buffer"));
    EXPECT_EQ(Contents(vb), std::string(8, '\0'));
}

TEST_F(GFXVertexBufferTest, CopyRangeConvertsLayoutsAndTransforms)
{
    VB* src = Make(2, 2);   // V1N1T1S
    VB* dst = Make(10, 3);  // V1N1T2S
    // A known filler in all three vertices shows afterwards which bytes the copy left alone.
    Fill(dst, std::string(48 * 3, '\x5a'));
    ASSERT_TRUE(src->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    for (u32 i = 0; i < 2; ++i)
    {
        // Only x differs between the two vertices, which is enough to tell whether they arrive in
        // the right order.
        SetFloats(src, i, VB::kComponentPosition, {1.0f + i, 2, 3});
        SetFloats(src, i, VB::kComponentNormal, {0, 1, 0});
        SetFloats(src, i, VB::kComponentTexCoord0, {0.25f, 0.75f});
        SetBytes4(src, i, VB::kComponentSkinWeights, 200, 55, 0, 0);
        SetBytes4(src, i, VB::kComponentSkinIndices, 3, 4, 0, 0);
    }
    src->Unlock();

    Matrix44 m;
    m.SetIdentity();
    m.m[12] = 10; // translation: moves positions, not normals
    // The arguments are the source, its first vertex, the first vertex to write, the count and the
    // transform. Source vertices 0 and 1 land in 1 and 2.
    ASSERT_TRUE(dst->CopyRange(src, 0, 1, 2, &m));
    ASSERT_TRUE(dst->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
    for (u32 i = 1; i < 3; ++i)
    {
        const float* p = dst->GetLockedFloats(i, VB::kComponentPosition);
        // Vertex i comes from source vertex i - 1, so x is 1 + (i - 1) plus the translation of 10.
        EXPECT_FLOAT_EQ(p[0], 11.0f + (i - 1));
        EXPECT_FLOAT_EQ(p[1], 2);
        EXPECT_FLOAT_EQ(p[2], 3);
        const float* n = dst->GetLockedFloats(i, VB::kComponentNormal);
        EXPECT_EQ(n[1], 1.0f);
        EXPECT_EQ(dst->GetLockedFloats(i, VB::kComponentTexCoord0)[1], 0.75f);
        // One comparison covers both skinning components, because format 10 puts the joints at 44,
        // directly behind the weights at 40. 0xc8 and 0x37 are the weights 200 and 55.
        EXPECT_EQ(std::memcmp(dst->GetLockedComponent(i, VB::kComponentSkinWeights), "\xc8\x37\0\0\3\4\0\0", 8), 0);
        // The set the source lacks keeps its old bytes.
        EXPECT_EQ(std::string((const char*)dst->GetLockedComponent(i, VB::kComponentTexCoord1), 8),
                  std::string(8, '\x5a'));
    }
    // Vertex 0 lies before the range written and must still be all filler.
    EXPECT_EQ(Contents(dst).substr(0, 48), std::string(48, '\x5a'));
    dst->Unlock();

    // Same layout: bytes as they are; ranges outside either buffer refused.
    VB* same = Make(2, 2);
    ASSERT_TRUE(same->CopyRange(src, 0, 0, 2, nullptr));
    EXPECT_EQ(Contents(same), Contents(src));
    // The source has two vertices and 1 + 2 needs three; in the next line the destination has
    // three and 2 + 2 needs four.
    EXPECT_FALSE(same->CopyRange(src, 1, 0, 2, nullptr));
    EXPECT_FALSE(dst->CopyRange(src, 0, 2, 2, nullptr));
    // A copy must not leave its source locked, whether it succeeded or was refused.
    EXPECT_EQ(src->GetLockedData(), nullptr);
    EXPECT_FALSE(dst->CopyRange(nullptr, 0, 0, 1, nullptr));
    // Copying within one buffer is refused even here, where vertices 0 and 1 do not overlap.
    EXPECT_FALSE(dst->CopyRange(dst, 0, 1, 1, nullptr));
}

TEST_F(GFXVertexBufferTest, ReversedLayoutsKeepTheComponents)
{
    struct Row
    {
        u32 from, to;
        bool changes;
    };
    // Only 1 to 17 and 6 to 16 are carried out. 5 to 19 is refused although both hold a position
    // and a colour, 17 to 1 because the way back is not offered, and 1 to 16 would trade a normal
    // for a colour.
    const Row rows[] = {{1, 17, true}, {6, 16, true}, {5, 19, false}, {17, 1, false}, {1, 16, false}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to));
        VB* vb = Make(r.from, 2);
        ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < 2; ++i)
        {
            // The values differ between components, and x and the second texture coordinate also
            // differ between vertices, so a component moved to the wrong place or vertex is
            // noticed.
            SetFloats(vb, i, VB::kComponentPosition, {1.0f + i, 2, 3});
            if (vb->HasComponent(VB::kComponentNormal))
                SetFloats(vb, i, VB::kComponentNormal, {4, 5, 6});
            if (vb->HasComponent(VB::kComponentColor))
                SetBytes4(vb, i, VB::kComponentColor, 7, 8, 9, 10);
            if (vb->HasComponent(VB::kComponentTexCoord0))
                SetFloats(vb, i, VB::kComponentTexCoord0, {11, 12.0f + i});
        }
        vb->Unlock();
        const std::string before = Contents(vb);
        // A refusal must change neither the format nor a byte of the data, which the branch below
        // checks.
        EXPECT_EQ(vb->ChangeVertexFormat((VB::VertexFormat)r.to), r.changes);
        if (!r.changes)
        {
            EXPECT_EQ(vb->GetVertexFormat(), r.from);
            EXPECT_EQ(Contents(vb), before);
            continue;
        }
        EXPECT_EQ(vb->GetVertexFormat(), r.to);
        // The reversed layouts start with the texture coordinates, where formats 1 and 6 start
        // with the position.
        EXPECT_EQ(vb->GetComponentOffset(VB::kComponentTexCoord0), 0);
        ASSERT_TRUE(vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < 2; ++i)
        {
            EXPECT_EQ(vb->GetLockedFloats(i, VB::kComponentPosition)[0], 1.0f + i);
            EXPECT_EQ(vb->GetLockedFloats(i, VB::kComponentTexCoord0)[1], 12.0f + i);
            if (vb->HasComponent(VB::kComponentNormal))
            {
                EXPECT_EQ(vb->GetLockedFloats(i, VB::kComponentNormal)[2], 6.0f);
            }
            if (vb->HasComponent(VB::kComponentColor))
            {
                EXPECT_EQ(vb->GetLockedComponent(i, VB::kComponentColor)[3], 10);
            }
        }
        vb->Unlock();
    }

    // A block stored with a stride beyond the largest format (80 bytes):
    // the components move, the rest of each stride stays as it was.
    for (u32 from : {1u, 6u})
    {
        SCOPED_TRACE(from);
        const u32 stride = 80;
        // Written in the older form, without the lead word, so the header is just the count, the
        // stride and the format.
        block.Set(Raw<u32>(2) + Raw<u8>((u8)stride) + Raw<u8>((u8)from) + Pattern(2 * stride, 3));
        VB* vb = Empty();
        ASSERT_TRUE(vb->Load(file));
        ASSERT_EQ(vb->GetVertexSize(), stride);
        ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < 2; ++i)
        {
            SetFloats(vb, i, VB::kComponentPosition, {1.0f + i, 2, 3});
            SetFloats(vb, i, VB::kComponentTexCoord0, {11, 12.0f + i});
        }
        vb->Unlock();
        // The part of the stride that the format really uses: 32 bytes for format 1 and 24 for
        // format 6. The bytes from there up to 80 are padding.
        const u32 used = VB::GetFormatVertexSize(from);
        const std::string before = Contents(vb);
        ASSERT_TRUE(vb->ChangeVertexFormat((VB::VertexFormat)(from == 1 ? 17 : 16)));
        const std::string after = Contents(vb);
        ASSERT_TRUE(vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < 2; ++i)
        {
            EXPECT_EQ(vb->GetLockedFloats(i, VB::kComponentPosition)[0], 1.0f + i);
            EXPECT_EQ(vb->GetLockedFloats(i, VB::kComponentTexCoord0)[1], 12.0f + i);
            // For format 1 this compares bytes 32 to 79 of each vertex, which the reordering has
            // no reason to touch.
            EXPECT_EQ(after.substr(i * stride + used, stride - used), before.substr(i * stride + used, stride - used));
        }
        vb->Unlock();
        // Swapping two such vertices exchanges all of their bytes.
        ASSERT_TRUE(vb->Lock(VB::kLockModeReadWrite, 0, 0, VB::kLockOptionNone));
        vb->Swap(0, 1);
        vb->Unlock();
        const std::string swapped = Contents(vb);
        // Compares the full 80 bytes, because a swap that moved only the format's own part would
        // leave the padding with the wrong vertex.
        EXPECT_EQ(swapped.substr(0, stride), after.substr(stride, stride));
        EXPECT_EQ(swapped.substr(stride, stride), after.substr(0, stride));
    }
}

TEST_F(GFXVertexBufferTest, CompareUsesTolerancesAndOnlySomeFormats)
{
    VB* vb = Make(1, 2);
    struct Row
    {
        const char* name;
        u32 component;
        u32 index;
        float delta;
        bool equal;
    };
    // The rows bracket the tolerances: a position may differ by 0.00005 but not by 0.0002, a
    // normal or texture coordinate by 0.0009 but not by 0.002. The negative delta checks that the
    // size of a difference counts and not its sign.
    const Row rows[] = {
        {"same", VB::kComponentPosition, 0, 0.0f, true},
        {"position within", VB::kComponentPosition, 1, 0.00005f, true},
        {"position beyond", VB::kComponentPosition, 2, 0.0002f, false},
        {"normal within", VB::kComponentNormal, 0, 0.0009f, true},
        {"normal beyond", VB::kComponentNormal, 0, 0.002f, false},
        {"uv within", VB::kComponentTexCoord0, 1, 0.0009f, true},
        {"uv beyond", VB::kComponentTexCoord0, 0, -0.002f, false},
    };
    for (const Row& r : rows)
    {
        ASSERT_TRUE(vb->Lock(VB::kLockModeReadWrite, 0, 0, VB::kLockOptionNone));
        // Both vertices are written afresh each round, since the previous delta would otherwise
        // still be in vertex 1 and add up.
        for (u32 i = 0; i < 2; ++i)
        {
            SetFloats(vb, i, VB::kComponentPosition, {1, 2, 3});
            SetFloats(vb, i, VB::kComponentNormal, {0, 0, 1});
            SetFloats(vb, i, VB::kComponentTexCoord0, {0.5f, 0.5f});
        }
        // Only vertex 1 is moved, in one float of one component, so a row tests a single
        // tolerance.
        vb->GetLockedFloats(1, r.component)[r.index] += r.delta;
        EXPECT_EQ(vb->Compare(0, 1), r.equal) << r.name;
        vb->Unlock();
    }
    // Format 8 never merges, even identical vertices.
    VB* coloured = Make(8, 2);
    ASSERT_TRUE(coloured->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
    EXPECT_FALSE(coloured->Compare(0, 1));
    coloured->Unlock();
    // Swap exchanges whole vertices of the locked range.
    ASSERT_TRUE(vb->Lock(VB::kLockModeReadWrite, 0, 0, VB::kLockOptionNone));
    // The last round left x at 1 in both vertices; setting one to 9 makes the swap visible.
    vb->GetLockedFloats(1, VB::kComponentPosition)[0] = 9;
    vb->Swap(0, 1);
    EXPECT_EQ(vb->GetLockedFloats(0, VB::kComponentPosition)[0], 9.0f);
    EXPECT_EQ(vb->GetLockedFloats(1, VB::kComponentPosition)[0], 1.0f);
    vb->Swap(0, 5); // outside the range: nothing
    EXPECT_EQ(vb->GetLockedFloats(0, VB::kComponentPosition)[0], 9.0f);
    vb->Unlock();
}

TEST_F(GFXVertexBufferTest, SkinningDataIsSortedByWeight)
{
    VB* vb = Make(2, 3);
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    SetBytes4(vb, 0, VB::kComponentSkinWeights, 10, 200, 0, 45);
    SetBytes4(vb, 0, VB::kComponentSkinIndices, 1, 2, 3, 4);
    SetBytes4(vb, 1, VB::kComponentSkinWeights, 200, 0, 0, 0);
    SetBytes4(vb, 1, VB::kComponentSkinIndices, 5, 6, 7, 8);
    SetBytes4(vb, 2, VB::kComponentSkinWeights, 0, 0, 9, 0);
    SetBytes4(vb, 2, VB::kComponentSkinIndices, 5, 6, 7, 8);
    vb->Unlock();
    vb->CalculateSkinningMaxWeights();
    // What counts is the last place in use, not the number of weights: vertex 0 has three weights,
    // but its 45 sits in the fourth place. Sorting closes the gap, which brings the result down to
    // 3.
    EXPECT_EQ(vb->GetMaxSkinWeights(), 4);
    vb->OptimizeSkinningData();
    EXPECT_EQ(vb->GetMaxSkinWeights(), 3);
    ASSERT_TRUE(vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
    // Each joint travels with its weight. In vertex 0 the weights 10, 200, 0, 45 with joints 1, 2,
    // 3, 4 become 200, 45, 10, 0 with 2, 4, 1, 3. In vertex 2 the 9 takes joint 7 to the front,
    // the emptied second and third places get joint 0, and the fourth keeps its 8.
    const struct
    {
        u8 w[4], j[4];
    } expected[3] = {{{200, 45, 10, 0}, {2, 4, 1, 3}},
                     {{200, 0, 0, 0}, {5, 6, 7, 8}},   // no exchange: untouched
                     {{9, 0, 0, 0}, {7, 0, 0, 8}}};    // zero weights in the first three places lose their joint
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(std::memcmp(vb->GetLockedComponent(i, VB::kComponentSkinWeights), expected[i].w, 4), 0) << i;
        EXPECT_EQ(std::memcmp(vb->GetLockedComponent(i, VB::kComponentSkinIndices), expected[i].j, 4), 0) << i;
    }
    vb->Unlock();
}

TEST_F(GFXVertexBufferTest, FixedPointConvertsOnceAndBack)
{
    VB* vb = Make(6, 1); // position and texture coordinates convert, colour stays
    ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    // In 16.16 a value is multiplied by 65536: 1.5 gives 98304 and -2.25 gives -147456. 0.00001
    // gives about 0.66, which is cut to 0 and not rounded to 1.
    SetFloats(vb, 0, VB::kComponentPosition, {1.5f, -2.25f, 0.00001f});
    // Far outside the range of 16.16, so the results must stop at the largest and smallest 32-bit
    // integers instead of wrapping.
    SetFloats(vb, 0, VB::kComponentTexCoord0, {1e12f, -1e12f});
    SetBytes4(vb, 0, VB::kComponentColor, 1, 2, 3, 4);
    vb->Unlock();
    ASSERT_TRUE(vb->SetUseFixedPointValues(true));
    // The second call must succeed without converting, because the words are integers by now and
    // reading them as floats would ruin them.
    ASSERT_TRUE(vb->SetUseFixedPointValues(true));
    EXPECT_TRUE(vb->IsFixedPoint());
    i32 fixed[3];
    std::memcpy(fixed, vb->GetVertexData(), 12);
    EXPECT_EQ(fixed[0], 98304);
    EXPECT_EQ(fixed[1], -147456);
    EXPECT_EQ(fixed[2], 0);
    i32 uv[2];
    std::memcpy(uv, vb->GetVertexData() + 16, 8);
    EXPECT_EQ(uv[0], 0x7FFFFFFF);
    EXPECT_EQ(uv[1], (i32)0x80000000u);
    // The colour at offset 12 lies between the two converted components and must keep its bytes.
    EXPECT_EQ(std::memcmp(vb->GetVertexData() + 12, "\1\2\3\4", 4), 0);
    ASSERT_TRUE(vb->SetUseFixedPointValues(false));
    EXPECT_FALSE(vb->IsFixedPoint());
    float back[3];
    std::memcpy(back, vb->GetVertexData(), 12);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.25f);
    // The way back cannot restore what was cut off: 0.00001 returns as 0, while 1.5 and -2.25 are
    // exact in 16.16 and survive.
    EXPECT_EQ(back[2], 0.0f);
}

// Which components a fixed-point buffer holds as 16.16 follows the formats'
// conversion list; every other format only takes the flag. Each 4-byte word
// of one vertex starts as 1.5 (0x3FC00000), which converts to 98304: the
// query must name exactly the components whose first word changed.
TEST_F(GFXVertexBufferTest, ComponentsReportTheFixedPointTheyHold)
{
    const u32 P = 1u << VB::kComponentPosition, N = 1u << VB::kComponentNormal, T0 = 1u << VB::kComponentTexCoord0,
              T1 = 1u << VB::kComponentTexCoord1;
    // One bit per component; formats not set below stay 0, meaning that nothing in them is
    // converted.
    u32 converted[VB::kVertexFormatCount] = {};
    converted[1] = converted[2] = converted[17] = P | N | T0;
    converted[5] = P;
    converted[6] = converted[16] = P | T0;
    converted[7] = T0;
    converted[9] = converted[10] = P | N | T0 | T1;
    for (u32 format = 1; format < VB::kVertexFormatCount; ++format)
    {
        SCOPED_TRACE(format);
        VB* vb = Make(format, 1);
        ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        const float oneAndAHalf = 1.5f;
        // Fills all words alike, colours and skin bytes included, so a conversion that reached a
        // wrong component would be seen there too.
        for (u32 o = 0; o < vb->GetVertexSize(); o += 4)
            std::memcpy(vb->GetLockedData() + o, &oneAndAHalf, 4);
        vb->Unlock();
        EXPECT_EQ(VB::HasFixedPointComponents(format), converted[format] != 0);
        for (u32 c = 0; c < VB::kComponentCount; ++c)
            EXPECT_FALSE(vb->IsComponentFixedPoint(c)) << "float buffer, component " << c;
        ASSERT_TRUE(vb->SetUseFixedPointValues(true));
        for (u32 c = 0; c < VB::kComponentCount; ++c)
        {
            // In a format that is not converted this is false for all components, although the
            // buffer as a whole has taken the flag.
            const bool want = (converted[format] >> c) & 1u;
            EXPECT_EQ(vb->IsComponentFixedPoint(c), want) << "component " << c;
            if (!vb->HasComponent(c))
                continue;
            i32 word;
            std::memcpy(&word, vb->GetVertexData() + vb->GetComponentOffset(c), 4);
            EXPECT_EQ(word, want ? 98304 : 0x3FC00000) << "component " << c;
        }
    }
}

// Without vertices the read-write lock fails: the switch is refused and the
// flags stay as they were (asking for the form it already has is no change).
TEST_F(GFXVertexBufferTest, AnEmptyBufferRefusesFixedPoint)
{
    for (u32 format : {1u, 5u, 6u, 9u, 16u})
    {
        VB* vb = Make(format, 0);
        const u8 flags = vb->GetFlags();
        EXPECT_FALSE(vb->SetUseFixedPointValues(true)) << format;
        EXPECT_EQ(vb->GetFlags(), flags) << format;
        EXPECT_FALSE(vb->IsFixedPoint()) << format;
        // The buffer is in float form already, so this succeeds before a lock is needed.
        EXPECT_TRUE(vb->SetUseFixedPointValues(false)) << format;
        EXPECT_EQ(vb->GetFlags(), flags) << format;
    }
    EXPECT_TRUE(block.Warned("Locking an empty vertex buffer"));
}

TEST_F(GFXVertexBufferTest, ColourAnalysisAndTextureFlips)
{
    struct Row
    {
        u8 c[2][4];
        bool colour, translucency;
    };
    // Colour means that one of the first three bytes is not 0 somewhere, translucency that a
    // fourth byte is below 255. A single vertex is enough: in the third row only the second one,
    // with 254, makes the buffer translucent.
    const Row rows[] = {{{{0, 0, 0, 255}, {0, 0, 0, 255}}, false, false},
                        {{{0, 0, 1, 255}, {0, 0, 0, 255}}, true, false},
                        {{{0, 0, 0, 255}, {0, 0, 0, 254}}, false, true},
                        {{{9, 0, 0, 0}, {0, 0, 0, 255}}, true, true}};
    VB* vb = Make(5, 2);
    for (const Row& r : rows)
    {
        ASSERT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < 2; ++i)
            SetBytes4(vb, i, VB::kComponentColor, r.c[i][0], r.c[i][1], r.c[i][2], r.c[i][3]);
        vb->Unlock();
        // Both start as true, so the call has to write false itself and cannot just leave them
        // alone.
        bool colour = true, translucency = true;
        vb->AnalyzeColorValues(colour, translucency);
        EXPECT_EQ(colour, r.colour);
        EXPECT_EQ(translucency, r.translucency);
    }
    bool colour = true, translucency = true;
    // Format 1 has no colour component, yet both results must still be set, to false.
    Make(1, 1)->AnalyzeColorValues(colour, translucency);
    EXPECT_FALSE(colour || translucency);

    VB* t = Make(20, 1);
    ASSERT_TRUE(t->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    SetFloats(t, 0, VB::kComponentTexCoord0, {0.25f, 0.125f});
    t->Unlock();
    // The second argument flips the second coordinate as 1 - v, so 0.125 becomes 0.875 while the
    // first stays at 0.25.
    t->FlipTexCoords(false, true);
    float uv[2];
    std::memcpy(uv, t->GetVertexData() + 12, 8);
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.875f);
    // Now only the first coordinate flips, from 0.25 to 0.75.
    t->FlipTexCoords(true, false);
    std::memcpy(uv, t->GetVertexData() + 12, 8);
    EXPECT_EQ(uv[0], 0.75f);
}

} // namespace
