// The ".edf" store: values of every type saved and loaded back, the key
// order, the scalar width rule, hand-made files (repeated keys, unknown
// type codes, other magics), counts that do not fit the file, and the
// resource side that deletes the file of an empty store.
#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

// Exercises the key/value store from two sides: through its setters and getters, and through the
// exact bytes of its files. The tests work in the temporary home folder, either saving a store and
// loading the file into a second one, or writing a hand-made file and checking what Load makes of
// it. Expected bytes are put together with the fixture's builders: a length-prefixed magic, one
// byte, a 32-bit entry count, then one length-prefixed section per entry holding key, type byte
// and value. Tests that expect silence clear gWarnings just before the load they judge.
class EditionDataTest : public EditionFixture
{
protected:
    String Path(const char* name) const { return String((home + name).c_str()); }
};

// Callers name T themselves: a bare {1, 2, 255} would deduce int, and an empty list would deduce
// nothing.
template <typename T> Array<T> Arr(std::initializer_list<T> values)
{
    Array<T> a;
    for (const T& v : values)
        a.Add(v);
    return a;
}

TEST_F(EditionDataTest, EmptyStoreSavesTwelveBytes)
{
    EditionData d;
    ASSERT_TRUE(d.Save(Path("e.edf")));
    // Four bytes of magic length, three of magic, one byte and a four-byte count of zero make the
    // 12.
    EXPECT_EQ(ReadBytes(home + "e.edf"), Str("NcX") + U8(1) + U32(0));
}

TEST_F(EditionDataTest, EveryTypeRoundTripsInKeyOrder)
{
    EditionData d;
    // Added out of order: shorter keys come first, then byte order.
    const char* keys[] = {"ba", "ab", "b", "aa", "s", "u8", "u16", "u32", "i8", "i16", "i32", "f",
                          "as", "au8", "au16", "au32", "ai8", "ai16", "ai32", "af", "none"};
    // Adding a key gives it no value yet. "none", "b", "aa", "ab" and "ba" are never set, so they
    // are saved with type 0 and no value bytes.
    for (const char* k : keys)
        ASSERT_TRUE(d.AddEntry(String(k)));
    // A key already present is refused. The count of 21 after the load confirms that no second "b"
    // slipped in.
    EXPECT_FALSE(d.AddEntry(String("b")));
    ASSERT_TRUE(d.SetEntryValueAsString(String("s"), String("hello")));
    ASSERT_TRUE(d.SetEntryValueAsUInt8(String("u8"), 200));
    ASSERT_TRUE(d.SetEntryValueAsUInt16(String("u16"), 60000));
    ASSERT_TRUE(d.SetEntryValueAsUInt32(String("u32"), 0xDEADBEEF));
    ASSERT_TRUE(d.SetEntryValueAsInt8(String("i8"), -5));
    ASSERT_TRUE(d.SetEntryValueAsInt16(String("i16"), -300));
    ASSERT_TRUE(d.SetEntryValueAsInt32(String("i32"), -70000));
    ASSERT_TRUE(d.SetEntryValueAsFloat32(String("f"), 1.5f));
    // The empty string in the middle checks that a zero length does not end the list or shift the
    // element after it.
    ASSERT_TRUE(d.SetEntryValueAsArrayOfString(String("as"), Arr<String>({String("x"), String(""), String("yz")})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfUInt8(String("au8"), Arr<u8>({1, 2, 255})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfUInt16(String("au16"), Arr<u16>({65535})));
    // An array without elements still counts as a value. It is read back below into an array that
    // already holds one.
    ASSERT_TRUE(d.SetEntryValueAsArrayOfUInt32(String("au32"), Arr<u32>({})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfInt8(String("ai8"), Arr<i8>({-1, 1})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfInt16(String("ai16"), Arr<i16>({-2})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfInt32(String("ai32"), Arr<i32>({-3, 4})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfFloat32(String("af"), Arr<f32>({0.25f, -8.0f})));
    // Setters change existing entries only. A key has to go through AddEntry first.
    EXPECT_FALSE(d.SetEntryValueAsUInt8(String("absent"), 1));
    ASSERT_TRUE(d.Save(Path("all.edf")));
    EXPECT_FALSE(d.IsModified());

    const std::string bytes = ReadBytes(home + "all.edf");
    // The searched bytes include the key's length and its type byte 0, so "b" cannot match inside
    // "ab" or "ba". Plain byte order would put "aa" before "b"; the shorter key wins here.
    EXPECT_LT(bytes.find(Str("b") + U8(0)), bytes.find(Str("aa") + U8(0)));
    EXPECT_LT(bytes.find(Str("ab") + U8(0)), bytes.find(Str("ba") + U8(0)));
    // The u16 entry's section: key, type 3, two bytes.
    EXPECT_NE(bytes.find(Section(Str("u16") + U8(3) + U16(60000))), std::string::npos);
    // The body is type 20, a 32-bit element count of 2, then one byte per element, with -1 stored
    // as 0xFF.
    EXPECT_NE(bytes.find(Section(Str("ai8") + U8(20) + U32(2) + U8(0xFF) + U8(1))), std::string::npos);

    // A second store is used so that every value checked below has come from the file.
    EditionData e;
    ASSERT_TRUE(e.Load(Path("all.edf")));
    EXPECT_FALSE(e.IsModified());
    ASSERT_EQ(e.GetEntryCount(), 21u);
    // The one-letter keys are "b", "f" and "s", so they lead the order and "f" is second.
    EXPECT_EQ(std::string(e.GetEntryKeyAt(0).CStr()), "b");
    EXPECT_EQ(std::string(e.GetEntryKeyAt(1).CStr()), "f");
    String s;
    EXPECT_TRUE(e.GetEntryValueAsString(String("s"), s));
    EXPECT_EQ(std::string(s.CStr()), "hello");
    u8 v8 = 0;
    u16 v16 = 0;
    u32 v32 = 0;
    i8 w8 = 0;
    i16 w16 = 0;
    i32 w32 = 0;
    f32 f = 0;
    EXPECT_TRUE(e.GetEntryValueAsUInt8(String("u8"), v8));
    EXPECT_TRUE(e.GetEntryValueAsUInt16(String("u16"), v16));
    EXPECT_TRUE(e.GetEntryValueAsUInt32(String("u32"), v32));
    EXPECT_TRUE(e.GetEntryValueAsInt8(String("i8"), w8));
    EXPECT_TRUE(e.GetEntryValueAsInt16(String("i16"), w16));
    EXPECT_TRUE(e.GetEntryValueAsInt32(String("i32"), w32));
    EXPECT_TRUE(e.GetEntryValueAsFloat32(String("f"), f));
    EXPECT_EQ(v8, 200);
    EXPECT_EQ(v16, 60000);
    EXPECT_EQ(v32, 0xDEADBEEFu);
    EXPECT_EQ(w8, -5);
    EXPECT_EQ(w16, -300);
    EXPECT_EQ(w32, -70000);
    EXPECT_EQ(f, 1.5f);
    Array<String> as;
    ASSERT_TRUE(e.GetEntryValueAsArrayOfString(String("as"), as));
    ASSERT_EQ(as.GetCount(), 3u);
    EXPECT_EQ(std::string(as[2].CStr()), "yz");
    Array<u8> au8;
    ASSERT_TRUE(e.GetEntryValueAsArrayOfUInt8(String("au8"), au8));
    ASSERT_EQ(au8.GetCount(), 3u);
    EXPECT_EQ(au8[2], 255);
    // Starts with one element so that a count of 0 afterwards proves the getter replaced the
    // content instead of appending or leaving it alone.
    Array<u32> au32 = Arr<u32>({7});
    ASSERT_TRUE(e.GetEntryValueAsArrayOfUInt32(String("au32"), au32));
    EXPECT_EQ(au32.GetCount(), 0u);
    Array<f32> af;
    ASSERT_TRUE(e.GetEntryValueAsArrayOfFloat32(String("af"), af));
    ASSERT_EQ(af.GetCount(), 2u);
    EXPECT_EQ(af[1], -8.0f);
    Array<i32> ai32;
    ASSERT_TRUE(e.GetEntryValueAsArrayOfInt32(String("ai32"), ai32));
    EXPECT_EQ(ai32[0], -3);
    // 99 is not an expected type, so reading 0 shows that the call wrote the output.
    u8 type = 99;
    ASSERT_TRUE(e.GetEntryType(String("none"), type));
    EXPECT_EQ(type, 0);
}

// One entry is taken through a chain of types, so each setter has to replace what the previous one
// left behind.
TEST_F(EditionDataTest, ScalarsReadAtAnotherWidthAndTypeChanges)
{
    EditionData d;
    ASSERT_TRUE(d.AddEntry(String("k")));
    ASSERT_TRUE(d.SetEntryValueAsUInt8(String("k"), 200));
    u16 v16 = 0;
    u32 v32 = 0;
    EXPECT_TRUE(d.GetEntryValueAsUInt16(String("k"), v16));
    EXPECT_TRUE(d.GetEntryValueAsUInt32(String("k"), v32));
    EXPECT_EQ(v16, 200);
    EXPECT_EQ(v32, 200u);
    ASSERT_TRUE(d.SetEntryValueAsInt8(String("k"), -1));
    u8 type = 0;
    d.GetEntryType(String("k"), type);
    EXPECT_EQ(type, EditionData::kTypeInt8);
    EXPECT_TRUE(d.GetEntryValueAsUInt16(String("k"), v16));
    // The -1 is held as the single byte 0xFF. Read as 16 bits it is widened with zeros to 255, not
    // sign-extended to 65535.
    EXPECT_EQ(v16, 255);
    // An array replaced by another, then by a string that frees it.
    ASSERT_TRUE(d.SetEntryValueAsArrayOfUInt32(String("k"), Arr<u32>({1, 2, 3})));
    ASSERT_TRUE(d.SetEntryValueAsArrayOfUInt32(String("k"), Arr<u32>({9})));
    Array<u32> a;
    ASSERT_TRUE(d.GetEntryValueAsArrayOfUInt32(String("k"), a));
    ASSERT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0], 9u);
    ASSERT_TRUE(d.SetEntryValueAsString(String("k"), String("t")));
    // "k" is the only key, so it sits at index 0. Asking the entry directly gives an empty array,
    // where the store's getter reports false.
    EXPECT_TRUE(d.GetEntryAt(0).GetValueAsArrayOfUInt32().IsEmpty());
    // A string or array asked of an entry of another type: false, output
    // untouched.
    EXPECT_FALSE(d.GetEntryValueAsArrayOfUInt32(String("k"), a));
    EXPECT_EQ(a.GetCount(), 1u);
    ASSERT_TRUE(d.SetEntryValueAsFloat32(String("k"), 2.0f));
    String s("kept");
    EXPECT_FALSE(d.GetEntryValueAsString(String("k"), s));
    EXPECT_EQ(std::string(s.CStr()), "kept");
    // Float and 32-bit integers share their bits.
    EXPECT_TRUE(d.GetEntryValueAsUInt32(String("k"), v32));
    // 2.0f has the bit pattern 0x40000000 in IEEE 754. The getter hands over those bits and does
    // not convert the number to 2.
    EXPECT_EQ(v32, 0x40000000u);
    // Absent keys leave the output untouched.
    v32 = 77;
    EXPECT_FALSE(d.GetEntryValueAsUInt32(String("x"), v32));
    EXPECT_EQ(v32, 77u);
}

// The two removal calls differ on purpose: clearing an already empty store is no change, while
// removing a single key marks the store even when the key is absent.
TEST_F(EditionDataTest, ModifiedBit)
{
    EditionData d;
    d.RemoveAllEntries();
    EXPECT_FALSE(d.IsModified());
    d.RemoveEntry(String("absent"));
    EXPECT_TRUE(d.IsModified());
    // Reset by hand, otherwise the bit left by RemoveEntry would hide whether AddEntry sets it.
    d.SetModified(false);
    ASSERT_TRUE(d.AddEntry(String("a")));
    EXPECT_TRUE(d.IsModified());
    ASSERT_TRUE(d.Save(Path("m.edf")));
    EXPECT_FALSE(d.IsModified());
    // The store holds "a" now, so the same call that changed nothing above does set the bit.
    d.RemoveAllEntries();
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.GetEntryCount(), 0u);
}

TEST_F(EditionDataTest, HandMadeFiles)
{
    // The key "a" twice: the first value stays. Type 12 loads without a
    // value and the next section still loads. The magic "NcI" is kept.
    const std::string file = Str("NcI") + U8(1) + U32(4) + Section(Str("a") + U8(2) + U8(7)) +
                             Section(Str("a") + U8(2) + U8(9)) + Section(Str("t") + U8(12) + U32(5)) +
                             Section(Str("z") + U8(4) + U32(1234));
    WriteBytes(home + "h.edf", file);
    EditionData d;
    ASSERT_TRUE(d.Load(Path("h.edf")));
    EXPECT_FALSE(d.IsModified());
    // The magic decides the kind: "NcI" gives 2 here and "NcP" gives 1 below.
    EXPECT_EQ(d.GetHeaderKind(), 2);
    // Four sections are announced and read, but the repeated "a" adds no entry, which leaves "a",
    // "t" and "z".
    ASSERT_EQ(d.GetEntryCount(), 3u);
    u8 v = 0, type = 99;
    EXPECT_TRUE(d.GetEntryValueAsUInt8(String("a"), v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(d.GetEntryType(String("t"), type));
    // The unknown code 12 is not kept: the entry reports type 0, like one that never had a value.
    EXPECT_EQ(type, 0);
    u32 z = 0;
    EXPECT_TRUE(d.GetEntryValueAsUInt32(String("z"), z));
    EXPECT_EQ(z, 1234u);
    ASSERT_TRUE(d.Save(Path("h2.edf")));
    // The first 7 bytes are the magic's 32-bit length and its three letters.
    EXPECT_EQ(ReadBytes(home + "h2.edf").substr(0, 7), Str("NcI"));

    // A file that ends after its magic reads the rest as zeros: no entry.
    WriteBytes(home + "m.edf", Str("NcP"));
    // The store still holds the three entries of h.edf, so the count of 0 also shows that a load
    // replaces the old content.
    ASSERT_TRUE(d.Load(Path("m.edf")));
    EXPECT_EQ(d.GetEntryCount(), 0u);
    EXPECT_EQ(d.GetHeaderKind(), 1);
}

TEST_F(EditionDataTest, BadFilesLeaveTheStoreEmpty)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        const char* warning; // nullptr: none
    };
    const std::string header = Str("NcX") + U8(1);
    // Each row must fail without a warning. "NcXX" begins with a valid magic, so it checks that
    // the whole string is compared and not just its first three letters.
    const Row rows[] = {
        {"empty", "", nullptr},
        {"magic", Str("ABC") + U8(1) + U32(0), nullptr},
        {"longmagic", Str("NcXX") + U8(1) + U32(0), nullptr},
    };
    for (const Row& row : rows)
    {
        const std::string path = home + row.name + ".edf";
        WriteBytes(path, row.bytes);
        gWarnings.clear();
        EditionData d;
        // Put in beforehand to show that a failed load still drops what the store held.
        ASSERT_TRUE(d.AddEntry(String("old")));
        EXPECT_FALSE(d.Load(String(path.c_str()))) << row.name;
        EXPECT_EQ(d.GetEntryCount(), 0u) << row.name;
        if (row.warning)
        {
            char expected[512];
            std::snprintf(expected, sizeof expected, row.warning, path.c_str());
            EXPECT_TRUE(HasWarning(expected)) << row.name;
        }
        else
            EXPECT_TRUE(gWarnings.empty()) << row.name;
    }
    EditionData d;
    // A missing file and an empty name both fail, but a warning text is expected only for the
    // empty name.
    EXPECT_FALSE(d.Load(Path("missing.edf")));
    EXPECT_FALSE(d.Load(String()));
    EXPECT_TRUE(HasWarning("Trying to load a edition file with an empty name"));
    EXPECT_FALSE(d.Save(String()));
    EXPECT_TRUE(HasWarning("Trying to save an edition file with no file name"));
}

// A file cut short inside a value loads on under the file's own reading
// rules: the bytes that are there, zeros for the missing ones.
TEST_F(EditionDataTest, AFileCutShortInsideAValueStillLoads)
{
    const std::string header = Str("NcX") + U8(1);
    const std::string path = home + "short.edf";
    // Type 4 needs four bytes and the file ends after two. The stored 01 00 is completed with 00
    // 00, which reads as 1.
    WriteBytes(path, header + U32(1) + Section(Str("a") + U8(4) + U16(1)));
    gWarnings.clear();
    EditionData d;
    ASSERT_TRUE(d.Load(String(path.c_str())));
    u32 v = 0;
    EXPECT_TRUE(d.GetEntryValueAsUInt32(String("a"), v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(d.IsModified());

    // The string announces 10 characters and the file ends after 3. The text compares equal to
    // "xyz", as the zeros read for the rest end the C string.
    WriteBytes(path, header + U32(1) + Section(Str("s") + U8(1) + U32(10) + "xyz"));
    ASSERT_TRUE(d.Load(String(path.c_str())));
    String text;
    EXPECT_TRUE(d.GetEntryValueAsString(String("s"), text));
    EXPECT_STREQ(text.CStr(), "xyz");
    // The same store loaded "a" before, so one entry means that "a" is gone and only "s" is there.
    EXPECT_EQ(d.GetEntryCount(), 1u);
    EXPECT_TRUE(gWarnings.empty());
}

// An entry count larger than the file holds keeps the entries stored.
TEST_F(EditionDataTest, AnEntryCountLargerThanTheFileKeepsTheStoredEntries)
{
    const std::string header = Str("NcX") + U8(1);
    const std::string path = home + "count.edf";
    // The first count is one too many; the others are far beyond a file of 37 bytes. A load that
    // reserved memory or looped by the announced count would show up here as a failure or a very
    // long run.
    for (u32 announced : {3u, 0x40000000u, 0xFFFFFFFFu})
    {
        WriteBytes(path, header + U32(announced) + Section(Str("a") + U8(2) + U8(7)) +
                             Section(Str("b") + U8(4) + U32(1234)));
        gWarnings.clear();
        EditionData d;
        ASSERT_TRUE(d.Load(String(path.c_str()))) << announced;
        // Finding fewer entries than announced does not count as a change to the store.
        EXPECT_FALSE(d.IsModified()) << announced;
        ASSERT_EQ(d.GetEntryCount(), 2u) << announced;
        u8 a = 0;
        u32 b = 0;
        EXPECT_TRUE(d.GetEntryValueAsUInt8(String("a"), a) && a == 7) << announced;
        EXPECT_TRUE(d.GetEntryValueAsUInt32(String("b"), b) && b == 1234u) << announced;
        EXPECT_TRUE(gWarnings.empty()) << announced;
    }
}

// An array announcing more elements than the file's bytes could hold
// leaves that one entry without a value; the entries around it still load.
TEST_F(EditionDataTest, AnArrayLongerThanTheFileLeavesOnlyItsEntryEmpty)
{
    struct Row
    {
        const char* name;
        std::string value; // type byte and body of the entry "b"
    };
    // 0x10000000 numbers of four bytes would need 1 GiB where four bytes follow. For 0xFFFFFFFF
    // floats the byte size no longer fits 32 bits, so a wrapped product must not pass the check.
    // Each string needs at least its four-byte length, and only one string is stored.
    const Row rows[] = {
        {"numbers", U8(19) + U32(0x10000000) + U32(1)},
        {"floats", U8(23) + U32(0xFFFFFFFF)},
        {"strings", U8(16) + U32(0x10000000) + Str("x")},
    };
    const std::string header = Str("NcX") + U8(1);
    for (const Row& row : rows)
    {
        const std::string path = home + row.name + ".edf";
        // The bad entry stands between two good ones. Reading "c" correctly shows that the loader
        // goes on at the end of b's section, wherever it stopped inside it.
        WriteBytes(path, header + U32(3) + Section(Str("a") + U8(2) + U8(7)) + Section(Str("b") + row.value) +
                             Section(Str("c") + U8(4) + U32(1234)));
        gWarnings.clear();
        EditionData d;
        ASSERT_TRUE(d.Load(String(path.c_str()))) << row.name;
        EXPECT_FALSE(d.IsModified()) << row.name;
        ASSERT_EQ(d.GetEntryCount(), 3u) << row.name;
        u8 a = 0, type = 99;
        u32 c = 0;
        EXPECT_TRUE(d.GetEntryValueAsUInt8(String("a"), a) && a == 7) << row.name;
        EXPECT_TRUE(d.GetEntryType(String("b"), type)) << row.name;
        // The entry itself stays, with type 0; only its value is dropped.
        EXPECT_EQ(type, 0) << row.name;
        EXPECT_TRUE(d.GetEntryValueAsUInt32(String("c"), c) && c == 1234u) << row.name;
        EXPECT_TRUE(gWarnings.empty()) << row.name;
    }
}

TEST_F(EditionDataTest, TheResourceSideDeletesTheFileOfAnEmptyStore)
{
    MakeFolder("Resources/Scripts");
    Resource* r =
        Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeScript, String("S"));
    ASSERT_NE(r, nullptr);
    EditionData* d = r->GetEditionData();
    ASSERT_NE(d, nullptr);
    const std::string path = home + "Resources/Scripts/S.edf";
    ASSERT_TRUE(d->AddEntry(String("k")));
    ASSERT_TRUE(d->SetEntryValueAsInt32(String("k"), -7));
    ASSERT_TRUE(r->SaveEditionData());
    // 12 bytes of header, then the section length (4), key length (4), key "k" (1), type (1) and
    // the 32-bit value (4): 26 in all.
    EXPECT_EQ(ReadBytes(path).size(), 12u + 4 + 4 + 1 + 1 + 4);
    // Emptied in memory only, so the -7 checked below has to come from the file.
    d->RemoveAllEntries();
    ASSERT_TRUE(r->LoadEditionData());
    i32 v = 0;
    EXPECT_TRUE(d->GetEntryValueAsInt32(String("k"), v));
    EXPECT_EQ(v, -7);
    d->RemoveAllEntries();
    // Saving an empty store succeeds by removing S.edf, so true does not mean that a file exists
    // afterwards.
    ASSERT_TRUE(r->SaveEditionData());
    EXPECT_FALSE(FileUtils::FileExists(String(path.c_str())));
    r->Release();
}

} // namespace
