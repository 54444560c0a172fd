// A projected texture: the projector block of an object (type bit 0x200). Not built yet:
// it holds no data, reads and writes an empty section and gives no box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectProjectorAttributes : public ObjectAttributes
{
public:
    ObjectProjectorAttributes() {}
    ~ObjectProjectorAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool ComputeBoundingBox(Box& out) const override { return false; }
};

} // namespace EngineCore
} // namespace Halvane
