// Reads typed values from a File without passing a given end offset (the
// end of the section being read, or of the data). A read that does not fit
// fails, leaves its output untouched and makes every later read fail too.
#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
namespace EditionDetail {

class Reader
{
public:
    // Bounded by the end of the data.
    explicit Reader(File& file) : m_rFile(file), m_iEnd(file.GetStream().GetSize()), m_bOk(true) {}
    // Bounded by end, or by the end of the data when that comes first.
    Reader(File& file, u64 end)
        : m_rFile(file), m_iEnd(end < file.GetStream().GetSize() ? (u32)end : file.GetStream().GetSize()), m_bOk(true)
    {
    }
    // Called right after BeginReadSection (the cursor sits at the start of
    // the innermost section's body): bounded by that section's end; with no
    // open section, by the end of the data.
    static Reader InCurrentSection(File& file)
    {
        if (file.GetSectionDepth() == 0)
            return Reader(file);
        return Reader(file, (u64)file.GetCursor() + file.GetCurrentSectionSize());
    }

    bool Ok() const { return m_bOk; }
    u32 GetLeft() const { return m_rFile.GetCursor() < m_iEnd ? m_iEnd - m_rFile.GetCursor() : 0; }
    u32 GetEnd() const { return m_iEnd; }
    File& GetFile() { return m_rFile; }
    // Whether n more bytes can be read; a false answer marks the reader failed.
    bool Need(u64 n)
    {
        if (!m_bOk || n > GetLeft())
            m_bOk = false;
        return m_bOk;
    }
    template <typename T> bool Get(T& out)
    {
        if (!Need(sizeof(T)))
            return false;
        m_rFile >> out;
        return true;
    }
    bool GetString(String& out)
    {
        if (!Need(4))
            return false;
        const u32 at = m_rFile.GetCursor();
        u32 n = 0;
        m_rFile >> n;
        if (!Need(n))
        {
            m_rFile.SetCursor(at);
            return false;
        }
        m_rFile.SetCursor(at);
        m_rFile >> out;
        return true;
    }
    // Moves to the end offset.
    void SkipToEnd() { m_rFile.SetCursor(m_iEnd); }

private:
    File& m_rFile;
    u32 m_iEnd;
    bool m_bOk;
};

} // namespace EditionDetail
} // namespace EngineCore
} // namespace Halvane
