// Movie resource (Ogg Theora with Vorbis). Not built yet: it neither loads
// nor plays.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class MOVMovie : public Resource
{
public:
    static bool Create(MOVMovie*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }

    bool Play() { return false; }
    void Stop() {}
    // 1.0 at the end.
    f32 GetPlaybackProgress() const { return 0.0f; }

    MOVMovie() : Resource(kTypeMovie) {}
    ~MOVMovie() override {}
};

} // namespace EngineCore
} // namespace Halvane
