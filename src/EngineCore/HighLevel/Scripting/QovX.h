// The native plug-in interface: the value type that native functions read
// and write, the engine API table, and what a plug-in implements. Values are
// 16 bytes here: a type byte and a value wide enough for a pointer (a handle
// number, a float, a text or, for the native-only pixel functions, an
// address). Strings handed out by the engine live in a shared 512 KB ring and
// stay readable until the ring wraps past them.
#pragma once

#include <cstdint>

namespace QovX {

class AIVariable
{
public:
    enum Type : uint8_t
    {
        eTypeNil = 0x00,
        eTypeNumber = 0x01,
        eTypeString = 0x02,
        eTypeBoolean = 0x03,
        eTypeHandle = 0x80
    };

    uint8_t GetType() const { return iType; }
    void SetType(uint8_t type) { iType = type; }
    void SetNil()
    {
        iType = eTypeNil;
        iValue = 0;
    }
    void SetNumberValue(float v)
    {
        iValue = 0;
        iType = eTypeNumber;
        fNumberValue = v;
    }
    void SetStringValue(const char* text)
    {
        iType = eTypeString;
        pStringValue = text;
    }
    void SetBooleanValue(bool b)
    {
        iValue = 0;
        iType = eTypeBoolean;
        bBooleanValue = b ? 1 : 0;
    }
    void SetHandleValue(uint64_t h)
    {
        iType = eTypeHandle;
        iValue = h;
    }

    // A number gives itself; a string whose text is a number followed by
    // nothing but white space gives that number; anything else 0.
    float GetNumberValue() const;
    // A string gives its text ("" for none); a number its "%g" text in the
    // ring; anything else null.
    const char* GetStringValue() const;
    // A boolean gives its byte; nil false; anything else true.
    bool GetBooleanValue() const;
    // A handle gives its number; anything else 0.
    uint64_t GetHandleValue() const { return iType == eTypeHandle ? iValue : 0; }

    // size bytes of the ring (the cursor returns to 0 first when the rest is
    // shorter); null, with an error logged, for more than the whole ring.
    static char* GetStringPoolBuffer(uint32_t size);
    // length bytes of text with the last one set to 0; null for no text or 0.
    static char* GetStringPoolBufferAndCopy(uint32_t length, const char* text);
    // The text and its terminator; null for no text.
    static char* GetStringPoolBufferAndCopy(const char* text);

    static const uint32_t iStringPoolSize = 524288;
    static char pStringPool[iStringPoolSize];
    static uint32_t iStringPoolCursor;

private:
    uint8_t iType;
    uint8_t aReserved[7];
    union
    {
        float fNumberValue;
        const char* pStringValue;
        uint8_t bBooleanValue;
        uint64_t iValue;
    };
};

// (argument count, arguments, results) -> number of results written.
typedef int (*AINativeFunction)(int argc, const AIVariable* args, AIVariable* results);

// A table of native engine functions, filled by key.
class AIEngineAPI
{
public:
    virtual ~AIEngineAPI() {}
    virtual void RegisterCallback(uint32_t key, AINativeFunction function) = 0;
    // The engine's table in force, or null.
    static AIEngineAPI* pInstance;
};

struct AIFunction
{
    const char* pName;
    AINativeFunction pFunction;
};

struct AIConstant
{
    const char* pName;
    AIVariable oValue;
};

class AIPackage
{
public:
    virtual ~AIPackage() {}
    virtual const char* GetName() const = 0;
    virtual uint32_t GetFunctionCount() const = 0;
    virtual uint32_t GetConstantCount() const = 0;
    virtual const AIFunction* GetFunctionAt(uint32_t index) const = 0;
    virtual const AIConstant* GetConstantAt(uint32_t index) const = 0;
};

// A native AI model's object for one AI instance: what the model's native
// instance constructor returns, held by the instance as its native data and
// deleted with it. The native procedures of the model's states and handlers
// are member functions of it (a handler's with its arguments, a state's
// without).
class AIModel
{
public:
    virtual ~AIModel() {}
};

typedef void (AIModel::*AINativeProcedure)(int argc, const AIVariable* args);

class Plugin
{
public:
    virtual ~Plugin() {}
    virtual uint32_t GetSDKVersion() const = 0;
    virtual void SetContentsDirectory(const char* path) = 0;
    virtual AIEngineAPI* GetAIEngineAPI() = 0;
    virtual uint32_t GetAIPackageCount() const = 0;
    virtual const AIPackage* GetAIPackageAt(uint32_t index) const = 0;
};

} // namespace QovX

// Plug-ins linked into the program register themselves here (at most 64).
extern "C" {
int RegisterStaticallyLinkedPlugin(QovX::Plugin* plugin, const char* identifier);
int GetStaticallyLinkedPluginCount();
QovX::Plugin* GetStaticallyLinkedPluginAt(int index);
const char* GetStaticallyLinkedPluginNameAt(int index);
int RegisterDynamicallyLinkedPlugin();
}
