// A reflecting plane: the reflector block of an object (type bit 0x100). Not built yet:
// it holds no data, reads and writes an empty section and gives no box.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class ObjectReflectorAttributes : public ObjectAttributes
{
public:
    ObjectReflectorAttributes() {}
    ~ObjectReflectorAttributes() override {}

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool ComputeBoundingBox(Box& out) const override { return false; }
};

} // namespace EngineCore
} // namespace Halvane
