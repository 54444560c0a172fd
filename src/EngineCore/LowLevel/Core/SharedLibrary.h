// Handle of a dynamically loaded library (dlopen / dlsym / dlclose).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class String;

class SharedLibrary
{
public:
    SharedLibrary() : m_pHandle(nullptr) {}
    ~SharedLibrary() { Close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Closes an open library first. A non-empty path is normalised
    // (FileUtils::ConvertToValidFileName) and loaded with RTLD_NOW |
    // RTLD_LOCAL, so a library with unresolved symbols fails here rather
    // than at a later call; an empty path opens the running program.
    // Failure is not logged (the caller reports it).
    bool Open(const String& path);
    // Null while closed (not logged); a missing symbol logs the loader's
    // text as a warning (category 0) and gives null.
    void* GetSymbol(const String& name) const;
    // Unloads; the loader's result, or 0 when nothing was open.
    int Close();
    bool IsOpen() const { return m_pHandle != nullptr; }

private:
    void* m_pHandle;
};

} // namespace EngineCore
} // namespace Halvane
