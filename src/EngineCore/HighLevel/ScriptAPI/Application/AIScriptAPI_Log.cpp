// The "log" package: scripts write messages, warnings and errors to the
// engine log (category 5). One string argument is logged whole; anything
// else is joined: nil, true/false, numbers as "%g", strings up to 512 bytes,
// object handles as the object's edition name or id, other handles as their
// target.
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstdio>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kMaxStringPart = 512;

// The joined text, built in a String: no fixed buffer to overrun.
String JoinArguments(ScriptCall& call, const ScriptArgs& args)
{
    String text;
    if (args.GetCount() == 1 && args.GetKind(0) == kScriptArgumentString)
    {
        u32 n = 0;
        const char* s = args.GetString(0, &n);
        text.AddData(n, s);
        return text;
    }
    char piece[64];
    for (int i = 0; i < args.GetCount(); ++i)
    {
        switch (args.GetKind(i))
        {
        case kScriptArgumentNil: text += "nil"; break;
        case kScriptArgumentBoolean: text += args.GetBoolean(i) ? "true" : "false"; break;
        case kScriptArgumentNumber:
            std::snprintf(piece, sizeof(piece), "%g", (double)args.GetNumber(i));
            text += piece;
            break;
        case kScriptArgumentString:
        {
            u32 n = 0;
            const char* s = args.GetString(i, &n);
            text.AddData(n < kMaxStringPart ? n : kMaxStringPart, s);
            break;
        }
        case kScriptArgumentHandle:
        {
            const ScriptHandle h{args.GetHandle(i)};
            if (Object* o = call.Resolve<Object>(h))
            {
                // Objects carry edition data only in the editor: there the
                // name the user gave it, in a player its identifier.
                if (const ObjectEditionData* edition = o->GetEditionData())
                {
                    text += edition->GetName();
                    break;
                }
                std::snprintf(piece, sizeof(piece), "%#.8x", o->GetID());
            }
            else
            {
                const Handle* entry = call.GetStack() ? call.GetStack()->GetTemporaryHandle(h.iValue) : nullptr;
                void* target = entry ? entry->pTarget : nullptr;
                // A HUD handle's entry holds its tree; its own target is
                // found by its identity.
                if (entry && (entry->iKind == ScriptHandleKind<HUDElement>::kKind ||
                              entry->iKind == ScriptHandleKind<HUDAction>::kKind ||
                              entry->iKind == ScriptHandleKind<HUDTimer>::kKind))
                    target = ScriptResolveIdentityHandle(call.GetStack(), h.iValue, entry->iKind);
                std::snprintf(piece, sizeof(piece), "%p", target);
            }
            text += piece;
            break;
        }
        default: break;
        }
    }
    return text;
}

} // namespace

void LogMessage(ScriptCall& call, const ScriptArgs& args)
{
    Log::Message(LogCategory::kScripting, JoinArguments(call, args).CStr());
}

void LogWarning(ScriptCall& call, const ScriptArgs& args)
{
    Log::Warning(LogCategory::kScripting, JoinArguments(call, args).CStr());
}

void LogError(ScriptCall& call, const ScriptArgs& args)
{
    Log::Error(LogCategory::kScripting, JoinArguments(call, args).CStr());
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE log
#define QOV_PACKAGE_CLASS AIScriptAPI_Log
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/LogRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
