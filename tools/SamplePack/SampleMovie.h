// The sample game's short movie, made and encoded as Ogg Theora by the tool.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"

// Writes a 2-second, 320 x 240, 25-frame-a-second Theora movie to path: a
// dark blue card with a bright band sweeping across it and a disc growing
// from its centre. False (and nothing usable at path) when encoding fails.
bool WriteSampleMovie(const Halvane::EngineCore::String& path);
