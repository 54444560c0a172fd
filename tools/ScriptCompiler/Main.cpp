// QovScriptCompiler: Lua 5.1 chunks for the player.
//   QovScriptCompiler <in.lua> <chunk name> <out.lub>
//       compiles one source file under the chunk name given;
//   QovScriptCompiler --models <home folder> <model name>...
//       loads each AI model of the folder (its ".aim" under
//       Resources/AIModels/) and writes a ".lub" beside every ".lua" of its
//       members.
#include "ScriptCompiler/ScriptCompiler.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdio>
#include <cstring>

using namespace Halvane::EngineCore;
using namespace Halvane::Tools;

namespace {

// Serves as both the warning and the error callback. The int is ignored, so the two look alike on
// stderr, while stdout carries just the per-model counts.
void Print(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

int CompileFile(const char* in, const char* chunkName, const char* out)
{
    FILE* f = std::fopen(in, "rb");
    if (!f)
    {
        std::fprintf(stderr, "cannot read %s\n", in);
        return 1;
    }
    String source;
    char block[4096];
    size_t n;
    // fread returns the bytes it got, so a 10000-byte file arrives as 4096, 4096 and 1808, and the
    // following 0 ends the loop.
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0)
        source.AddData((u32)n, block);
    std::fclose(f);
    Buffer code;
    String error;
    if (!CompileLuaChunk(source, String(chunkName), code, error))
    {
        std::fprintf(stderr, "%s\n", error.CStr());
        return 1;
    }
    FILE* o = std::fopen(out, "wb");
    // The null test comes first, so fwrite never sees a null stream; the same failure branch then
    // closes the file only if it was opened.
    if (!o || std::fwrite(code.GetData(), 1, code.GetSize(), o) != code.GetSize())
    {
        std::fprintf(stderr, "cannot write %s\n", out);
        if (o)
            std::fclose(o);
        return 1;
    }
    std::fclose(o);
    return 0;
}

int CompileModels(const char* home, int count, char** names)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->Init(Kernel::kModeEditor))
        return 1;
    String folder(home);
    // A home folder given as "data" becomes "data/", and one that already ends in a slash is left
    // alone.
    if (!folder.EndsBy(String("/")))
        folder += "/";
    kernel->SetHomeDirectory(folder);
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i)
    {
        Resource* r = kernel->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(names[i]));
        if (!r)
        {
            std::fprintf(stderr, "cannot load AI model %s\n", names[i]);
            status = 1;
            break;
        }
        String error;
        // Zero is a success, for a model with no script text; only a negative count stops the run,
        // and files written for earlier models stay in place.
        const int written = CompileAIModelScripts(*static_cast<AIModel*>(r), error);
        if (written < 0)
        {
            std::fprintf(stderr, "%s\n", error.CStr());
            status = 1;
        }
        else
            std::printf("%s: %d scripts compiled\n", names[i], written);
        // Balances GetResource and also runs after a failed compile, because that branch sets
        // status instead of breaking out. It has to happen before the kernel shuts down.
        r->Release();
    }
    kernel->Shutdown();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetWarningCallback(Print);
    Log::SetErrorCallback(Print);
    // Tested before the three-argument form, because "--models home Mover" also gives argc 4 and
    // would otherwise be compiled as a source file named "--models".
    if (argc >= 4 && std::strcmp(argv[1], "--models") == 0)
        return CompileModels(argv[2], argc - 3, argv + 3);
    if (argc == 4)
        return CompileFile(argv[1], argv[2], argv[3]);
    std::fprintf(stderr, "usage: QovScriptCompiler <in.lua> <chunk name> <out.lub>\n"
                         "       QovScriptCompiler --models <home folder> <model name>...\n");
    // Wrong usage exits with 2, which a calling script can tell from the 1 of a failed compile.
    return 2;
}
