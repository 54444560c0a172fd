// An array of interleaved vertices: a system copy in memory that the CPU
// reads and writes between Lock and Unlock, mirrored (when the graphics
// device can make one) by a device buffer that each write unlock updates
// with the locked range. The vertex formats below are the engine's one
// vocabulary of vertex layouts.
//
// Reference counted: created with one reference, freed by the Release that
// takes the last. Main thread only; one lock at a time.
#pragma once

#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXBufferStorage.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;
struct Matrix44;

class GFXVertexBuffer : public RefCounter
{
public:
    // Letters in memory order: V position, N normal, C colour, T a texture
    // coordinate set, S skin weights then joint indices.
    enum VertexFormat
    {
        kVertexFormatNone = 0,
        kVertexFormatV1N1T1 = 1,
        kVertexFormatV1N1T1S = 2,
        kVertexFormatC1 = 3,
        kVertexFormatTangent = 4,
        kVertexFormatV1C1 = 5,
        kVertexFormatV1C1T1 = 6,
        kVertexFormatT1 = 7,
        kVertexFormatV1N1C1T2 = 8,
        kVertexFormatV1N1T2 = 9,
        kVertexFormatV1N1T2S = 10,
        kVertexFormatV1N1C1T3 = 11,
        kVertexFormatV1N1C1T1S = 12,
        kVertexFormatV1N1C1T2S = 13,
        kVertexFormatV1N1C1T3S = 14,
        kVertexFormatV1N1C1T1 = 15,
        kVertexFormatT1C1V1 = 16,
        kVertexFormatT1N1V1 = 17,
        kVertexFormatT1C1N1V1 = 18,
        kVertexFormatC1V1 = 19,
        kVertexFormatV1T1 = 20,
        kVertexFormatT1V1 = 21,
        kVertexFormatCount = 22
    };

    enum Usage
    {
        kUsageStatic = 0,
        kUsageDynamic = 1
    };

    enum LockMode
    {
        kLockModeNone = 0,
        kLockModeRead = 1, // unlocking uploads nothing
        kLockModeWrite = 2,
        kLockModeReadWrite = 3
    };

    // Passed to the device with the upload at unlock.
    enum LockOption
    {
        kLockOptionNone = 0,
        kLockOptionDiscard = 1,     // the device storage is re-specified empty first
        kLockOptionNoOverwrite = 2, // the caller writes only what the GPU is not drawing
    };

    // Component slots of the offset table, in its order. Encodings: position,
    // normal 3 f32; each texture set 2 f32; colour 4 u8 R, G, B, A; weights
    // 4 u8; joint indices 4 u8; tangent 4 f32 (x, y, z, handedness).
    enum Component
    {
        kComponentPosition = 0,
        kComponentNormal = 1,
        kComponentTexCoord0 = 2,
        kComponentTexCoord1 = 3,
        kComponentTexCoord2 = 4,
        kComponentColor = 5,
        kComponentSkinWeights = 6,
        kComponentSkinIndices = 7,
        kComponentTangent = 8,
        kComponentCount = 9
    };

    enum Flags
    {
        kFlagFixedPoint = 0x02 // float components held as 16.16 fixed point
    };

    static const u32 kMaxVertexSize = 60;

    // Bytes per vertex of a format, 0 outside 1-21.
    static u8 GetFormatVertexSize(u32 format);
    // Byte offset of a component in a vertex of format, -1 when absent.
    static i8 GetFormatComponentOffset(u32 format, u32 component);

    // An empty buffer (count, size, format and usage 0, offsets -1).
    static bool CreateEmpty(GFXVertexBuffer** out);
    // An empty buffer given count zero-filled vertices of format; the result
    // is the allocation's (the object stays in out when only that fails).
    static bool Create(VertexFormat format, Usage usage, u32 count, GFXVertexBuffer** out);

    GFXVertexBuffer();
    ~GFXVertexBuffer() override;
    void Release() override;

    // Storage.
    bool AllocVertexData();
    bool AllocDeviceData();
    void FreeVertexData();
    void FreeDeviceData();
    bool ChangeUsage(Usage usage);
    void UpdateDeviceData();

    // Maps count vertices from first (count 0: the whole buffer). False for
    // an empty buffer and for a range beyond the vertex count.
    bool Lock(LockMode mode, u32 first, u32 count, LockOption option);
    // Uploads the locked range unless it was locked for reading.
    void Unlock();

    // Editing.
    bool Resize(u32 count);
    // Copies count vertices of source (from sourceFirst) to this buffer (from
    // first), component by component when the formats differ; positions and
    // normals transformed by matrix when one is given.
    bool CopyRange(GFXVertexBuffer* source, u32 sourceFirst, u32 first, u32 count, const Matrix44* matrix);
    // Only 1 -> 17 and 6 -> 16.
    bool ChangeVertexFormat(VertexFormat format);
    // Vertices a and b of the locked range (from its first vertex).
    void Swap(u32 a, u32 b);
    bool Compare(u32 a, u32 b) const;
    void FlipTexCoords(bool flipU, bool flipV);
    bool SetUseFixedPointValues(bool enable);
    void AnalyzeColorValues(bool& hasColor, bool& hasTranslucency);
    void CalculateSkinningMaxWeights();
    void OptimizeSkinningData();
    void CalculateOffsets();
    bool CompressVertexData() { return false; }
    bool DecompressVertexData() { return false; }
    bool CompressVertexList() { return false; }
    bool DecompressVertexList() { return false; }

    // The vertex-buffer block inside mesh and object files.
    bool Save(File& file);
    bool Load(File& file);

    u32 GetVertexCount() const { return m_oStorage.iCount; }
    u8 GetVertexSize() const { return m_oStorage.iElementSize; }
    u8 GetVertexFormat() const { return m_oStorage.iFormat; }
    u8 GetUsage() const { return m_oStorage.iUsage; }
    u32 GetUsedVertexCount() const { return m_oStorage.iUsedCount; }
    void SetUsedVertexCount(u32 count) { m_oStorage.iUsedCount = count; }
    const u8* GetVertexData() const { return m_oStorage.pData; }
    u8 GetFlags() const { return m_iFlags; }
    bool IsFixedPoint() const { return (m_iFlags & kFlagFixedPoint) != 0; }
    // Whether SetUseFixedPointValues converts some float component of format
    // (formats without such components only take the flag).
    static bool HasFixedPointComponents(u32 format);
    // Whether the component's floats are held as 16.16 fixed point: the
    // buffer is flagged and its format's conversion covers the component.
    bool IsComponentFixedPoint(u32 component) const { return IsFixedPoint() && IsConvertedComponent(component); }
    u8 GetMaxSkinWeights() const { return m_iMaxSkinWeights; }
    u32 GetDeviceBuffer() const { return m_oStorage.iDeviceBuffer; }
    u8 GetLightMapTexCoordSet() const { return m_iLightMapTexCoordSet; }
    void SetLightMapTexCoordSet(u8 set) { m_iLightMapTexCoordSet = set; }
    i8 GetComponentOffset(u32 component) const
    {
        return component < kComponentCount ? m_aOffsets[component] : (i8)-1;
    }
    bool HasComponent(u32 component) const { return GetComponentOffset(component) >= 0; }

    // The current lock.
    u8 GetLockMode() const { return m_oStorage.iLockMode; }
    u8 GetLockOption() const { return m_oStorage.iLockOption; }
    u8* GetLockedData() const { return m_oStorage.pLocked; }
    u32 GetLockedOffset() const { return m_oStorage.iLockedOffset; }
    u32 GetLockedSize() const { return m_oStorage.iLockedSize; }
    // Vertex i of the locked range and one of its components (null when
    // absent, not locked or outside the range).
    u8* GetLockedVertex(u32 i) const { return m_oStorage.GetLocked(i); }
    u8* GetLockedComponent(u32 i, u32 component) const;
    f32* GetLockedFloats(u32 i, u32 component) const
    {
        return reinterpret_cast<f32*>(GetLockedComponent(i, component));
    }

private:
    // Whether SetUseFixedPointValues converts the component in this format.
    bool IsConvertedComponent(u32 component) const;

    GFXBufferStorage m_oStorage; // element size = vertex size, format = vertex format
    u8 m_iFlags;
    u8 m_iMaxSkinWeights;
    i8 m_aOffsets[kComponentCount];
    u8 m_iLightMapTexCoordSet;
};

} // namespace EngineCore
} // namespace Halvane
