// XMLObject's file forms: through the engine's File, so packs, the cache and
// the disk are all sources.
#include "EngineCore/HighLevel/XML/XMLObject.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The stream's bytes as a zero-terminated text. The stream itself need not
// end with a zero: it is copied (a zero inside ends the text early).
bool ParseBytes(XMLObject& object, const Buffer& stream)
{
    const u32 n = stream.GetSize();
    const char* bytes = reinterpret_cast<const char*>(stream.GetData());
    if (bytes[n - 1] == 0)
        return object.CreateFromString(bytes);
    String text;
    text.AddData(n, bytes);
    return object.CreateFromString(text.GetBuffer());
}

} // namespace

bool XMLObject::CreateFromFile(const char* path)
{
    if (!path)
        return false;
    Empty();
    File file;
    if (!file.OpenForLoad(path, false, " ", true, nullptr, false))
        return false;
    const Buffer& stream = file.GetStream();
    if (stream.GetSize() == 0)
    {
        file.Close();
        return false;
    }
    BeginProgressUpdate();
    SetProgressTotal(stream.GetSize());
    EndProgressUpdate();
    String text;
    text.AddData(stream.GetSize(), reinterpret_cast<const char*>(stream.GetData()));
    file.Close();
    return CreateFromString(text.GetBuffer());
}

bool XMLObject::Load(File& file)
{
    const Buffer& stream = file.GetStream();
    if (stream.GetSize() == 0)
    {
        Empty();
        return true;
    }
    return ParseBytes(*this, stream);
}

bool XMLObject::Save(File& file) const
{
    return DumpToBuffer(file.GetStream());
}

bool XMLObject::DumpToFile(const char* path) const
{
    // Refused before the file is opened: an existing file keeps its bytes.
    // The text is made first for the same reason: a document too large to
    // write would otherwise leave the file emptied.
    if (!path || HasError())
        return false;
    String text;
    if (!DumpToString(text))
        return false;
    File file;
    if (!file.OpenForSave(path, false, text.GetTextLength()))
        return false;
    const bool saved = file.GetStream().AddData(text.GetTextLength(), text.GetBuffer());
    // Close writes the bytes: a failed write is a failed dump.
    const bool written = file.Close();
    return saved && written;
}

} // namespace EngineCore
} // namespace Halvane
