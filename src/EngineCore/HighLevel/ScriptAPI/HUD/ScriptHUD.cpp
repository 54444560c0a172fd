// The hud package's frame: trees, identity handles, number conversions and
// resources by name (ScriptHUD.h).
#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDDestroyGeneration.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Whether tree is the HUD of one of the game's users: a tree is reached
// only through its user, so a handle's tree that is no longer among them
// (its user gone) is never dereferenced.
bool IsUserTree(const Game* game, const HUDTree* tree)
{
    if (!game || !tree)
        return false;
    const u32 count = game->GetPlayerCount();
    for (u32 i = 0; i < count; ++i)
    {
        const GamePlayer* player = game->GetPlayerAt(i);
        if (player && player->GetHUDTree() == tree)
            return true;
    }
    return false;
}

// The tree among the game's users that holds a live target of that kind.
HUDTree* FindTreeOf(const Game* game, u32 kind, const void* target)
{
    if (!game || !target)
        return nullptr;
    if (kind == Handle::kHUDComponent)
        return static_cast<const HUDElement*>(target)->GetTree();
    if (kind == Handle::kHUDAction)
        return static_cast<const HUDAction*>(target)->GetTree();
    const u32 count = game->GetPlayerCount();
    for (u32 i = 0; i < count; ++i)
    {
        const GamePlayer* player = game->GetPlayerAt(i);
        HUDTree* tree = player ? player->GetHUDTree() : nullptr;
        if (tree && tree->IsTimerValid(static_cast<const HUDTimer*>(target)))
            return tree;
    }
    return nullptr;
}

u64 IdentityOf(u32 kind, const void* target)
{
    if (kind == Handle::kHUDComponent)
        return static_cast<const HUDElement*>(target)->GetID();
    if (kind == Handle::kHUDAction)
        return static_cast<const HUDAction*>(target)->GetID();
    return static_cast<const HUDTimer*>(target)->GetID();
}

// The object of that kind with that identity in tree, or null.
void* FindInTree(const HUDTree* tree, u32 kind, u64 identity)
{
    switch (kind)
    {
    case Handle::kHUDComponent: return tree->GetElementFromID(identity);
    case Handle::kHUDAction: return tree->GetActionFromID(identity);
    case Handle::kHUDTimer: return tree->GetTimerFromID(identity);
    default: return nullptr;
    }
}

} // namespace

void* ScriptResolveIdentityHandle(AIStack* stack, u32 handle, u32 kind)
{
    Handle* entry = stack ? stack->GetTemporaryHandle(handle) : nullptr;
    if (!entry || entry->iKind != kind || !entry->pTarget)
        return nullptr;
    // Read before the lookup: a destruction during it would move it on.
    const u64 generation = HUDDestroyGeneration::Get();
    HUDTree* tree = static_cast<HUDTree*>(entry->pTarget);
    if (!IsUserTree(stack->GetGame(), tree))
        return nullptr;
    void* target = FindInTree(tree, kind, entry->iIdentity);
    if (target)
    {
        entry->pResolved = target;
        entry->iResolvedGeneration = generation;
    }
    return target;
}

u32 ScriptMakeIdentityHandle(AIStack* stack, u32 kind, void* target)
{
    if (!stack || !target)
        return 0;
    const u64 generation = HUDDestroyGeneration::Get();
    HUDTree* tree = FindTreeOf(stack->GetGame(), kind, target);
    if (!tree || !IsUserTree(stack->GetGame(), tree))
        return 0;
    const u64 identity = IdentityOf(kind, target);
    const u32 handle = stack->CreateTemporaryHandle(kind, tree, identity);
    Handle* entry = stack->GetTemporaryHandle(handle);
    // Kept only when resolving would give the same answer.
    if (entry && FindInTree(tree, kind, identity) == target)
    {
        entry->pResolved = target;
        entry->iResolvedGeneration = generation;
    }
    return handle;
}

HUDTree* ScriptHUDGetCurrentTree(const ScriptCall& call)
{
    const Game* game = call.GetGame();
    const GamePlayer* user = game ? game->GetCurrentPlayer() : nullptr;
    return user ? user->GetHUDTree() : nullptr;
}

HUDTree* ScriptHUDGetUserTree(const ScriptCall& call, ScriptHandle handle)
{
    const GamePlayer* user = call.Resolve<GamePlayer>(handle);
    return (user && user->IsLocal()) ? user->GetHUDTree() : nullptr;
}

i16 ScriptHUDSigned16FromNumber(f32 v)
{
    i32 n = 0;
    if (v >= 2147483647.0f)
        n = 2147483647;
    else if (v <= -2147483648.0f)
        n = (i32)0x80000000u;
    else if (v == v)
        n = (i32)v;
    return (i16)(u16)(u32)n;
}

Resource* ScriptHUDGetResource(u32 type, const char* name)
{
    if (!name || !*name)
        return nullptr;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    return factory ? factory->GetResource(type, AIScriptAPICompleteResourceName(String(name))) : nullptr;
}

const String& ScriptHUDResourceName(const Resource* resource)
{
    static const String kEmpty;
    return resource ? resource->GetName() : kEmpty;
}

namespace ScriptDetail {

bool Param<ScriptHUDUser>::Read(ScriptHUDUser& v, ScriptCall& call, const ScriptArgs& a, int& i)
{
    GamePlayer* user = call.Resolve<GamePlayer>(ScriptHandle{a.GetHandle(i++)});
    v.pUser = (user && user->IsLocal()) ? user : nullptr;
    v.pTree = v.pUser ? v.pUser->GetHUDTree() : nullptr;
    return v.pTree != nullptr;
}

} // namespace ScriptDetail

} // namespace EngineCore
} // namespace Halvane
