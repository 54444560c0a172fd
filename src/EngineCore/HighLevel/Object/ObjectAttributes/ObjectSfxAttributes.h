// Particle emitters and polygon trails: the effects block of an object (type bit 0x8). Not built yet:
// it holds no data, reads and writes an empty section and gives no box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectSfxAttributes : public ObjectAttributes
{
public:
    ObjectSfxAttributes() {}
    ~ObjectSfxAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool ComputeBoundingBox(Box& out) const override { return false; }
    // The one block stepped per frame.
    void OnObjectRunOneFrame(float dt) override;
};

} // namespace EngineCore
} // namespace Halvane
