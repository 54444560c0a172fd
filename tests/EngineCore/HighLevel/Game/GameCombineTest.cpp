// Combining a group's runtime shapes into one mesh: subsets joined by
// vertex format, mirrored members keep their facing, and groups with a
// member that cannot be merged are refused.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Checks that a group of runtime shapes becomes one new shape with a merged mesh, or that the
// combine call answers null. SetUp builds a game and a one-triangle mesh, Shape wraps that shared
// mesh in an object with its own scale, and Group gathers such objects for
// CombineRuntimeObjectGroup. The tests then read the merged vertex and index buffers back under a
// read lock. Since the mesh is shared, a subset added to it must come before the combine call.
class GameCombineTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        // One indexed triangle facing +z.
        ASSERT_TRUE(GFXMesh::Create(mesh));
        GFXMeshSubset* s = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 3, &vb));
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
        const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (u32 i = 0; i < 3; ++i)
        {
            // 12 bytes are the three floats of one position.
            std::memcpy(vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition), p[i], 12);
            vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal)[2] = 1.0f;
        }
        vb->Unlock();
        s->SetVB(vb);
        // Drops the reference that Create gave the fixture; from here the buffer is reached
        // through the subset.
        vb->Release();
        // Comes after SetVB because the indices are built for the subset's vertices: three here,
        // so two members give the 6 expected after a merge.
        ASSERT_TRUE(s->BuildIB());
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp returns early and gtest still runs TearDown, so both pointers
        // may be null here. Runtime objects go first, then the game, then the mesh they drew from,
        // and the kernel last.
        if (game)
        {
            game->DestroyAllRuntimeObjects();
            game->Release();
        }
        if (mesh)
            mesh->Release();
        KernelFixture::TearDown();
    }
    // Uses EXPECT because ASSERT returns without a value, which does not compile in a function
    // that returns a pointer.
    Object* Shape(const Vector3& scale)
    {
        Object* o = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        EXPECT_NE(o, nullptr);
        EXPECT_TRUE(o->CreateAttributes(Object::kTypeShape));
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->GetTransform().SetScale(scale);
        return o;
    }
    // Members join in list order, and an empty list gives a group without members.
    Object* Group(const std::vector<Object*>& members)
    {
        Object* g = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        EXPECT_TRUE(g->CreateAttributes(Object::kTypeGroup));
        for (Object* m : members)
            EXPECT_TRUE(g->AddSubObject(m));
        return g;
    }
    Game* game = nullptr;
    GFXMesh* mesh = nullptr;
};

TEST_F(GameCombineTest, MembersMergeIntoOneSubsetKeepingTheirFacing)
{
    // A scale of -1 on x turns the second triangle over: its corners become (0,0,0), (-1,0,0),
    // (0,1,0), whose cross product has z = -1 unless the winding is reversed.
    Object* group = Group({Shape(Vector3(1, 1, 1)), Shape(Vector3(-1, 1, 1))});
    Object* merged = game->CombineRuntimeObjectGroup(group, 0);
    ASSERT_NE(merged, nullptr);
    EXPECT_TRUE(merged->GetID() & Game::kRuntimeIDFlag);
    GFXMeshInstance* instance = merged->GetShapeAttributes()->GetMeshInstance();
    ASSERT_NE(instance, nullptr);
    GFXMesh* combined = instance->GetMesh();
    // Both members share one vertex format, so they join in a single subset of 3 + 3 vertices.
    ASSERT_EQ(combined->GetSubsetCount(), 1u);
    GFXMeshSubset* s = combined->GetSubset(0);
    ASSERT_EQ(s->GetVB()->GetVertexCount(), 6u);
    ASSERT_EQ(s->GetIB()->GetIndexCount(), 6u);
    ASSERT_TRUE(s->GetVB()->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    ASSERT_TRUE(s->GetIB()->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone));
    for (u32 t = 0; t < 2; ++t)
    {
        Vector3 c[3];
        for (u32 k = 0; k < 3; ++k)
        {
            // Goes through the index buffer because facing depends on index order; reading
            // vertices in storage order would miss a reversed winding.
            const float* f = s->GetVB()->GetLockedFloats(s->GetIB()->GetLockedIndex(t * 3 + k),
                                                        GFXVertexBuffer::kComponentPosition);
            c[k] = Vector3(f[0], f[1], f[2]);
        }
        // For the unscaled triangle this is (1,0,0) x (0,1,0), so z = 1.
        EXPECT_GT((c[1] - c[0]).Cross(c[2] - c[0]).z, 0.0f) << t;
    }
    // The mirrored member's corner (1, 0, 0) landed at x = -1.
    EXPECT_EQ(s->GetVB()->GetLockedFloats(4, GFXVertexBuffer::kComponentPosition)[0], -1.0f);
    s->GetIB()->Unlock();
    s->GetVB()->Unlock();
    EXPECT_EQ(combined->GetBoundingBox().min.x, -1.0f);
    // The group keeps its members.
    EXPECT_EQ(group->GetGroupAttributes()->GetSubObjectCount(), 2u);
}

// A member subset without vertices still finds (or makes) its subset in the
// merged mesh, and appends nothing to it.
TEST_F(GameCombineTest, AnEmptySubsetTakesASubsetOfItsOwnFormat)
{
    // This subset gets a different vertex format and no index buffer, so the merge must cope with
    // both.
    GFXMeshSubset* empty = mesh->CreateSubset();
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1C1, GFXVertexBuffer::kUsageStatic, 0, &vb));
    empty->SetVB(vb);
    vb->Release();
    Object* merged = game->CombineRuntimeObjectGroup(Group({Shape(Vector3(1, 1, 1))}), 0);
    ASSERT_NE(merged, nullptr);
    GFXMesh* combined = merged->GetShapeAttributes()->GetMeshInstance()->GetMesh();
    ASSERT_EQ(combined->GetSubsetCount(), 2u);
    EXPECT_EQ(combined->GetSubset(0)->GetVB()->GetVertexCount(), 3u);
    const GFXVertexBuffer* second = combined->GetSubset(1)->GetVB();
    // A merged subset with no vertex buffer and one with an empty buffer both pass.
    EXPECT_EQ(second ? second->GetVertexCount() : 0u, 0u);
}

TEST_F(GameCombineTest, GroupsWithAMemberThatCannotMergeAreRefused)
{
    const u32 before = game->GetRuntimeObjectCount();
    Object* withController = Shape(Vector3(1, 1, 1));
    withController->AddFlags(Object::kFlagAIController);
    // The other member is an ordinary shape, so the controller flag alone makes the difference.
    EXPECT_EQ(game->CombineRuntimeObjectGroup(Group({Shape(Vector3(1, 1, 1)), withController}), 0), nullptr);
    EXPECT_EQ(game->CombineRuntimeObjectGroup(Group({}), 0), nullptr);
    // A lone shape is not a group, so it is refused too.
    EXPECT_EQ(game->CombineRuntimeObjectGroup(Shape(Vector3(1, 1, 1)), 0), nullptr);
    // Only the objects made above were added.
    EXPECT_EQ(game->GetRuntimeObjectCount(), before + 5);
}

} // namespace
