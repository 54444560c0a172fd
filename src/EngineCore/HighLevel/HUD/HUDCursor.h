// HUD cursor resource (type 15, "Cursors/", extension "cur"): a placeholder
// the resource factory can create, name, count and save like any other
// resource. It carries no image: reading a cursor file does nothing, and
// the HUD's pointer appearance is the tree's cursor shape number alone.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class HUDCursor : public Resource
{
public:
    // An empty resource with count 1; false and null, with an error line,
    // when memory runs out.
    static bool Create(HUDCursor*& out);

    void Release() override { ReleaseResource(this); }
    // Reads nothing: always false, so a cursor never loads from a file.
    bool Load() override;
    bool Reload() override { return Load(); }
    // Writes an empty file at the cursor's path; false, with a warning,
    // when it cannot be written.
    bool Save() override;
    // Animated cursor files are not read.
    bool CreateFromFileANI(const String&) { return false; }

    HUDCursor() : Resource(kTypeCursor) {}
    ~HUDCursor() override {}
};

} // namespace EngineCore
} // namespace Halvane
