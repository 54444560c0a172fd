// The world packages' shared conversions are inline (ScriptWorld.h); the
// packing of event arguments and the namespaced resource lookup are here.
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"

#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

void Report(const ScriptEventReport* report, const char* text)
{
    if (!report)
        return;
    const char* prefix = report->pPrefix ? report->pPrefix : "";
    if (report->bWarning)
        Log::WarningF(LogCategory::kScripting, "%s%s", prefix, text);
    else
        Log::ErrorF(LogCategory::kScripting, "%s%s", prefix, text);
}

} // namespace

void ScriptPushEventArguments(ScriptCall& call, MessageManager& messages, const char* event, const ScriptArgs& extra,
                              const ScriptEventReport* report)
{
    // The event name goes first, and a null name still pushes an empty string, so the extra values
    // keep their place behind it.
    messages.PushMessageArgument(event ? event : "");
    // Skipped values leave no placeholder, so later ones move up: 5, a handle that is not an
    // object's, "a" is packed as the event, 5, "a".
    for (int i = 0; i < extra.GetCount(); ++i)
    {
        switch (extra.GetKind(i))
        {
        // The cast picks the object overload, since a bare nullptr could fit other pointer
        // overloads too; nil therefore keeps its position.
        case kScriptArgumentNil: messages.PushMessageArgument((const Object*)nullptr); break;
        case kScriptArgumentBoolean: messages.PushMessageArgument(extra.GetBoolean(i)); break;
        case kScriptArgumentNumber: messages.PushMessageArgument(extra.GetNumber(i)); break;
        case kScriptArgumentString:
        {
            const char* text = extra.GetString(i);
            messages.PushMessageArgument(text ? text : "");
            break;
        }
        case kScriptArgumentHandle:
            // A handle of another kind and one that no longer resolves both give null here, so
            // they end in the same report.
            if (Object* o = call.Resolve<Object>(ScriptHandle{extra.GetHandle(i)}))
                messages.PushMessageArgument((const Object*)o);
            else
                Report(report, "Unsupported handle argument type : only use object handles");
            break;
        default: Report(report, "Unsupported argument : please contact support (because it should be)"); break;
        }
    }
}

Resource* ScriptGetNamespacedResource(u32 type, const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* found = factory ? factory->GetResource(type, AIScriptAPIBuildFullResourceName(name)) : nullptr;
    // Checks the type again after the lookup; a mismatch must give back the factory's reference
    // before null is returned, or that reference would leak, as the caller gets nothing to
    // release.
    if (found && found->GetType() != type)
    {
        found->Release();
        return nullptr;
    }
    return found;
}

Resource* ScriptFindLoadedResource(u32 type, const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* found = factory ? factory->SearchResource(type, name) : nullptr;
    // No Release on a type mismatch, unlike ScriptGetNamespacedResource: the search took no
    // reference, so releasing here would drop one that someone else holds.
    return found && found->GetType() == type ? found : nullptr;
}

} // namespace EngineCore
} // namespace Halvane
