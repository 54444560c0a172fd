// Typed store of named values kept by the authoring tool beside resources
// (".edf" files). Not built yet: the store stays empty.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

class EditionData
{
public:
    EditionData() {}
    ~EditionData() {}

    u32 GetEntryCount() const { return 0; }
    bool Save(const String&) const { return false; }
    bool Load(const String&) { return false; }
};

// The game's edition data: test commands of the authoring tool. Not built
// yet: it writes and reads an empty section body.
class GameEditionData
{
public:
    GameEditionData() {}
    ~GameEditionData() {}

    bool Save(File&) const { return true; }
    bool Load(File&) { return true; }
};

} // namespace EngineCore
} // namespace Halvane
