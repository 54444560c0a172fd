// The particle worker thread object. Not built yet: it starts no thread.
#pragma once

namespace Halvane {
namespace EngineCore {

class GFXParticleSystemUpdater
{
public:
    GFXParticleSystemUpdater() {}
    virtual ~GFXParticleSystemUpdater() {}
};

} // namespace EngineCore
} // namespace Halvane
