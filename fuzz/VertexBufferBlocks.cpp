// Fuzz target: the vertex- and index-buffer block readers on arbitrary
// bytes. The first byte picks the reader and how many blocks to read in a
// row into the same buffer; every block that loads is written back, read
// again and must come out the same, then goes through the CPU-side edits
// that walk the data (skinning scan, reversed layout, narrowing, resize).
// No device is installed: the buffers keep system copies only.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Halvane::EngineCore;

namespace {

void SetBytes(File& f, const uint8_t* data, size_t size)
{
    f.GetStream().Empty(false);
    if (size)
        f.GetStream().AddData((u32)size, data);
    f.SetCursor(0);
}

template <class B> void RoundTrip(B* loaded)
{
    File out;
    out.OpenForSave("/dev/null", true, 0);
    if (!loaded->Save(out))
        return;
    B* again = nullptr;
    if (!B::CreateEmpty(&again))
        return;
    out.SetCursor(0);
    if (!again->Load(out) || out.GetRemaining() != 0)
        std::abort();
    File twice;
    twice.OpenForSave("/dev/null", true, 0);
    if (!again->Save(twice) || twice.GetStream().GetSize() != out.GetStream().GetSize() ||
        std::memcmp(twice.GetStream().GetData(), out.GetStream().GetData(), out.GetStream().GetSize()) != 0)
        std::abort();
    again->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0];
    File f;
    f.OpenForSave("/dev/null", true, 0);
    SetBytes(f, data + 1, size - 1);
    const int blocks = 1 + ((mode >> 1) & 3);

    if (mode & 1)
    {
        GFXIndexBuffer* ib = nullptr;
        if (!GFXIndexBuffer::CreateEmpty(&ib))
            return 0;
        for (int i = 0; i < blocks && ib->Load(f); ++i)
        {
            RoundTrip(ib);
            ib->Optimize();
            if (ib->GetIndexCount() && ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
            {
                volatile u32 sum = 0;
                for (u32 k = 0; k < ib->GetIndexCount(); ++k)
                    sum = sum + ib->GetLockedIndex(k);
                ib->Unlock();
            }
        }
        if (mode & 0x10)
            ib->Resize(mode >> 5);
        ib->Release();
    }
    else
    {
        GFXVertexBuffer* vb = nullptr;
        if (!GFXVertexBuffer::CreateEmpty(&vb))
            return 0;
        for (int i = 0; i < blocks && vb->Load(f); ++i)
        {
            RoundTrip(vb);
            vb->OptimizeSkinningData();
            bool colour = false, translucency = false;
            vb->AnalyzeColorValues(colour, translucency);
            vb->FlipTexCoords(true, true);
            vb->SetUseFixedPointValues(!vb->IsFixedPoint());
            vb->ChangeVertexFormat(vb->GetVertexFormat() == GFXVertexBuffer::kVertexFormatV1N1T1
                                       ? GFXVertexBuffer::kVertexFormatT1N1V1
                                       : GFXVertexBuffer::kVertexFormatT1C1V1);
            if (vb->GetVertexCount() > 1 && vb->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0,
                                                     GFXVertexBuffer::kLockOptionNone))
            {
                vb->Compare(0, vb->GetVertexCount() - 1);
                vb->Swap(0, vb->GetVertexCount() - 1);
                vb->Unlock();
            }
        }
        if (mode & 0x10)
            vb->Resize(mode >> 5);
        vb->Release();
    }
    return 0;
}
