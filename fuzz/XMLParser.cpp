// libFuzzer target of the XML parser: any bytes, parsed with the default
// options and with the XML 1.0 entity table, strict and forced, with and
// without the escape character; what parses is written and parsed again.
// fuzz-libs: QovXML
// fuzz-seeds: /usr/share/mime/packages/*.xml /usr/share/glib-2.0/schemas/*.xml /usr/share/mime/text/x-c*.xml
#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // Exactly the bytes and a zero: a read past the end hits the red zone.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const u8 mode = size ? data[0] : 0;

    ParseInfo options;
    if (mode & 1)
        options.pEntities = &entityDefault;
    if (mode & 2)
        options.cEscape = 0;
    options.bForce = (mode & 4) != 0;
    options.bTrim = (mode & 8) != 0;

    XMLDoc doc;
    if (doc.Parse(text.data(), &options))
    {
        DisplayOptions display(options.pEntities);
        display.bNewline = (mode & 16) == 0;
        const String written = doc.GetDocumentNode()->GetXML(&display);
        XMLDoc again;
        ParseInfo second = options;
        second.sErrorText.Empty();
        again.Parse(written.CStr(), &second);
        (void)doc.GetDocumentNode()->GetText(&display);
        XMLDoc copy;
        copy.Copy(&doc);
    }
    return 0;
}
