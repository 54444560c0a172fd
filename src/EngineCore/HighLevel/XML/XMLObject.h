// An XML document as a value: filled from a string or a file, dumped to a
// string, a byte buffer or a file. A failed parse leaves it empty with the
// error recorded; every dump is refused until ClearError or a later
// successful parse.
#pragma once

#include "EngineCore/HighLevel/XML/XMLDoc.h"

namespace Halvane {
namespace EngineCore {

class Buffer;
class File;

class XMLObject : public XMLDoc
{
public:
    XMLObject() {}
    virtual ~XMLObject();

    XMLDoc* GetDocument() { return this; }
    const XMLDoc* GetDocument() const { return this; }

    // Inherited as is: Empty.
    bool IsEmpty() const { return GetDocumentNode()->GetChildCount() == 0; }

    // False for null or "" (nothing changes). Otherwise the document is
    // emptied and parsed from text with its own options; on failure it is
    // emptied again and the error stays recorded.
    bool CreateFromString(const char* text);
    // Parses a whole file; false when it does not open or is empty.
    bool CreateFromFile(const char* path);
    // Parses the file's stream; an empty stream empties the document (true).
    bool Load(File& file);

    // The document as text (the output options below). False, out
    // unchanged, while an error is recorded.
    bool DumpToString(String& out) const;
    // The same with other output options (for example entityMarkup for
    // documents built from values the engine does not control).
    bool DumpToString(String& out, DisplayOptions& options) const;
    // Appends the text without its terminating zero.
    bool DumpToBuffer(Buffer& out) const;
    bool DumpToBuffer(Buffer& out, DisplayOptions& options) const;
    bool Save(File& file) const;
    bool DumpToFile(const char* path) const;

    // Newline on, encode on with the empty table, double quotes, depth 0.
    static DisplayOptions GetOutputOptions() { return DisplayOptions(); }
};

} // namespace EngineCore
} // namespace Halvane
