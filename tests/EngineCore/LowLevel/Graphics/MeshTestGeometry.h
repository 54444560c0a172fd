// Small geometry fixtures for the subset, culling tree and mesh tests:
// buffers made from lists of values, read back as lists, and an in-memory
// file for blocks.
#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace MeshTest {

using namespace Halvane::EngineCore;

// Builds engine buffers from plain lists and copies them back into lists, so that a test can state
// its input and expected result as ordinary vectors. Writing and reading each lock the buffer, go
// through it element by element and unlock it again, so the buffer must not already be locked by
// the caller. Logged text collects in one shared list that tests search by substring. The
// in-memory file stands apart from the buffers and serves tests that save something and load it
// back.
struct Vertex
{
    Vector3 p;
    Vector3 n;
    float u = 0.0f, v = 0.0f;
};

// The function-local static gives every caller the same list. Entries stay until a caller clears
// them through the returned reference, so text from an earlier test can still match.
inline std::vector<std::string>& Warnings()
{
    static std::vector<std::string> w;
    return w;
}
inline void RecordWarning(int, const char* text) { Warnings().push_back(text); }
inline bool Warned(const std::string& part)
{
    for (const std::string& w : Warnings())
        if (w.find(part) != std::string::npos)
            return true;
    return false;
}

// A static buffer of the format; position, normal and texture set 0 set
// where the format has them. The caller owns the reference.
inline GFXVertexBuffer* MakeVB(const std::vector<Vertex>& vertices,
                               u32 format = GFXVertexBuffer::kVertexFormatV1N1T1)
{
    GFXVertexBuffer* vb = nullptr;
    EXPECT_TRUE(GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)format, GFXVertexBuffer::kUsageStatic,
                                        (u32)vertices.size(), &vb));
    // An empty list returns here with the buffer created for zero vertices and no lock taken.
    if (vertices.empty() || !vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return vb;
    for (u32 i = 0; i < vertices.size(); ++i)
    {
        // A null pointer means the format lacks that component, which is then skipped, so one
        // vertex list serves different formats. The 12 bytes are three floats, copied from x
        // onwards.
        if (float* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition))
            std::memcpy(p, &vertices[i].p.x, 12);
        if (float* n = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal))
            std::memcpy(n, &vertices[i].n.x, 12);
        if (float* t = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentTexCoord0))
        {
            t[0] = vertices[i].u;
            t[1] = vertices[i].v;
        }
    }
    vb->Unlock();
    return vb;
}

// Normals and texture coordinates keep the defaults of Vertex, and the buffer gets the default
// format.
inline GFXVertexBuffer* MakeVB(const std::vector<Vector3>& positions)
{
    std::vector<Vertex> v(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        v[i].p = positions[i];
    return MakeVB(v);
}

inline GFXIndexBuffer* MakeIB(const std::vector<u32>& indices, u8 size = 2)
{
    GFXIndexBuffer* ib = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(size, GFXIndexBuffer::kUsageStatic, (u32)indices.size(), &ib));
    if (indices.empty() || !ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
        return ib;
    for (u32 i = 0; i < indices.size(); ++i)
        ib->SetLockedIndex(i, indices[i]);
    ib->Unlock();
    return ib;
}

// A null buffer, one without indices and a failed lock all give an empty list, so an empty result
// does not tell them apart.
inline std::vector<u32> Indices(GFXIndexBuffer* ib)
{
    std::vector<u32> out;
    if (!ib || ib->GetIndexCount() == 0 ||
        !ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
        return out;
    for (u32 i = 0; i < ib->GetIndexCount(); ++i)
        out.push_back(ib->GetLockedIndex(i));
    ib->Unlock();
    return out;
}

// Reads three floats per vertex, so the component must hold at least three. A vertex without the
// component adds a default Vector3, which keeps list positions equal to vertex numbers.
inline std::vector<Vector3> Component3(GFXVertexBuffer* vb, u32 component)
{
    std::vector<Vector3> out;
    if (!vb || vb->GetVertexCount() == 0 ||
        !vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return out;
    for (u32 i = 0; i < vb->GetVertexCount(); ++i)
    {
        const float* f = vb->GetLockedFloats(i, component);
        out.push_back(f ? Vector3(f[0], f[1], f[2]) : Vector3());
    }
    vb->Unlock();
    return out;
}
inline std::vector<Vector3> Positions(GFXVertexBuffer* vb)
{
    return Component3(vb, GFXVertexBuffer::kComponentPosition);
}
inline std::vector<Vector3> Normals(GFXVertexBuffer* vb) { return Component3(vb, GFXVertexBuffer::kComponentNormal); }

// Bytes of a whole buffer (the system copy).
inline std::vector<u8> Bytes(GFXVertexBuffer* vb)
{
    const u8* d = vb->GetVertexData();
    return d ? std::vector<u8>(d, d + (size_t)vb->GetVertexCount() * vb->GetVertexSize()) : std::vector<u8>();
}

// The positions of every triangle of a subset, corner by corner.
inline std::vector<Vector3> TrianglePositions(GFXMeshSubset& s)
{
    const std::vector<Vector3> p = Positions(s.GetVB());
    std::vector<Vector3> out;
    if (s.GetIB())
    {
        // Four positions with indices 0, 1, 2, 0, 2, 3 give six entries. An index of 4 there would
        // add the -999 marker instead of reading past the list, so the mistake shows up in the
        // comparison.
        for (u32 i : Indices(s.GetIB()))
            out.push_back(i < p.size() ? p[i] : Vector3(-999.0f, -999.0f, -999.0f));
    }
    else
        out = p;
    return out;
}

// A file held in memory: written, then read from its start.
struct MemoryFile
{
    File file;
    MemoryFile() { file.OpenForSave("/dev/null", true, 0); }
    // Call between writing and reading, since writing leaves the cursor behind the data.
    void Rewind() { file.SetCursor(0); }
    u32 Size() { return file.GetStream().GetSize(); }
};

// Each axis is compared separately and strictly: a difference equal to eps fails, and so does a
// NaN.
inline bool Near(const Vector3& a, const Vector3& b, float eps = 1e-4f)
{
    return fabsf(a.x - b.x) < eps && fabsf(a.y - b.y) < eps && fabsf(a.z - b.z) < eps;
}

} // namespace MeshTest
