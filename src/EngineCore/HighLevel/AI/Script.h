// One piece of Lua code of an AI model (a function, handler or state
// procedure): its source text, read only in editor mode, and its compiled
// chunk, the only thing the player runs. Files of a script named d/f:
//   home + d + "Resources/Scripts/" + f + ".lua"   the source text, whole file
//   the same path ending in ".lub"                 the compiled chunk, all bytes
// Also offers the text searches the AI model tooling uses and searches over
// the compiled chunk.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class Script : public Resource
{
public:
    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(Script*& out);

    Script();
    ~Script() override;

    void Release() override { ReleaseResource(this); }
    // Reads the files that exist; always true (a script without files simply
    // has no text and no code).
    bool Load() override;
    bool Reload() override;
    // Writes the source text; false (logged) when the file cannot be opened.
    bool Save() override;

    // Replaces the compiled chunk with the whole content of the file at path;
    // false (chunk left empty) when it cannot be opened.
    bool LoadByteCode(const String& path);

    const String& GetText() const { return m_sText; }
    void SetText(const String& text) { m_sText = text; }
    const Buffer& GetByteCode() const { return m_oByteCode; }
    Buffer& GetByteCode() { return m_oByteCode; }
    bool HasByteCode() const { return m_oByteCode.GetSize() != 0; }

    // --- Searches over a source text --------------------------------------------
    // The text without comments and needless blanks (its last character is
    // never examined).
    static String BuildStrippedText(const String& text);
    // True when the body between the first ")" and the last "end" of the
    // stripped text can be judged; empty then tells whether it holds only
    // blanks.
    static bool FindIfBodyIsEmpty(const String& text, bool& empty);
    // The largest number of values one "return" statement gives.
    static bool FindFunctionReturns(const String& text, u32& count);
    static bool FindLocalVariables(const String& text, Array<String>& out);
    static bool FindFunctionParameters(const String& text, Array<String>& out);
    // The name after "function Table." up to the parameters.
    static bool FindFunctionName(const String& text, String& out);
    // The table name between "function " and the first ".".
    static bool FindFunctionMetatable(const String& text, String& out);
    static bool ReplaceFunctionName(String& text, const String& name);
    static bool ReplaceFunctionMetatable(String& text, const String& name);

    String BuildStrippedText() const { return BuildStrippedText(m_sText); }
    bool FindIfBodyIsEmpty(bool& empty) const { return FindIfBodyIsEmpty(m_sText, empty); }
    bool FindFunctionReturns(u32& count) const { return FindFunctionReturns(m_sText, count); }
    bool FindLocalVariables(Array<String>& out) const { return FindLocalVariables(m_sText, out); }
    bool FindFunctionParameters(Array<String>& out) const { return FindFunctionParameters(m_sText, out); }
    bool FindFunctionName(String& out) const { return FindFunctionName(m_sText, out); }
    bool FindFunctionMetatable(String& out) const { return FindFunctionMetatable(m_sText, out); }
    bool ReplaceFunctionName(const String& name) { return ReplaceFunctionName(m_sText, name); }
    bool ReplaceFunctionMetatable(const String& name) { return ReplaceFunctionMetatable(m_sText, name); }

    // --- Searches over the compiled chunk -----------------------------------------
    // Adds to out (value 0) every run of letters and digits that a zero byte
    // ends; other bytes are skipped without ending the run. Returns out's
    // key count.
    static u32 FindStringsInByteCode(const u8* code, u32 size, StringHashTable<u32>& out);
    u32 FindStringsInByteCode(StringHashTable<u32>& out) const
    {
        return FindStringsInByteCode(m_oByteCode.GetData(), m_oByteCode.GetSize(), out);
    }
    // Offset from start of the first occurrence of text within the window
    // of that many bytes (everything after start when fewer are left);
    // 0xFFFFFFFF when none or when start is outside the chunk.
    u32 FindTextInByteCode(const String& text, u32 start, u32 window) const;

    // Longest word FindStringsInByteCode keeps.
    static const u32 kMaxByteCodeWord = 510;

private:
    String m_sText;
    Buffer m_oByteCode;
};

} // namespace EngineCore
} // namespace Halvane
