// mesh.computeSubsetVertexTangents on triangles whose texture axes are
// known: the tangent runs along increasing u on the surface, and its
// handedness is the sign of (normal x tangent) . (direction of increasing v).
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class MeshTangentsTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // One triangle facing +Y at (0, 0, 0), (2, 0, 0), (0, 0, 3) with the
    // given texture coordinates at those corners.
    static void AddTriangle(GFXMesh* mesh, const float (&uv)[3][2])
    {
        const float positions[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}};
        GFXMeshSubset* s = mesh->CreateSubset();
        ASSERT_NE(s, nullptr);
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 3,
                                            &vb));
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 i = 0; i < 3; ++i)
        {
            float* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
            float* n = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal);
            float* t = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentTexCoord0);
            for (u32 k = 0; k < 3; ++k)
                p[k] = positions[i][k];
            n[0] = 0, n[1] = 1, n[2] = 0;
            t[0] = uv[i][0], t[1] = uv[i][1];
        }
        vb->Unlock();
        s->SetVB(vb);
        vb->Release();
    }
};

TEST_F(MeshTangentsTest, TangentsFollowUAndHandednessFollowsV)
{
    Author({{"Tangents", "\tlocal m = mesh.getResourceHandle ( \"Tri\" )\n"
                         "\tmesh.computeSubsetVertexTangents ( m, 1 )\n"
                         "\tmesh.computeSubsetVertexTangents ( m, 2 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    GFXMesh* mesh = Keep<GFXMesh>(Resource::kTypeMesh, "Tri");
    ASSERT_NE(mesh, nullptr);
    // Subset 0 is left alone; in subset 1 u runs along +X and v along +Z
    // (Y x X = -Z: handedness -1); in subset 2 u runs along +Z and v along
    // +X (Y x Z = +X: handedness +1).
    AddTriangle(mesh, {{0, 0}, {1, 0}, {0, 1}});
    AddTriangle(mesh, {{0, 0}, {1, 0}, {0, 1}});
    AddTriangle(mesh, {{0, 0}, {0, 1}, {1, 0}});
    ASSERT_NE(Add(Object::kTypeShape, "Tangents"), nullptr);
    Frame();
    EXPECT_EQ(mesh->GetSubset(0)->GetTangentVB(), nullptr);
    const struct
    {
        u32 subset;
        Vector3 tangent;
        float handedness;
    } cases[] = {{1, {1, 0, 0}, -1.0f}, {2, {0, 0, 1}, 1.0f}};
    for (const auto& c : cases)
    {
        GFXVertexBuffer* tangents = mesh->GetSubset(c.subset)->GetTangentVB();
        ASSERT_NE(tangents, nullptr) << c.subset;
        ASSERT_TRUE(tangents->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 v = 0; v < 3; ++v)
        {
            const float* t = tangents->GetLockedFloats(v, GFXVertexBuffer::kComponentTangent);
            ASSERT_NE(t, nullptr);
            EXPECT_NEAR(t[0], c.tangent.x, 1e-5f) << c.subset << " vertex " << v;
            EXPECT_NEAR(t[1], c.tangent.y, 1e-5f) << c.subset << " vertex " << v;
            EXPECT_NEAR(t[2], c.tangent.z, 1e-5f) << c.subset << " vertex " << v;
            EXPECT_EQ(t[3], c.handedness) << c.subset << " vertex " << v;
        }
        tangents->Unlock();
    }
}

} // namespace
