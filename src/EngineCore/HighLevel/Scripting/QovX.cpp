/*
 * Converts script values between types, hands out temporary text from a shared ring, and keeps a
 * list of registered plug-ins. Number-to-text conversion and the copy functions take their bytes
 * from GetStringPoolBuffer, which reuses old space without tracking readers, so a returned pointer
 * holds its text only until the ring comes round again. The plug-in list only grows: entries are
 * registered first, then read by index.
 */
#include "EngineCore/HighLevel/Scripting/QovX.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QovX {

char AIVariable::pStringPool[AIVariable::iStringPoolSize];
uint32_t AIVariable::iStringPoolCursor = 0;
AIEngineAPI* AIEngineAPI::pInstance = nullptr;

float AIVariable::GetNumberValue() const
{
    if (iType == eTypeNumber)
        return fNumberValue;
    if (iType != eTypeString || !pStringValue)
        return 0.0f;
    char* end = nullptr;
    const float v = std::strtof(pStringValue, &end);
    if (end == pStringValue)
        return 0.0f;
    while (*end && std::isspace((unsigned char)*end))
        ++end;
    // Only white space may follow the number: "12 " gives 12, "12px" gives 0.
    return *end ? 0.0f : v;
}

const char* AIVariable::GetStringValue() const
{
    if (iType == eTypeString)
        return pStringValue ? pStringValue : "";
    if (iType == eTypeNumber)
    {
        char* buffer = GetStringPoolBuffer(32);
        if (!buffer)
            return "";
        // %g keeps six significant digits, so 1234567 becomes 1.23457e+06 and does not read back
        // exactly.
        std::snprintf(buffer, 32, "%g", (double)fNumberValue);
        return buffer;
    }
    return nullptr;
}

bool AIVariable::GetBooleanValue() const
{
    if (iType == eTypeBoolean)
        return bBooleanValue != 0;
    // Past the boolean case, whatever is not nil counts as true, even the number 0 and an empty
    // string.
    return iType != eTypeNil;
}

// Blocks are never split: with 20 bytes left, a request for 32 starts at 0 and the 20 go unused.
char* AIVariable::GetStringPoolBuffer(uint32_t size)
{
    // The cursor returns to the start first, also for a request the ring
    // then refuses.
    if (iStringPoolSize - iStringPoolCursor < size)
        iStringPoolCursor = 0;
    if (size > iStringPoolSize)
    {
        Halvane::EngineCore::Log::ErrorF(Halvane::EngineCore::LogCategory::kDebug,
                                         "QovX::AIVariable::StringPool overflow: %d bytes requested, only %d available",
                                         (int)size, (int)iStringPoolSize);
        return nullptr;
    }
    char* buffer = pStringPool + iStringPoolCursor;
    iStringPoolCursor += size;
    return buffer;
}

char* AIVariable::GetStringPoolBufferAndCopy(uint32_t length, const char* text)
{
    if (!text || length == 0)
        return nullptr;
    char* buffer = GetStringPoolBuffer(length);
    if (!buffer)
        return nullptr;
    // length includes the terminator: for "abc" it is 4, three bytes are copied and the zero goes
    // to index 3.
    std::memcpy(buffer, text, length - 1);
    buffer[length - 1] = 0;
    return buffer;
}

char* AIVariable::GetStringPoolBufferAndCopy(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    // Refusing here keeps n + 1 within the pool and within uint32_t, and leaves the cursor where
    // it was.
    if (n >= iStringPoolSize)
    {
        Halvane::EngineCore::Log::ErrorF(Halvane::EngineCore::LogCategory::kDebug,
                                         "QovX::AIVariable::StringPool overflow: %d bytes requested, only %d available",
                                         (int)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n + 1), (int)iStringPoolSize);
        return nullptr;
    }
    return GetStringPoolBufferAndCopy((uint32_t)n + 1, text);
}

} // namespace QovX

namespace {

struct StaticPlugin
{
    QovX::Plugin* pPlugin;
    const char* pName;
};
StaticPlugin aStaticPlugins[64];
int iStaticPluginCount = 0;

} // namespace

extern "C" {

// Stores both pointers without copying, so they must stay valid while the list is read; 0 means
// all 64 places are taken.
int RegisterStaticallyLinkedPlugin(QovX::Plugin* plugin, const char* identifier)
{
    if (iStaticPluginCount >= 64)
        return 0;
    aStaticPlugins[iStaticPluginCount].pPlugin = plugin;
    aStaticPlugins[iStaticPluginCount].pName = identifier;
    ++iStaticPluginCount;
    return 1;
}

int GetStaticallyLinkedPluginCount()
{
    return iStaticPluginCount;
}

QovX::Plugin* GetStaticallyLinkedPluginAt(int index)
{
    return (index >= 0 && index < iStaticPluginCount) ? aStaticPlugins[index].pPlugin : nullptr;
}

const char* GetStaticallyLinkedPluginNameAt(int index)
{
    return (index >= 0 && index < iStaticPluginCount) ? aStaticPlugins[index].pName : nullptr;
}

int RegisterDynamicallyLinkedPlugin()
{
    return 1;
}
}
