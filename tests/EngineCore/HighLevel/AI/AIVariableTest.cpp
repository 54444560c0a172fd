// AIVariable: types, deep copies, object references and the stored form.
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "Support/MemoryFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

using QovTest::MemoryFile;

AIVariable Number(f32 v)
{
    AIVariable a;
    a.SetNumberValue(v);
    return a;
}

AIVariable Text(const char* v)
{
    AIVariable a;
    a.SetStringValue(v);
    return a;
}

// Gives the value's four bytes in the host's own order, so the counts and sizes built with it
// agree with the hand-written little-endian number bytes in the cases below only on a
// little-endian host.
std::string U32(u32 v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Tables nested depth levels deep around a nil.
std::string Nested(int depth)
{
    // The length is given explicitly because a plain "\0" literal would make an empty string; this
    // one byte is the whole stored form of a nil.
    std::string inner(1, '\0');
    // Built from the inside out, since each table states the byte size of its element before the
    // element itself. One level adds nine bytes: type 4, a count of 1, the size, then the content.
    // Depth 1 is therefore 10 bytes, with a stated size of 1, and depth 300 is 2701 bytes.
    for (int i = 0; i < depth; ++i)
        inner = std::string("\x04", 1) + U32(1) + U32((u32)inner.size()) + inner;
    return inner;
}

} // namespace

TEST(AIVariableTest, SetTypeKeepsSameTypeAndResetsOtherwise)
{
    AIVariable v;
    EXPECT_EQ(v.GetType(), AIVariable::kTypeNil);
    v.SetType(AIVariable::kTypeTable);
    // The element serves as a marker: it survives when the same type is set again and is gone
    // after the detour through nil.
    v.GetTableValue()->Add(Number(1.0f));
    v.SetType(AIVariable::kTypeTable);
    EXPECT_EQ(v.GetTableValue()->GetCount(), 1u);
    v.SetType(AIVariable::kTypeNil);
    v.SetType(AIVariable::kTypeTable);
    EXPECT_EQ(v.GetTableValue()->GetCount(), 0u);

    // An XML value has a document with a root element named "xml" from the moment its type is set,
    // before anything is parsed into it.
    v.SetType(AIVariable::kTypeXML);
    ASSERT_NE(v.GetXMLObjectValue(), nullptr);
    ASSERT_NE(v.GetXMLObjectValue()->RootElement(), nullptr);
    EXPECT_STREQ(v.GetXMLObjectValue()->RootElement()->GetName().CStr(), "xml");
    v.SetType(AIVariable::kTypeHashtable);
    ASSERT_NE(v.GetHashTableValue(), nullptr);
    // The getter for a type the variable no longer has returns null, so callers can test the
    // pointer instead of the type.
    EXPECT_EQ(v.GetXMLObjectValue(), nullptr);
}

TEST(AIVariableTest, StringStorage)
{
    AIVariable v;
    v.SetStringValue("");
    EXPECT_EQ(v.GetType(), AIVariable::kTypeString);
    EXPECT_EQ(v.GetStringValue().GetLength(), 0u);
    // An empty string is still a string by type, but it holds no buffer, so code that reads
    // GetBuffer() directly must expect null.
    EXPECT_EQ(v.GetStringValue().GetBuffer(), nullptr);

    v.SetStringValue("abc");
    const char* buffer = v.GetStringValue().GetBuffer();
    v.SetStringValue("xyz");
    EXPECT_EQ(v.GetStringValue().GetBuffer(), buffer); // same length: same buffer
    // The equal address alone would also hold if the call had done nothing, so the text is checked
    // too.
    EXPECT_STREQ(v.GetStringValue().CStr(), "xyz");
    v.SetStringValue("longer");
    EXPECT_STREQ(v.GetStringValue().CStr(), "longer");
}

TEST(AIVariableTest, CopiesAreDeepAndIndependent)
{
    AIVariable inner;
    inner.SetType(AIVariable::kTypeTable);
    inner.GetTableValue()->Add(Number(2.0f));
    // The source ends up as a list of "a", a table holding 2 and a hash table mapping k to "v",
    // which gives one plain value and two containers to copy.
    AIVariable source;
    source.SetType(AIVariable::kTypeTable);
    source.GetTableValue()->Add(Text("a"));
    source.GetTableValue()->Add(inner);
    AIVariable hash;
    hash.SetType(AIVariable::kTypeHashtable);
    hash.GetHashTableValue()->Add(String("k"), Text("v"));
    source.GetTableValue()->Add(hash);

    AIVariable copy;
    copy = source;
    (*copy.GetTableValue())[0].SetStringValue("changed");
    (*(*copy.GetTableValue())[1].GetTableValue())[0].SetNumberValue(9.0f);
    (*copy.GetTableValue())[2].GetHashTableValue()->Get(String("k"))->SetNumberValue(1.0f);

    // The copy was changed at three places, two of them inside nested containers. A copy that
    // shared either container would show 9 or a number here in the source.
    const AIVariableArray& s = *source.GetTableValue();
    EXPECT_STREQ(s[0].GetStringValue().CStr(), "a");
    EXPECT_EQ((*s[1].GetTableValue())[0].GetNumberValue(), 2.0f);
    EXPECT_STREQ(s[2].GetHashTableValue()->Get(String("k"))->GetStringValue().CStr(), "v");

    // Self-assignment and assignment from a value this variable owns.
    copy = copy;
    EXPECT_EQ(copy.GetTableValue()->GetCount(), 3u);
    // The right-hand side lives inside the table being replaced, so its value has to be secured
    // before the old contents are destroyed. The result is 9, the value edited into the copy
    // above, not the source's 2.
    copy = (*copy.GetTableValue())[1];
    ASSERT_EQ(copy.GetType(), AIVariable::kTypeTable);
    EXPECT_EQ((*copy.GetTableValue())[0].GetNumberValue(), 9.0f);
    AIVariable owner = source;
    // The same overlap through the setter: the array passed in belongs to element 1 of the table
    // it overwrites.
    owner.SetTableValue(*(*owner.GetTableValue())[1].GetTableValue());
    ASSERT_EQ(owner.GetTableValue()->GetCount(), 1u);
    EXPECT_EQ((*owner.GetTableValue())[0].GetNumberValue(), 2.0f);
    AIVariable text = source;
    // Here the type changes as well: the string passed in belongs to a table that goes away when
    // the variable becomes a string.
    text.SetStringValue((*text.GetTableValue())[0].GetStringValue());
    EXPECT_STREQ(text.GetStringValue().CStr(), "a");
}

// A new value of the same kind refills the variable's own table, hash
// table or document: what a script holds of it (its address) stays good.
TEST(AIVariableTest, NewValuesOfTheSameKindRefillTheStorageInPlace)
{
    AIVariable list, other;
    list.SetType(AIVariable::kTypeTable);
    other.SetType(AIVariable::kTypeTable);
    const AIVariableArray* storage = list.GetTableValue();
    list.GetTableValue()->Add(Text("old"));
    other.GetTableValue()->Add(Number(5.0f));
    other.GetTableValue()->Add(Number(6.0f));
    list.SetTableValue(*other.GetTableValue());
    EXPECT_EQ(list.GetTableValue(), storage);
    ASSERT_EQ(storage->GetCount(), 2u);
    EXPECT_EQ((*storage)[1].GetNumberValue(), 6.0f);
    // Growing the other list to three elements makes the assignment refill with a different count.
    // The address that must hold is that of the array object; nothing is checked about the
    // addresses of its elements.
    other.GetTableValue()->Add(Number(7.0f));
    list = other;
    EXPECT_EQ(list.GetTableValue(), storage);
    EXPECT_EQ(storage->GetCount(), 3u);

    AIVariable map, spare;
    map.SetType(AIVariable::kTypeHashtable);
    spare.SetType(AIVariable::kTypeHashtable);
    const AIVariableHashTable* table = map.GetHashTableValue();
    map.GetHashTableValue()->Add(String("a"), Number(1.0f));
    spare.GetHashTableValue()->Add(String("b"), Number(2.0f));
    map.SetHashTableValue(*spare.GetHashTableValue());
    EXPECT_EQ(map.GetHashTableValue(), table);
    EXPECT_EQ(table->GetCount(), 1u);
    // Refilling replaces the old entries and does not merge: key "a" is gone and the count stays
    // 1.
    EXPECT_EQ(table->Get(String("a")), nullptr);
    ASSERT_NE(table->Get(String("b")), nullptr);

    AIVariable doc, from;
    doc.SetType(AIVariable::kTypeXML);
    from.SetType(AIVariable::kTypeXML);
    const XMLObject* document = doc.GetXMLObjectValue();
    ASSERT_TRUE(from.GetXMLObjectValue()->CreateFromString("<r/>"));
    doc.SetXMLObjectValue(*from.GetXMLObjectValue());
    EXPECT_EQ(doc.GetXMLObjectValue(), document);
    ASSERT_NE(document->RootElement(), nullptr);
    EXPECT_STREQ(document->RootElement()->GetName().CStr(), "r");
}

TEST(AIVariableTest, XMLCopyIsDeep)
{
    AIVariable a;
    a.SetType(AIVariable::kTypeXML);
    ASSERT_TRUE(a.GetXMLObjectValue()->CreateFromString("<root><child/></root>"));
    AIVariable b = a;
    // Parsing new text into the first document replaces its tree. If the copy shared that tree,
    // "child" would be missing from its dump.
    a.GetXMLObjectValue()->CreateFromString("<other/>");
    String text;
    ASSERT_TRUE(b.GetXMLObjectValue()->DumpToString(text));
    EXPECT_NE(std::string(text.CStr()).find("child"), std::string::npos);
}

TEST(AIVariableTest, StoredFormRoundTrip)
{
    AIVariable nested;
    nested.SetType(AIVariable::kTypeTable);
    nested.GetTableValue()->Add(Number(7.0f));
    AIVariable boolean;
    boolean.SetBooleanValue(true);
    AIVariable object;
    // Both identifiers are non-zero so that the zeros read back below show they were not stored.
    object.SetObjectValue(3, 12);
    AIVariable xml;
    xml.SetType(AIVariable::kTypeXML);
    xml.GetXMLObjectValue()->CreateFromString("<a b=\"1\"/>");
    AIVariable table;
    table.SetType(AIVariable::kTypeTable);
    table.GetTableValue()->Add(Number(1.5f));
    table.GetTableValue()->Add(Text("hi"));
    table.GetTableValue()->Add(boolean);
    table.GetTableValue()->Add(object);
    table.GetTableValue()->Add(nested);
    table.GetTableValue()->Add(xml);

    MemoryFile m;
    ASSERT_TRUE(table.Save(m.file));
    // Loading starts at the cursor, which saving has moved, so it must go back to the beginning
    // first.
    m.file.SetCursor(0);
    AIVariable back;
    ASSERT_TRUE(back.Load(m.file));
    // Loading must consume exactly what saving wrote; a value stored after this one would
    // otherwise be read from the wrong place.
    EXPECT_EQ(m.file.GetCursor(), m.file.GetStream().GetSize());
    ASSERT_EQ(back.GetType(), AIVariable::kTypeTable);
    const AIVariableArray& t = *back.GetTableValue();
    ASSERT_EQ(t.GetCount(), 6u);
    EXPECT_EQ(t[0].GetNumberValue(), 1.5f);
    EXPECT_STREQ(t[1].GetStringValue().CStr(), "hi");
    EXPECT_TRUE(t[2].GetBooleanValue());
    EXPECT_EQ(t[3].GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(t[3].GetObjectSceneID(), 0u);
    EXPECT_EQ(t[3].GetObjectID(), 0u);
    ASSERT_EQ(t[4].GetType(), AIVariable::kTypeTable);
    EXPECT_EQ((*t[4].GetTableValue())[0].GetNumberValue(), 7.0f);
    ASSERT_EQ(t[5].GetType(), AIVariable::kTypeXML);
    EXPECT_STREQ(t[5].GetXMLObjectValue()->RootElement()->GetName().CStr(), "a");

    // Objects and hash tables store their type byte only.
    for (u8 type : {AIVariable::kTypeObject, AIVariable::kTypeHashtable})
    {
        AIVariable v;
        v.SetType(type);
        MemoryFile one;
        v.Save(one.file);
        EXPECT_EQ(one.Bytes(), std::string(1, (char)type));
    }
    // An empty XML text keeps the new document's root.
    MemoryFile empty;
    // Type byte 7 followed by a text length of zero, five bytes in all.
    empty.Set(std::string("\x07", 1) + U32(0));
    AIVariable e;
    ASSERT_TRUE(e.Load(empty.file));
    EXPECT_STREQ(e.GetXMLObjectValue()->RootElement()->GetName().CStr(), "xml");
    // A document a parse left broken holds nothing: stored as an empty text,
    // and the save succeeds (only a tree whose text cannot be made fails).
    AIVariable broken;
    broken.SetType(AIVariable::kTypeXML);
    // The b element is still open when a is closed, so the parse fails and the variable is left
    // with a broken document.
    EXPECT_FALSE(broken.GetXMLObjectValue()->CreateFromString("<a><b></a>"));
    MemoryFile stored;
    EXPECT_TRUE(broken.Save(stored.file));
    EXPECT_EQ(stored.Bytes(), std::string("\x07", 1) + U32(0));
}

TEST(AIVariableTest, BadStoredDataIsRefused)
{
    // The refusals below are expected, so warnings go to a callback that drops them until it is
    // reset after the loop.
    Log::SetWarningCallback([](int, const char*) {});
    // These bytes are well formed and differ from the accepted input at the end only in depth.
    // With 300 refused and 200 loaded, the nesting limit lies somewhere between.
    const std::string deep = Nested(300);
    // Lengths are passed wherever the literals contain zero bytes, which would otherwise cut them
    // short. In the case of an element reading past its section, the section claims 2 bytes while
    // a number takes 5, its type byte and four of value. All 5 are in the file, so the check has
    // to be against the section and not the end of the data.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"unknown type", std::string("\x09", 1)},
        {"truncated number", std::string("\x01\x00\x00", 3)},
        {"string longer than the data", std::string("\x02", 1) + U32(1000) + "abc"},
        {"huge table count", std::string("\x04", 1) + U32(0xFFFFFFF0u)},
        {"element section beyond the data", std::string("\x04", 1) + U32(1) + U32(50) + std::string("\x01", 1)},
        {"element reading past its section", std::string("\x04", 1) + U32(1) + U32(2) + std::string("\x01\x00\x00\x80\x3f", 5)},
        {"tables nested 300 deep", deep},
    };
    for (const auto& c : cases)
    {
        MemoryFile m;
        m.Set(c.bytes);
        AIVariable v;
        EXPECT_FALSE(v.Load(m.file)) << c.what;
        // A refused load may leave the cursor anywhere up to the end of the data, but not beyond
        // it.
        EXPECT_LE(m.file.GetCursor(), m.file.GetStream().GetSize()) << c.what;
    }
    Log::SetWarningCallback(nullptr);

    MemoryFile ok;
    ok.Set(Nested(200));
    AIVariable v;
    EXPECT_TRUE(v.Load(ok.file));
}

TEST(AIVariableTest, ObjectReferencesResolveThroughTheCurrentGame)
{
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
    Game* game = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    Object* object = game->CreateRuntimeObject(nullptr, 0x80000005u);
    ASSERT_NE(object, nullptr);

    AIVariable ref;
    ref.SetObjectValue(object);
    // A runtime object is referred to by its own identifier with a scene identifier of zero.
    EXPECT_EQ(ref.GetObjectSceneID(), 0u);
    EXPECT_EQ(ref.GetObjectID(), 0x80000005u);
    EXPECT_EQ(ref.GetObjectValue(), nullptr); // no current game
    // Copying keeps a reference only if it resolves at that moment. With no current game the copy
    // gets identifier 0, while the original keeps its own and resolves once the game is set.
    AIVariable copy = ref;
    EXPECT_EQ(copy.GetObjectID(), 0u);

    kernel->SetCurrentGame(game);
    EXPECT_EQ(ref.GetObjectValue(), object);
    copy = ref;
    EXPECT_EQ(copy.GetObjectID(), 0x80000005u);

    // A runtime object is unique in the game: its references are cleared.
    AIVariable table;
    table.SetType(AIVariable::kTypeTable);
    // This has to come after the current game is set: an element copied in earlier would already
    // hold identifier 0, and the check below would prove nothing.
    table.GetTableValue()->Add(ref);
    // Called on the table, not on the reference, so the call has to reach into the elements.
    table.InvalidateObjectReferences(object);
    EXPECT_EQ((*table.GetTableValue())[0].GetObjectID(), 0u);

    // A scene object in no scene keeps a reference with its identifier.
    Object plain;
    plain.SetID(4);
    AIVariable other;
    other.SetObjectValue(&plain);
    other.InvalidateObjectReferences(&plain);
    EXPECT_EQ(other.GetObjectID(), 4u);

    // The kernel lets go of the game before it is released, so it is not left pointing at a
    // destroyed one, and it shuts down last because the game was created while it was running.
    kernel->SetCurrentGame(nullptr);
    game->Release();
    kernel->Shutdown();
}
