// Localised string tables of the running game. Not built yet: no table is
// loaded.
#pragma once

namespace Halvane {
namespace EngineCore {

class Localization
{
public:
    Localization() {}
    ~Localization() {}
};

} // namespace EngineCore
} // namespace Halvane
