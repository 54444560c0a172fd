/*
 * Sets the starting values of the parse and output options and keeps the first error of a parse
 * until it is cleared.
 */
#include "EngineCore/HighLevel/XML/XMLOptions.h"

namespace Halvane {
namespace EngineCore {

// Used by node parses given neither options nor a document, which therefore share its error state.
ParseInfo piDefault;
DisplayOptions optDefault;

ParseInfo::ParseInfo()
    : bTrim(false),
      bDecode(true),
      pEntities(&entityNone),
      cEscape('\\'),
      bForce(false),
      bError(false),
      pErrorPosition(nullptr),
      iErrorCode(kXMLErrorNone)
{
}

void ParseInfo::SetError(int code, const char* position, const char* text)
{
    if (bError)
        return;
    bError = true;
    iErrorCode = code;
    // May point into the parse's own copy; ParseCopy then maps it back to the caller's text.
    pErrorPosition = position;
    sErrorText = text;
}

void ParseInfo::ClearError()
{
    bError = false;
    iErrorCode = kXMLErrorNone;
    sErrorText = "no error occurs";
}

DisplayOptions::DisplayOptions() : bNewline(true), bEncode(true), cQuote('"'), pEntities(&entityNone), iDepth(0) {}

DisplayOptions::DisplayOptions(XMLEntityTable* entities)
    : bNewline(true), bEncode(true), cQuote('"'), pEntities(entities), iDepth(0)
{
}

} // namespace EngineCore
} // namespace Halvane
