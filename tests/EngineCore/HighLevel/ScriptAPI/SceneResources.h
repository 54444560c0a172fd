// Resources a scripted-scene test makes by code: kept by name in the
// game's resource factory while the test holds them, and meshes whose
// subsets are easy to check from scripts.
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <vector>

namespace QovTest {

class SceneResources
{
public:
    ~SceneResources()
    {
        for (Halvane::EngineCore::Resource* r : held)
            r->Release();
    }
    // A new resource of that type entered under name; the factory finds it
    // by that name while this holds it.
    template <class T> T* Keep(Halvane::EngineCore::u32 type, const char* name)
    {
        using namespace Halvane::EngineCore;
        T* r = static_cast<T*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(type, String(name)));
        EXPECT_NE(r, nullptr) << name;
        if (r)
            held.push_back(r);
        return r;
    }
    // A subset with count vertices of format along a slope (vertex i at
    // (i, i % 2, i * i)) and, when indices is not 0, an index buffer of that
    // many indices of indexSize bytes cycling through them.
    static void AddSubset(Halvane::EngineCore::GFXMesh* mesh, Halvane::EngineCore::u32 count,
                          Halvane::EngineCore::u32 indices,
                          Halvane::EngineCore::GFXVertexBuffer::VertexFormat format =
                              Halvane::EngineCore::GFXVertexBuffer::kVertexFormatV1N1T1,
                          Halvane::EngineCore::u8 indexSize = 2)
    {
        using namespace Halvane::EngineCore;
        GFXMeshSubset* s = mesh->CreateSubset();
        ASSERT_NE(s, nullptr);
        if (count == 0)
            return;
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(format, GFXVertexBuffer::kUsageStatic, count, &vb));
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 i = 0; i < count; ++i)
        {
            float* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
            p[0] = (float)i;
            p[1] = (float)(i % 2);
            p[2] = (float)(i * i);
        }
        vb->Unlock();
        s->SetVB(vb);
        vb->Release();
        if (indices == 0)
            return;
        GFXIndexBuffer* ib = nullptr;
        ASSERT_TRUE(GFXIndexBuffer::Create(indexSize, GFXIndexBuffer::kUsageStatic, indices, &ib));
        ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone));
        for (u32 i = 0; i < indices; ++i)
            ib->SetLockedIndex(i, i % count);
        ib->Unlock();
        s->SetIB(ib);
        ib->Release();
    }

private:
    std::vector<Halvane::EngineCore::Resource*> held;
};

} // namespace QovTest
