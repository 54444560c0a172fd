// The movie player. Not built yet: it opens no movie.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class MOVMovie;

class MOVPlayer
{
public:
    MOVPlayer() {}
    ~MOVPlayer() {}

    MOVMovie* OpenMovie(const String&) { return nullptr; }
    MOVMovie* OpenExternalMovie(const String&) { return nullptr; }
    void Update();
    void Reset();
};

} // namespace EngineCore
} // namespace Halvane
