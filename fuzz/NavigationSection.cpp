// Fuzz target: the navigation section reader of the scene file on
// arbitrary bytes (its own version byte first). A current section with
// its header loads, holding as many of its listed nodes as the bytes hold
// whole. A grid that loads may keep a neighbour link past its node count:
// every query treats such a link as no neighbour and reads nothing past
// the nodes (the sanitizers watch the reads). Each answer is a node of the
// grid or none, and the grid saves to a section that loads again with as
// many nodes.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Halvane::EngineCore;

namespace {

typedef SceneNavigationManager Nav;

// A node index answered by a query: one of the n nodes, or none.
void CheckAnswer(u32 index, u32 n)
{
    if (index != Nav::kNone && index >= n)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Log::SetWarningCallback([](int, const char*) {});
    Log::SetMessageCallback([](int, const char*) {});
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
    Nav nav;
    const bool loaded = nav.Load(file);
    // Version, precision, node count, then 50 bytes a node (versions above
    // the current one read as it).
    if (size >= 9 && data[0] >= 6)
    {
        u32 listed = 0;
        memcpy(&listed, data + 5, 4);
        const u32 whole = (u32)((size - 9) / 50);
        if (!loaded || nav.GetNodeCount() != (listed < whole ? listed : whole))
            abort();
    }
    if (!loaded)
        return 0;
    const u32 n = nav.GetNodeCount();
    // A link past the count is no neighbour; every other link is its node.
    for (u32 i = 0; i < n; ++i)
    {
        const Nav::Node& node = nav.GetNode(i);
        for (u32 slot = 0; slot < 8; ++slot)
        {
            const Nav::Node* m = nav.GetNodeConnectedNode(&node, slot);
            const u32 link = node.aNeighbours[slot];
            if (link < n ? m != &nav.GetNode(link) : m != nullptr)
                abort();
        }
    }
    if (n)
    {
        Array<u32> path;
        if (nav.FindPath(0, n - 1, path))
            for (u32 i = 0; i < path.GetCount(); ++i)
                CheckAnswer(path[i], n);
        path.RemoveAll();
        if (nav.FindPath(n - 1, 0, path))
            for (u32 i = 0; i < path.GetCount(); ++i)
                CheckAnswer(path[i], n);
        CheckAnswer(nav.FindNearestNode(Vector3(0, 0, 0)), n);
        CheckAnswer(nav.FindNearestNodeInCluster(Vector3(1, 2, 3), 0), n);
        CheckAnswer(nav.FindRandomNodeInCluster(0), n);
        CheckAnswer(nav.FindRandomNode(), n);
        Vector3 p;
        nav.FindNearestPoint(Vector3(-1, 0, 1), p);
        nav.FindNearestPoint(nav.GetNode(n / 2).vPosition, p);
        nav.GetNodeNormalVector(n / 2);
        nav.GetNodeNormalVector(n - 1);
    }
    File out;
    out.OpenForSave("/dev/null", true, 0);
    nav.Save(out);
    out.SetCursor(0);
    Nav again;
    if (!again.Load(out) || again.GetNodeCount() != n)
        abort();
    // The integrity check itself reads only the nodes, whatever it finds.
    nav.CheckIntegrity(false);
    return 0;
}
