// The engine's script value: nil, number, string, boolean, table, object,
// hash table or XML. Not built yet beyond the scalar values: tables, hash
// tables and XML hold nothing, and the stored form is not read or written.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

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

    AIVariable() : m_iType(kTypeNil), m_iFlags(0), m_fNumber(0.0f), m_bBoolean(false), m_iSceneID(0), m_iObjectID(0) {}

    u8 GetType() const { return m_iType; }
    void SetType(u8 type);
    u16 GetFlags() const { return m_iFlags; }
    void SetFlags(u16 flags) { m_iFlags = flags; }

    void SetNil() { SetType(kTypeNil); }
    void SetNumberValue(f32 v)
    {
        SetType(kTypeNumber);
        m_fNumber = v;
    }
    void SetBooleanValue(bool v)
    {
        SetType(kTypeBoolean);
        m_bBoolean = v;
    }
    void SetStringValue(const String& v)
    {
        SetType(kTypeString);
        m_sString = v;
    }
    void SetStringValue(const char* v)
    {
        SetType(kTypeString);
        m_sString = v;
    }
    // An object is held as its scene and object identifiers; (0, 0) is the
    // nil object.
    void SetObjectValue(u32 sceneID, u32 objectID)
    {
        SetType(kTypeObject);
        m_iSceneID = sceneID;
        m_iObjectID = objectID;
    }

    f32 GetNumberValue() const { return m_fNumber; }
    bool GetBooleanValue() const { return m_bBoolean; }
    const String& GetStringValue() const { return m_sString; }
    u32 GetObjectSceneID() const { return m_iSceneID; }
    u32 GetObjectID() const { return m_iObjectID; }

    bool Save(File&) const { return true; }
    bool Load(File&) { return true; }

private:
    u8 m_iType;
    u16 m_iFlags;
    f32 m_fNumber;
    bool m_bBoolean;
    String m_sString;
    u32 m_iSceneID;
    u32 m_iObjectID;
};

inline void AIVariable::SetType(u8 type)
{
    if (type == m_iType)
        return;
    m_sString.Empty();
    m_fNumber = 0.0f;
    m_bBoolean = false;
    m_iSceneID = m_iObjectID = 0;
    m_iType = type;
}

} // namespace EngineCore
} // namespace Halvane
