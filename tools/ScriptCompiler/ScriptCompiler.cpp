/*
 * Turns Lua source into precompiled chunks, from a single text up to the scripts a model refers
 * to. The model pass looks up each referenced script and hands it on to be compiled, stored in the
 * script and written to disk. Each text gets its own short-lived Lua state, so nothing carries
 * over between scripts. Errors travel up as text, and the model pass puts the script's name in
 * front.
 */
#include "ScriptCompiler/ScriptCompiler.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace Halvane {
namespace Tools {

using namespace EngineCore;

namespace {

int Writer(lua_State*, const void* p, size_t size, void* user)
{
    Buffer* out = static_cast<Buffer*>(user);
    // lua_dump calls this repeatedly with successive pieces, so each is appended; a nonzero result
    // makes it stop and return that value.
    return (size == 0 || out->AddData((u32)size, p)) ? 0 : 1;
}

} // namespace

bool CompileLuaChunk(const String& source, const String& chunkName, Buffer& out, String& error)
{
    // Writer only appends, so bytes left from an earlier use would end up in front of the new
    // chunk.
    out.Empty(false);
    error.Empty();
    lua_State* L = luaL_newstate();
    if (!L)
    {
        error = "no memory for a Lua state";
        return false;
    }
    bool ok = luaL_loadbuffer(L, source.CStr(), source.GetTextLength(), chunkName.CStr()) == 0;
    // The message lives on the Lua stack, so it has to be read before lua_close.
    if (!ok)
        error = lua_tostring(L, -1);
    else if (lua_dump(L, &Writer, &out) != 0)
    {
        error = "the chunk could not be written";
        ok = false;
    }
    lua_close(L);
    return ok;
}

bool CompileScript(Script& script, String& error)
{
    Buffer code;
    if (!CompileLuaChunk(script.GetText(), script.GetName(), code, error))
        return false;
    // Reached only after a successful compile, so a syntax error leaves the script's former byte
    // code alone; a failed file write does not undo it.
    script.GetByteCode() = code;
    const String path = script.GetLoadPath("lub");
    // The folder may not exist yet when the source was saved elsewhere.
    FILE* f = std::fopen(path.CStr(), "wb");
    if (!f)
    {
        error.Format("cannot write '%s'", path.CStr());
        return false;
    }
    const bool written = std::fwrite(code.GetData(), 1, code.GetSize(), f) == code.GetSize();
    std::fclose(f);
    if (!written)
        error.Format("cannot write '%s'", path.CStr());
    return written;
}

int CompileAIModelScripts(const AIModel& model, String& error)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Array<ResourceRef, 0> refs;
    model.SearchReferencedResources(Resource::kTypeScript, refs, false, false);
    int written = 0;
    for (u32 i = 0; i < refs.GetCount(); ++i)
    {
        Script* script = factory ? static_cast<Script*>(factory->SearchResource(Resource::kTypeScript, refs[i].sName))
                                 : nullptr;
        // References that resolve to no script, or to one without text, are skipped and not
        // counted.
        if (!script || script->GetText().IsEmpty())
            continue;
        String why;
        if (!CompileScript(*script, why))
        {
            error.Format("%s: %s", refs[i].sName.CStr(), why.CStr());
            return -1;
        }
        ++written;
    }
    return written;
}

} // namespace Tools
} // namespace Halvane
