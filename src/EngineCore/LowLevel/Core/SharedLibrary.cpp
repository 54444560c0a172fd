#include "EngineCore/LowLevel/Core/SharedLibrary.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <dlfcn.h>

namespace Halvane {
namespace EngineCore {

// Every symbol is bound at open (RTLD_NOW): bound lazily, a symbol the
// library lacks would end the process at its first call instead of failing
// the open.
bool SharedLibrary::Open(const String& path)
{
    Close();
    if (path.IsEmpty())
    {
        m_pHandle = dlopen(nullptr, RTLD_NOW | RTLD_LOCAL);
        return m_pHandle != nullptr;
    }
    String name(path);
    FileUtils::ConvertToValidFileName(name);
    m_pHandle = dlopen(name.CStr(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pHandle)
        dlerror(); // clear the loader's error state; the caller logs the failure
    return m_pHandle != nullptr;
}

void* SharedLibrary::GetSymbol(const String& name) const
{
    if (!m_pHandle)
        return nullptr;
    dlerror();
    void* symbol = dlsym(m_pHandle, name.CStr());
    if (!symbol)
    {
        const char* error = dlerror();
        Log::Warning(LogCategory::kNone, error ? error : "symbol not found");
    }
    return symbol;
}

int SharedLibrary::Close()
{
    if (!m_pHandle)
        return 0;
    const int result = dlclose(m_pHandle);
    m_pHandle = nullptr;
    return result;
}

} // namespace EngineCore
} // namespace Halvane
