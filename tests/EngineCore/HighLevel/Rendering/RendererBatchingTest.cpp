// Geometry batching: small subsets copied into the renderer's shared
// buffers in world space, the room rule and the buffer limits.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/KernelFixture.h"

#include <cmath>
#include <cstring>

using namespace Halvane::EngineCore;

namespace {

// Checks how the renderer merges small vertex subsets into shared dynamic buffers. Helpers build
// source buffers with predictable contents, the fixture puts a model matrix on the device, and
// AddToCurrentBatch copies a subset through that matrix into the batch. The tests then read the
// shared buffers back and compare positions, normals, colours, rebased indices and used counts.
// The first add opens a batch and fixes whether it has indices; later adds append until
// ClearCurrentBatch resets it. Its boolean result reports remaining room, so a subset can be
// copied and the call still return false.
typedef GFXVertexBuffer VB;

// A unit cube of 8 corners (normals along the corner directions, u from x,
// v from y) and its 36 indices.
const float kCorner[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                             {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
const u16 kCubeIndices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

// count vertices of format along the X axis (x = i for i >= 8), with an
// optional colour i in every channel.
VB* MakeVertices(VB::VertexFormat format, u32 count)
{
    // The caller owns the returned buffer and must Release it; a failed Create gives null instead.
    VB* vb = nullptr;
    if (!VB::Create(format, VB::kUsageStatic, count, &vb))
        return nullptr;
    vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone);
    for (u32 i = 0; i < count; ++i)
    {
        // The modulo keeps the table lookup in range for i >= 8, where the corner itself goes
        // unused.
        const float* c = kCorner[i % 8];
        const float p[3] = {i < 8 ? c[0] : (float)i, i < 8 ? c[1] : 0.0f, i < 8 ? c[2] : 0.0f};
        // Never zero: a cube corner has length sqrt(0.75), about 0.866, and the later points start
        // at x = 8, so the division below is defined.
        const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const float n[3] = {p[0] / len, p[1] / len, p[2] / len};
        // Corner coordinates of -0.5 and 0.5 become 0 and 1. Vertices past the cube run outside
        // that range, for example vertex 9 gets (9.5, 0.5).
        const float uv[2] = {p[0] + 0.5f, p[1] + 0.5f};
        std::memcpy(vb->GetLockedComponent(i, VB::kComponentPosition), p, 12);
        std::memcpy(vb->GetLockedComponent(i, VB::kComponentNormal), n, 12);
        std::memcpy(vb->GetLockedComponent(i, VB::kComponentTexCoord0), uv, 8);
        // The component pointer is null for formats without a colour channel, so those skip this
        // step. Filling all four bytes with i makes the value the same in any channel or byte
        // order: vertex 3 holds 0x03030303.
        if (u8* color = vb->GetLockedComponent(i, VB::kComponentColor))
            std::memset(color, (int)i, 4);
    }
    vb->Unlock();
    return vb;
}

// Builds a buffer of 2-byte indices, the same size as the batch's own. The caller must Release it,
// and gets null if creation fails.
GFXIndexBuffer* MakeIndices(const u16* indices, u32 count)
{
    GFXIndexBuffer* ib = nullptr;
    if (!GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, count, &ib))
        return nullptr;
    ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone);
    for (u32 i = 0; i < count; ++i)
        ib->SetLockedIndex(i, indices[i]);
    ib->Unlock();
    return ib;
}

// A plain copy of one vertex, independent of the order in which the source format lays out its
// components.
struct Vertex
{
    Vector3 p, n;
    float u, v;
    u32 color;
};

// Locks and unlocks around a single vertex, so the result stays valid afterwards and the buffer is
// never left locked between checks.
Vertex ReadVertex(VB* vb, u32 i)
{
    // Zeroing first means color reads as 0 when the format has no colour channel.
    Vertex out = {};
    vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone);
    std::memcpy(&out.p.x, vb->GetLockedComponent(i, VB::kComponentPosition), 12);
    std::memcpy(&out.n.x, vb->GetLockedComponent(i, VB::kComponentNormal), 12);
    const u8* uv = vb->GetLockedComponent(i, VB::kComponentTexCoord0);
    std::memcpy(&out.u, uv, 4);
    std::memcpy(&out.v, uv + 4, 4);
    if (const u8* c = vb->GetLockedComponent(i, VB::kComponentColor))
        std::memcpy(&out.color, c, 4);
    vb->Unlock();
    return out;
}

// Returns the index as stored in the buffer, so batch tests see the value after it was rebased.
u32 ReadIndex(GFXIndexBuffer* ib, u32 i)
{
    ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone);
    const u32 v = ib->GetLockedIndex(i);
    ib->Unlock();
    return v;
}

class RendererBatchingTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // Created after the base SetUp and deleted before the base TearDown, so the kernel and its
        // device exist for the renderer's whole life.
        renderer = new Renderer();
        device = Kernel::GetInstance()->GetGFXDevice();
        ASSERT_NE(device, nullptr);
        cube = MakeVertices(VB::kVertexFormatV1N1T1, 8);
        cubeIndices = MakeIndices(kCubeIndices, 36);
        ASSERT_TRUE(cube && cubeIndices);
    }
    void TearDown() override
    {
        cube->Release();
        cubeIndices->Release();
        delete renderer;
        KernelFixture::TearDown();
    }
    // AddToCurrentBatch takes no matrix argument, so the placement has to be set on the device
    // before each add that depends on it.
    void Place(const Matrix44& m) { device->SetModelMatrix(&m, nullptr); }
    void Translate(float x, float y, float z)
    {
        // Only elements 12 to 14, the translation, are written. The expected positions rely on a
        // default-constructed matrix being the identity.
        Matrix44 m;
        m.m[12] = x;
        m.m[13] = y;
        m.m[14] = z;
        Place(m);
    }

    Renderer* renderer = nullptr;
    GFXDevice* device = nullptr;
    VB* cube = nullptr;
    GFXIndexBuffer* cubeIndices = nullptr;
};

TEST_F(RendererBatchingTest, BuffersHaveThePinnedSizes)
{
    EXPECT_EQ(renderer->m_iBatchVertexCapacity, 1024u);
    EXPECT_EQ(renderer->m_iBatchIndexCapacity, 1024u);
    EXPECT_EQ(renderer->m_iBatchMaxSubsetVertices, 32u);
    EXPECT_EQ(renderer->m_iBatchIndexReserve, 32u);
    ASSERT_NE(renderer->m_pBatchIB, nullptr);
    EXPECT_EQ(renderer->m_pBatchIB->GetIndexCount(), 1024u);
    EXPECT_EQ(renderer->m_pBatchIB->GetIndexSize(), 2u);
    EXPECT_EQ(renderer->m_pBatchIB->GetUsage(), (u8)GFXIndexBuffer::kUsageDynamic);
    // Without the packed-vertex capability: formats 1 and 15 only.
    for (u32 f = 0; f < VB::kVertexFormatCount; ++f)
    {
        VB* vb = renderer->m_apBatchVB[f];
        // The two formats differ only in the colour channel, which lets subsets with and without
        // colours each find a buffer.
        const bool made = f == VB::kVertexFormatV1N1T1 || f == VB::kVertexFormatV1N1C1T1;
        ASSERT_EQ(vb != nullptr, made) << "format " << f;
        if (vb)
        {
            EXPECT_EQ(vb->GetVertexCount(), 1024u);
            EXPECT_EQ(vb->GetUsage(), (u8)VB::kUsageDynamic);
        }
    }
    // Made once: a second call keeps the buffers.
    VB* before = renderer->m_apBatchVB[VB::kVertexFormatV1N1T1];
    // Returning true here means the buffers are available, not that new ones were made.
    EXPECT_TRUE(renderer->CreateBatchingBuffers());
    EXPECT_EQ(renderer->m_apBatchVB[VB::kVertexFormatV1N1T1], before);
}

TEST_F(RendererBatchingTest, BatchFormatFollowsTheSubsetAndItsColourStream)
{
    // A colour stream moves a colourless source to the matching format with colours and keeps its
    // component order. A source that already has colours stays as it is, and an unsupported one
    // stays unsupported even with a stream.
    const struct
    {
        u32 source;
        bool colors;
        u32 batch;
    } rows[] = {
        {VB::kVertexFormatV1N1T1, false, VB::kVertexFormatV1N1T1},
        {VB::kVertexFormatV1N1T1, true, VB::kVertexFormatV1N1C1T1},
        {VB::kVertexFormatV1N1C1T1, false, VB::kVertexFormatV1N1C1T1},
        {VB::kVertexFormatV1N1C1T1, true, VB::kVertexFormatV1N1C1T1},
        {VB::kVertexFormatT1N1V1, false, VB::kVertexFormatT1N1V1},
        {VB::kVertexFormatT1N1V1, true, VB::kVertexFormatT1C1N1V1},
        {VB::kVertexFormatT1C1N1V1, false, VB::kVertexFormatT1C1N1V1},
        {VB::kVertexFormatV1N1T1S, false, VB::kVertexFormatNone},
        {VB::kVertexFormatV1N1T2, false, VB::kVertexFormatNone},
        {VB::kVertexFormatV1C1T1, true, VB::kVertexFormatNone},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Renderer::GetBatchVertexFormat(row.source, row.colors), row.batch)
            << "format " << row.source << " colours " << row.colors;
        // This query takes only the source format, so a colour stream must never change whether a
        // format can be batched.
        EXPECT_EQ(Renderer::IsBatchableVertexFormat(row.source), row.batch != VB::kVertexFormatNone);
    }
}

TEST_F(RendererBatchingTest, ThreeTranslatedCubesMakeOneBatchOf24Vertices)
{
    for (u32 k = 0; k < 3; ++k)
    {
        // The matrix changes between adds while the batch stays open, so each cube must be
        // transformed at the time it is copied. The cubes end up at x = 0, 10 and 20.
        Translate(10.0f * (float)k, 0.0f, -5.0f);
        EXPECT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr)) << "cube " << k;
    }
    VB* vb = renderer->GetCurrentBatchVB();
    GFXIndexBuffer* ib = renderer->GetCurrentBatchIB();
    ASSERT_EQ(vb, renderer->m_apBatchVB[VB::kVertexFormatV1N1T1]);
    ASSERT_EQ(ib, renderer->m_pBatchIB);
    // Three cubes give 3 * 8 = 24 vertices and 3 * 36 = 108 indices; shared corners stay shared.
    EXPECT_EQ(vb->GetUsedVertexCount(), 24u);
    EXPECT_EQ(ib->GetUsedIndexCount(), 108u);
    for (u32 k = 0; k < 3; ++k)
    {
        for (u32 i = 0; i < 8; ++i)
        {
            const Vertex v = ReadVertex(vb, 8 * k + i);
            EXPECT_FLOAT_EQ(v.p.x, kCorner[i][0] + 10.0f * (float)k);
            EXPECT_FLOAT_EQ(v.p.y, kCorner[i][1]);
            EXPECT_FLOAT_EQ(v.p.z, kCorner[i][2] - 5.0f);
            // Translation leaves normals and coordinates as they are.
            EXPECT_NEAR(v.n.x * v.n.x + v.n.y * v.n.y + v.n.z * v.n.z, 1.0f, 1e-5f);
            EXPECT_FLOAT_EQ(v.u, kCorner[i][0] + 0.5f);
        }
        // Each cube's indices are shifted by the number of vertices already in the batch. For the
        // third cube the shift is 16, so a source index of 6 is stored as 22.
        for (u32 i = 0; i < 36; ++i)
            EXPECT_EQ(ReadIndex(ib, 36 * k + i), kCubeIndices[i] + 8u * k);
    }
    // Clearing resets the used counts of the shared buffers but keeps the buffers, so the vb and
    // ib pointers taken earlier can still be queried.
    renderer->ClearCurrentBatch();
    EXPECT_FALSE(renderer->IsBatchInProgress());
    EXPECT_EQ(vb->GetUsedVertexCount(), 0u);
    EXPECT_EQ(ib->GetUsedIndexCount(), 0u);
}

TEST_F(RendererBatchingTest, TurnedAndScaledSubsetsKeepUnitNormals)
{
    Quaternion q;
    q.SetAxisAngle(Vector3(0.3f, 1.0f, 0.2f).Normalize(), 0.7f);
    Matrix44 m;
    // The scale of 2 matters: normals merely multiplied by this matrix would come out with length
    // 2, so the unit length checked below needs a renormalisation.
    m.CreateTransfo(Vector3(1.0f, 2.0f, 3.0f), q, 2.0f);
    Place(m);
    ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
    VB* vb = renderer->GetCurrentBatchVB();
    for (u32 i = 0; i < 8; ++i)
    {
        const Vertex v = ReadVertex(vb, i);
        const Vector3 corner(kCorner[i][0], kCorner[i][1], kCorner[i][2]);
        // TransformVector34 includes the translation, as a position needs; the direction below
        // goes through TransformVector33, which leaves it out.
        const Vector3 p = m.TransformVector34(corner);
        EXPECT_NEAR(v.p.x, p.x, 1e-5f);
        EXPECT_NEAR(v.p.y, p.y, 1e-5f);
        EXPECT_NEAR(v.p.z, p.z, 1e-5f);
        EXPECT_NEAR(std::sqrt(v.n.x * v.n.x + v.n.y * v.n.y + v.n.z * v.n.z), 1.0f, 1e-5f);
        // The normal still points along its corner, turned with it.
        const Vector3 d = m.TransformVector33(corner);
        const float dlen = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The dot product of a unit normal with d equals the length of d only when both point the
        // same way. Here that length is 2 * 0.866, about 1.732.
        EXPECT_NEAR(v.n.x * d.x + v.n.y * d.y + v.n.z * d.z, dlen, 1e-4f);
    }
}

TEST_F(RendererBatchingTest, NonIndexedSubsetGetsSequentialIndicesInAnIndexedBatch)
{
    Translate(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
    VB* strip = MakeVertices(VB::kVertexFormatV1N1T1, 12);
    ASSERT_TRUE(renderer->AddToCurrentBatch(strip, nullptr, nullptr));
    GFXIndexBuffer* ib = renderer->GetCurrentBatchIB();
    // 8 cube vertices plus 12 gives 20, and 36 cube indices plus 12 generated ones gives 48. The
    // generated indices 36 to 47 hold 8 to 19.
    EXPECT_EQ(renderer->GetCurrentBatchVB()->GetUsedVertexCount(), 20u);
    ASSERT_EQ(ib->GetUsedIndexCount(), 48u);
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(ReadIndex(ib, 36 + i), 8u + i);
    strip->Release();
}

TEST_F(RendererBatchingTest, IndexedSubsetIsExpandedInABatchWithoutIndices)
{
    // A batch opened by a non-indexed subset has no index buffer.
    VB* strip = MakeVertices(VB::kVertexFormatV1N1T1, 6);
    Translate(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(renderer->AddToCurrentBatch(strip, nullptr, nullptr));
    EXPECT_EQ(renderer->GetCurrentBatchIB(), nullptr);
    Translate(0.0f, 4.0f, 0.0f);
    ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
    VB* vb = renderer->GetCurrentBatchVB();
    // With no index buffer to refer to shared corners, the cube is written as one vertex per
    // index: 36 instead of 8.
    ASSERT_EQ(vb->GetUsedVertexCount(), 6u + 36u);
    for (u32 i = 0; i < 36; ++i)
    {
        const Vertex v = ReadVertex(vb, 6 + i);
        // Batch vertex 6 + i must be the corner that index i names; for i = 1 that is corner 2,
        // moved up to y = 4.5.
        const float* c = kCorner[kCubeIndices[i]];
        EXPECT_FLOAT_EQ(v.p.x, c[0]);
        EXPECT_FLOAT_EQ(v.p.y, c[1] + 4.0f);
        EXPECT_FLOAT_EQ(v.p.z, c[2]);
    }
    strip->Release();
}

TEST_F(RendererBatchingTest, ColoursComeFromTheStreamElseFromTheSubsetsOwnVertices)
{
    Translate(0.0f, 0.0f, 0.0f);
    // Format 1 with a separate colour stream goes into the format 15 batch.
    VB* colors = MakeVertices(VB::kVertexFormatV1N1C1T1, 8);
    // The cube's own format has no colours, so the third argument supplies them, one per source
    // vertex.
    ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, colors));
    VB* vb = renderer->GetCurrentBatchVB();
    ASSERT_EQ(vb, renderer->m_apBatchVB[VB::kVertexFormatV1N1C1T1]);
    // A subset of format 15 without a stream brings its own colours.
    VB* own = MakeVertices(VB::kVertexFormatV1N1C1T1, 16);
    ASSERT_TRUE(renderer->AddToCurrentBatch(own, nullptr, nullptr));
    ASSERT_EQ(vb->GetUsedVertexCount(), 24u);
    // The cube takes batch vertices 0 to 7 and the second subset 8 to 23, so the colour count
    // starts again at 0 for the second one.
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(ReadVertex(vb, i).color, 0x01010101u * i);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(ReadVertex(vb, 8 + i).color, 0x01010101u * i);
    colors->Release();
    own->Release();
}

TEST_F(RendererBatchingTest, RoomForAnotherSubsetDecidesWhenTheBatchIsDrawn)
{
    // Vertices and indices in the batch before the add, the subset's size
    // (vertices, non-indexed), and whether there is room left after it.
    const struct
    {
        u32 vertices;
        u32 indices;
        u32 subset;
        bool room;
    } rows[] = {
        {0, 0, 8, true},
        {700, 700, 10, true},
        {757, 757, 10, true},  // 767 + 256 = 1023
        {758, 758, 10, false}, // 768 + 256 = 1024
        {760, 760, 10, false}, // 770 + 256 >= 1024
        {100, 758, 10, false}, // the indices run out first
        {758, 100, 10, false}, // the vertices run out first
    };
    for (const auto& row : rows)
    {
        VB* subset = MakeVertices(VB::kVertexFormatV1N1T1, row.subset);
        Translate(0.0f, 0.0f, 0.0f);
        // Open an indexed batch, then set how much it holds.
        ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
        // Setting the used counts directly simulates a partly filled batch without many adds. It
        // also lets vertices and indices differ, so each limit can be tested alone.
        renderer->GetCurrentBatchVB()->SetUsedVertexCount(row.vertices);
        renderer->GetCurrentBatchIB()->SetUsedIndexCount(row.indices);
        // There is room while both used counts, after the add, plus 256 stay below 1024. With 757
        // + 10 the sum is 1023 and the batch may go on; with 758 + 10 it is 1024 and the batch is
        // due to be drawn.
        EXPECT_EQ(renderer->AddToCurrentBatch(subset, nullptr, nullptr), row.room)
            << row.vertices << " vertices, " << row.indices << " indices + " << row.subset;
        // The counts grow in the rows without room too: false means the subset went in but no
        // further one should follow.
        EXPECT_EQ(renderer->GetCurrentBatchVB()->GetUsedVertexCount(), row.vertices + row.subset);
        EXPECT_EQ(renderer->GetCurrentBatchIB()->GetUsedIndexCount(), row.indices + row.subset);
        // The next row needs a freshly opened indexed batch, not the counts left by this one.
        renderer->ClearCurrentBatch();
        subset->Release();
    }
}

TEST_F(RendererBatchingTest, NothingIsWrittenPastTheCapacities)
{
    // 32 vertices drawn through 600 indices: the second add overflows the
    // index buffer, and an expanded one the vertex buffer.
    VB* small = MakeVertices(VB::kVertexFormatV1N1T1, 32);
    u16 many[600];
    for (u32 i = 0; i < 600; ++i)
        many[i] = (u16)(i % 32);
    GFXIndexBuffer* ib = MakeIndices(many, 600);
    Translate(0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(renderer->AddToCurrentBatch(small, ib, nullptr)); // 600 + 256 indices fit
    // A full copy would need 1200 indices, so only the first 1024 - 600 = 424 are kept. All 32
    // vertices still fit, which makes 64.
    EXPECT_FALSE(renderer->AddToCurrentBatch(small, ib, nullptr));
    EXPECT_EQ(renderer->GetCurrentBatchIB()->GetUsedIndexCount(), 1024u);
    EXPECT_EQ(renderer->GetCurrentBatchVB()->GetUsedVertexCount(), 64u);
    // The indices kept still name vertices of the batch.
    for (u32 i = 600; i < 1024; ++i)
        ASSERT_EQ(ReadIndex(renderer->GetCurrentBatchIB(), i), 32u + many[i - 600]);
    renderer->ClearCurrentBatch();

    VB* strip = MakeVertices(VB::kVertexFormatV1N1T1, 6);
    // Opening with a non-indexed subset gives a batch without indices, so the 600 indices now use
    // up vertices instead.
    ASSERT_TRUE(renderer->AddToCurrentBatch(strip, nullptr, nullptr));
    EXPECT_TRUE(renderer->AddToCurrentBatch(small, ib, nullptr)); // 606 + 256 vertices fit
    EXPECT_FALSE(renderer->AddToCurrentBatch(small, ib, nullptr));
    // 606 + 600 would be 1206 vertices; the expansion stops at the capacity.
    EXPECT_EQ(renderer->GetCurrentBatchVB()->GetUsedVertexCount(), 1024u);
    renderer->ClearCurrentBatch();
    strip->Release();
    small->Release();
    ib->Release();
}

TEST_F(RendererBatchingTest, SubsetsThatCannotBatchOpenNoBatch)
{
    VB* skinned = MakeVertices(VB::kVertexFormatV1N1T1S, 8);
    // Here false means nothing was copied. It is told apart from a full batch by
    // IsBatchInProgress, which stays false.
    EXPECT_FALSE(renderer->AddToCurrentBatch(skinned, nullptr, nullptr));
    EXPECT_FALSE(renderer->IsBatchInProgress());
    // Packed layouts have no buffer on a device without that capability.
    VB* packed = MakeVertices(VB::kVertexFormatT1N1V1, 8);
    EXPECT_FALSE(renderer->AddToCurrentBatch(packed, nullptr, nullptr));
    EXPECT_FALSE(renderer->IsBatchInProgress());
    EXPECT_FALSE(renderer->AddToCurrentBatch(nullptr, nullptr, nullptr));
    skinned->Release();
    packed->Release();
}

TEST_F(RendererBatchingTest, DestroyForgetsTheOpenBatch)
{
    // The batch is opened first so that the destroy has a current batch to drop, not just idle
    // buffers.
    ASSERT_TRUE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
    renderer->DestroyBatchingBuffers();
    EXPECT_FALSE(renderer->IsBatchInProgress());
    EXPECT_EQ(renderer->m_pBatchIB, nullptr);
    for (VB* vb : renderer->m_apBatchVB)
        EXPECT_EQ(vb, nullptr);
    // An add does not recreate the buffers; after a destroy it just fails.
    EXPECT_FALSE(renderer->AddToCurrentBatch(cube, cubeIndices, nullptr));
}

} // namespace
