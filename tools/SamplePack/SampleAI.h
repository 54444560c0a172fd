// The sample game's scripted part (SampleAI.cpp).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {
class Game;
}
} // namespace Halvane

// Writes and compiles the user AI model under scratch (the kernel is started
// in editor mode when it is not running), makes it the game's user AI and
// lists the files to pack, relative to scratch.
bool AddSampleAIModel(Halvane::EngineCore::Game* game, const Halvane::EngineCore::String& scratch,
                      Halvane::EngineCore::Array<Halvane::EngineCore::String>& files);
// Removes those files (and their sources) and the folders made for them.
void RemoveSampleAIFiles(const Halvane::EngineCore::String& scratch,
                         const Halvane::EngineCore::Array<Halvane::EngineCore::String>& files);
