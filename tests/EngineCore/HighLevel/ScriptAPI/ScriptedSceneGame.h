// A game that runs AI models on the objects of one scene, the way a pack
// runs them: the models are authored in an editor session (their Lua
// bodies compiled to 5.1 chunks and saved with the model), then a player
// session loads them, so each package is opened for the names the compiled
// code holds. Lines that handlers log with the prefix "T:" are kept.
//
// Every model body starts with a prelude of two Lua helpers:
//   T ( label, ... )             logs "T:label v1 v2 ..." (tostring of each)
//   B ( label, pkg, fn, ... )    calls pkg.fn ( ... ) and logs it under
//                                label, then calls the same row's native
//                                form through the engine's native API table
//                                (a plug-in package "native") and logs it
//                                under label .. "#"
#pragma once

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Halvane {
namespace EngineCore {
class AIModel;
class Game;
class Object;
class Scene;
} // namespace EngineCore
} // namespace Halvane

namespace QovTest {

class ScriptedSceneGame : public ::testing::Test
{
protected:
    typedef std::vector<std::pair<std::string, std::string>> Bodies;

    void TearDown() override;
    // Writes one model per entry (name, body of its handler named by
    // handler: onInit, which runs once at the object's first frame, or
    // onEnterFrame, which runs at every later frame) and an empty scene, in
    // an editor session.
    void Author(const Bodies& models);
    // Starts the player on that scene.
    void Play();
    // A new object of the scene with those type bits, running the authored
    // model of that name (none for null).
    Halvane::EngineCore::Object* Add(unsigned typeMask, const char* model);
    // Runs one frame; what the handlers logged.
    std::vector<std::string> Frame();
    // The values logged under label by the last frame ("?" when absent);
    // Both also expects the native form's line to say the same.
    std::string Seen(const std::string& label) const;
    std::string Both(const std::string& label) const;
    // A number as tostring shows a value that crossed the boundary as a float.
    static std::string N(float value);
    std::string home() const { return dir.Path() + "/"; }

    TempDir dir;
    std::string handler = "onInit";
    Halvane::EngineCore::Game* game = nullptr;
    Halvane::EngineCore::Scene* scene = nullptr; // held by the game
    std::vector<Halvane::EngineCore::AIModel*> models;
    std::map<std::string, std::string> seen;
};

} // namespace QovTest
