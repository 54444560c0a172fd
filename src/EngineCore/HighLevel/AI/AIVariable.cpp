#include "EngineCore/HighLevel/AI/AIVariable.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstring>
#include <new>
#include <utility>

namespace Halvane {
namespace EngineCore {


namespace {

const String& EmptyString()
{
    static const String s;
    return s;
}

// A new document with one root element "xml"; null when memory is short.
XMLObject* NewXMLValue()
{
    XMLObject* xml = nullptr;
    if (!QOV_ALLOC(XMLObject, xml, 0))
        return nullptr;
    if (XMLNode* root = XMLNode::CreateNode("xml", nullptr))
        xml->GetDocumentNode()->AppendChild(root);
    return xml;
}

} // namespace

AIVariable::AIVariable() : m_iType(kTypeNil), m_iReserved(0), m_iStatus(0)
{
    std::memset(static_cast<void*>(&m_uValue), 0, sizeof(m_uValue));
}

AIVariable::AIVariable(const AIVariable& other) : AIVariable()
{
    *this = other;
}

AIVariable::~AIVariable()
{
    Release();
}

void AIVariable::Release()
{
    switch (m_iType)
    {
    case kTypeString: StringSlot().~String(); break;
    case kTypeTable:
        // Elements are destroyed (set to nil) by the array before it goes.
        QOV_FREE(AIVariableArray, m_uValue.pTable);
        break;
    case kTypeHashtable: QOV_FREE(AIVariableHashTable, m_uValue.pHashTable); break;
    case kTypeXML: QOV_FREE(XMLObject, m_uValue.pXML); break;
    default: break;
    }
    std::memset(static_cast<void*>(&m_uValue), 0, sizeof(m_uValue));
    m_iType = kTypeNil;
}

void AIVariable::SetType(u8 type)
{
    if (type == m_iType)
        return;
    Release();
    m_iType = type;
    switch (type)
    {
    case kTypeString: new (m_uValue.aString) String(); break;
    case kTypeTable:
        // Storage of tables, hash tables and documents is assumed to exist;
        // when it cannot be had the variable falls back to nil.
        if (!QOV_ALLOC(AIVariableArray, m_uValue.pTable, 0))
            m_iType = kTypeNil;
        break;
    case kTypeHashtable:
        if (!QOV_ALLOC(AIVariableHashTable, m_uValue.pHashTable, 0))
            m_iType = kTypeNil;
        else
            m_uValue.pHashTable->KeepAdditionsAside(true); // the script's thread only
        break;
    case kTypeXML:
        m_uValue.pXML = NewXMLValue();
        if (!m_uValue.pXML)
            m_iType = kTypeNil;
        break;
    default: break;
    }
}

AIVariable& AIVariable::operator=(const AIVariable& other)
{
    if (&other == this)
        return *this;
    if (other.m_iType == m_iType &&
        (m_iType == kTypeTable || m_iType == kTypeHashtable || m_iType == kTypeXML))
    {
        // Refilled in place, as a script's new value is, rather than
        // cleared to nil and rebuilt: a handle a script holds points at this
        // storage, and a fresh container would leave it pointing at freed
        // memory. other may live inside this variable's own table and be
        // gone once it is refilled.
        const u8 reserved = other.m_iReserved;
        const u16 status = other.m_iStatus;
        switch (m_iType)
        {
        case kTypeTable: SetTableValue(*other.m_uValue.pTable); break;
        case kTypeHashtable: SetHashTableValue(*other.m_uValue.pHashTable); break;
        default: SetXMLObjectValue(*other.m_uValue.pXML); break;
        }
        m_iReserved = reserved;
        m_iStatus = status;
        return *this;
    }
    if (m_iType == kTypeTable || m_iType == kTypeHashtable)
    {
        // other may live inside this variable's own table: copy it out
        // before this variable's contents are released.
        AIVariable copy(other);
        TakeFrom(copy);
        return *this;
    }
    SetType(kTypeNil);
    SetType(other.m_iType);
    m_iReserved = other.m_iReserved;
    m_iStatus = other.m_iStatus;
    switch (other.m_iType)
    {
    case kTypeNumber: m_uValue.fNumber = other.m_uValue.fNumber; break;
    case kTypeString: SetStringValue(other.StringSlot()); break;
    case kTypeBoolean: m_uValue.iBoolean = other.m_uValue.iBoolean; break;
    case kTypeTable: SetTableValue(*other.m_uValue.pTable); break;
    case kTypeHashtable: SetHashTableValue(*other.m_uValue.pHashTable); break;
    case kTypeXML: SetXMLObjectValue(*other.m_uValue.pXML); break;
    case kTypeObject: SetObjectValue(other.GetObjectValue()); break;
    default: break;
    }
    return *this;
}

void AIVariable::TakeFrom(AIVariable& other)
{
    // Every value part is relocatable by bytes (String included).
    Release();
    m_iType = other.m_iType;
    m_iReserved = other.m_iReserved;
    m_iStatus = other.m_iStatus;
    std::memcpy(static_cast<void*>(&m_uValue), static_cast<const void*>(&other.m_uValue), sizeof(m_uValue));
    std::memset(static_cast<void*>(&other.m_uValue), 0, sizeof(other.m_uValue));
    other.m_iType = kTypeNil;
}

void AIVariable::SetStringValue(const String& value)
{
    if (m_iType != kTypeString)
    {
        // value may belong to this variable's table: keep a copy.
        const String copy(value);
        SetType(kTypeString);
        if (m_iType == kTypeString && !copy.IsEmpty())
            StringSlot() = copy;
        return;
    }
    if (m_iType != kTypeString)
        return;
    String& slot = StringSlot();
    if (value.IsEmpty())
        slot.Empty();
    else
        slot = value; // keeps the buffer when the length is the same
}

void AIVariable::SetStringValue(const char* value)
{
    SetStringValue(String(value));
}

const String& AIVariable::GetStringValue() const
{
    return m_iType == kTypeString ? StringSlot() : EmptyString();
}

// Tables, hash tables and documents are refilled in place: a script's
// handle to the variable's storage stays good across a new value (a fresh
// container would free the one the handle points to).
void AIVariable::SetTableValue(const AIVariableArray& elements)
{
    if (m_iType == kTypeTable && &elements == m_uValue.pTable)
        return;
    // The copy is built apart first: the source may live inside this
    // variable's own table.
    AIVariableArray copy;
    copy.Reserve(elements.GetCount());
    for (u32 i = 0; i < elements.GetCount(); ++i)
    {
        const u32 index = copy.AddEmpty(1, true);
        if (index == kInvalidIndex)
            break;
        copy[index] = elements[i];
    }
    SetType(kTypeTable);
    if (m_iType == kTypeTable)
        *m_uValue.pTable = std::move(copy);
}

void AIVariable::SetHashTableValue(const AIVariableHashTable& source)
{
    if (m_iType == kTypeHashtable && &source == m_uValue.pHashTable)
        return;
    // Copy goes element by element through AIVariable's copy constructor,
    // so nested values are deep copies; made apart first for the same
    // reason as a table's.
    AIVariableHashTable copy;
    copy.Copy(source);
    SetType(kTypeHashtable);
    if (m_iType == kTypeHashtable)
        m_uValue.pHashTable->Copy(copy);
}

void AIVariable::SetXMLObjectValue(const XMLObject& document)
{
    if (m_iType == kTypeXML && &document == m_uValue.pXML)
        return;
    SetType(kTypeXML);
    if (m_iType == kTypeXML)
        m_uValue.pXML->Copy(document.GetDocument());
}

void AIVariable::SetObjectValue(const Object* object)
{
    u32 sceneID = 0, objectID = 0;
    if (object)
    {
        objectID = object->GetID();
        if (const Scene* scene = object->GetScene())
            sceneID = scene->GetID();
    }
    SetObjectValue(sceneID, objectID);
}

Object* AIVariable::GetObjectValue() const
{
    return GetObjectValue(Kernel::GetInstance()->GetCurrentGame());
}

Object* AIVariable::GetObjectValue(const Game* game) const
{
    if (m_iType != kTypeObject || m_uValue.oObject.iObjectID == 0 || !game)
        return nullptr;
    return game->GetObject(m_uValue.oObject.iObjectID, m_uValue.oObject.iSceneID);
}

void AIVariable::InvalidateObjectReferences(const Object* object)
{
    if (!object)
        return;
    switch (m_iType)
    {
    case kTypeObject:
        if (m_uValue.oObject.iObjectID == object->GetID())
        {
            // Runtime objects (top bit set) are unique in the game; others
            // are unique within their scene only.
            const Scene* scene = object->GetScene();
            if ((i32)object->GetID() < 0 || (scene && scene->GetID() == m_uValue.oObject.iSceneID))
                m_uValue.oObject.iSceneID = m_uValue.oObject.iObjectID = 0;
        }
        break;
    case kTypeTable:
        for (u32 i = 0; i < m_uValue.pTable->GetCount(); ++i)
            (*m_uValue.pTable)[i].InvalidateObjectReferences(object);
        break;
    case kTypeHashtable:
        for (u32 i = 0; i < m_uValue.pHashTable->GetCount(); ++i)
            m_uValue.pHashTable->GetValueAt(i).InvalidateObjectReferences(object);
        break;
    default: break;
    }
}

bool AIVariable::Save(File& file) const
{
    file << m_iType;
    switch (m_iType)
    {
    case kTypeNumber: file << m_uValue.fNumber; break;
    case kTypeString: file << StringSlot(); break;
    case kTypeBoolean: file << (u8)(m_uValue.iBoolean ? 1 : 0); break;
    case kTypeTable:
    {
        const AIVariableArray& table = *m_uValue.pTable;
        file << table.GetCount();
        for (u32 i = 0; i < table.GetCount(); ++i)
        {
            file.BeginWriteSection();
            const bool saved = table[i].Save(file);
            file.EndWriteSection();
            if (!saved)
                return false;
        }
        break;
    }
    case kTypeXML:
    {
        String text;
        if (!GetXMLTextForSave(text))
            return false;
        file << text;
        break;
    }
    default: break;
    }
    return true;
}

bool AIVariable::GetXMLTextForSave(String& text) const
{
    text.Empty();
    if (m_iType != kTypeXML)
        return false;
    // A document left by a failed parse holds nothing: "". A tree whose text
    // cannot be made (too large, no memory) is no "": stored so, the record
    // would lose the tree while its save reported success.
    return m_uValue.pXML->HasError() || m_uValue.pXML->DumpToString(text);
}

bool AIVariable::Load(File& file)
{
    return Load(file, file.GetStream().GetSize());
}

bool AIVariable::Load(File& file, u32 limit)
{
    if (limit > file.GetStream().GetSize())
        limit = file.GetStream().GetSize();
    if (LoadBounded(file, limit, 0))
        return true;
    Log::WarningF(LogCategory::kLoadSave, "Corrupted AI variable data at offset %u", file.GetCursor());
    return false;
}

namespace {

// Bytes left before limit at the file's cursor.
u32 Left(const File& file, u32 limit)
{
    return file.GetCursor() < limit ? limit - file.GetCursor() : 0;
}

// A String whose stored length fits before limit.
bool ReadBoundedString(File& file, u32 limit, String& out)
{
    if (Left(file, limit) < 4)
        return false;
    const u32 start = file.GetCursor();
    u32 length = 0;
    file >> length;
    if ((u64)length > Left(file, limit))
        return false;
    file.SetCursor(start);
    file >> out;
    return true;
}

} // namespace

bool AIVariable::LoadBounded(File& file, u32 limit, u32 depth)
{
    if (depth > kMaxLoadDepth || Left(file, limit) < 1)
        return false;
    u8 type = 0;
    file >> type;
    if (type > kTypeXML)
        return false;
    SetType(type);
    if (m_iType != type)
        return false;
    switch (type)
    {
    case kTypeNumber:
    {
        if (Left(file, limit) < 4)
            return false;
        f32 v = 0.0f;
        file >> v;
        m_uValue.fNumber = v;
        return true;
    }
    case kTypeString:
    {
        String text;
        if (!ReadBoundedString(file, limit, text))
            return false;
        SetStringValue(text);
        return true;
    }
    case kTypeBoolean:
    {
        if (Left(file, limit) < 1)
            return false;
        u8 v = 0;
        file >> v;
        m_uValue.iBoolean = v ? 1 : 0;
        return true;
    }
    case kTypeTable:
    {
        if (Left(file, limit) < 4)
            return false;
        u32 count = 0;
        file >> count;
        // Each element is at least its u32 section size.
        if ((u64)count * 4 > Left(file, limit))
            return false;
        AIVariableArray& table = *m_uValue.pTable;
        if (!table.Reserve(count))
            return false;
        for (u32 i = 0; i < count; ++i)
        {
            if (Left(file, limit) < 4)
                return false;
            const u32 start = file.GetCursor();
            u32 size = 0;
            file >> size;
            const u64 end = (u64)start + 4 + size;
            if (end > limit)
                return false;
            const u32 index = table.AddEmpty(1, true);
            if (index == kInvalidIndex)
                return false;
            // table may not move while the element loads: it only grows
            // the element's own storage.
            const bool ok = table[index].LoadBounded(file, (u32)end, depth + 1);
            file.SetCursor((u32)end);
            if (!ok)
                return false;
        }
        return true;
    }
    case kTypeXML:
    {
        String text;
        if (!ReadBoundedString(file, limit, text))
            return false;
        if (!text.IsEmpty())
            m_uValue.pXML->CreateFromString(text.CStr());
        return true;
    }
    case kTypeObject:
        // References and hash tables do not survive a save.
        m_uValue.oObject.iSceneID = m_uValue.oObject.iObjectID = 0;
        return true;
    default: return true;
    }
}

} // namespace EngineCore
} // namespace Halvane
