// The parser of the command text of HUD template actions. A line is a
// header "<%d>" (the command type) followed by arguments, each a header
// "<%d,%d>" (the argument kind and the length of its value text) directly
// followed by that many characters of value text.
//
// Lines come from files: a command header that does not match makes the
// whole line produce nothing; an argument header that does not match (or a
// negative length) ends the line there, the command still being ended; a
// length running past the line is cut at its end. Nothing is read past the
// end of the line's text.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class HUDTemplateCommandLine
{
public:
    // Receives one parsed line: Begin, the arguments in order, End.
    class Sink
    {
    public:
        virtual ~Sink() {}
        virtual void Begin(u32 command) = 0;
        // Kinds 1 and 7 (read as "%f").
        virtual void Number(f32 value) = 0;
        // Kind 2: at most the first kMaxText characters.
        virtual void Text(const char* text) = 0;
        // Kind 3 (read as "%d", true when not 0).
        virtual void Boolean(bool value) = 0;
        // Kinds 4, 5, 6: names of the template's elements, timers, actions.
        virtual void Element(const String& name) = 0;
        virtual void Timer(const String& name) = 0;
        virtual void Action(const String& name) = 0;
        // Kind 8 (read as "%d").
        virtual void RuntimeValue(i32 code) = 0;
        virtual void End() = 0;
    };

    static constexpr u32 kMaxText = 1023;

    // False when the command header does not match (the sink saw nothing).
    static bool Parse(const String& line, Sink& sink);
};

} // namespace EngineCore
} // namespace Halvane
