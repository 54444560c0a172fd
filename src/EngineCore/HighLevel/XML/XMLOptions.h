// Parse options with the parser's error state, and output options of the
// writer.
#pragma once

#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// Error codes of ParseInfo::iErrorCode.
enum XMLError
{
    kXMLErrorNone = 0,
    kXMLErrorNotClosed = 2,
    kXMLErrorNotWellFormed = 3,
    kXMLErrorAttribute = 4,
};

// Options of a parse and the first error it met (later errors of the same
// parse leave it unchanged).
struct ParseInfo
{
    ParseInfo();

    // Records an error unless one is already recorded.
    void SetError(int code, const char* position, const char* text);
    // Back to "no error occurs", code 0; the position stays.
    void ClearError();

    bool bTrim;                   // also strip spaces around values
    bool bDecode;                 // decode references through pEntities
    XMLEntityTable* pEntities;    // empty table by default
    char cEscape;                 // escape character of the searches, 0 = none
    bool bForce;                  // skip a mismatched end tag instead of failing
    bool bError;                  // an error is recorded
    const char* pErrorPosition;   // where in the text
    int iErrorCode;
    String sErrorText;
};

// Output options; iDepth is raised and lowered by the writer as it descends.
struct DisplayOptions
{
    DisplayOptions();
    DisplayOptions(XMLEntityTable* entities);

    bool bNewline;                // CRLF and depth tabs before every node
    bool bEncode;                 // encode values through pEntities
    char cQuote;                  // encloses attribute values
    XMLEntityTable* pEntities;    // empty table by default
    int iDepth;
};

extern ParseInfo piDefault;
extern DisplayOptions optDefault;

} // namespace EngineCore
} // namespace Halvane
