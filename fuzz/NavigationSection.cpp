// Fuzz target: the navigation section reader of the scene file on
// arbitrary bytes (its own version byte first). A grid that loads keeps
// every link inside its node count, answers nearest-node and path queries,
// and saves to a section that loads again with as many nodes.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdint>
#include <cstdlib>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Log::SetWarningCallback([](int, const char*) {});
    Log::SetMessageCallback([](int, const char*) {});
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
    SceneNavigationManager nav;
    if (!nav.Load(file))
        return 0;
    if (!nav.CheckIntegrity(false))
        abort();
    const u32 n = nav.GetNodeCount();
    if (n)
    {
        Array<u32> path;
        nav.FindPath(0, n - 1, path);
        nav.FindNearestNode(Vector3(0, 0, 0));
        nav.FindNearestNodeInCluster(Vector3(1, 2, 3), 0);
        nav.FindRandomNodeInCluster(0);
        Vector3 p;
        nav.FindNearestPoint(Vector3(-1, 0, 1), p);
        nav.GetNodeNormalVector(n / 2);
    }
    File out;
    out.OpenForSave("/dev/null", true, 0);
    nav.Save(out);
    out.SetCursor(0);
    SceneNavigationManager again;
    if (!again.Load(out) || again.GetNodeCount() != n)
        abort();
    return 0;
}
