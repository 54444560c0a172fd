/*
 * Keeps a keyed store of typed values and turns it into a binary file and back, and also holds a
 * separate list of command strings that is stored inside a section of a File. Each value is an
 * Entry of one type at a time; the store's setters change entries that AddEntry has already made
 * and set a modified flag. Save writes a header, a count and a section per entry, and clears the
 * flag once the file has closed without error. Loading empties the store, checks the header and
 * rebuilds the entries, so the type codes and field order of Save and LoadFromFile must stay
 * matched.
 */
#include "EngineCore/EditionLevel/EditionData.h"

#include "EngineCore/EditionLevel/Private/EditionReader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

using EditionDetail::Reader;

namespace {

// Gives the letters that ReadHeader maps back to a kind. Every value other than 1 and 2 shares
// "NcX", which reads back as 3, so a store made with kind 7 would have kind 3 after a save and a
// load.
const char* MagicOfKind(u8 kind)
{
    return kind == 1 ? "NcP" : kind == 2 ? "NcI" : "NcX";
}

// Smallest stored size of one element of an array type (a String is at
// least its length word).
u32 ElementSize(u8 type)
{
    // The sizes are lower bounds used to judge an announced count before reading. They must not
    // exceed what an element really takes in the file, or valid arrays would be refused.
    switch (type)
    {
    case EditionData::kTypeArrayOfString: return 4;
    case EditionData::kTypeArrayOfUInt8:
    case EditionData::kTypeArrayOfInt8: return 1;
    case EditionData::kTypeArrayOfUInt16:
    case EditionData::kTypeArrayOfInt16: return 2;
    // The 32-bit integer and float arrays end up here. A new array type with smaller elements
    // needs its own case above.
    default: return 4;
    }
}

// Stores the element count and then the elements in order, the layout that ReadArray and
// ReadStringArray expect. An empty array is stored as its count alone.
template <typename T> void WriteArray(File& file, const Array<T>& a)
{
    file << a.GetCount();
    for (u32 i = 0; i < a.GetCount(); ++i)
        file << a[i];
}

// Values are read under the File's own rules (a read past the end of the
// data yields zeros or an empty text). Only an announced count larger than
// the bytes left is refused, before any storage is reserved for it.
template <typename T> bool ReadArray(File& file, u32 elementSize, Array<T>& out)
{
    // Starts at zero so that the count is defined whatever the read delivers.
    u32 count = 0;
    file >> count;
    // The product is taken in 64 bits because it can exceed 32: a count of 0x40000001 with 4-byte
    // elements would wrap to 4 and pass. With 10 bytes left, two such elements (8 bytes) are
    // accepted and three (12) are refused.
    if ((u64)count * elementSize > file.GetRemaining() || !out.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        // A fresh zeroed value for each element, so nothing carries over from the one before.
        T v{};
        file >> v;
        out.Add(v);
    }
    return true;
}

// Works as ReadArray does, with the 4-byte length word as the least size of a string. The check
// bounds the count only; the texts themselves may still run past the end, and then follow the
// File's own rules.
bool ReadStringArray(File& file, Array<String>& out)
{
    u32 count = 0;
    file >> count;
    if ((u64)count * 4 > file.GetRemaining() || !out.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        String v;
        file >> v;
        out.Add(v);
    }
    return true;
}

} // namespace

// ---- Entry ---------------------------------------------------------------------------

void EditionData::Entry::SetType(u8 type)
{
    // With the type unchanged the old value stays for the moment; the setter that called this
    // overwrites it next. That spares clearing every container on repeated sets of one type.
    if (type == m_iType)
        return;
    // All representations are cleared, not just the one in use, so an entry holds no leftovers of
    // its former type. The scalars share m_iBits, which restarts at zero.
    m_iBits = 0;
    m_sString.Empty();
    m_aString.RemoveAll(true);
    m_aUInt8.RemoveAll(true);
    m_aUInt16.RemoveAll(true);
    m_aUInt32.RemoveAll(true);
    m_aInt8.RemoveAll(true);
    m_aInt16.RemoveAll(true);
    m_aInt32.RemoveAll(true);
    m_aFloat32.RemoveAll(true);
    m_iType = type;
}

// Like all setters of Entry, this switches the type first and stores second. In the other order
// SetType would wipe the value just stored whenever the type changes.
void EditionData::Entry::SetValueAsString(const String& v)
{
    SetType(kTypeString);
    m_sString = v;
}

void EditionData::Entry::SetValueAsUInt8(u8 v)
{
    SetType(kTypeUInt8);
    m_iBits = v;
}

void EditionData::Entry::SetValueAsUInt16(u16 v)
{
    SetType(kTypeUInt16);
    m_iBits = v;
}

void EditionData::Entry::SetValueAsUInt32(u32 v)
{
    SetType(kTypeUInt32);
    m_iBits = v;
}

void EditionData::Entry::SetValueAsInt8(i8 v)
{
    SetType(kTypeInt8);
    // Going through u8 keeps the sign from spreading into the upper bits: -2 is kept as
    // 0x000000FE, not 0xFFFFFFFE.
    m_iBits = (u8)v;
}

void EditionData::Entry::SetValueAsInt16(i16 v)
{
    SetType(kTypeInt16);
    // The same as for Int8, at 16 bits: -2 is kept as 0x0000FFFE.
    m_iBits = (u16)v;
}

void EditionData::Entry::SetValueAsInt32(i32 v)
{
    SetType(kTypeInt32);
    m_iBits = (u32)v;
}

void EditionData::Entry::SetValueAsFloat32(f32 v)
{
    SetType(kTypeFloat32);
    // Copies the bit pattern, where an assignment would convert the number: 1.0 is kept as
    // 0x3F800000, not as 1. GetValueAsFloat32 reverses it, so the value comes back bit for bit.
    std::memcpy(&m_iBits, &v, 4);
}

f32 EditionData::Entry::GetValueAsFloat32() const
{
    f32 v;
    // Copying the bytes avoids reading a u32 through a float pointer, which the language's
    // aliasing rules do not allow.
    std::memcpy(&v, &m_iBits, 4);
    return v;
}

void EditionData::Entry::SetValueAsArrayOfString(const Array<String>& v)
{
    SetType(kTypeArrayOfString);
    // The array is copied into the entry, so the caller keeps its own. The other array setters
    // work the same way.
    m_aString.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfUInt8(const Array<u8>& v)
{
    SetType(kTypeArrayOfUInt8);
    m_aUInt8.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfUInt16(const Array<u16>& v)
{
    SetType(kTypeArrayOfUInt16);
    m_aUInt16.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfUInt32(const Array<u32>& v)
{
    SetType(kTypeArrayOfUInt32);
    m_aUInt32.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfInt8(const Array<i8>& v)
{
    SetType(kTypeArrayOfInt8);
    m_aInt8.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfInt16(const Array<i16>& v)
{
    SetType(kTypeArrayOfInt16);
    m_aInt16.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfInt32(const Array<i32>& v)
{
    SetType(kTypeArrayOfInt32);
    m_aInt32.Copy(v);
}

void EditionData::Entry::SetValueAsArrayOfFloat32(const Array<f32>& v)
{
    SetType(kTypeArrayOfFloat32);
    m_aFloat32.Copy(v);
}

// ---- Store ---------------------------------------------------------------------------

EditionData::EditionData(u8 headerKind) : m_iFlags(0), m_iHeaderKind(headerKind) {}

EditionData::~EditionData()
{
    RemoveAllEntries();
}

// Touches only the one bit, so other bits in m_iFlags survive both setting and clearing.
void EditionData::SetModified(bool modified)
{
    if (modified)
        m_iFlags |= kFlagModified;
    else
        m_iFlags &= ~(u32)kFlagModified;
}

EditionData::Entry* EditionData::FindEntry(const String& key)
{
    return m_oEntries.Get(key);
}

const EditionData::Entry* EditionData::FindEntry(const String& key) const
{
    return m_oEntries.Get(key);
}

// Tells whether the key exists and, if so, its type code. For a missing key the output is left as
// it was, so callers must test the result first.
bool EditionData::GetEntryType(const String& key, u8& type) const
{
    const Entry* e = FindEntry(key);
    if (!e)
        return false;
    type = e->GetType();
    return true;
}

// Makes an entry without a value; a SetEntryValueAs call has to follow to give it one. A refused
// key returns false and leaves the modified flag alone, and LoadFromFile relies on this to let the
// first of two equal keys win.
bool EditionData::AddEntry(const String& key)
{
    if (!m_oEntries.AddEmpty(key))
        return false;
    SetModified(true);
    return true;
}

// A missing key is no error here, and the modified flag is set in either case.
void EditionData::RemoveEntry(const String& key)
{
    u32 index;
    if (m_oEntries.SearchIndex(key, index))
        m_oEntries.RemoveAt(index);
    SetModified(true);
}

void EditionData::RemoveAllEntries()
{
    // Leaves before the flag is touched: clearing a store that is already empty does not count as
    // a change.
    if (m_oEntries.IsEmpty())
        return;
    SetModified(true);
    m_oEntries.RemoveAll(true);
}

// The generated setters do not create entries: a missing key returns false and changes nothing. An
// existing entry takes on the type of the setter, whatever it held before. The modified flag is
// set even when the new value equals the old one.
#define QOV_EDITION_SETTER(Name, Arg)                                                                                  \
    bool EditionData::SetEntryValueAs##Name(const String& key, Arg v)                                                  \
    {                                                                                                                  \
        Entry* e = FindEntry(key);                                                                                     \
        if (!e)                                                                                                        \
            return false;                                                                                              \
        e->SetValueAs##Name(v);                                                                                        \
        SetModified(true);                                                                                             \
        return true;                                                                                                   \
    }

// The first argument is pasted into both the store's method name and the Entry method it calls, so
// it must be spelled exactly as in Entry's SetValueAs methods.
QOV_EDITION_SETTER(String, const String&)
QOV_EDITION_SETTER(UInt8, u8)
QOV_EDITION_SETTER(UInt16, u16)
QOV_EDITION_SETTER(UInt32, u32)
QOV_EDITION_SETTER(Int8, i8)
QOV_EDITION_SETTER(Int16, i16)
QOV_EDITION_SETTER(Int32, i32)
QOV_EDITION_SETTER(Float32, f32)
QOV_EDITION_SETTER(ArrayOfString, const Array<String>&)
QOV_EDITION_SETTER(ArrayOfUInt8, const Array<u8>&)
QOV_EDITION_SETTER(ArrayOfUInt16, const Array<u16>&)
QOV_EDITION_SETTER(ArrayOfUInt32, const Array<u32>&)
QOV_EDITION_SETTER(ArrayOfInt8, const Array<i8>&)
QOV_EDITION_SETTER(ArrayOfInt16, const Array<i16>&)
QOV_EDITION_SETTER(ArrayOfInt32, const Array<i32>&)
QOV_EDITION_SETTER(ArrayOfFloat32, const Array<f32>&)
#undef QOV_EDITION_SETTER

#define QOV_EDITION_SCALAR_GETTER(Name, T)                                                                             \
    bool EditionData::GetEntryValueAs##Name(const String& key, T& out) const                                           \
    {                                                                                                                  \
        const Entry* e = FindEntry(key);                                                                               \
        if (!e)                                                                                                        \
            return false;                                                                                              \
        out = e->GetValueAs##Name();                                                                                   \
        return true;                                                                                                   \
    }

QOV_EDITION_SCALAR_GETTER(UInt8, u8)
QOV_EDITION_SCALAR_GETTER(UInt16, u16)
QOV_EDITION_SCALAR_GETTER(UInt32, u32)
QOV_EDITION_SCALAR_GETTER(Int8, i8)
QOV_EDITION_SCALAR_GETTER(Int16, i16)
QOV_EDITION_SCALAR_GETTER(Int32, i32)
QOV_EDITION_SCALAR_GETTER(Float32, f32)
#undef QOV_EDITION_SCALAR_GETTER

bool EditionData::GetEntryValueAsString(const String& key, String& out) const
{
    const Entry* e = FindEntry(key);
    // The type must match here, unlike in the scalar getters above, which succeed for any existing
    // key. Those pass on whatever the entry's accessor gives: a UInt32 entry holding 1, read as
    // Float32, yields about 1.4e-45 and not 1.0. Callers unsure of the type can ask GetEntryType
    // first.
    if (!e || e->GetType() != kTypeString)
        return false;
    out = e->GetValueAsString();
    return true;
}

// The pasted kType name ties each array getter to its own type code, so an Int8 array is not
// handed out as UInt8. On false the output array is untouched; on success it receives a copy.
#define QOV_EDITION_ARRAY_GETTER(Name, T)                                                                              \
    bool EditionData::GetEntryValueAs##Name(const String& key, Array<T>& out) const                                    \
    {                                                                                                                  \
        const Entry* e = FindEntry(key);                                                                               \
        if (!e || e->GetType() != kType##Name)                                                                         \
            return false;                                                                                              \
        out.Copy(e->GetValueAs##Name());                                                                               \
        return true;                                                                                                   \
    }

QOV_EDITION_ARRAY_GETTER(ArrayOfString, String)
QOV_EDITION_ARRAY_GETTER(ArrayOfUInt8, u8)
QOV_EDITION_ARRAY_GETTER(ArrayOfUInt16, u16)
QOV_EDITION_ARRAY_GETTER(ArrayOfUInt32, u32)
QOV_EDITION_ARRAY_GETTER(ArrayOfInt8, i8)
QOV_EDITION_ARRAY_GETTER(ArrayOfInt16, i16)
QOV_EDITION_ARRAY_GETTER(ArrayOfInt32, i32)
QOV_EDITION_ARRAY_GETTER(ArrayOfFloat32, f32)
#undef QOV_EDITION_ARRAY_GETTER

// ---- File ------------------------------------------------------------------------------

bool EditionData::OpenForSave(const String& path, File& file, bool binary)
{
    if (path.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to save an edition file with no file name");
        return false;
    }
    return file.OpenForSave(path.CStr(), binary, 1048576);
}

// Writes the magic as a String followed by the version byte, which ReadHeader takes as 4 bytes of
// length, 3 letters and 1 byte, 8 in all. The file is left open, placed for the caller's own data.
bool EditionData::OpenForSaveAndSaveHeader(const String& path, File& file, u8 version)
{
    if (!OpenForSave(path, file, true))
        return false;
    file << String(MagicOfKind(m_iHeaderKind));
    file << version;
    return true;
}

// On success the file stays open and the caller must close it; on false there is nothing for the
// caller to close. The last parameter is not used.
bool EditionData::OpenForLoad(const String& path, File& file, bool binary, const char*)
{
    if (path.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a edition file with an empty name");
        return false;
    }
    if (!file.OpenForLoad(path.CStr(), binary, "", true, nullptr, false))
        return false;
    // A file of zero bytes counts as a failed load, so it is closed here before returning false.
    if (file.GetStream().GetSize() == 0)
    {
        file.Close();
        return false;
    }
    return true;
}

// Reads the header from the current position and leaves the file just after the version byte. The
// version is handed to the caller without being judged.
bool EditionData::ReadHeader(File& file, u8& version)
{
    // The magic is three letters: any other length is another kind of file.
    // A missing version byte reads as 0, as any value past the end does.
    Reader r(file);
    u32 length = 0;
    // The order matters: the length is compared before the letters are asked for, and Need(3)
    // confirms they are there before ReadBuffer takes them. A length of 5, say, is refused with no
    // letter read.
    if (!r.Get(length) || length != 3 || !r.Need(3))
        return false;
    char magic[4] = {0, 0, 0, 0};
    file.ReadBuffer(magic, 1, 3);
    u8 kind;
    if (std::memcmp(magic, "NcX", 3) == 0)
        kind = 3;
    else if (std::memcmp(magic, "NcI", 3) == 0)
        kind = 2;
    else if (std::memcmp(magic, "NcP", 3) == 0)
        kind = 1;
    else
        return false;
    // Set only after the magic was recognised, so a refused header keeps the former kind. The
    // store takes over the file's kind, and a later Save writes the same magic again.
    m_iHeaderKind = kind;
    file >> version;
    return true;
}

// For callers that read the body themselves: true leaves the file open after the header, false
// leaves it closed. The last parameter is ignored, so comparing versions is up to the caller.
bool EditionData::OpenForLoadAndCheckHeader(const String& path, File& file, u8& version, u8)
{
    if (!OpenForLoad(path, file, true, nullptr))
        return false;
    if (!ReadHeader(file, version))
    {
        file.Close();
        return false;
    }
    return true;
}

bool EditionData::Save(const String& path)
{
    File file;
    // The version written is 1. A failure here returns with the modified flag unchanged.
    if (!OpenForSaveAndSaveHeader(path, file, 1))
        return false;
    const u32 count = m_oEntries.GetCount();
    // LoadFromFile uses this count as the upper limit of its loop.
    file << count;
    for (u32 i = 0; i < count; ++i)
    {
        if (!file.BeginWriteSection())
            continue;
        const Entry& e = m_oEntries.GetValueAt(i);
        // Key, type code and value go in this order within the section; the reader needs the type
        // before it can tell how to read the value.
        file << m_oEntries.GetKeyAt(i);
        file << e.GetType();
        // The type code picks the stored form, so a UInt8 value takes one byte and a UInt32 four.
        // A type without a case stores just its key and code, which the reader's default case
        // accepts as an entry without a value. A new type needs a case here and in LoadFromFile.
        switch (e.GetType())
        {
        case kTypeString: file << e.GetValueAsString(); break;
        case kTypeUInt8: file << e.GetValueAsUInt8(); break;
        case kTypeUInt16: file << e.GetValueAsUInt16(); break;
        case kTypeUInt32: file << e.GetValueAsUInt32(); break;
        case kTypeInt8: file << e.GetValueAsInt8(); break;
        case kTypeInt16: file << e.GetValueAsInt16(); break;
        case kTypeInt32: file << e.GetValueAsInt32(); break;
        case kTypeFloat32: file << e.GetValueAsFloat32(); break;
        case kTypeArrayOfString: WriteArray(file, e.GetValueAsArrayOfString()); break;
        case kTypeArrayOfUInt8: WriteArray(file, e.GetValueAsArrayOfUInt8()); break;
        case kTypeArrayOfUInt16: WriteArray(file, e.GetValueAsArrayOfUInt16()); break;
        case kTypeArrayOfUInt32: WriteArray(file, e.GetValueAsArrayOfUInt32()); break;
        case kTypeArrayOfInt8: WriteArray(file, e.GetValueAsArrayOfInt8()); break;
        case kTypeArrayOfInt16: WriteArray(file, e.GetValueAsArrayOfInt16()); break;
        case kTypeArrayOfInt32: WriteArray(file, e.GetValueAsArrayOfInt32()); break;
        case kTypeArrayOfFloat32: WriteArray(file, e.GetValueAsArrayOfFloat32()); break;
        default: break;
        }
        file.EndWriteSection();
    }
    // The bytes reach the disk only here: a file that could not be written
    // keeps the store marked as modified.
    if (!file.Close())
        return false;
    SetModified(false);
    return true;
}

// The store is emptied before the path is even looked at, so any failure leaves it empty and not
// with its old contents. If it held entries, it then also stays marked as modified.
bool EditionData::Load(const String& path)
{
    RemoveAllEntries();
    File file;
    if (path.IsEmpty())
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a edition file with an empty name");
        return false;
    }
    if (!OpenForLoad(path, file, true, nullptr))
        return false;
    // The result is kept so that the file is closed on success and failure alike.
    const bool ok = LoadFromFile(file);
    file.Close();
    return ok;
}

// Can also be called directly with a file already open at its header; it does not close it. The
// entries are cleared here again for such callers, which costs nothing after Load has done it.
bool EditionData::LoadFromFile(File& file)
{
    RemoveAllEntries();
    u8 version = 0;
    // A wrong magic ends the load with an empty store.
    if (!ReadHeader(file, version))
        return false;
    u32 count = 0;
    file >> count;
    // A count larger than the file holds ends where the sections end: past
    // them every read gives zeros, which would add an entry with an empty
    // key and, for a count near 2^32, run for minutes.
    for (u32 i = 0; i < count && file.GetRemaining() >= 4; ++i)
    {
        file.BeginReadSection();
        String key;
        u8 type = 0;
        file >> key >> type;
        // AddEntry reports only success, so the new entry is looked up again by its key. For a
        // repeated key the value is not read at all, and EndReadSection closes the section with it
        // unread.
        if (AddEntry(key))
        {
            Entry& e = *FindEntry(key);
            switch (type)
            {
            case kTypeString:
            {
                String v;
                file >> v;
                e.SetValueAsString(v);
                break;
            }
// Reads a value of exactly the type Save wrote for this code, then stores it through the matching
// Entry setter, which also sets the entry's type.
#define QOV_EDITION_READ_SCALAR(Name, T)                                                                               \
    case kType##Name:                                                                                                  \
    {                                                                                                                  \
        T v{};                                                                                                         \
        file >> v;                                                                                                     \
        e.SetValueAs##Name(v);                                                                                         \
        break;                                                                                                         \
    }
                QOV_EDITION_READ_SCALAR(UInt8, u8)
                QOV_EDITION_READ_SCALAR(UInt16, u16)
                QOV_EDITION_READ_SCALAR(UInt32, u32)
                QOV_EDITION_READ_SCALAR(Int8, i8)
                QOV_EDITION_READ_SCALAR(Int16, i16)
                QOV_EDITION_READ_SCALAR(Int32, i32)
                QOV_EDITION_READ_SCALAR(Float32, f32)
#undef QOV_EDITION_READ_SCALAR
            // An array announcing more elements than the bytes left could
            // hold would reserve and read without end: that entry keeps no
            // value, and the sections after it still load.
            case kTypeArrayOfString:
            {
                Array<String> v;
                // The setter runs only after a complete read. A refused count therefore leaves the
                // entry present under its key, with the type it was created with.
                if (ReadStringArray(file, v))
                    e.SetValueAsArrayOfString(v);
                break;
            }
// The same scheme for number arrays, with ElementSize giving the least bytes per element for the
// check in ReadArray.
#define QOV_EDITION_READ_ARRAY(Name, T)                                                                                \
    case kType##Name:                                                                                                  \
    {                                                                                                                  \
        Array<T> v;                                                                                                    \
        if (ReadArray(file, ElementSize(kType##Name), v))                                                              \
            e.SetValueAs##Name(v);                                                                                     \
        break;                                                                                                         \
    }
                QOV_EDITION_READ_ARRAY(ArrayOfUInt8, u8)
                QOV_EDITION_READ_ARRAY(ArrayOfUInt16, u16)
                QOV_EDITION_READ_ARRAY(ArrayOfUInt32, u32)
                QOV_EDITION_READ_ARRAY(ArrayOfInt8, i8)
                QOV_EDITION_READ_ARRAY(ArrayOfInt16, i16)
                QOV_EDITION_READ_ARRAY(ArrayOfInt32, i32)
                QOV_EDITION_READ_ARRAY(ArrayOfFloat32, f32)
#undef QOV_EDITION_READ_ARRAY
            default: break; // an unknown type code: the entry keeps no value
            }
        }
        // A key seen earlier in the file keeps its first value.
        file.EndReadSection();
    }
    // Each AddEntry above marked the store as modified. The flag is cleared at the end because the
    // contents came from the file and need no saving.
    SetModified(false);
    return true;
}

// ---- Game edition data ---------------------------------------------------------------------

bool GameEditionData::AddTestScriptCommand(const String& command)
{
    // Add reports the new element's index, and kInvalidIndex stands for failure. Equal commands
    // are not filtered out here.
    return m_aCommands.Add(command) != kInvalidIndex;
}

bool GameEditionData::InsertTestScriptCommandAt(u32 index, const String& command)
{
    // An index equal to the count is allowed and puts the command at the end: with three commands,
    // 0 to 3 are valid and 4 is refused.
    if (index > m_aCommands.GetCount())
        return false;
    return m_aCommands.InsertAt(index, command);
}

void GameEditionData::RemoveTestScriptCommandAt(u32 index)
{
    // An index past the end is ignored without notice.
    if (index < m_aCommands.GetCount())
        m_aCommands.RemoveAt(index);
}

void GameEditionData::RemoveAllTestScriptCommands()
{
    m_aCommands.RemoveAll(true);
}

bool GameEditionData::Save(File& file) const
{
    // The stored count is one byte and a reader reads exactly that many
    // strings: only the first 255 commands are stored, so the bytes after
    // them are not read as commands.
    const u32 stored = m_aCommands.GetCount() < kMaxStoredCommandCount ? m_aCommands.GetCount() : kMaxStoredCommandCount;
    // The version byte comes first, then the count and the strings, as Load reads them. The caller
    // provides the section around them.
    file << (u8)1;
    // The cast loses nothing because of the limit above. Without it, 300 commands would be
    // announced as 44, since 300 - 256 = 44.
    file << (u8)stored;
    for (u32 i = 0; i < stored; ++i)
        file << m_aCommands[i];
    return true;
}

bool GameEditionData::Load(File& file)
{
    // Reading is tied to the current section, so the caller must have begun it. Commands are added
    // behind those already in the list; a caller that wants only the stored ones empties the list
    // first.
    Reader r = Reader::InCurrentSection(file);
    if (r.GetLeft() == 0)
        return true; // an empty section: nothing stored
    u8 version = 0, count = 0;
    // Both bytes must be there. The version is read to step over it, and its value does not change
    // how the rest is read.
    if (!r.Get(version) || !r.Get(count))
    {
        Log::Warning(LogCategory::kLoadSave, "The game's edition data is truncated");
        return false;
    }
    for (u32 i = 0; i < count; ++i)
    {
        String command;
        // A failure part way returns false but keeps the commands added so far, so after false the
        // list may be partly filled.
        if (!r.GetString(command))
        {
            Log::Warning(LogCategory::kLoadSave, "The game's edition data is truncated");
            return false;
        }
        if (!AddTestScriptCommand(command))
            return false;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
