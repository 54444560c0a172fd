// Vertex and index buffers on the GLES2 device and what DrawPrimitives makes
// of them: device mirrors kept in the device's lists, uploads only after
// write locks (seen in the pixels), 16-bit indices only, the dynamic
// buffers' formats, static contents, growth and append-or-wrap batches.
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

// Draws small triangles in red over black and reads single pixels back to learn which vertices the
// device really used. The fixture makes buffers, fills them under a lock and keeps them for
// release at the end. Draw and DrawEmpty then run a whole scene from the sources the test has just
// set. Those sources last for one draw, so tests set them again before each call. Other tests skip
// the pixels and check formats, counts and raw vertex bytes, or the placing of batches in a shared
// dynamic buffer.
typedef GFXVertexBuffer VB;
typedef GFXIndexBuffer IB;

const RGB kBlack = {0, 0, 0};
const RGB kRed = {255, 0, 0};

struct XY
{
    float x, y;
};

// Clip-space corners of the whole target as a strip, and the lower-left
// triangle of the target.
const XY kStrip[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// The first three corners of kStrip. With kUpperRight it splits the target along one diagonal, so
// one pixel from each half tells which triangle was drawn.
const XY kLowerLeft[3] = {{-1, -1}, {1, -1}, {-1, 1}};
// The same points as kStrip[1], kStrip[3] and kStrip[2], which is why the indices 1, 3, 2 over the
// strip's vertices draw this half.
const XY kUpperRight[3] = {{1, -1}, {1, 1}, {-1, 1}};

// Holds one reference to each buffer its helpers make, so a test need not release them itself.
class GFXDeviceBuffers : public QovTest::GLDeviceFixture
{
protected:
    // Buffers go before the base fixture's own TearDown: releasing one also takes its mirror off
    // the device's lists, which still needs the device.
    void TearDown() override
    {
        for (VB* vb : vertexBuffers)
            vb->Release();
        for (IB* ib : indexBuffers)
            ib->Release();
        GLDeviceFixture::TearDown();
    }
    // Sizes the buffer from the number of positions and uploads them with a write lock. An empty
    // list gives a buffer of no vertices, left for the caller to Resize or Load into. Failures are
    // reported with EXPECT because ASSERT needs a function returning void.
    VB* MakeVB(u32 format, VB::Usage usage, const std::vector<XY>& positions)
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::Create((VB::VertexFormat)format, usage, (u32)positions.size(), &vb));
        vertexBuffers.push_back(vb);
        if (!positions.empty())
            WritePositions(vb, positions, VB::kLockModeWrite);
        return vb;
    }
    // `size` is the bytes per index, 2 or 4. Values go in through SetLockedIndex, so the same list
    // serves both widths, and the write lock is what gets them uploaded.
    IB* MakeIB(u8 size, IB::Usage usage, const std::vector<u32>& values)
    {
        IB* ib = nullptr;
        EXPECT_TRUE(IB::Create(size, usage, (u32)values.size(), &ib));
        indexBuffers.push_back(ib);
        EXPECT_TRUE(ib->Lock(IB::kLockModeWrite, 0, 0, IB::kLockOptionNone));
        for (u32 i = 0; i < values.size(); ++i)
            ib->SetLockedIndex(i, values[i]);
        ib->Unlock();
        return ib;
    }
    // The lock mode is the caller's choice so that a test can change bytes under a read lock and
    // show that they are not uploaded. Offset and count of 0 lock the whole buffer. Only positions
    // are written; other components keep their contents.
    static void WritePositions(VB* vb, const std::vector<XY>& positions, VB::LockMode mode)
    {
        ASSERT_TRUE(vb->Lock(mode, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < positions.size(); ++i)
        {
            float* p = vb->GetLockedFloats(i, VB::kComponentPosition);
            p[0] = positions[i].x;
            p[1] = positions[i].y;
            p[2] = 0;
        }
        vb->Unlock();
    }
    // Clears to black, draws the current sources in red, reads back.
    void Draw(u32 primitiveType)
    {
        // Sources set before this call survive it, but not the whole draw: a second Draw without
        // setting them again has nothing to draw from.
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseColorProgram(1, 0, 0));
        device->iPrimitiveType = primitiveType;
        // Streams are set up from the current sources and program, so this follows both and comes
        // right before the draw.
        ASSERT_TRUE(device->SetupVPU_Streams());
        device->DrawPrimitives();
        ASSERT_TRUE(device->EndScene());
    }
    // Draws sources that hold nothing to draw: the context still sends the
    // constants (a dirty register is spent) and nothing reaches the target.
    void DrawEmpty()
    {
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseColorProgram(1, 0, 0));
        device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleList;
        ASSERT_TRUE(device->SetupVPU_Streams());
        // Dirtied after the streams are set up, so that the draw call is what has to send it. The
        // first dirty register back at 0xFFFFFFFF means none is waiting.
        Context()->SetVertexProgramConstant(3, 65, 1, 1, 1, 1);
        // Having nothing to draw still counts as success.
        EXPECT_TRUE(device->DrawPrimitives());
        EXPECT_EQ(Context()->iVertexConstantDirtyFirst, 0xFFFFFFFFu);
        ASSERT_TRUE(device->EndScene());
        EXPECT_EQ(UpperRight(), kBlack);
        EXPECT_EQ(LowerLeft(), kBlack);
    }
    // Pixels inside the lower-left and the upper-right triangles.
    RGB LowerLeft() const { return Pixel(4, 4); }
    // Mirrors LowerLeft: x = 4 is the fifth pixel from the left and kWidth - 5 the fifth from the
    // right, so both probes keep clear of the target's border.
    RGB UpperRight() const { return Pixel(kWidth - 5, kHeight - 5); }
    // Matches a whole message, not a part of it, anywhere in the list. Tests clear `warnings`
    // first so that an earlier message cannot answer for a later draw.
    bool Warned(const std::string& text) const
    {
        return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
    }

    // A test that releases a buffer itself must also take it out of its list, or TearDown releases
    // it a second time.
    std::vector<VB*> vertexBuffers;
    std::vector<IB*> indexBuffers;
};

// Follows the device names through creation, a change of usage and release, checking each time
// that the device's lists agree with the buffer.
TEST_F(GFXDeviceBuffers, BuffersMirrorOnTheDeviceWhileTheyLive)
{
    VB* vb = MakeVB(20, VB::kUsageStatic, {{0, 0}, {1, 1}});
    IB* ib = MakeIB(2, IB::kUsageStatic, {0, 1});
    ASSERT_NE(vb->GetDeviceBuffer(), 0u);
    ASSERT_NE(ib->GetDeviceBuffer(), 0u);
    EXPECT_TRUE(device->GetHardwareVertexBuffers().Contains(vb->GetDeviceBuffer()));
    EXPECT_TRUE(device->GetHardwareIndexBuffers().Contains(ib->GetDeviceBuffer()));

    // Mesa gets no stream buffers: a dynamic buffer works from its system copy.
    const u32 old = vb->GetDeviceBuffer();
    // The result is false although the change has taken effect: the old mirror is gone and the
    // name is 0. The old name was saved beforehand because the buffer can no longer tell it.
    EXPECT_FALSE(vb->ChangeUsage(VB::kUsageDynamic));
    EXPECT_EQ(vb->GetDeviceBuffer(), 0u);
    EXPECT_FALSE(device->GetHardwareVertexBuffers().Contains(old));
    EXPECT_TRUE(vb->ChangeUsage(VB::kUsageStatic));
    EXPECT_NE(vb->GetDeviceBuffer(), 0u);

    // Kept in a local because the buffer must not be asked after its Release.
    const u32 name = ib->GetDeviceBuffer();
    ib->Optimize(); // already 16-bit: kept
    EXPECT_EQ(ib->GetDeviceBuffer(), name);
    ib->Release();
    // Its only entry was released just above; clearing the list keeps TearDown from releasing it
    // again.
    indexBuffers.clear();
    EXPECT_FALSE(device->GetHardwareIndexBuffers().Contains(name));
}

// Runs the same steps on a mirrored buffer and on one drawn from system memory. Moving the
// triangle from one half to the other shows in the pixels whether the new bytes were used.
TEST_F(GFXDeviceBuffers, DrawPrimitivesDrawsTheVertexSourceAsUploaded)
{
    for (VB::Usage usage : {VB::kUsageStatic, VB::kUsageDynamic})
    {
        SCOPED_TRACE(usage == VB::kUsageStatic ? "device buffer" : "system copy");
        VB* vb = MakeVB(20, usage, {kLowerLeft[0], kLowerLeft[1], kLowerLeft[2]});
        EXPECT_EQ(vb->GetDeviceBuffer() != 0, usage == VB::kUsageStatic);
        ASSERT_TRUE(device->SetVertexSource(vb));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_EQ(LowerLeft(), kRed);
        EXPECT_EQ(UpperRight(), kBlack);

        // Bytes changed under a read lock never reach the device copy.
        WritePositions(vb, {kUpperRight[0], kUpperRight[1], kUpperRight[2]}, VB::kLockModeRead);
        ASSERT_TRUE(device->SetVertexSource(vb));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        // Checked for the static buffer only. A dynamic one has no device copy to lag behind, so
        // bytes written under a read lock are not bound to stay unseen.
        if (usage == VB::kUsageStatic)
        {
            EXPECT_EQ(LowerLeft(), kRed);
            EXPECT_EQ(UpperRight(), kBlack);
        }
        // A write lock uploads them.
        WritePositions(vb, {kUpperRight[0], kUpperRight[1], kUpperRight[2]}, VB::kLockModeWrite);
        ASSERT_TRUE(device->SetVertexSource(vb));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_EQ(LowerLeft(), kBlack);
        EXPECT_EQ(UpperRight(), kRed);

        // The used count limits the draw; a count past the storage is cut.
        vb->SetUsedVertexCount(2);
        // Two of the three vertices cannot make a triangle, so the target stays black.
        ASSERT_TRUE(device->SetVertexSource(vb));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_EQ(UpperRight(), kBlack);
        vb->SetUsedVertexCount(1000);
        // 1000 is cut to the three vertices stored, and the whole triangle comes back.
        ASSERT_TRUE(device->SetVertexSource(vb));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_EQ(UpperRight(), kRed);

        // No vertex used: the empty range still goes to the context.
        vb->SetUsedVertexCount(0);
        ASSERT_TRUE(device->SetVertexSource(vb));
        DrawEmpty();
        vb->SetUsedVertexCount(3);
    }
}

// Takes each index buffer from four bytes per index, which is refused with a warning, to two,
// which draws. The drawn half also shows that the values survived the conversion.
TEST_F(GFXDeviceBuffers, IndexedDrawsTakeSixteenBitIndicesOnly)
{
    VB* vb = MakeVB(20, VB::kUsageStatic, {kStrip[0], kStrip[1], kStrip[2], kStrip[3]});
    for (IB::Usage usage : {IB::kUsageStatic, IB::kUsageDynamic})
    {
        IB* ib = MakeIB(4, usage, {1, 3, 2});
        ASSERT_TRUE(device->SetVertexSource(vb));
        ASSERT_TRUE(device->SetIndexSource(ib));
        warnings.clear();
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_TRUE(Warned("Bad Index Size"));
        EXPECT_EQ(UpperRight(), kBlack);

        // Narrows the indices to two bytes. Only the static buffer has a device mirror afterwards;
        // the dynamic one draws from its system copy.
        ib->Optimize();
        ASSERT_EQ(ib->GetIndexSize(), 2);
        EXPECT_EQ(ib->GetDeviceBuffer() != 0, usage == IB::kUsageStatic);
        ASSERT_TRUE(device->SetVertexSource(vb));
        ASSERT_TRUE(device->SetIndexSource(ib));
        Draw(GFXDevice::kPrimitiveTypeTriangleList);
        EXPECT_EQ(UpperRight(), kRed);
        EXPECT_EQ(LowerLeft(), kBlack);

        // No index used: the same.
        ib->SetUsedIndexCount(0);
        ASSERT_TRUE(device->SetVertexSource(vb));
        ASSERT_TRUE(device->SetIndexSource(ib));
        DrawEmpty();
    }
    // A static buffer whose highest index lies past the vertex source is not
    // drawn, quietly.
    IB* beyond = MakeIB(2, IB::kUsageStatic, {1, 3, 4});
    // The source has four vertices, so 3 is the highest index it can serve and the 4 in this list
    // is one too many.
    ASSERT_TRUE(device->SetVertexSource(vb));
    ASSERT_TRUE(device->SetIndexSource(beyond));
    warnings.clear();
    Draw(GFXDevice::kPrimitiveTypeTriangleList);
    EXPECT_EQ(UpperRight(), kBlack);
    // Unlike a wrong index size, this refusal leaves no message, so a caller sees only that
    // nothing was drawn.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(GFXDeviceBuffers, PrimitiveTypesMapToGL)
{
    VB* vb = MakeVB(20, VB::kUsageStatic, {kStrip[0], kStrip[1], kStrip[2], kStrip[3]});
    struct Row
    {
        u32 type;
        RGB lowerLeft, upperRight;
        bool warns;
    };
    // A list of four vertices draws one triangle and drops the fourth. The line list runs along
    // the bottom and top edges, which neither probe touches, hence black without a warning. The
    // values 5 and 0xFFFFFFFF match no type: they warn and draw nothing.
    const Row rows[] = {
        {GFXDevice::kPrimitiveTypeTriangleList, kRed, kBlack, false},  // the first three vertices
        {GFXDevice::kPrimitiveTypeTriangleStrip, kRed, kRed, false},
        {GFXDevice::kPrimitiveTypeTriangleFan, kRed, kBlack, false},   // 0-1-2, 0-2-3 (degenerate)
        {GFXDevice::kPrimitiveTypeLineList, kBlack, kBlack, false},
        {5, kBlack, kBlack, true},
        {0xFFFFFFFFu, kBlack, kBlack, true},
    };
    for (const Row& r : rows)
    {
        ASSERT_TRUE(device->SetVertexSource(vb));
        warnings.clear();
        Draw(r.type);
        EXPECT_EQ(LowerLeft(), r.lowerLeft) << r.type;
        EXPECT_EQ(UpperRight(), r.upperRight) << r.type;
        EXPECT_EQ(Warned("Unknown Primitive Type"), r.warns) << r.type;
    }
    // Without a vertex source nothing is drawn.
    Draw(GFXDevice::kPrimitiveTypeTriangleStrip);
    // A strip left over from the loop would have turned this pixel red.
    EXPECT_EQ(LowerLeft(), kBlack);
}

// Saves a buffer in one format and loads it with the reversed-layout flag up, then checks the
// format it ends in and that the positions came along.
TEST_F(GFXDeviceBuffers, LoadedBlocksTakeTheReversedLayoutsTheDeviceAsksFor)
{
    struct Row
    {
        u32 format, loaded;
        bool warns;
    };
    // Formats 1 and 6 become 17 and 16. Format 3 stays as it is without a word, while 20 stays and
    // warns, even though the dynamic 2D buffer does switch from 20 to 21 under the same flag.
    const Row rows[] = {{1, 17, false}, {6, 16, false}, {3, 3, false}, {20, 20, true}};
    device->oCaps.bReversedVertexLayouts = true;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.format);
        VB* out = MakeVB(r.format, VB::kUsageStatic, {});
        // Sized here rather than through MakeVB's positions, since a format may have no position
        // component to write.
        ASSERT_TRUE(out->Resize(2));
        if (out->HasComponent(VB::kComponentPosition))
            WritePositions(out, {{1, 2}, {3, 4}}, VB::kLockModeWrite);
        File file;
        file.OpenForSave("/dev/null", true, 0);
        ASSERT_TRUE(out->Save(file));
        // The null device keeps nothing, so what Load reads after this rewind can only come from
        // memory held by File.
        file.SetCursor(0);
        // Starts in format 7, which no row saves or expects, so the format found after loading was
        // set by Load.
        VB* in = MakeVB(7, VB::kUsageStatic, {});
        warnings.clear();
        ASSERT_TRUE(in->Load(file));
        EXPECT_EQ(in->GetVertexFormat(), r.loaded);
        EXPECT_EQ(Warned("Could not find suitable reversed vertex format"), r.warns);
        EXPECT_NE(in->GetDeviceBuffer(), 0u);
        if (in->HasComponent(VB::kComponentPosition))
        {
            ASSERT_TRUE(in->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone));
            // Vertex 1 was written as {3, 4}, so its y is 4. Reading it by component finds it
            // wherever the loaded layout puts the position.
            EXPECT_EQ(in->GetLockedFloats(1, VB::kComponentPosition)[1], 4.0f);
            in->Unlock();
        }
    }
    device->oCaps.bReversedVertexLayouts = false;
}

TEST_F(GFXDeviceBuffers, DynamicBuffersHaveTheirFormatsAndQuadCorners)
{
    struct Row
    {
        GFXDevice::DynamicBuffer kind;
        u32 format;
        u32 capacity;
    };
    // Skinning has no capacity of its own and reports 0. Its check below asks for 16 vertices, the
    // count expected in place of that 0.
    const Row rows[] = {{GFXDevice::kDynamicBuffer2DRendering, 20, 4096}, {GFXDevice::kDynamicBufferSkinning, 8, 0},
                        {GFXDevice::kDynamicBufferParticle, 6, 4096},     {GFXDevice::kDynamicBufferTrail, 6, 2048},
                        {GFXDevice::kDynamicBufferGrass, 6, 1024},        {GFXDevice::kDynamicBufferCurve, 5, 512}};
    EXPECT_TRUE(device->Check2DRenderingBuffer(GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBuffer2DRendering)));
    EXPECT_TRUE(device->CheckSkinningBuffer(16));
    EXPECT_TRUE(device->CheckTrailBuffer(GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBufferTrail)));
    EXPECT_TRUE(device->CheckGrassBuffer(GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBufferGrass)));
    EXPECT_TRUE(device->CheckCurveBuffer(GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBufferCurve)));
    EXPECT_TRUE(device->CheckParticleBuffer(GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBufferParticle)));
    for (const Row& r : rows)
    {
        EXPECT_EQ(GFXDevice::GetDynamicBufferCapacity(r.kind), r.capacity);
        const VB* vb = device->GetDynamicBuffer(r.kind).pBuffer;
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(vb->GetVertexFormat(), r.format);
        EXPECT_EQ(vb->GetUsage(), VB::kUsageDynamic);
        EXPECT_EQ(vb->GetVertexCount(), r.capacity ? r.capacity : 16u);
    }
    // On a device that asks for reversed layouts.
    device->oCaps.bReversedVertexLayouts = true;
    EXPECT_EQ(device->GetDynamicBufferFormat(GFXDevice::kDynamicBuffer2DRendering), 21u);
    EXPECT_EQ(device->GetDynamicBufferFormat(GFXDevice::kDynamicBufferParticle), 16u);
    EXPECT_EQ(device->GetDynamicBufferFormat(GFXDevice::kDynamicBufferCurve), 19u);
    EXPECT_EQ(device->GetDynamicBufferFormat(GFXDevice::kDynamicBufferSkinning), 8u); // Mesa multitextures
    device->oCaps.bMultitexture = false;
    EXPECT_EQ(device->GetDynamicBufferFormat(GFXDevice::kDynamicBufferSkinning), 18u);
    // Must be down again before the particle buffer grows below: a buffer made with it up would
    // take format 16, while the reads that follow assume format 6.
    device->oCaps.bReversedVertexLayouts = false;

    // The 2D quad: made at start-up, static, its fifth vertex closing it.
    const VB* quad = device->Get2DQuadBuffer();
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->GetVertexCount(), 5u);
    EXPECT_EQ(quad->GetVertexFormat(), 20);
    EXPECT_EQ(quad->GetUsage(), VB::kUsageStatic);
    // Five floats per vertex, position then texture coordinates, 100 bytes in all. Comparing raw
    // memory also pins the order and the absence of padding.
    const float expectedQuad[5][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}, {0, 0, 0, 0, 0}};
    EXPECT_EQ(std::memcmp(quad->GetVertexData(), expectedQuad, sizeof(expectedQuad)), 0);

    // Six corners per quad from vertex 0; 682 quads, the last 4 vertices bare.
    auto uv = [](const VB* vb, u32 i) {
        // A format 6 vertex takes 24 bytes, with its texture coordinates in the last 8.
        const float* t = reinterpret_cast<const float*>(vb->GetVertexData() + i * 24 + 16);
        return std::vector<float>{t[0], t[1]};
    };
    const VB* particles = device->GetDynamicBuffer(GFXDevice::kDynamicBufferParticle).pBuffer;
    // Two triangles per quad, corners 0-1-2 and 3-4-5, sharing the diagonal from (0, 0) to (1, 1).
    // Vertex 4091 is 681 * 6 + 5, the last corner of the last whole quad.
    const std::vector<float> corners[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
    for (u32 i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 4091u})
        EXPECT_EQ(uv(particles, i), corners[i % 6]) << i;
    for (u32 i = 4092; i < 4096; ++i)
        EXPECT_EQ(uv(particles, i), (std::vector<float>{0, 0})) << i;

    // A count of 0 locks the whole buffer, writes no corner and succeeds
    // (from vertex 0; from any other vertex the lock is refused).
    EXPECT_TRUE(device->InitParticleBufferRange(0, 0));
    EXPECT_FALSE(device->InitParticleBufferRange(6, 0));

    // Asking for what it has touches nothing; growing writes the corners
    // again from the old count on.
    EXPECT_TRUE(device->CheckParticleBuffer(4096));
    EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferParticle).pBuffer, particles);
    EXPECT_TRUE(device->CheckParticleBuffer(6000));
    // Fetched again, as growth need not leave the earlier pointer valid.
    particles = device->GetDynamicBuffer(GFXDevice::kDynamicBufferParticle).pBuffer;
    ASSERT_EQ(particles->GetVertexCount(), 6000u);
    EXPECT_EQ(uv(particles, 4091), corners[5]);
    EXPECT_EQ(uv(particles, 4095), (std::vector<float>{0, 0}));
    // The pattern restarts at the old count, not at a multiple of six: 4096 % 6 is 4, yet vertex
    // 4096 gets corner 0. Code that draws quads by counting from vertex 0 would be out of step
    // past this point.
    for (u32 i : {4096u, 4097u, 4098u, 4101u, 4102u})
        EXPECT_EQ(uv(particles, i), corners[(i - 4096) % 6]) << i;
    // 1,904 new vertices: 317 quads, the last 2 bare.
    EXPECT_EQ(uv(particles, 5997), corners[5]);
    EXPECT_EQ(uv(particles, 5998), (std::vector<float>{0, 0}));

    // A missing buffer is made by its check; a create replaces the buffer.
    EXPECT_TRUE(device->CreateTrailBuffer(16));
    // The trail buffer held 2048 vertices, so a create makes the size asked for even when that is
    // smaller.
    EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferTrail).pBuffer->GetVertexCount(), 16u);
    EXPECT_TRUE(device->DestroyGrassBuffer());
    EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferGrass).pBuffer, nullptr);
    // Writing corners does not make a missing buffer; it fails until a check or a create has made
    // one.
    EXPECT_FALSE(device->InitGrassBufferRange(0, 6));
    EXPECT_TRUE(device->CheckGrassBuffer(1024));
    EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferGrass).pBuffer->GetVertexCount(), 1024u);
}

// Sends four batches through an eight-vertex trail buffer and checks where each is placed, how it
// is locked and which vertices reach the target.
TEST_F(GFXDeviceBuffers, BatchesAppendThenWrapAndDrawTheirRange)
{
    ASSERT_TRUE(device->CreateTrailBuffer(8));
    VB* trail = const_cast<VB*>(device->GetDynamicBuffer(GFXDevice::kDynamicBufferTrail).pBuffer);
    struct Row
    {
        const XY* triangle;
        u32 count;
        // Expected start of the batch, which is where the one before it ended unless it wrapped.
        // After the wrapped batch of 2 the next starts at 2, since 2 + 3 = 5 is still below 8.
        u32 first;
        u8 option;
    };
    // 0 + 3 < 8 and 3 + 3 < 8 append; 6 + 2 reaches the last vertex: wrap.
    const Row rows[] = {{kLowerLeft, 3, 0, VB::kLockOptionNoOverwrite},
                        {kUpperRight, 3, 3, VB::kLockOptionNoOverwrite},
                        {kLowerLeft, 2, 0, VB::kLockOptionDiscard},
                        {kUpperRight, 3, 2, VB::kLockOptionNoOverwrite}};
    device->bTrailMode = true;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.first);
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseColorProgram(1, 0, 0));
        ASSERT_TRUE(device->SetVertexSource(trail));
        ASSERT_TRUE(device->SetupVPU_Streams());
        // Returns the buffer already locked on the range chosen for the batch; EndDynamicBatch
        // then draws that range.
        VB* vb = device->BeginDynamicBatch(GFXDevice::kDynamicBufferTrail, r.count);
        ASSERT_EQ(vb, trail);
        // The locked offset is in bytes: with 24-byte vertices a batch starting at vertex 3 is
        // locked at 72.
        EXPECT_EQ(vb->GetLockedOffset(), r.first * vb->GetVertexSize());
        EXPECT_EQ(vb->GetLockOption(), r.option);
        for (u32 i = 0; i < r.count; ++i)
        {
            // Counted from the start of the lock, so i = 0 in the second batch is vertex 3 of the
            // buffer.
            float* p = vb->GetLockedFloats(i, VB::kComponentPosition);
            p[0] = r.triangle[i].x;
            p[1] = r.triangle[i].y;
            p[2] = 0;
        }
        EXPECT_TRUE(device->EndDynamicBatch(GFXDevice::kDynamicBufferTrail, GFXDevice::kPrimitiveTypeTriangleList));
        EXPECT_TRUE(device->EndScene());
        EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferTrail).iFirstVertex, r.first);
        // The next batch is placed from here: after the second one, first is 3 and next is 6.
        EXPECT_EQ(device->GetDynamicBuffer(GFXDevice::kDynamicBufferTrail).iNextVertex, r.first + r.count);
        // Only this batch's vertices are drawn (two vertices draw nothing).
        const bool drawn = r.count == 3;
        // A draw from vertex 0 in the second batch would redden the lower-left half as well, so
        // black there shows that the draw began at the batch's own first vertex.
        EXPECT_EQ(LowerLeft(), drawn && r.triangle == kLowerLeft ? kRed : kBlack);
        EXPECT_EQ(UpperRight(), drawn && r.triangle == kUpperRight ? kRed : kBlack);
    }
    device->bTrailMode = false;

    // A batch as large as the buffer cannot be placed; none without a buffer.
    EXPECT_EQ(device->BeginDynamicBatch(GFXDevice::kDynamicBufferTrail, 9), nullptr);
    // Nothing in this test has made the curve buffer yet, and beginning a batch does not make it.
    EXPECT_EQ(device->BeginDynamicBatch(GFXDevice::kDynamicBufferCurve, 1), nullptr);
    EXPECT_FALSE(device->EndDynamicBatch(GFXDevice::kDynamicBufferCurve, 0));

    // Curves place their batch the same way but always lock plainly.
    ASSERT_TRUE(device->CreateCurveBuffer(4));
    VB* curve = device->BeginDynamicBatch(GFXDevice::kDynamicBufferCurve, 2);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->GetLockOption(), VB::kLockOptionNone);
    // No EndDynamicBatch follows here, so the lock is given back by hand.
    curve->Unlock();
}

} // namespace
