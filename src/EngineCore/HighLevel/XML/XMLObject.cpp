/*
 * Fills a document from a string and writes it back as text. The dump forms here all end in
 * DumpToString with options, so its refusal while an error is recorded covers the buffer forms
 * too.
 */
#include "EngineCore/HighLevel/XML/XMLObject.h"

#include "EngineCore/HighLevel/XML/XMLWatch.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

XMLObject::~XMLObject()
{
    XMLWatch::Forget(this);
    Empty();
}

bool XMLObject::CreateFromString(const char* text)
{
    if (!text || !*text)
        return false;
    Empty();
    const size_t length = std::strlen(text);
    BeginProgressUpdate();
    // The total is 32 bits wide: a length of 5000000000 would wrap to 705032704 in a plain cast,
    // so it is capped.
    SetProgressTotal(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)length);
    EndProgressUpdate();
    if (!Parse(text, nullptr))
    {
        // Parse can fail with nodes already attached: in "<a/><!-- x" element a is added before
        // the unclosed comment fails.
        Empty();
        return false;
    }
    // A successful parse records no error: an error left by an earlier
    // parse no longer describes this content.
    ClearError();
    return true;
}

bool XMLObject::DumpToString(String& out) const
{
    DisplayOptions options;
    return DumpToString(out, options);
}

bool XMLObject::DumpToString(String& out, DisplayOptions& options) const
{
    if (HasError())
        return false;
    // Written to a local first, so a failed write leaves out unchanged.
    String text;
    if (!GetDocumentNode()->WriteXML(text, &options))
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not write XML document : more than %u bytes of text or no memory",
                      (u32)XMLNode::kMaxWrittenText);
        return false;
    }
    out = std::move(text);
    return true;
}

bool XMLObject::DumpToBuffer(Buffer& out) const
{
    DisplayOptions options;
    return DumpToBuffer(out, options);
}

bool XMLObject::DumpToBuffer(Buffer& out, DisplayOptions& options) const
{
    String text;
    if (!DumpToString(text, options))
        return false;
    // An empty text counts as success and appends nothing.
    if (text.IsEmpty())
        return true;
    return out.AddData(text.GetTextLength(), text.GetBuffer());
}

} // namespace EngineCore
} // namespace Halvane
