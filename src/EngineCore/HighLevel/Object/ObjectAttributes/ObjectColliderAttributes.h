// Static collision geometry: the collider block of an object (type bit 0x80). Not built yet:
// it holds no data, reads and writes an empty section and gives no box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectColliderAttributes : public ObjectAttributes
{
public:
    ObjectColliderAttributes() {}
    ~ObjectColliderAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool ComputeBoundingBox(Box& out) const override { return false; }
};

} // namespace EngineCore
} // namespace Halvane
