// What the pack-making tools share: a command line of one output pack and
// a few settings, a game written with the engine's own writers in a scratch
// folder beside the pack, its user AI model compiled, and the pack built
// there and moved into place.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <vector>

namespace Halvane {
namespace EngineCore {
class Game;
} // namespace EngineCore

namespace Tools {

// The exit codes of the tools.
constexpr int kPackMade = 0;
constexpr int kPackFailed = 1;
constexpr int kPackUsage = 2;

// What a tool puts in its pack beside the game file.
class PackContent
{
public:
    virtual ~PackContent() = default;
    // Adds the game's members, writing their files under scratch (the
    // kernel's home folder) and listing them in files, relative to scratch,
    // in pack order. A file is listed as soon as it may exist, so that it
    // is removed again whatever the outcome. False (logged) on failure.
    virtual bool Add(EngineCore::Game& game, const EngineCore::String& scratch,
                     EngineCore::Array<EngineCore::String>& files) = 0;
    // A last look at the built pack, its loose files gone: true keeps it.
    virtual bool Check(const EngineCore::String& pack) { return true; }
};

// Sends log lines to stderr and checks that the command line holds count
// arguments, none empty; false, with usage printed, when it does not.
bool StartPackTool(int argc, char** argv, int count, const char* usage);

// Makes the pack of the game named name at out: the game file first, then
// the files content lists. The build runs in a scratch folder named after
// the tool beside out and the pack is moved to out at the end, so a failed
// build leaves no half-written pack and the folder is gone either way. The
// kernel is started for the build (in editor mode) and shut down after it.
// kPackMade or kPackFailed.
int RunPackTool(const char* tool, const EngineCore::String& out, const EngineCore::String& name,
                PackContent& content);

// A Lua text written as a raw string: the line break it starts with is
// dropped.
EngineCore::String LuaText(const char* text);

// A user AI model as Lua texts, one per member, each written with four-space
// indents under its function line.
struct AIModelText
{
    struct Handler
    {
        const char* name;
        const char* parameters;
        bool custom;
        EngineCore::String body;
    };
    struct Function
    {
        const char* name;
        EngineCore::String body;
    };
    const char* name;
    const char* author;
    std::vector<const char*> variables;
    std::vector<Handler> handlers;
    std::vector<Function> functions;
    // The model's one state, its initial one.
    const char* state;
    EngineCore::String onEnter, onLoop, onLeave;
};

// Writes the model under scratch, compiles its scripts, saves it and makes
// it the game's user AI. Its files (the model and its compiled scripts,
// the empty state scripts included) go to files, relative to scratch.
bool AddUserAIModel(EngineCore::Game& game, const EngineCore::String& scratch, const AIModelText& text,
                    EngineCore::Array<EngineCore::String>& files);

} // namespace Tools
} // namespace Halvane
