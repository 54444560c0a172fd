// An XML document: a document node (kind 6) whose children are the
// top-level nodes, the document's own parse options and error state, and the
// progress of its last parse.
#pragma once

#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class XMLDoc : public ProgressData
{
public:
    XMLDoc();
    explicit XMLDoc(const char* name);
    virtual ~XMLDoc();
    XMLDoc(const XMLDoc&) = delete;
    XMLDoc& operator=(const XMLDoc&) = delete;

    // Parses a zero-terminated text into the document (options null: the
    // document's own). The position after the last node read, or null on
    // failure; only the first error of a parse is recorded in the options.
    // Nodes appended before a failure stay until the document is emptied.
    const char* Parse(const char* text, ParseInfo* options);
    // Destroys every node of the document.
    void Empty();
    // The first top-level element, or null.
    XMLNode* RootElement() const;
    // "no error occurs", code 0 (the error position stays).
    void ClearError();
    // The document node becomes a deep copy of other's.
    void Copy(const XMLDoc* other);

    XMLNode* GetDocumentNode() { return &m_oNode; }
    const XMLNode* GetDocumentNode() const { return &m_oNode; }
    ParseInfo& GetParseInfo() { return m_oParseInfo; }
    const ParseInfo& GetParseInfo() const { return m_oParseInfo; }
    bool HasError() const { return m_oParseInfo.bError; }
    // The text of the last parse (only valid while the caller keeps it).
    const char* GetSource() const { return m_pSource; }

private:
    friend class XMLNode;

    // The parse reached that offset in its text: step = offset.
    void ReportProgress(u64 offset)
    {
        BeginProgressUpdate();
        SetProgressStep(offset > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)offset);
        EndProgressUpdate();
    }
    // The arena that parsed nodes go to, made on first use (null when
    // memory is short: nodes then take blocks of their own).
    XMLArena* GetArena();
    // Destroys every node and lets go of the arena.
    void Release();

    XMLNode m_oNode;
    XMLArena* m_pArena;
    const char* m_pSource;
    ParseInfo m_oParseInfo;
};

} // namespace EngineCore
} // namespace Halvane
