// Typed access to the locked vertices and indices of the mesh buffers, shared
// by the subset, the mesh and the culling tree. The buffers must be locked;
// vertex i counts from the locked range's first vertex.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {
namespace GFXMeshAccess {

inline u8* VertexData(GFXVertexBuffer* vb) { return static_cast<u8*>(vb->GetLockedData()); }
inline u8* IndexData(GFXIndexBuffer* ib) { return static_cast<u8*>(ib->GetLockedData()); }

// Component offset inside a vertex, -1 when the format lacks it.
inline i32 PositionOffset(const GFXVertexBuffer* vb) { return vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition); }
inline i32 NormalOffset(const GFXVertexBuffer* vb) { return vb->GetComponentOffset(GFXVertexBuffer::kComponentNormal); }
inline i32 TexCoord0Offset(const GFXVertexBuffer* vb)
{
    return vb->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
}
inline i32 SkinWeightsOffset(const GFXVertexBuffer* vb)
{
    return vb->GetComponentOffset(GFXVertexBuffer::kComponentSkinWeights);
}
inline i32 JointIndicesOffset(const GFXVertexBuffer* vb)
{
    return vb->GetComponentOffset(GFXVertexBuffer::kComponentSkinIndices);
}

// Unaligned float triples and pairs read and written by value.
inline Vector3 ReadVector3(const u8* p)
{
    Vector3 v;
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
    std::memcpy(&v.z, p + 8, 4);
    return v;
}
inline void WriteVector3(u8* p, const Vector3& v)
{
    std::memcpy(p, &v.x, 4);
    std::memcpy(p + 4, &v.y, 4);
    std::memcpy(p + 8, &v.z, 4);
}
inline float ReadFloat(const u8* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
inline void WriteFloat(u8* p, float f) { std::memcpy(p, &f, 4); }

// A locked vertex range seen through one component.
struct VertexView
{
    u8* base = nullptr;
    u32 stride = 0;
    i32 offset = -1;

    bool IsValid() const { return base != nullptr && offset >= 0; }
    u8* At(u32 i) const { return base + (size_t)i * stride + offset; }
    Vector3 Get3(u32 i) const { return ReadVector3(At(i)); }
    void Set3(u32 i, const Vector3& v) const { WriteVector3(At(i), v); }
};

inline VertexView View(GFXVertexBuffer* vb, i32 offset)
{
    VertexView v;
    v.base = VertexData(vb);
    v.stride = vb->GetVertexSize();
    v.offset = offset;
    return v;
}

// Index n of a locked index buffer of 2- or 4-byte indices (0xFFFFFFFF for
// another size).
inline u32 ReadIndex(const u8* data, u8 size, u32 n)
{
    if (size == 2)
    {
        u16 v;
        std::memcpy(&v, data + (size_t)n * 2, 2);
        return v;
    }
    if (size == 4)
    {
        u32 v;
        std::memcpy(&v, data + (size_t)n * 4, 4);
        return v;
    }
    return 0xFFFFFFFFu;
}
inline void WriteIndex(u8* data, u8 size, u32 n, u32 value)
{
    if (size == 2)
    {
        const u16 v = (u16)value;
        std::memcpy(data + (size_t)n * 2, &v, 2);
    }
    else if (size == 4)
        std::memcpy(data + (size_t)n * 4, &value, 4);
}

} // namespace GFXMeshAccess
} // namespace EngineCore
} // namespace Halvane
