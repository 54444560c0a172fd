// The "navigation" package: places objects on their scene's navigation
// grid, gives them targets, tunes their walker and enables or disables
// nodes. Only setNearestNode creates a walker; rows that need one fail
// without it. Node indices past a grid's node count change nothing.
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"

namespace Halvane {
namespace EngineCore {

namespace {

typedef SceneNavigationManager Nav;

// Null covers both an object that is in no scene and a scene without a navigation manager, so
// callers need to test just one pointer.
Nav* GridOf(const Object* object)
{
    Scene* scene = object->GetScene();
    return scene ? scene->GetNavigationManager() : nullptr;
}

// The node of a scene's grid, or null past its count.
Nav::Node* NodeOf(Scene* scene, u32 node)
{
    // The grid must be tested before its count is read. The index is unsigned, so one comparison
    // covers the whole range: on a grid of 10 nodes, 9 gives the last node and 10 gives null.
    Nav* nav = scene->GetNavigationManager();
    return (nav && node < nav->GetNodeCount()) ? &nav->GetNode(node) : nullptr;
}

// Translates the "no node" marker to nil, so a script can tell a missing node from node 0, which
// is a valid index.
void SetIndex(ScriptValue& out, u32 index)
{
    if (index == NAVController::kNone)
        out.SetNil();
    else
        out.SetNumber((f32)index);
}

} // namespace

// Two separate answers: the return value is false when the object has no walker, while ok carries
// the walker's own verdict on the node. The index goes to the walker unchecked by this row.
bool NavigationSetTargetNode(ScriptCall&, Object* object, u32 node, bool& ok)
{
    NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    ok = c->SetTargetNode(node);
    return true;
}

bool NavigationSetAcceleration(ScriptCall&, Object* object, f32 acceleration)
{
    NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    c->SetAcceleration(acceleration);
    return true;
}

bool NavigationGetAcceleration(ScriptCall&, Object* object, f32& acceleration)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    acceleration = c->GetAcceleration();
    return true;
}

// Not above 0 (NaN included) gives 0.
bool NavigationSetSpeedLimit(ScriptCall&, Object* object, f32 limit)
{
    NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    c->SetSpeedLimit(limit > 0.0f ? limit : 0.0f);
    return true;
}

bool NavigationGetSpeedLimit(ScriptCall&, Object* object, f32& limit)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    limit = c->GetSpeedLimit();
    return true;
}

bool NavigationSetHeightOffset(ScriptCall&, Object* object, f32 height)
{
    NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    // The script's height is the walker's Y offset; the matching getter reads the same value back.
    c->SetYOffset(height);
    return true;
}

bool NavigationGetHeightOffset(ScriptCall&, Object* object, f32& height)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    height = c->GetYOffset();
    return true;
}

bool NavigationGetNode(ScriptCall&, Object* object, ScriptValue& node)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    // Nil here means that the walker exists but stands on no node; without a walker the row fails
    // instead.
    SetIndex(node, c->GetCurrentNode());
    return true;
}

bool NavigationGetTargetNode(ScriptCall&, Object* object, ScriptValue& node)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    SetIndex(node, c->GetTargetNode());
    return true;
}

bool NavigationGetTargetNodeDistance(ScriptCall&, Object* object, f32& distance)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    distance = c->GetTargetNodeDistance();
    return true;
}

// Reads the walker's current speed, not the ceiling that NavigationSetSpeedLimit stores.
bool NavigationGetSpeed(ScriptCall&, Object* object, f32& speed)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    speed = c->GetCurrentSpeed();
    return true;
}

bool NavigationGetVelocity(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    x = c->GetVelocity().x;
    y = c->GetVelocity().y;
    z = c->GetVelocity().z;
    return true;
}

// Any node of the current cluster (disabled ones too).
bool NavigationSetRandomTargetNode(ScriptCall&, Object* object, bool& ok)
{
    NAVController* c = object->GetNAVController();
    const Nav* nav = GridOf(object);
    if (!c || !nav)
        return false;
    // The choice is limited to the cluster the walker is in now, so its current node has to be set
    // before this is useful.
    const u32 node = nav->FindRandomNodeInCluster(c->GetCluster());
    // The marker is tested first, so a search without a result never reaches SetTargetNode and the
    // earlier target is left alone. The script then gets false in ok, but the row itself still
    // succeeds.
    ok = node != Nav::kNone && c->SetTargetNode(node);
    return true;
}

// Targets the node closest to the other object, searching only the walker's own cluster; a closer
// node in another cluster is passed over. The grid is that of the walking object, whichever scene
// the other one is in.
bool NavigationSetNearestTargetNode(ScriptCall&, Object* object, Object* other, bool& ok)
{
    NAVController* c = object->GetNAVController();
    const Nav* nav = GridOf(object);
    if (!c || !nav)
        return false;
    const u32 node = nav->FindNearestNodeInCluster(other->GetGlobalTranslation(), c->GetCluster());
    ok = node != Nav::kNone && c->SetTargetNode(node);
    return true;
}

// The walker is created first and stays even when no node is found.
bool NavigationSetNearestNode(ScriptCall&, Object* object, Object* other, bool& ok)
{
    const Nav* nav = GridOf(object);
    if (!nav)
        return false;
    // An existing walker is kept and merely moved to the new node. The grid was checked above, so
    // an object without one does not gain a walker.
    if (!object->GetNAVController() && !object->CreateNAVController())
        return false;
    const u32 node = nav->FindNearestNode(other->GetGlobalTranslation());
    // Unlike the two target rows, which succeed with ok false, a search without a result makes
    // this row fail. The search covers the whole grid, since a new walker has no cluster to start
    // from.
    if (node == Nav::kNone)
        return false;
    // The walker is fetched again because it may have been created just above.
    object->GetNAVController()->SetCurrentNode(node);
    ok = true;
    return true;
}

bool NavigationSetPathMaxLength(ScriptCall&, Object* object, f32 length)
{
    NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    c->SetPathMaxLength(length);
    return true;
}

bool NavigationGetPathMaxLength(ScriptCall&, Object* object, f32& length)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    length = c->GetPathMaxLength();
    return true;
}

// Counts the nodes of the path the walker holds at this moment; an empty path gives 0, whereas a
// missing walker makes the row fail.
bool NavigationGetPathNodeCount(ScriptCall&, Object* object, f32& count)
{
    const NAVController* c = object->GetNAVController();
    if (!c)
        return false;
    count = (f32)c->GetPath().GetCount();
    return true;
}

// The corners may come in any order.
bool NavigationEnableNodesInBox(ScriptCall&, Scene* scene, f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1,
                                bool enable)
{
    Nav* nav = scene->GetNavigationManager();
    if (!nav)
        return false;
    // Sorts each axis on its own, so any two opposite corners will do: (5, 0, 2) and (1, 3, 2)
    // give the minimum (1, 0, 2) and the maximum (5, 3, 2).
    const Box box(Vector3(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, z0 < z1 ? z0 : z1),
                  Vector3(x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0, z0 < z1 ? z1 : z0));
    nav->EnableNodesInBox(box, enable);
    return true;
}

bool NavigationEnableNode(ScriptCall&, Scene* scene, u32 node, bool enable)
{
    Nav::Node* n = NodeOf(scene, node);
    if (!n)
        return false;
    // Changes the disabled bit alone, so the border bit and other flags survive, and repeating the
    // call has no further effect. The casts are needed because the bitwise operators widen the
    // 16-bit flags to int.
    n->iFlags = enable ? (u16)(n->iFlags & ~Nav::kNodeFlagDisabled) : (u16)(n->iFlags | Nav::kNodeFlagDisabled);
    return true;
}

bool NavigationGetNodeTranslation(ScriptCall&, Scene* scene, u32 node, f32& x, f32& y, f32& z)
{
    const Nav::Node* n = NodeOf(scene, node);
    if (!n)
        return false;
    x = n->vPosition.x;
    y = n->vPosition.y;
    z = n->vPosition.z;
    return true;
}

bool NavigationIsNodeOnBorder(ScriptCall&, Scene* scene, u32 node, bool& yes)
{
    const Nav::Node* n = NodeOf(scene, node);
    if (!n)
        return false;
    yes = (n->iFlags & Nav::kNodeFlagBorder) != 0;
    return true;
}

bool NavigationIsNodeEnabled(ScriptCall&, Scene* scene, u32 node, bool& yes)
{
    const Nav::Node* n = NodeOf(scene, node);
    if (!n)
        return false;
    // The grid stores the opposite of what is asked: a clear bit means enabled, so a node with no
    // flags set counts as enabled.
    yes = (n->iFlags & Nav::kNodeFlagDisabled) == 0;
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// These three names must be defined before the include below, which builds the package from them
// and from the row list.
#define QOV_PACKAGE navigation
#define QOV_PACKAGE_CLASS AIScriptAPI_Navigation
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/NavigationRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
