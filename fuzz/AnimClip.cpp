// Fuzz target: the animation clip body reader (channels, tracks, curves of
// every layout) on arbitrary bytes; the first byte picks the file version
// (1 to 4). A clip that loads is evaluated over its range, saved, and what
// was saved must load again into as many channels.
// fuzz-libs: QovAnimation
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/LowLevel/Core/File.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 version = (u8)(data[0] % 4 + 1);
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);

    AnimClip* clip = nullptr;
    if (!AnimClip::Create(clip))
        return 0;
    if (clip->LoadBody(file, version))
    {
        for (u32 c = 0; c < clip->GetChannelCount(); ++c)
        {
            const AnimChannel* channel = clip->GetChannel(clip->GetChannelIDAt(c));
            for (u32 t = 0; t < channel->GetTrackCount(); ++t)
            {
                const AnimCurve& curve = channel->GetTrackAt(t).GetCurve();
                Vector3 v;
                Quaternion q;
                f32 f;
                for (f32 x : {-1.0f, (f32)clip->GetFirstKeyFrame(), 0.5f * clip->GetLastKeyFrame(),
                              (f32)clip->GetLastKeyFrame() + 1.0f})
                {
                    curve.Evaluate(x, v);
                    curve.Evaluate(x, q);
                    curve.Evaluate(x, f);
                }
            }
        }
        File out;
        out.OpenForSave("/dev/null", true, 0);
        clip->SaveBody(out);
        out.SetCursor(0);
        AnimClip* again = nullptr;
        if (AnimClip::Create(again))
        {
            if (!again->LoadBody(out, AnimClip::kFileVersion) || again->GetChannelCount() != clip->GetChannelCount())
                abort();
            again->Release();
        }
    }
    clip->Release();
    return 0;
}
