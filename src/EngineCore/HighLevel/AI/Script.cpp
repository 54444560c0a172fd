/*
 * Loads a script resource's Lua source and compiled byte code from two files with the same base
 * path, writes the source back, and answers questions about both by plain scanning rather than
 * parsing. Load and Reload fill the text and the byte code that the instance owns;
 * FindTextInByteCode reads that byte code, while the other searches work on text or bytes passed
 * in and leave the instance alone. Of the text searches, FindIfBodyIsEmpty first goes through
 * BuildStrippedText, and the others scan the text as given. The name and table searches share two
 * locating helpers with the replace methods, so reading and renaming agree on where a name begins
 * and ends.
 */
#include "EngineCore/HighLevel/AI/Script.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {


bool Script::Create(Script*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate script");
    return false;
}

Script::Script() : Resource(kTypeScript)
{
    AddFlags(kFlagSaveable);
}

Script::~Script()
{
    m_sText.Empty();
    m_oByteCode.Empty(true);
}

// The source is read in editor mode alone, the byte code in every mode. The result is true even
// when neither file opens, so a caller learns what was loaded from the contents.
bool Script::Load()
{
    String path = GetLoadPath("lua");
    if (Kernel::GetInstance()->GetMode() == Kernel::kModeEditor)
    {
        File file;
        if (file.OpenForLoad(path.CStr(), true))
        {
            const Buffer& data = file.GetStream();
            // Emptied only once the file is open: a source that cannot be opened leaves the
            // earlier text in place.
            m_sText.Empty();
            if (data.GetSize())
                m_sText.AddData(data.GetSize(), reinterpret_cast<const char*>(data.GetData()));
            file.Close();
        }
    }
    // "lua" becomes "lub".
    path.RemoveData(path.GetTextLength() - 1, 1);
    path += "b";
    LoadByteCode(path);
    return true;
}

bool Script::Reload()
{
    // Load keeps the old text outside editor mode or when the source does not open, so it has to
    // go here first.
    m_sText.Empty();
    m_oByteCode.Empty(true);
    return Load();
}

// The old byte code goes before the file is opened, so a failed open leaves it empty. A file of
// zero bytes counts as success.
bool Script::LoadByteCode(const String& path)
{
    m_oByteCode.Empty(true);
    File file;
    if (!file.OpenForLoad(path.CStr(), true))
        return false;
    const Buffer& data = file.GetStream();
    // The data still belongs to the file's stream, so it is copied before Close.
    const bool ok = data.GetSize() == 0 || m_oByteCode.AddData(data.GetSize(), data.GetData());
    file.Close();
    return ok;
}

bool Script::Save()
{
    File file;
    if (!OpenForSave(file, false))
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not save script '%s'", m_sName.CStr());
        return false;
    }
    file.WriteBuffer(m_sText.GetBuffer(), 1, m_sText.GetTextLength());
    if (!file.Close())
        return false;
    // Reached only after a successful Close; a save that fails earlier keeps the modified flag.
    RemoveFlags(kFlagModified);
    return true;
}

// --- Text searches ---------------------------------------------------------------------

namespace {

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "word" at pos counts as a keyword: at the text's start or after a blank
// or ")", and followed by the end of the text or a blank.
bool IsKeywordAt(const char* text, u32 length, u32 pos, u32 wordLength)
{
    if (pos > 0 && !IsBlank(text[pos - 1]) && text[pos - 1] != ')')
        return false;
    const u32 after = pos + wordLength;
    return after >= length || IsBlank(text[after]);
}

// Reads a name of word characters (at most 63) from pos.
String ReadName(const char* text, u32 length, u32& pos)
{
    String name;
    char buffer[64];
    u32 n = 0;
    // pos ends on the first character not taken. When no word character stands at pos, the result
    // is empty and pos does not move, so a caller that loops must step on by itself.
    while (pos < length && IsWordChar(text[pos]) && n < 63)
        buffer[n++] = text[pos++];
    if (n)
        name.AddData(n, buffer);
    return name;
}

void AddUnique(Array<String>& out, const String& name)
{
    if (!out.Contains(name))
        out.Add(name);
}

} // namespace

// Runs a small state machine over the source. Comments go, quoted text stays as it is, and line
// feeds stay even out of comments, so words on neighbouring lines do not join.
String Script::BuildStrippedText(const String& source)
{
    enum Mode
    {
        kCode,
        kLineComment,
        kBlockComment,
        kSingleQuoted,
        kDoubleQuoted
    };
    const char* text = source.CStr();
    const u32 length = source.GetTextLength();
    String out;
    if (length < 2)
        return out;
    // Stopping one short of the length keeps every text[i + 1] below inside the text.
    const u32 last = length - 1; // examined: [0, last)
    char* buffer = nullptr;
    // Each step writes at most one character, so a buffer as long as the source is enough.
    if (!Memory::AllocArray(buffer, length, false, __FILE__, __LINE__, 0))
        return out;
    u32 n = 0;
    Mode mode = kCode;
    for (u32 i = 0; i < last; ++i)
    {
        const char c = text[i];
        switch (mode)
        {
        case kLineComment:
            if (c == '\n')
            {
                buffer[n++] = c;
                mode = kCode;
            }
            break;
        case kBlockComment:
            if (c == '\n')
                buffer[n++] = c;
            else if (c == ']' && text[i + 1] == ']')
            {
                // Steps over the second bracket, which would otherwise be copied as code.
                ++i;
                mode = kCode;
            }
            break;
        case kSingleQuoted:
        case kDoubleQuoted:
            buffer[n++] = c;
            if (c == (mode == kSingleQuoted ? '\'' : '"') && (i == 0 || text[i - 1] != '\\'))
                mode = kCode;
            break;
        case kCode:
            if (c == '-' && text[i + 1] == '-')
            {
                // The look-ahead needs both brackets within the examined range; "--[[" opens a
                // block comment, "--[" or "-- [[" a line comment. The brackets themselves are then
                // dropped as comment characters.
                mode = (i + 3 < last && text[i + 2] == '[' && text[i + 3] == '[') ? kBlockComment : kLineComment;
                ++i;
            }
            else if (c == '\r' || c == ' ' || c == '\t')
            {
                // A blank survives only between two word characters. In "a  = b" nothing is kept,
                // giving "a=b"; in "local  x" the first blank is followed by another and dropped,
                // the second is followed by "x" and written, so a run becomes one space.
                if (n > 0 && IsWordChar(buffer[n - 1]) && IsWordChar(text[i + 1]))
                    buffer[n++] = ' ';
            }
            else
            {
                buffer[n++] = c;
                if (c == '\'')
                    mode = kSingleQuoted;
                else if (c == '"')
                    mode = kDoubleQuoted;
            }
            break;
        }
    }
    if (n)
        out.AddData(n, buffer);
    Memory::FreeArray(buffer, false);
    return out;
}

bool Script::FindIfBodyIsEmpty(const String& text, bool& empty)
{
    empty = false;
    if (text.IsEmpty())
        return false;
    const String stripped = BuildStrippedText(text);
    const u32 open = stripped.FindFirst(")", 0, kInvalidIndex, true, false);
    const u32 end = stripped.FindLast("end", 0, kInvalidIndex, true, false);
    if (open == kInvalidIndex || end == kInvalidIndex || open >= end)
        return false;
    empty = true;
    for (u32 i = open + 1; i < end; ++i)
        if (!IsBlank(stripped.GetAt(i)))
        {
            empty = false;
            break;
        }
    return true;
}

// Gives the largest number of values on any one return line, not the number of returns. With bare
// returns alone count stays 0 and the result is false.
bool Script::FindFunctionReturns(const String& source, u32& count)
{
    count = 0;
    const char* text = source.CStr();
    const u32 length = source.GetTextLength();
    u32 from = 0;
    while (from < length)
    {
        const u32 pos = source.FindFirst("return", from, kInvalidIndex, true, false);
        if (pos == kInvalidIndex)
            break;
        if (!IsKeywordAt(text, length, pos, 6))
        {
            from = pos + 6;
            continue;
        }
        u32 i = pos + 6;
        // Commas inside parentheses separate call arguments, not returned values: "return a, f(b,
        // c)" has one comma at depth 0 and counts as 2.
        int depth = 0;
        u32 commas = 0;
        bool something = false;
        for (; i < length && text[i] != '\n' && text[i] != '\r'; ++i)
        {
            const char c = text[i];
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ',' && depth == 0)
                ++commas;
            if (c != ' ' && c != '\t')
                something = true;
        }
        const u32 values = commas + (something ? 1 : 0);
        if (values > count)
            count = values;
        from = i;
    }
    return count != 0;
}

// Two passes, so out lists the names declared with "local" first and the loop names after them,
// each name once.
bool Script::FindLocalVariables(const String& source, Array<String>& out)
{
    out.RemoveAll(false);
    const char* text = source.CStr();
    const u32 length = source.GetTextLength();
    for (u32 from = 0; from < length;)
    {
        const u32 pos = source.FindFirst("local", from, kInvalidIndex, true, false);
        if (pos == kInvalidIndex)
            break;
        // Moved on before the keyword test, so that a match inside a longer word such as "locals"
        // cannot be found again.
        from = pos + 5;
        if (!IsKeywordAt(text, length, pos, 5))
            continue;
        u32 i = pos + 5;
        for (;;)
        {
            while (i < length && text[i] == ' ')
                ++i;
            const String name = ReadName(text, length, i);
            if (name.IsEmpty())
                break;
            AddUnique(out, name);
            while (i < length && text[i] == ' ')
                ++i;
            if (i < length && text[i] == ',')
                ++i;
            else
                break;
        }
    }
    for (u32 from = 0; from < length;)
    {
        const u32 pos = source.FindFirst("for", from, kInvalidIndex, true, false);
        if (pos == kInvalidIndex)
            break;
        from = pos + 3;
        if (!IsKeywordAt(text, length, pos, 3))
            continue;
        u32 i = pos + 3;
        while (i < length && text[i] == ' ')
            ++i;
        const String name = ReadName(text, length, i);
        if (!name.IsEmpty())
            AddUnique(out, name);
    }
    return !out.IsEmpty();
}

// Names are added in order and duplicates are kept. A list without names, such as "(...)", gives
// false just as a missing function does.
bool Script::FindFunctionParameters(const String& source, Array<String>& out)
{
    out.RemoveAll(false);
    const char* text = source.CStr();
    const u32 length = source.GetTextLength();
    const u32 function = source.FindFirst("function ", 0, kInvalidIndex, true, false);
    if (function == kInvalidIndex)
        return false;
    const u32 open = source.FindFirst("(", function, kInvalidIndex, true, false);
    if (open == kInvalidIndex)
        return false;
    for (u32 i = open; i < length;)
    {
        const char c = text[i];
        if (c == ')')
            break;
        if (IsBlank(c) || c == '(' || c == ',')
        {
            ++i;
            continue;
        }
        const String name = ReadName(text, length, i);
        if (name.IsEmpty())
            ++i; // a character that is neither a name nor a separator
        else
            out.Add(name);
    }
    return !out.IsEmpty();
}

namespace {

// Positions of "function ", the first "." after it and the end of the name
// after the dot (the first space or "(" after the dot, whichever comes
// first; kInvalidIndex when no "(" follows).
// Start of the table name after "function " and the first "." after it.
bool LocateFunctionTable(const String& text, u32& start, u32& dot)
{
    const u32 function = text.FindFirst("function ", 0, kInvalidIndex, true, false);
    if (function == kInvalidIndex)
        return false;
    // 9 is the length of "function ". In "function M.onInit (x)" start is 9 and dot is 10.
    start = function + 9;
    dot = text.FindFirst(".", start, kInvalidIndex, true, false);
    return dot != kInvalidIndex;
}

// Without a "(" dot is set but nameEnd stays kInvalidIndex, so callers test both.
void LocateFunctionName(const String& text, u32& dot, u32& nameEnd)
{
    dot = nameEnd = kInvalidIndex;
    u32 start;
    if (!LocateFunctionTable(text, start, dot))
    {
        dot = kInvalidIndex;
        return;
    }
    const u32 paren = text.FindFirst("(", dot, kInvalidIndex, true, false);
    if (paren == kInvalidIndex)
        return;
    const u32 space = text.FindFirst(" ", dot, kInvalidIndex, true, false);
    // A space beyond the "(" belongs to the parameters. In "function M.onInit (x)" the space at 17
    // comes before the "(" at 18, so the name is the 6 characters from 11.
    nameEnd = (space != kInvalidIndex && space < paren) ? space : paren;
}

} // namespace

bool Script::FindFunctionName(const String& text, String& out)
{
    out.Empty();
    u32 dot, nameEnd;
    LocateFunctionName(text, dot, nameEnd);
    if (dot == kInvalidIndex || nameEnd == kInvalidIndex)
        return false;
    out = text.Mid(dot + 1, nameEnd - dot - 1);
    return !out.IsEmpty();
}

bool Script::FindFunctionMetatable(const String& text, String& out)
{
    out.Empty();
    u32 start, dot;
    if (!LocateFunctionTable(text, start, dot))
        return false;
    out = text.Mid(start, dot - start);
    return !out.IsEmpty();
}

bool Script::ReplaceFunctionName(String& text, const String& name)
{
    if (text.IsEmpty())
        return false;
    u32 dot, nameEnd;
    LocateFunctionName(text, dot, nameEnd);
    if (dot == kInvalidIndex || nameEnd == kInvalidIndex)
        return false;
    // The insertion point lies before the removed range, so dot is still valid after the removal.
    // Other mentions of the old name in the text are not changed.
    text.RemoveData(dot + 1, nameEnd - dot - 1);
    text.InsertData(name, dot + 1);
    return true;
}

bool Script::ReplaceFunctionMetatable(String& text, const String& name)
{
    u32 start, dot;
    if (text.IsEmpty() || !LocateFunctionTable(text, start, dot))
        return false;
    text.RemoveData(start, dot - start);
    text.InsertData(name, start);
    return true;
}

// --- Byte-code searches ------------------------------------------------------------------

u32 Script::FindStringsInByteCode(const u8* code, u32 size, StringHashTable<u32>& out)
{
    // Collects letters and digits until a zero byte ends the word. Other bytes are skipped without
    // ending it, so "on_Init" and a zero gives "onInit". Characters past kMaxByteCodeWord are
    // dropped, and a word with no zero after it is not added. out is not emptied first, so the
    // returned count includes entries it already held.
    char word[kMaxByteCodeWord + 1];
    u32 n = 0;
    for (u32 i = 0; i < size; ++i)
    {
        const u8 c = code[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        {
            if (n < kMaxByteCodeWord)
                word[n++] = (char)c;
        }
        else if (c == 0 && n)
        {
            String s;
            s.AddData(n, word);
            out.Add(s, 0u);
            n = 0;
        }
    }
    return out.GetCount();
}

// The result is an offset from start, not from the beginning of the byte code; 0xFFFFFFFF means
// not found. An empty text matches at 0 when start is inside the code.
u32 Script::FindTextInByteCode(const String& text, u32 start, u32 window) const
{
    const u32 size = m_oByteCode.GetSize();
    if (start >= size)
        return 0xFFFFFFFF;
    const u32 left = size - start;
    // Compared with what is left instead of adding window to start, which could overflow for a
    // large window.
    const u32 span = window < left ? window : left;
    const u32 n = text.GetTextLength();
    if (n > span)
        return 0xFFFFFFFF;
    if (n == 0)
        return 0;
    const u8* base = m_oByteCode.GetData() + start;
    // The match must lie wholly inside the span: with a span of 10 and a text of 4, the last
    // offset tried is 6.
    for (u32 i = 0; i + n <= span; ++i)
        if (std::memcmp(base + i, text.GetBuffer(), n) == 0)
            return i;
    return 0xFFFFFFFF;
}

} // namespace EngineCore
} // namespace Halvane
