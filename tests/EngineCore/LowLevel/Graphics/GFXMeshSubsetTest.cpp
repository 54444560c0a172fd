// Mesh subsets: level choice, joints, bounds, and the subset block written
// at the current version and read in every older layout, with damaged
// counts and indices left out.
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "MeshTestGeometry.h"

#include <cfloat>

using namespace Halvane::EngineCore;
using namespace MeshTest;

namespace {

// Every test runs between an emptied warning list and a removed callback, so what Warnings() holds
// at a check came from that test alone. The list and the callback live outside the fixture, which
// is why both have to be reset by hand.
class GFXMeshSubsetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Warnings().clear();
        Log::SetWarningCallback(&RecordWarning);
    }
    // Without this the callback would stay installed after the test and go on recording warnings
    // raised by code that runs later.
    void TearDown() override { Log::SetWarningCallback(nullptr); }

    // A subset holding one quad (two triangles) of format 1.
    void FillQuad(GFXMeshSubset& s)
    {
        // The corners run counter-clockwise around the unit square in the plane z = 0, so the
        // normal (0, 0, 1) agrees with the winding. u follows x and v follows y, which gives
        // BuildTangentSpace a well defined tangent direction.
        std::vector<Vertex> v(4);
        v[0].p = Vector3(0, 0, 0);
        v[1].p = Vector3(1, 0, 0);
        v[2].p = Vector3(1, 1, 0);
        v[3].p = Vector3(0, 1, 0);
        for (Vertex& x : v)
        {
            x.n = Vector3(0, 0, 1);
            x.u = x.p.x;
            x.v = x.p.y;
        }
        GFXVertexBuffer* vb = MakeVB(v);
        s.SetVB(vb);
        // SetVB took a reference of its own, so this gives up only the one received from MakeVB.
        // The subset is then the sole owner, and the same holds for the index buffer below.
        vb->Release();
        // Both triangles share the diagonal from corner 0 to corner 2, and each has an area of
        // 0.5, so neither counts as degenerate.
        GFXIndexBuffer* ib = MakeIB({0, 1, 2, 0, 2, 3});
        s.SetIB(ib);
        ib->Release();
    }
};

// The comparison is strict: a size equal to a threshold does not reach that level. The test adds
// its levels with falling thresholds, so the last one whose threshold still exceeds the size is
// chosen.
TEST_F(GFXMeshSubsetTest, ChooseIBWalksLevelsWhileTheSizeIsBelowTheirThreshold)
{
    GFXMeshSubset s;
    FillQuad(s);
    GFXIndexBuffer* a = MakeIB({0, 1, 2});
    GFXIndexBuffer* b = MakeIB({0, 2, 3});
    EXPECT_EQ(s.ChooseIB(0.1f), s.GetIB()); // no level yet
    s.AddLOD(a, 0.5f);
    s.AddLOD(b, 0.2f);
    // A null buffer adds no level, so the count stays at 2 and a size of 0.05 could not end up on
    // a level without a buffer.
    s.AddLOD(nullptr, 0.1f);
    EXPECT_EQ(s.GetLODCount(), 2u);
    // With thresholds 0.5 and 0.2, the sizes 0.6 and 0.5 are below neither and give the subset's
    // own buffer. 0.3 is below 0.5 only and gives a; 0.1 is below both and gives b.
    const struct
    {
        float size;
        GFXIndexBuffer* expected;
    } rows[] = {{0.6f, s.GetIB()}, {0.5f, s.GetIB()}, {0.3f, a}, {0.1f, b}};
    for (const auto& r : rows)
        EXPECT_EQ(s.ChooseIB(r.size), r.expected) << r.size;

    // Removal shifts the later levels down: b moves from position 1 to 0 and keeps its threshold
    // of 0.2. That is why the second call also passes 0, and why the flag goes only with the last
    // level.
    s.RemoveLOD(0);
    EXPECT_EQ(s.ChooseIB(0.1f), b);
    EXPECT_TRUE(s.GetFlags() & GFXMeshSubset::kFlagHasLOD);
    s.RemoveLOD(0);
    EXPECT_FALSE(s.GetFlags() & GFXMeshSubset::kFlagHasLOD);
    EXPECT_EQ(s.ChooseIB(0.1f), s.GetIB());
    // The subset released its references: ours are the last ones.
    EXPECT_EQ(a->GetRefCount(), 1u);
    a->Release();
    b->Release();
}

// All coordinates are negative on purpose. A box grown from the origin would report a maximum of
// (0, 0, 0), while the right one is (-1, -0.5, -3), taken component by component from different
// vertices.
TEST_F(GFXMeshSubsetTest, BoundingBoxOfNegativePositionsAndBuffersHeldOnce)
{
    GFXMeshSubset s;
    EXPECT_TRUE(s.ComputeBoundingBox()); // no buffer: box kept
    EXPECT_TRUE(s.GetBoundingBox().IsNull());
    GFXVertexBuffer* vb = MakeVB({Vector3(-1, -2, -3), Vector3(-4, -0.5f, -6)});
    s.SetVB(vb);
    // Setting the buffer already held must not add a second reference. The count of 2 below is one
    // for the test and one for the subset.
    s.SetVB(vb);
    EXPECT_EQ(vb->GetRefCount(), 2u);
    ASSERT_TRUE(s.ComputeBoundingBox());
    EXPECT_EQ(s.GetBoundingBox().min, Vector3(-4, -2, -6));
    EXPECT_EQ(s.GetBoundingBox().max, Vector3(-1, -0.5f, -3));
    s.SetVB(nullptr);
    EXPECT_EQ(vb->GetRefCount(), 1u);
    vb->Release();
}

// Unused joints are removed in two linked steps: the list is compacted in its old order, and the
// index bytes of the vertices are rewritten to the new positions. Here A stays at 0 and D moves
// from 3 to 1.
TEST_F(GFXMeshSubsetTest, RemoveUnusedInfluencingJointsRenumbersVertices)
{
    // Joints A B C D; vertices use A (0) and D (3) with weight, B only with
    // weight 0.
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1S, GFXVertexBuffer::kUsageStatic, 2, &vb));
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    // Vertex 0 gives A 200 and D 55, vertex 1 gives D all 255. B appears in both rows but with
    // weight 0, and C is named by no slot, so neither counts as used.
    const u8 weights[2][4] = {{200, 55, 0, 0}, {255, 0, 0, 0}};
    const u8 joints[2][4] = {{0, 3, 1, 0}, {3, 1, 0, 0}};
    for (u32 i = 0; i < 2; ++i)
    {
        // Component pointers come from the locked buffer, so these writes have to stay between
        // Lock and Unlock.
        std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentSkinWeights), weights[i], 4);
        std::memcpy(vb->GetLockedComponent(i, GFXVertexBuffer::kComponentSkinIndices), joints[i], 4);
    }
    vb->Unlock();
    GFXMeshSubset s;
    s.SetVB(vb);
    // The pointer stays usable after this because the subset still holds the buffer. The test
    // relies on that when it locks vb again further down.
    vb->Release();
    // The order of the calls fixes the positions that the joint bytes refer to: A is 0, B is 1, C
    // is 2 and D is 3.
    for (const char* name : {"A", "B", "C", "D"})
        s.AddInfluencingJoint(String(name));
    ASSERT_TRUE(s.RemoveUnusedInfluencingJoints());
    ASSERT_EQ(s.GetInfluencingJointCount(), 2u);
    EXPECT_EQ(s.GetInfluencingJoint(0).iKey, Crc32::Compute("A"));
    EXPECT_EQ(s.GetInfluencingJoint(1).iKey, Crc32::Compute("D"));
    // The buffer given to the subset is read again, not a new one, so this also shows that the
    // renumbering is done in place.
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    const u8* j0 = vb->GetLockedComponent(0, GFXVertexBuffer::kComponentSkinIndices);
    const u8* j1 = vb->GetLockedComponent(1, GFXVertexBuffer::kComponentSkinIndices);
    // Only slots with weight are checked. Vertex 0 had joints 0 and 3, now 0 and 1; vertex 1 had
    // joint 3, now 1. Slots of weight 0 have no influence, and their bytes are left open.
    EXPECT_EQ(j0[0], 0);
    EXPECT_EQ(j0[1], 1);
    EXPECT_EQ(j1[0], 1);
    vb->Unlock();
}

// This is the upper limit of a joint byte: position 255 must survive and be renumbered, while
// positions 256 to 299 must go.
TEST_F(GFXMeshSubsetTest, RemoveUnusedInfluencingJointsDropsPositionsNoVertexCanName)
{
    // 300 joints; the one vertex uses positions 0 and 255. Positions past
    // 255 cannot be named by a joint byte and go with the other unused ones.
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1S, GFXVertexBuffer::kUsageStatic, 1, &vb));
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    // Slots 2 and 3 name joints 7 and 9 with weight 0, so these must not be kept. The used
    // positions stand in falling order, 255 before 0, to show that the new order follows the joint
    // list and not the vertex.
    const u8 weights[4] = {128, 127, 0, 0}, joints[4] = {255, 0, 7, 9};
    std::memcpy(vb->GetLockedComponent(0, GFXVertexBuffer::kComponentSkinWeights), weights, 4);
    std::memcpy(vb->GetLockedComponent(0, GFXVertexBuffer::kComponentSkinIndices), joints, 4);
    vb->Unlock();
    GFXMeshSubset s;
    s.SetVB(vb);
    vb->Release();
    // A key is its position plus 1000, so the keys 1000 and 1255 checked below identify the old
    // positions 0 and 255.
    for (u32 key = 1000; key < 1300; ++key)
        s.AddInfluencingJoint(key);
    ASSERT_TRUE(s.RemoveUnusedInfluencingJoints());
    ASSERT_EQ(s.GetInfluencingJointCount(), 2u);
    EXPECT_EQ(s.GetInfluencingJoint(0).iKey, 1000u);
    EXPECT_EQ(s.GetInfluencingJoint(1).iKey, 1255u);
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    const u8* j = vb->GetLockedComponent(0, GFXVertexBuffer::kComponentSkinIndices);
    // The list is now {1000, 1255}, so old position 255 becomes 1 and old position 0 stays 0.
    EXPECT_EQ(j[0], 1);
    EXPECT_EQ(j[1], 0);
    vb->Unlock();
}

// The tree and its flag have to change together, on building as well as on removal. A subset
// without buffers answers false and is left without a tree.
TEST_F(GFXMeshSubsetTest, CullingTreeBuiltAndRemovedWithItsFlag)
{
    GFXMeshSubset s;
    FillQuad(s);
    ASSERT_TRUE(s.BuildCullingTree(32));
    ASSERT_NE(s.GetCullingTree(), nullptr);
    EXPECT_TRUE(s.GetFlags() & GFXMeshSubset::kFlagHasCullingTree);
    // Two triangles make six indices, so the tree has neither lost a triangle nor stored one
    // twice.
    EXPECT_EQ(s.GetCullingTree()->GetIndices().GetCount(), 6u);
    s.RemoveCullingTree();
    EXPECT_EQ(s.GetCullingTree(), nullptr);
    EXPECT_FALSE(s.GetFlags() & GFXMeshSubset::kFlagHasCullingTree);

    GFXMeshSubset empty;
    EXPECT_FALSE(empty.BuildCullingTree(32));
    EXPECT_EQ(empty.GetCullingTree(), nullptr);
}

// Each optional part is filled before saving, because a part left empty would not show whether it
// is written and read back.
TEST_F(GFXMeshSubsetTest, BlockRoundTripsEveryPart)
{
    GFXMeshSubset s;
    FillQuad(s);
    ASSERT_TRUE(s.BuildTangentSpace());
    GFXIndexBuffer* lod = MakeIB({0, 1, 2});
    s.AddLOD(lod, 0.25f);
    lod->Release();
    s.AddInfluencingJoint(String("hip"));
    s.AddInfluencingJoint(0x12345678u);
    s.SetFlags(s.GetFlags() | 0x100); // unknown bits are kept
    // The box is part of the block at version 9. Computing it first gives the values (0, 0, 0) and
    // (1, 1, 0) that are compared after loading.
    s.ComputeBoundingBox();

    MemoryFile m;
    ASSERT_TRUE(s.Save(m.file));
    // A reader that takes too few or too many bytes would not find this value next, so it checks
    // the length of the block and not just its content.
    m.file << (u32)0xC0FFEE; // what follows the block
    m.Rewind();
    GFXMeshSubset r;
    // The block does not carry its own version; the caller passes it, and it must match the layout
    // that was written.
    ASSERT_TRUE(r.Load(m.file, 9));
    u32 sentinel = 0;
    m.file >> sentinel;
    EXPECT_EQ(sentinel, 0xC0FFEEu);

    EXPECT_EQ(r.GetFlags(), s.GetFlags());
    EXPECT_TRUE(r.GetFlags() & GFXMeshSubset::kFlagNoNullAreaPolygon);
    EXPECT_EQ(r.GetPrimitiveType(), s.GetPrimitiveType());
    EXPECT_EQ(Bytes(r.GetVB()), Bytes(s.GetVB()));
    EXPECT_EQ(Indices(r.GetIB()), Indices(s.GetIB()));
    ASSERT_NE(r.GetTangentVB(), nullptr);
    EXPECT_EQ(Bytes(r.GetTangentVB()), Bytes(s.GetTangentVB()));
    ASSERT_EQ(r.GetLODCount(), 1u);
    EXPECT_EQ(r.GetLODInfo(0).fThreshold, 0.25f);
    EXPECT_EQ(Indices(r.GetLODInfo(0).pIB), std::vector<u32>({0, 1, 2}));
    ASSERT_EQ(r.GetInfluencingJointCount(), 2u);
    EXPECT_EQ(r.GetInfluencingJoint(0).iKey, Crc32::Compute("hip"));
    EXPECT_EQ(r.GetInfluencingJoint(1).iKey, 0x12345678u);
    // Joints are stored by key alone. The index is not in the block and comes back as 255 after
    // loading.
    EXPECT_EQ(r.GetInfluencingJoint(1).iIndex, 255);
    EXPECT_EQ(r.GetBoundingBox().min, Vector3(0, 0, 0));
    EXPECT_EQ(r.GetBoundingBox().max, Vector3(1, 1, 0));
}

TEST_F(GFXMeshSubsetTest, SaveDropsFlagsOfEmptyListsAndMarksDegenerateTriangles)
{
    GFXMeshSubset s;
    FillQuad(s);
    // Both flags are raised while the lists behind them are empty. Save has to clear them in the
    // subset itself, since the check below reads them from s and not from the file.
    s.SetFlags(s.GetFlags() | GFXMeshSubset::kFlagHasLOD | GFXMeshSubset::kFlagSkinned);
    MemoryFile with;
    ASSERT_TRUE(s.Save(with.file));
    EXPECT_EQ(s.GetFlags() & (GFXMeshSubset::kFlagHasLOD | GFXMeshSubset::kFlagSkinned), 0u);
    // flags, type, the two buffer blocks and the box; no count.
    MemoryFile vbOnly, ibOnly;
    s.GetVB()->Save(vbOnly.file);
    s.GetIB()->Save(ibOnly.file);
    // The 8 bytes are the flags and the primitive type, four each; the 24 are the two corners of
    // the box, three floats each. A count written for an empty list would add to this sum.
    EXPECT_EQ(with.Size(), 8 + vbOnly.Size() + ibOnly.Size() + 24);

    // A degenerate triangle clears the flag.
    GFXIndexBuffer* ib = MakeIB({0, 1, 2, 0, 1, 1});
    s.SetIB(ib);
    ib->Release();
    MemoryFile again;
    ASSERT_TRUE(s.Save(again.file));
    EXPECT_FALSE(s.GetFlags() & GFXMeshSubset::kFlagNoNullAreaPolygon);
}

// An older block written by hand: the parts each version has.
struct OldBlockRow
{
    const char* what;
    u8 version;
    // These are the flags as written to the block. They may announce a part that the version does
    // not store, in which case loadedFlags lacks that bit.
    u32 flags;
    bool tangentBlock; // a tangent block is written after the index buffer
    bool droppedName;  // version 1 string
    int joints;        // 0 none, 6 names, 7 keys
    bool box;
    // expected
    u32 loadedFlags;
    bool hasTangent;
    u32 jointCount;
};

TEST_F(GFXMeshSubsetTest, OlderBlocksReadTheirOwnLayout)
{
    const u32 ib = GFXMeshSubset::kFlagHasIB, tan = GFXMeshSubset::kFlagHasTangentSpace,
              sk = GFXMeshSubset::kFlagSkinned;
    // The skinned flag survives only where a joint list is read, in versions 6 and 7. In the
    // version 5 row no list follows, so a reader trusting the flag would take the sentinel for a
    // count. Likewise the version 7 row sets the tangent flag without a tangent block.
    const OldBlockRow rows[] = {
        {"v1 drops a name and joints", 1, ib | sk, false, true, 0, false, ib, false, 0},
        {"v5 never reads joints", 5, ib | sk, false, false, 0, false, ib, false, 0},
        {"v6 joints by name", 6, ib | sk, false, false, 6, false, ib | sk, false, 2},
        {"v7 tangent flag cleared, keys read", 7, ib | sk | tan, false, false, 7, false, ib | sk, false, 2},
        {"v8 tangent block read", 8, ib | tan, true, false, 0, false, ib | tan, true, 0},
        {"v9 box read", 9, ib, false, false, 0, true, ib, false, 0},
    };
    GFXMeshSubset source;
    FillQuad(source);
    ASSERT_TRUE(source.BuildTangentSpace());
    for (const OldBlockRow& r : rows)
    {
        SCOPED_TRACE(r.what);
        MemoryFile m;
        // The parts have to be written in the order in which Load reads them: flags, primitive
        // type, vertices, indices, tangents, the old name, joints, box.
        m.file << r.flags << (u32)0;
        source.GetVB()->Save(m.file);
        source.GetIB()->Save(m.file);
        if (r.tangentBlock)
            source.GetTangentVB()->Save(m.file);
        if (r.droppedName)
            m.file << String("old name");
        if (r.joints)
        {
            m.file << (u32)2;
            // Version 6 stores names and version 7 stores their hashes. Both must end in the same
            // keys, so one set of checks below serves both rows.
            if (r.joints == 6)
                m.file << String("hip") << String("");
            else
                m.file << Crc32::Compute("hip") << Crc32::Compute("");
        }
        if (r.box)
            m.file << Vector3(-1, -2, -3) << Vector3(4, 5, 6);
        m.file << (u32)0xC0FFEE;
        m.Rewind();

        GFXMeshSubset s;
        ASSERT_TRUE(s.Load(m.file, r.version));
        u32 sentinel = 0;
        m.file >> sentinel;
        // This is the main check of each row: the loader has consumed exactly the parts its
        // version has.
        EXPECT_EQ(sentinel, 0xC0FFEEu);
        EXPECT_EQ(s.GetFlags(), r.loadedFlags);
        EXPECT_EQ(s.GetTangentVB() != nullptr, r.hasTangent);
        EXPECT_EQ(s.GetInfluencingJointCount(), r.jointCount);
        if (r.jointCount)
        {
            EXPECT_EQ(s.GetInfluencingJoint(0).iKey, Crc32::Compute("hip"));
            EXPECT_EQ(s.GetInfluencingJoint(1).iKey, 0u); // the empty name hashes nothing
            EXPECT_EQ(s.GetInfluencingJoint(0).iIndex, 255);
        }
        EXPECT_EQ(Indices(s.GetIB()), std::vector<u32>({0, 1, 2, 0, 2, 3}));
        // Before version 9 the box stays null after loading; it is not computed from the vertices,
        // so a caller that needs one has to call ComputeBoundingBox.
        if (r.box)
            EXPECT_EQ(s.GetBoundingBox().max, Vector3(4, 5, 6));
        else
            EXPECT_TRUE(s.GetBoundingBox().IsNull());
    }
}

TEST_F(GFXMeshSubsetTest, TangentStreamNotMatchingTheVerticesIsDropped)
{
    // One tangent too few for the quad; a stream of four vertices, but of
    // the colour layout, which has no tangent.
    const struct
    {
        const char* what;
        GFXVertexBuffer::VertexFormat format;
        // The first row fails by count, 3 against 4 vertices. The second has the right count of 4,
        // so only a check of the format can reject it.
        u32 count;
    } rows[] = {{"too few tangents", GFXVertexBuffer::kVertexFormatTangent, 3},
                {"another vertex format", GFXVertexBuffer::kVertexFormatC1, 4}};
    GFXMeshSubset source;
    FillQuad(source);
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        GFXVertexBuffer* tangents = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(r.format, GFXVertexBuffer::kUsageStatic, r.count, &tangents));
        MemoryFile m;
        // The index flag is not set, so the tangent block follows the vertex block directly. The
        // data ends after the tangents, without a box, and Load still answers true.
        m.file << (u32)(GFXMeshSubset::kFlagHasTangentSpace) << (u32)0;
        source.GetVB()->Save(m.file);
        tangents->Save(m.file);
        tangents->Release();
        m.Rewind();
        GFXMeshSubset s;
        ASSERT_TRUE(s.Load(m.file, 9));
        EXPECT_EQ(s.GetTangentVB(), nullptr);
        // The flag must go with the stream; otherwise it would announce tangents while
        // GetTangentVB answers null.
        EXPECT_FALSE(s.GetFlags() & GFXMeshSubset::kFlagHasTangentSpace);
    }
}

TEST_F(GFXMeshSubsetTest, DamagedBlocksLoadWithoutTheirBadParts)
{
    // Loading never fails: counts are read only as far as the bytes left
    // hold them, and a buffer naming a vertex past the vertices, or of an
    // index size neither 2 nor 4, stays with its flag but holds no index, so
    // the subset draws nothing rather than loose vertices; each warning
    // names its own fault. A level of either fault is appended as read,
    // holding no index (the device refuses to draw an odd index size).
    GFXMeshSubset source;
    FillQuad(source);
    enum Fault
    {
        kHugeLevelCount,
        kHugeJointCount,
        kIndexPastVertices,
        kOddIndexSize,
        kLevelIndexPastVertices,
        kLevelOddIndexSize
    };
    // After the name come the expected index count and index size of the subset's own buffer, the
    // joints, the warning, and the number of levels with their index size. A null warning means
    // that nothing may be logged: a count cut short is silent.
    const struct
    {
        Fault fault;
        const char* name;
        u32 indices;
        u8 indexSize;
        u32 joints;
        const char* warning;
        u32 levels;
        u8 levelIndexSize;
    } rows[] = {{kHugeLevelCount, "huge level count", 6, 2, 0, nullptr, 0, 0},
                {kHugeJointCount, "huge joint count", 6, 2, 1, nullptr, 0, 0},
                {kIndexPastVertices, "index past the vertices", 0, 2, 0, "Mesh subset index out of the vertex range", 0,
                 0},
                {kOddIndexSize, "odd index size", 0, 3, 0, "Mesh subset index size is neither 2 nor 4", 0, 0},
                {kLevelIndexPastVertices, "level index past the vertices", 6, 2, 0,
                 "Mesh subset index out of the vertex range", 1, 2},
                {kLevelOddIndexSize, "level of an odd index size", 6, 2, 0, "Mesh subset index size is neither 2 nor 4",
                 1, 3}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Warnings().clear();
        MemoryFile m;
        u32 flags = GFXMeshSubset::kFlagHasIB;
        if (r.fault == kHugeLevelCount || r.fault == kLevelIndexPastVertices || r.fault == kLevelOddIndexSize)
            flags |= GFXMeshSubset::kFlagHasLOD;
        if (r.fault == kHugeJointCount)
            flags |= GFXMeshSubset::kFlagSkinned;
        m.file << flags << (u32)0;
        source.GetVB()->Save(m.file);
        // The quad has vertices 0 to 3, so index 4 is the first one out of range. The same buffer
        // serves as the subset's own and as a level.
        GFXIndexBuffer* bad = MakeIB({0, 1, 4});
        if (r.fault == kIndexPastVertices)
            bad->Save(m.file);
        else if (r.fault == kOddIndexSize)
        {
            // The block is written by hand to get an index size of 3. It announces 2 indices, so 2
            // * 3 = 6 bytes of data follow.
            m.file << (u32)0xFFFFFFFF << (u8)1 << (u32)2 << (u8)3;
            // The length is passed explicitly because the data contains zero bytes, which would
            // end an ordinary string.
            m.file.WriteBuffer("\0\0\0\1\0\0", 1, 6);
        }
        else
            source.GetIB()->Save(m.file);
        // No level follows this count, so none can be read and the list stays empty, while the
        // flag stays set.
        if (r.fault == kHugeLevelCount)
            m.file << (u32)0x10000000;
        if (r.fault == kLevelIndexPastVertices)
        {
            // Each level is a threshold followed by an index block, and the list follows the
            // subset's own index buffer.
            m.file << (u32)1 << 0.5f;
            bad->Save(m.file);
        }
        if (r.fault == kLevelOddIndexSize)
        {
            m.file << (u32)1 << 0.5f;
            m.file << (u32)0xFFFFFFFF << (u8)1 << (u32)2 << (u8)3;
            m.file.WriteBuffer("\0\0\0\1\0\0", 1, 6);
        }
        // Only four bytes follow the count, enough for a single key. That one joint, 77, is kept,
        // and the rest of the announced count is not.
        if (r.fault == kHugeJointCount)
            m.file << (u32)0xFFFFFFFF << (u32)77;
        bad->Release();
        m.Rewind();
        GFXMeshSubset s;
        ASSERT_TRUE(s.Load(m.file, 9));
        ASSERT_NE(s.GetVB(), nullptr);
        EXPECT_EQ(s.GetVB()->GetVertexCount(), 4u);
        ASSERT_NE(s.GetIB(), nullptr);
        EXPECT_NE(s.GetFlags() & GFXMeshSubset::kFlagHasIB, 0u);
        EXPECT_EQ(s.GetIB()->GetIndexCount(), r.indices);
        EXPECT_EQ(s.GetIB()->GetIndexSize(), r.indexSize);
        // Skipped levels leave the flag as read; the choice falls back on
        // the subset's own buffer.
        ASSERT_EQ(s.GetLODCount(), r.levels);
        EXPECT_EQ((s.GetFlags() & GFXMeshSubset::kFlagHasLOD) != 0, (flags & GFXMeshSubset::kFlagHasLOD) != 0);
        if (r.levels)
        {
            // A size of 0 is below the threshold of 0.5, so the damaged level is chosen although
            // it holds no index. The choice goes by threshold alone and does not skip empty
            // buffers.
            EXPECT_EQ(s.ChooseIB(0.0f), s.GetLODInfo(0).pIB);
            EXPECT_EQ(s.GetLODInfo(0).fThreshold, 0.5f);
            EXPECT_EQ(s.GetLODInfo(0).pIB->GetIndexSize(), r.levelIndexSize);
            EXPECT_EQ(s.GetLODInfo(0).pIB->GetIndexCount(), 0u);
        }
        else
            EXPECT_EQ(s.ChooseIB(0.0f), s.GetIB());
        ASSERT_EQ(s.GetInfluencingJointCount(), r.joints);
        if (r.joints)
            EXPECT_EQ(s.GetInfluencingJoint(0).iKey, 77u);
        // The whole list is compared, so a second warning for the same fault would fail the test
        // as well.
        if (r.warning)
            EXPECT_EQ(Warnings(), std::vector<std::string>({r.warning}));
        else
            EXPECT_TRUE(Warnings().empty());
    }
}

// A damaged level among good ones keeps its place: the levels after it
// keep their thresholds, and the sizes that chose them choose them still.
TEST_F(GFXMeshSubsetTest, ADamagedLevelKeepsTheLevelsAfterItInPlace)
{
    GFXMeshSubset source;
    FillQuad(source);
    MemoryFile m;
    m.file << (u32)(GFXMeshSubset::kFlagHasIB | GFXMeshSubset::kFlagHasLOD) << (u32)0;
    source.GetVB()->Save(m.file);
    source.GetIB()->Save(m.file);
    m.file << (u32)3;
    // The middle level names vertex 7 while the quad ends at 3, so its indices are dropped; its
    // neighbours are valid.
    const struct
    {
        f32 threshold;
        std::vector<u32> indices;
    } levels[] = {{0.5f, {0, 1, 2}}, {0.3f, {0, 2, 7}}, {0.1f, {0, 2, 3}}};
    for (const auto& l : levels)
    {
        m.file << l.threshold;
        GFXIndexBuffer* ib = MakeIB(l.indices);
        ib->Save(m.file);
        ib->Release();
    }
    m.Rewind();
    GFXMeshSubset s;
    ASSERT_TRUE(s.Load(m.file, 9));
    ASSERT_EQ(s.GetLODCount(), 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(s.GetLODInfo(i).fThreshold, levels[i].threshold) << i;
    // 0.6 is below no threshold and gives the quad; 0.4 is below 0.5 only. 0.2 is below 0.5 and
    // 0.3, so it lands on the emptied level and yields no indices. 0.05 is below all three and
    // still reaches the last level.
    const struct
    {
        f32 size;
        std::vector<u32> indices;
    } choices[] = {{0.6f, {0, 1, 2, 0, 2, 3}}, {0.4f, {0, 1, 2}}, {0.2f, {}}, {0.05f, {0, 2, 3}}};
    for (const auto& c : choices)
        EXPECT_EQ(Indices(s.ChooseIB(c.size)), c.indices) << c.size;
}

TEST_F(GFXMeshSubsetTest, BuffersThatFailToLoadAreKeptAndOnlyTheirOwnLinesLogged)
{
    // A vertex block of format 1 stored 8 bytes apart fails to load: the
    // subset keeps the empty buffer and the blocks after it load.
    MemoryFile m;
    m.file << (u32)GFXMeshSubset::kFlagHasTangentSpace << (u32)0;
    // One vertex with a stride of 8 is followed by its 8 bytes of data. These must be consumed
    // although the buffer is refused, or the tangent block would be read from the wrong place.
    m.file << (u32)1 << (u8)8 << (u8)GFXVertexBuffer::kVertexFormatV1N1T1 << (u32)0 << (u32)0;
    // No tangents are stored, which agrees with the empty vertex buffer that the subset keeps.
    m.file << (u32)0 << (u8)16 << (u8)GFXVertexBuffer::kVertexFormatTangent;
    m.file << Vector3(-1, -2, -3) << Vector3(4, 5, 6);
    m.Rewind();
    GFXMeshSubset s;
    ASSERT_TRUE(s.Load(m.file, 9));
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
    ASSERT_NE(s.GetVB(), nullptr);
    EXPECT_EQ(s.GetVB()->GetVertexCount(), 0u);
    EXPECT_EQ(s.GetBoundingBox().min, Vector3(-1, -2, -3));
    EXPECT_EQ(s.GetBoundingBox().max, Vector3(4, 5, 6));
    // The cursor at the end of the stream shows that the failed block did not shift the reading of
    // the parts behind it.
    EXPECT_EQ(m.file.GetCursor(), m.file.GetStream().GetSize());

    // A buffer that cannot be written (an empty one cannot be locked) makes
    // Save answer false: the block then lacks what its flags announce.
    MemoryFile out;
    // The flags may already be in the file when this fails, so a false answer means that the
    // output is not a usable block.
    EXPECT_FALSE(s.Save(out.file));
    GFXMeshSubset whole;
    FillQuad(whole);
    // A sound subset saves into the same file, so the earlier false came from the empty buffer and
    // not from the stream. Only the answer is checked; the file now holds leftovers of the first
    // attempt.
    EXPECT_TRUE(whole.Save(out.file));
}

} // namespace
