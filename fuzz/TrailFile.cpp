// Fuzz target: the polygon trail file body and the trail block of object
// records, on arbitrary bytes. A trail that loads runs a few frames.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <cstdint>
#include <cstdlib>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 0)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);

    GFXPolygonTrail* trail = nullptr;
    if (!GFXPolygonTrail::Create(trail))
        return 0;
    if (trail->LoadBody(file))
    {
        if (trail->GetSegmentMaxCount() > 256)
            trail->SetSegmentMaxCount(256);
        GFXPolygonTrailInstance instance;
        instance.SetPolygonTrail(trail);
        instance.Play();
        for (int i = 0; i < 8; ++i)
            instance.RunOneFrame(0.05f);
        instance.Pause();
        instance.RunOneFrame(0.05f);
    }
    trail->Release();

    file.SetCursor(0);
    GFXPolygonTrailInstance block;
    block.Load(file);
    return 0;
}
