// The "cache" package: forwards to the kernel's cache operations, which call
// the client shell's cache service (download into the cache, pause, resume,
// send, remove, empty) and read image sizes of cached textures. The kernel
// maps "name.ext" to the path the engine opens the file under and refuses
// names of any other shape. Here, before that, names that would leave the
// cache folder (absolute, "..", NUL) are refused the same way: the kernel
// would write and read the file through them anywhere on the system.
// Addresses go as the script gave them: the host's cache decides which it
// fetches or sends to.
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {
Kernel* TheKernel()
{
    return Kernel::GetInstance();
}

// A name the kernel may turn into a path below the cache folder.
bool NameStaysInCache(const String& name)
{
    if (FileUtils::IsConfinedRelativePath(name))
        return true;
    Log::WarningF(LogCategory::kDebug, "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'",
                  LogBytes(name.CStr()).CStr());
    return false;
}

} // namespace

void CacheAddFile(ScriptCall&, String name, String url)
{
    if (NameStaysInCache(name))
        TheKernel()->AddCacheFile(name, url, String(), false);
}

void CacheAddStreamFile(ScriptCall&, String name, String url)
{
    if (NameStaysInCache(name))
        TheKernel()->AddCacheFile(name, url, String(), true);
}

void CacheGetFileStatus(ScriptCall&, String name, f32& rStatus)
{
    rStatus = NameStaysInCache(name) ? TheKernel()->GetCacheFileStatus(name) : -1.0f;
}

void CachePauseFileReceiving(ScriptCall&, String name)
{
    if (NameStaysInCache(name))
        TheKernel()->PauseCacheFileReceive(name);
}

void CacheResumeFileReceiving(ScriptCall&, String name)
{
    if (NameStaysInCache(name))
        TheKernel()->ResumeCacheFileReceive(name);
}

void CacheSendFile(ScriptCall&, String name, String url, bool& rOK)
{
    rOK = NameStaysInCache(name) && TheKernel()->SendCacheFile(name, url);
}

void CacheGetFileSendStatus(ScriptCall&, String name, f32& rStatus)
{
    rStatus = NameStaysInCache(name) ? TheKernel()->GetCacheFileSendStatus(name) : -1.0f;
}

void CacheRemoveFile(ScriptCall&, String name)
{
    if (NameStaysInCache(name))
        TheKernel()->DeleteCacheFile(name);
}

void CacheEmpty(ScriptCall&)
{
    TheKernel()->ClearCache();
}

void CacheGetFileProperty(ScriptCall&, String name, u32 property, ScriptValue& rValue)
{
    rValue.SetNil();
    float value = 0.0f;
    if (NameStaysInCache(name) && TheKernel()->GetCacheFileProperty(name, property, value))
        rValue.SetNumber(value);
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE cache
#define QOV_PACKAGE_CLASS AIScriptAPI_Cache
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/CacheRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
