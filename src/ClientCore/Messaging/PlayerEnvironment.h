// A player's saved environment: named script values kept in a local
// compressed file (.zrs) or sent to an environment server as XML.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class XMLNode;
}
namespace ClientCore {

// One script value: 0 nil, 1 number, 2 string, 3 boolean, 4 table (items
// in order); other types carry no value.
struct EnvironmentValue
{
    enum Type : u8
    {
        kNil = 0,
        kNumber = 1,
        kString = 2,
        kBoolean = 3,
        kTable = 4,
    };
    u8 iType = kNil;
    f32 fNumber = 0.0f;
    bool bBoolean = false;
    String sString;
    Array<EnvironmentValue> aItems;

    static EnvironmentValue Number(f32 v)
    {
        EnvironmentValue r;
        r.iType = kNumber;
        r.fNumber = v;
        return r;
    }
    static EnvironmentValue Text(const char* v)
    {
        EnvironmentValue r;
        r.iType = kString;
        r.sString = v;
        return r;
    }
    static EnvironmentValue Boolean(bool v)
    {
        EnvironmentValue r;
        r.iType = kBoolean;
        r.bBoolean = v;
        return r;
    }
};

struct EnvironmentVariable
{
    String sName;
    EnvironmentValue oValue;
};

typedef Array<EnvironmentVariable> EnvironmentList;

class PlayerEnvironment
{
public:
    static const u8 kFileVersion = 2;
    // Largest payload a saved environment may expand to.
    static const u32 kMaxPayloadSize = 64u << 20;
    static const u32 kMaxTableDepth = 256;

    // The variable of that name, or null.
    static EnvironmentVariable* Find(EnvironmentList& list, const String& name);
    // Adds the variable or replaces the value of the one of the same name.
    static void Set(EnvironmentList& list, const String& name, const EnvironmentValue& value);
    // A name matches a pattern with "*" by String::Match, otherwise by equality.
    static bool NameMatches(const String& name, const String& pattern);

    // Version-2 payload: count, then name, type and value of each variable
    // (tables and other types: name and type only).
    static bool WriteBinaryPayload(const EnvironmentList& list, Buffer& out);
    static bool ReadBinaryPayload(const u8* data, u32 size, EnvironmentList& out);
    // Version-1 payload: the environment XML ("VE" or "Environnement").
    static bool ReadXMLPayload(const char* text, EnvironmentList& out);

    // File: version byte 2, u32 payload size, zlib body.
    static bool EncodeFile(const Buffer& payload, Buffer& file);
    // Any version: 1 reads XML, others the binary list. out is replaced only
    // on success.
    static bool DecodeFile(const u8* data, u32 size, EnvironmentList& out);
    static bool SaveToFile(const String& path, const EnvironmentList& list);
    static bool LoadFromFile(const String& path, EnvironmentList& out);

    // One "V" element (tables recursively). Names and string values are
    // escaped (&, <, >, ") and read back unescaped.
    static void AppendVariableXML(const EnvironmentValue& value, const String& name, String& out, u32 depth = 0);
    // The "VE" element of a player's environment.
    static void AppendEnvironmentXML(u32 userID, const String& environmentName, const EnvironmentList& list,
                                     String& out);
    // Reads a "V"/"Var" element; returns its name (empty when none).
    static String ReadVariableXML(const EngineCore::XMLNode* node, EnvironmentValue& value, u32 depth = 0);
    // Reads a "VE" element: user, environment name and variables. A "VE"
    // without children gives the single nil variable "__Dummy__".
    static bool ReadEnvironmentXML(const EngineCore::XMLNode* node, u32& userID, String& environmentName,
                                   EnvironmentList& out);

    // The file path of a saved environment, or false when the name would
    // leave the saves folder.
    static bool BuildFilePath(const String& savesDirectory, const String& name, String& path);
};

} // namespace ClientCore
} // namespace Halvane
