// The sample game's scripted part (SampleAI.cpp).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {
class Game;
}
} // namespace Halvane

// Writes and compiles the user AI model under scratch (the kernel's home
// folder), makes it the game's user AI and lists its files, relative to
// scratch.
bool AddSampleAIModel(Halvane::EngineCore::Game& game, const Halvane::EngineCore::String& scratch,
                      Halvane::EngineCore::Array<Halvane::EngineCore::String>& files);
