// Makes the sample content pack: a game file written by Game::Save, packed by
// PakFile's builder into the file named on the command line.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "SampleAI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

void Print(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

// The pack is built in a scratch folder next to the output and moved into
// place at the end, so that a failed build leaves no half-written pack.
bool MakePack(const String& out, const String& scratch)
{
    Kernel* kernel = Kernel::GetInstance();
    kernel->SetHomeDirectory(scratch + "/");
    if (!FileUtils::CreateDirectory(scratch + "/Games"))
        return false;

    Game* game = nullptr;
    if (!Memory::Alloc(game, true, __FILE__, __LINE__, 0))
        return false;
    game->SetName(String("Sample"));
    Array<String> aiFiles;
    if (!AddSampleAIModel(game, scratch, aiFiles))
    {
        game->Release();
        RemoveSampleAIFiles(scratch, aiFiles);
        Log::Error(0, "The sample AI model could not be written");
        return false;
    }
    const bool saved = game->Save();
    const String gamePath = game->GetFilePath();
    game->Release();
    if (!saved)
    {
        Log::Error(0, "The sample game could not be saved");
        return false;
    }

    PakFile pak;
    bool added = pak.AddFile(String("Games/Sample.gam"), gamePath, false);
    for (u32 i = 0; added && i < aiFiles.GetCount(); ++i)
        added = pak.AddFile(aiFiles[i], scratch + "/" + aiFiles[i], false);
    pak.SetPath(String("QovMain"));
    const bool built = added && pak.BuildPakFile(String(), scratch, false, true);
    RemoveSampleAIFiles(scratch, aiFiles);
    if (!built)
        return false;
    if (std::rename(pak.GetBuiltPath().CStr(), out.CStr()) != 0)
    {
        Log::ErrorF(0, "Cannot move the pack to %s", out.CStr());
        return false;
    }
    FileUtils::DeleteFile(gamePath);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetMessageCallback(Print);
    Log::SetWarningCallback(Print);
    Log::SetErrorCallback(Print);
    if (argc != 2 || !*argv[1])
    {
        std::fprintf(stderr, "usage: QovSamplePack <out.qpk>\n");
        return 2;
    }
    String out(argv[1]);
    String folder = out.TrimAfterLastSlash(true, true);
    if (folder.IsEmpty())
        folder = ".";
    char scratchName[64];
    std::snprintf(scratchName, sizeof(scratchName), "/.QovSamplePack-%d", (int)getpid());
    const String scratch = folder + scratchName;
    const bool ok = MakePack(out, scratch);
    Kernel::GetInstance()->Shutdown();
    // Only the folders this program made are removed.
    rmdir((scratch + "/Games").CStr());
    rmdir(scratch.CStr());
    if (!ok)
    {
        std::fprintf(stderr, "QovSamplePack: failed to write %s\n", out.CStr());
        return 1;
    }
    return 0;
}
