// Typed store of named values that the authoring tool keeps beside a
// resource, saved as an ".edf" side file; and the game's edition data (the
// authoring host's test-script commands, stored in the game file).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

class EditionData
{
public:
    // Value type codes, as stored in ".edf" files.
    enum ValueType : u8
    {
        kTypeNone = 0,
        kTypeString = 1,
        kTypeUInt8 = 2,
        kTypeUInt16 = 3,
        kTypeUInt32 = 4,
        kTypeInt8 = 5,
        kTypeInt16 = 6,
        kTypeInt32 = 7,
        kTypeFloat32 = 8,
        kTypeArrayOfString = 16,
        kTypeArrayOfUInt8 = 17,
        kTypeArrayOfUInt16 = 18,
        kTypeArrayOfUInt32 = 19,
        kTypeArrayOfInt8 = 20,
        kTypeArrayOfInt16 = 21,
        kTypeArrayOfInt32 = 22,
        kTypeArrayOfFloat32 = 23
    };
    enum Flag : u32
    {
        kFlagModified = 0x1
    };

    // One value of one type. Scalars share one zero-filled 32-bit word, so a
    // scalar read at another width sees the low bytes of the stored value
    // (and zeros above it).
    class Entry
    {
    public:
        Entry() : m_iType(kTypeNone), m_iBits(0) {}
        ~Entry() { SetType(kTypeNone); }

        u8 GetType() const { return m_iType; }
        // Same type: nothing changes. Otherwise the value is released and
        // cleared, then the type stored.
        void SetType(u8 type);

        void SetValueAsString(const String& v);
        void SetValueAsUInt8(u8 v);
        void SetValueAsUInt16(u16 v);
        void SetValueAsUInt32(u32 v);
        void SetValueAsInt8(i8 v);
        void SetValueAsInt16(i16 v);
        void SetValueAsInt32(i32 v);
        void SetValueAsFloat32(f32 v);
        void SetValueAsArrayOfString(const Array<String>& v);
        void SetValueAsArrayOfUInt8(const Array<u8>& v);
        void SetValueAsArrayOfUInt16(const Array<u16>& v);
        void SetValueAsArrayOfUInt32(const Array<u32>& v);
        void SetValueAsArrayOfInt8(const Array<i8>& v);
        void SetValueAsArrayOfInt16(const Array<i16>& v);
        void SetValueAsArrayOfInt32(const Array<i32>& v);
        void SetValueAsArrayOfFloat32(const Array<f32>& v);

        // Scalars: the stored bits at the asked width, whatever the type.
        const String& GetValueAsString() const { return m_sString; }
        u8 GetValueAsUInt8() const { return (u8)m_iBits; }
        u16 GetValueAsUInt16() const { return (u16)m_iBits; }
        u32 GetValueAsUInt32() const { return m_iBits; }
        i8 GetValueAsInt8() const { return (i8)(u8)m_iBits; }
        i16 GetValueAsInt16() const { return (i16)(u16)m_iBits; }
        i32 GetValueAsInt32() const { return (i32)m_iBits; }
        f32 GetValueAsFloat32() const;
        const Array<String>& GetValueAsArrayOfString() const { return m_aString; }
        const Array<u8>& GetValueAsArrayOfUInt8() const { return m_aUInt8; }
        const Array<u16>& GetValueAsArrayOfUInt16() const { return m_aUInt16; }
        const Array<u32>& GetValueAsArrayOfUInt32() const { return m_aUInt32; }
        const Array<i8>& GetValueAsArrayOfInt8() const { return m_aInt8; }
        const Array<i16>& GetValueAsArrayOfInt16() const { return m_aInt16; }
        const Array<i32>& GetValueAsArrayOfInt32() const { return m_aInt32; }
        const Array<f32>& GetValueAsArrayOfFloat32() const { return m_aFloat32; }

    private:
        u8 m_iType;
        u32 m_iBits;
        String m_sString;
        Array<String> m_aString;
        Array<u8> m_aUInt8;
        Array<u16> m_aUInt16;
        Array<u32> m_aUInt32;
        Array<i8> m_aInt8;
        Array<i16> m_aInt16;
        Array<i32> m_aInt32;
        Array<f32> m_aFloat32;
    };

    // headerKind: 1 "NcP", 2 "NcI", 3 (or any other value) "NcX".
    explicit EditionData(u8 headerKind = 3);
    virtual ~EditionData();
    EditionData(const EditionData&) = delete;
    EditionData& operator=(const EditionData&) = delete;

    u32 GetFlags() const { return m_iFlags; }
    bool IsModified() const { return (m_iFlags & kFlagModified) != 0; }
    void SetModified(bool modified);
    u8 GetHeaderKind() const { return m_iHeaderKind; }

    u32 GetEntryCount() const { return m_oEntries.GetCount(); }
    const String& GetEntryKeyAt(u32 index) const { return m_oEntries.GetKeyAt(index); }
    const Entry& GetEntryAt(u32 index) const { return m_oEntries.GetValueAt(index); }
    // The entry's type code; false when the key is absent.
    bool GetEntryType(const String& key, u8& type) const;

    // An entry without a value; false when the key is present.
    bool AddEntry(const String& key);
    void RemoveEntry(const String& key);
    void RemoveAllEntries();

    // False when the key is absent (a setter never creates an entry).
    bool SetEntryValueAsString(const String& key, const String& v);
    bool SetEntryValueAsUInt8(const String& key, u8 v);
    bool SetEntryValueAsUInt16(const String& key, u16 v);
    bool SetEntryValueAsUInt32(const String& key, u32 v);
    bool SetEntryValueAsInt8(const String& key, i8 v);
    bool SetEntryValueAsInt16(const String& key, i16 v);
    bool SetEntryValueAsInt32(const String& key, i32 v);
    bool SetEntryValueAsFloat32(const String& key, f32 v);
    bool SetEntryValueAsArrayOfString(const String& key, const Array<String>& v);
    bool SetEntryValueAsArrayOfUInt8(const String& key, const Array<u8>& v);
    bool SetEntryValueAsArrayOfUInt16(const String& key, const Array<u16>& v);
    bool SetEntryValueAsArrayOfUInt32(const String& key, const Array<u32>& v);
    bool SetEntryValueAsArrayOfInt8(const String& key, const Array<i8>& v);
    bool SetEntryValueAsArrayOfInt16(const String& key, const Array<i16>& v);
    bool SetEntryValueAsArrayOfInt32(const String& key, const Array<i32>& v);
    bool SetEntryValueAsArrayOfFloat32(const String& key, const Array<f32>& v);

    // False, output untouched, when the key is absent. Scalar getters read
    // the stored bits whatever the type; the string and array getters also
    // answer false for an entry of another type.
    bool GetEntryValueAsString(const String& key, String& out) const;
    bool GetEntryValueAsUInt8(const String& key, u8& out) const;
    bool GetEntryValueAsUInt16(const String& key, u16& out) const;
    bool GetEntryValueAsUInt32(const String& key, u32& out) const;
    bool GetEntryValueAsInt8(const String& key, i8& out) const;
    bool GetEntryValueAsInt16(const String& key, i16& out) const;
    bool GetEntryValueAsInt32(const String& key, i32& out) const;
    bool GetEntryValueAsFloat32(const String& key, f32& out) const;
    bool GetEntryValueAsArrayOfString(const String& key, Array<String>& out) const;
    bool GetEntryValueAsArrayOfUInt8(const String& key, Array<u8>& out) const;
    bool GetEntryValueAsArrayOfUInt16(const String& key, Array<u16>& out) const;
    bool GetEntryValueAsArrayOfUInt32(const String& key, Array<u32>& out) const;
    bool GetEntryValueAsArrayOfInt8(const String& key, Array<i8>& out) const;
    bool GetEntryValueAsArrayOfInt16(const String& key, Array<i16>& out) const;
    bool GetEntryValueAsArrayOfInt32(const String& key, Array<i32>& out) const;
    bool GetEntryValueAsArrayOfFloat32(const String& key, Array<f32>& out) const;

    // The ".edf" file at path. Save: false, the modified bit kept, when the
    // path is empty or the file could not be written. Load: the store is
    // emptied first; false (store empty) for a missing, empty or foreign
    // file. Counts larger than the bytes left are cut to what is stored.
    bool Save(const String& path);
    bool Load(const String& path);
    // Loads from a file already opened for reading.
    bool LoadFromFile(File& file);

    bool OpenForSave(const String& path, File& file, bool binary);
    bool OpenForSaveAndSaveHeader(const String& path, File& file, u8 version);
    bool OpenForLoad(const String& path, File& file, bool binary, const char* unused);
    bool OpenForLoadAndCheckHeader(const String& path, File& file, u8& version, u8 unused);

private:
    Entry* FindEntry(const String& key);
    const Entry* FindEntry(const String& key) const;
    // Reads the header (magic and version) at the cursor; false for another magic.
    bool ReadHeader(File& file, u8& version);

    u32 m_iFlags;
    u8 m_iHeaderKind;
    StringHashTable<Entry, 0> m_oEntries;
};

// The game's test-script commands, in order. A game file stores at most 255
// of them (the stored count is one byte); the list itself may be longer.
class GameEditionData
{
public:
    static const u32 kMaxStoredCommandCount = 255;

    GameEditionData() {}
    ~GameEditionData() {}

    u32 GetTestScriptCommandCount() const { return m_aCommands.GetCount(); }
    const String& GetTestScriptCommandAt(u32 index) const { return m_aCommands[index]; }
    // False when the list already holds the most a game file can store.
    bool AddTestScriptCommand(const String& command);
    // index == count appends; false past the count or on a full list.
    bool InsertTestScriptCommandAt(u32 index, const String& command);
    void RemoveTestScriptCommandAt(u32 index);
    void RemoveAllTestScriptCommands();

    // Body: u8 version 1, u8 count, count Strings. Load appends what it
    // reads; it stops (false, logged) at a body that does not hold what it
    // announces, keeping the commands read so far.
    bool Save(File& file) const;
    bool Load(File& file);

private:
    Array<String> m_aCommands;
};

} // namespace EngineCore
} // namespace Halvane
