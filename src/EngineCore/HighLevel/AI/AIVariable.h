// The engine's script value: nil, number, string, boolean, table, object,
// hash table or XML. A variable owns its string, table, hash table and XML
// document; copies are deep. An object is held as its scene and object
// identifiers and resolved through the current game at each use, so a
// reference to a destroyed object resolves to null instead of dangling.
//
// Stored form (little-endian, inside a File): the type byte, then a f32 for
// a number, a String for a string, a u8 for a boolean, a u32 count and one
// sized section per element for a table, the XML text as a String for XML.
// Nil, object and hash-table values store the type byte only.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class AIVariable;
class File;
class Game;
class Object;
class XMLObject;
template <typename V, u8 category> class StringHashTable;

typedef Array<AIVariable, 0> AIVariableArray;
typedef StringHashTable<AIVariable, 0> AIVariableHashTable;

class AIVariable
{
public:
    enum Type
    {
        kTypeNil = 0,
        kTypeNumber = 1,
        kTypeString = 2,
        kTypeBoolean = 3,
        kTypeTable = 4,
        kTypeObject = 5,
        kTypeHashtable = 6,
        kTypeXML = 7
    };

    // Deepest table nesting a stored variable may have.
    static const u32 kMaxLoadDepth = 256;

    AIVariable();
    AIVariable(const AIVariable& other);
    ~AIVariable();
    // Deep copy; an object reference is re-resolved (0, 0 when it no longer
    // resolves). Reserved byte and status are copied.
    AIVariable& operator=(const AIVariable& other);

    u8 GetType() const { return m_iType; }
    // Same type: nothing changes. Otherwise the contents are released and
    // the new type starts empty (a table, hash table or a document with one
    // root element "xml" exists at once).
    void SetType(u8 type);
    void SetNil() { SetType(kTypeNil); }

    // User environment variables only (0 ready, 1 none, 2 loading, 3 saving).
    u16 GetStatus() const { return m_iStatus; }
    void SetStatus(u16 status) { m_iStatus = status; }
    u16 GetFlags() const { return m_iStatus; }
    void SetFlags(u16 status) { m_iStatus = status; }
    u8 GetReserved() const { return m_iReserved; }

    // Numbers and booleans: the value part of a variable of that type (0 /
    // false for another type). The setters also set the type.
    f32 GetNumberValue() const { return m_iType == kTypeNumber ? m_uValue.fNumber : 0.0f; }
    bool GetBooleanValue() const { return m_iType == kTypeBoolean && m_uValue.iBoolean != 0; }
    void SetNumberValue(f32 value)
    {
        SetType(kTypeNumber);
        m_uValue.fNumber = value;
    }
    void SetBooleanValue(bool value)
    {
        SetType(kTypeBoolean);
        m_uValue.iBoolean = value ? 1 : 0;
    }

    // Type string with a copy of the text; an empty text is stored without
    // buffer. A text of the same length reuses the buffer.
    void SetStringValue(const String& value);
    void SetStringValue(const char* value);
    // The text of a string variable, the empty string for another type.
    const String& GetStringValue() const;

    // Type table holding deep copies of the elements.
    void SetTableValue(const AIVariableArray& elements);
    // The elements of a table variable, null for another type.
    AIVariableArray* GetTableValue() { return m_iType == kTypeTable ? m_uValue.pTable : nullptr; }
    const AIVariableArray* GetTableValue() const { return m_iType == kTypeTable ? m_uValue.pTable : nullptr; }

    void SetHashTableValue(const AIVariableHashTable& table);
    AIVariableHashTable* GetHashTableValue() { return m_iType == kTypeHashtable ? m_uValue.pHashTable : nullptr; }
    const AIVariableHashTable* GetHashTableValue() const
    {
        return m_iType == kTypeHashtable ? m_uValue.pHashTable : nullptr;
    }

    void SetXMLObjectValue(const XMLObject& document);
    XMLObject* GetXMLObjectValue() { return m_iType == kTypeXML ? m_uValue.pXML : nullptr; }
    const XMLObject* GetXMLObjectValue() const { return m_iType == kTypeXML ? m_uValue.pXML : nullptr; }

    // Type object referring to object (identifiers 0 and 0 for null); the
    // scene identifier is 0 for an object in no scene.
    void SetObjectValue(const Object* object);
    void SetObjectValue(u32 sceneID, u32 objectID)
    {
        SetType(kTypeObject);
        m_uValue.oObject.iSceneID = sceneID;
        m_uValue.oObject.iObjectID = objectID;
    }
    // The referred object in the current game, or null.
    Object* GetObjectValue() const;
    // The referred object in game, or null (also for a null game). Callers
    // that know their game (a script call, a stack) pass it.
    Object* GetObjectValue(const Game* game) const;
    u32 GetObjectSceneID() const { return m_iType == kTypeObject ? m_uValue.oObject.iSceneID : 0; }
    u32 GetObjectID() const { return m_iType == kTypeObject ? m_uValue.oObject.iObjectID : 0; }
    // Forgets references to an object being destroyed (tables and hash
    // tables recurse).
    void InvalidateObjectReferences(const Object* object);

    // False (logged) when an XML value's text cannot be made: the file then
    // holds a partial record and must not be written.
    bool Save(File& file) const;
    // The text an XML value is stored as; false (logged) when it cannot be
    // made, so that no record stores the tree as "".
    bool GetXMLTextForSave(String& text) const;
    // Reads one stored variable from the cursor of file, reading nothing at
    // or beyond limit (an offset in the file's data). False, with a log line,
    // for data that does not fit or tables nested deeper than kMaxLoadDepth;
    // the variable then holds what was read so far.
    bool Load(File& file, u32 limit);
    // The same, bounded by the end of the file's data.
    bool Load(File& file);

private:
    void Release();
    // Takes other's value by bytes; other becomes nil.
    void TakeFrom(AIVariable& other);
    bool LoadBounded(File& file, u32 limit, u32 depth);
    String& StringSlot() { return *reinterpret_cast<String*>(m_uValue.aString); }
    const String& StringSlot() const { return *reinterpret_cast<const String*>(m_uValue.aString); }

    u8 m_iType;
    u8 m_iReserved;
    u16 m_iStatus;
    union Value
    {
        f32 fNumber;
        u8 iBoolean;
        AIVariableArray* pTable;
        AIVariableHashTable* pHashTable;
        XMLObject* pXML;
        struct
        {
            u32 iSceneID;
            u32 iObjectID;
        } oObject;
        alignas(String) unsigned char aString[sizeof(String)];
    } m_uValue;
};

} // namespace EngineCore
} // namespace Halvane
