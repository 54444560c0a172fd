// The AI model file (".aim"): reads versions 1 to 9, writes 9.
//
// After the resource header: u32 model flags (version 4 and later), then
// for version 5 and later four lists, each a u32 count and one sized section
// per entry: variables (name, u32 type, description, value, and from
// version 7 the designer view type, flags and parameters), functions
// (name), states (name, and in version 9 the empty flags) followed by the
// initial state name, handlers (name, flags). Versions 1 to 4 hold six
// older lists instead (base and meta variables, functions, states and meta
// handlers) whose members' scripts carry older names.
//
// Every count and size is checked against the bytes that remain in its
// section before anything is reserved or read. A count larger than the data
// is cut to what the data holds; an entry whose section is short or damaged
// is dropped alone and reading resumes behind its section, so one bad entry
// never takes the rest of the model with it.
#include "EngineCore/HighLevel/AI/AIModel.h"

#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {


namespace {

// Bounded reads at a File's cursor: nothing is read at or beyond end.
struct Reader
{
    File& file;
    u32 end;

    u32 Left() const { return file.GetCursor() < end ? end - file.GetCursor() : 0; }
    bool U8(u8& v)
    {
        if (Left() < 1)
            return false;
        file >> v;
        return true;
    }
    bool U32(u32& v)
    {
        if (Left() < 4)
            return false;
        file >> v;
        return true;
    }
    bool F32(f32& v)
    {
        if (Left() < 4)
            return false;
        file >> v;
        return true;
    }
    bool Str(String& v)
    {
        if (Left() < 4)
            return false;
        const u32 start = file.GetCursor();
        u32 length = 0;
        file >> length;
        if (length > Left())
            return false;
        file.SetCursor(start);
        file >> v;
        return true;
    }
    // A u32 count of entries that take at least minSize bytes each, cut to
    // what remains.
    bool Count(u32& count, u32 minSize)
    {
        if (!U32(count))
            return false;
        count = CapCountToData(count, minSize, Left());
        return true;
    }
    // Enters the next section: sectionEnd is where it ends, inside end.
    bool Section(u32& sectionEnd)
    {
        u32 size = 0;
        if (!U32(size))
            return false;
        const u64 e = (u64)file.GetCursor() + size;
        if (e > end)
            return false;
        sectionEnd = (u32)e;
        return true;
    }
};

Script* FetchScript(const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory || name.IsEmpty())
        return nullptr;
    Resource* r = factory->GetResource(Resource::kTypeScript, name);
    return static_cast<Script*>(r);
}

void Drop(Script* script)
{
    if (script)
        script->Release();
}

// The stored value of a number, string or boolean variable (the variable
// already has its type); nothing for the other types.
bool ReadScalar(Reader& r, AIVariable& value)
{
    switch (value.GetType())
    {
    case AIVariable::kTypeNumber:
    {
        f32 v;
        if (!r.F32(v))
            return false;
        value.SetNumberValue(v);
        return true;
    }
    case AIVariable::kTypeString:
    {
        String v;
        if (!r.Str(v))
            return false;
        value.SetStringValue(v);
        return true;
    }
    case AIVariable::kTypeBoolean:
    {
        u8 v;
        if (!r.U8(v))
            return false;
        value.SetBooleanValue(v != 0);
        return true;
    }
    default: return true;
    }
}

// The head of a variable section: name (into name), u32 type (into type)
// and description, and in the old form a byte that means nothing now. The
// declaration is added with its type and description set. Null with ok true
// when the name is declared already (the first declaration wins, the section
// is skipped); null with ok false for a short or bad section.
template <typename Table>
AIVariableTemplate* ReadVariableHead(Reader& r, Table& variables, bool old, String& name, u32& type, bool& ok)
{
    ok = false;
    if (!r.Str(name))
        return nullptr;
    u32 index;
    if (!variables.SearchInsertionIndex(name, index))
    {
        ok = true;
        return nullptr;
    }
    type = 0;
    String description;
    u8 ignored;
    // A type past the eight kinds marks a damaged section: cut to the byte
    // the value keeps, 0x101 would read on as a number and 0x100 as nil,
    // a variable of a kind the file never stored.
    if (!r.U32(type) || type > AIVariable::kTypeXML || !r.Str(description) || (old && !r.U8(ignored)))
        return nullptr;
    if (!variables.AddEmpty(name))
        return nullptr;
    AIVariableTemplate* decl = variables.Get(name);
    decl->oInitValue.SetType((u8)type);
    decl->sDescription = description;
    ok = true;
    return decl;
}

// The value and, from version 7, the designer fields of a variable whose
// head is read; false when the section does not hold them.
bool ReadVariableBody(Reader& r, File& file, AIVariableTemplate& decl, u32 type, u8 version)
{
    AIVariable& value = decl.oInitValue;
    switch (type)
    {
    case AIVariable::kTypeNumber:
    case AIVariable::kTypeString:
    case AIVariable::kTypeBoolean:
        if (!ReadScalar(r, value))
            return false;
        break;
    case AIVariable::kTypeTable:
    {
        if (version < 6)
            break;
        u32 count;
        AIVariableArray* table = value.GetTableValue();
        if (!table || !r.Count(count, 4) || !table->Reserve(count))
            return false;
        for (u32 i = 0; i < count; ++i)
        {
            u32 sectionEnd;
            if (!r.Section(sectionEnd))
                return false;
            const u32 at = table->AddEmpty(1, true);
            if (at == kInvalidIndex)
                return false;
            // An element its section does not hold whole is dropped alone.
            if (!(*table)[at].Load(file, sectionEnd))
                table->RemoveAt(at);
            file.SetCursor(sectionEnd);
        }
        break;
    }
    case AIVariable::kTypeHashtable:
    {
        u32 ignored;
        if (!r.U32(ignored))
            return false;
        break;
    }
    case AIVariable::kTypeXML:
    {
        if (version < 8)
            break;
        String text;
        if (!r.Str(text))
            return false;
        if (!text.IsEmpty() && value.GetXMLObjectValue())
            value.GetXMLObjectValue()->CreateFromString(text.CStr());
        break;
    }
    default: break;
    }
    if (version >= 7)
    {
        u8 viewType, flags;
        String params;
        if (!r.U8(viewType) || !r.U8(flags) || !r.Str(params))
            return false;
        decl.iDesignerViewType = viewType;
        decl.iFlags = flags;
        decl.sDesignerViewParams = params;
    }
    return true;
}

const char* const kStateFormats[3] = {"%s_State_%s_onEnter", "%s_State_%s_onLoop", "%s_State_%s_onLeave"};
const char* const kBaseStateFormats[3] = {"%s_BaseState_%s_onEnter", "%s_BaseState_%s_onLoop",
                                          "%s_BaseState_%s_onLeave"};

} // namespace

Script* AIModel::ResolveScript(const String& oldName, const String& currentName, u8 version)
{
    if (version >= 5)
        return FetchScript(currentName);
    // Older files name their scripts differently: the player uses them as
    // they are, an editor copies them under the current name.
    if (Kernel::GetInstance()->GetMode() != Kernel::kModeEditor)
        return FetchScript(oldName);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory)
        return nullptr;
    return static_cast<Script*>(factory->DuplicatePersistantResource(kTypeScript, oldName, currentName));
}

bool AIModel::LoadVariable(File& file, u32 end, u8 version)
{
    Reader r = {file, end};
    u32 type = 0;
    bool ok = false;
    String name;
    AIVariableTemplate* head = ReadVariableHead(r, m_aVariables, false, name, type, ok);
    if (!head)
        return ok;
    // A value or designer field that the section does not hold takes the
    // declaration out again rather than leave one made of bytes that are
    // not there.
    if (ReadVariableBody(r, file, *head, type, version))
        return true;
    m_aVariables.Remove(name);
    return false;
}

bool AIModel::LoadOldVariable(File& file, u32 end)
{
    Reader r = {file, end};
    u32 type = 0;
    bool ok = false;
    String name;
    AIVariableTemplate* decl = ReadVariableHead(r, m_aVariables, true, name, type, ok);
    if (!decl)
        return ok;
    // Only numbers, strings and booleans store a value here.
    if (ReadScalar(r, decl->oInitValue))
        return true;
    m_aVariables.Remove(name);
    return false;
}

namespace {

// Reads a list: a u32 count and one section per entry; entry reads one
// section (given its end) and the cursor is then put behind the section,
// whether the entry was whole or not. A section running past the data ends
// the list and leaves the cursor at the end: nothing behind it can be found.
// Returns false when anything was missing or damaged.
template <typename Entry> bool ReadList(File& file, u32 end, Entry entry)
{
    Reader r = {file, end};
    u32 stored;
    if (!r.U32(stored))
        return false;
    const u32 count = CapCountToData(stored, 4, r.Left());
    bool whole = count == stored;
    for (u32 i = 0; i < count; ++i)
    {
        u32 sectionEnd;
        if (!r.Section(sectionEnd))
        {
            file.SetCursor(end);
            return false;
        }
        whole = entry(sectionEnd) && whole;
        file.SetCursor(sectionEnd);
    }
    return whole;
}

} // namespace

bool AIModel::LoadBody(File& file, u8 version)
{
    const u32 end = file.GetStream().GetSize();
    Reader r = {file, end};
    // Version 0 names no layout of its lists: loaded as holding none, the
    // model would be empty and reported loaded though none of the file's
    // bytes were read (in the player, a model without its handlers that
    // nothing says is damaged), and in editor mode written back at once over
    // the file, losing whatever it held. It is refused as damaged instead.
    bool ok = version >= 1;
    if (ok && version >= 4)
        ok = r.U32(m_iModelFlags);

    auto addFunction = [&](const String& name, const String& oldName) {
        Script* script = ResolveScript(oldName, BuildScriptName("%s_Function_%s", name), version);
        u32 index;
        if (m_aFunctions.SearchInsertionIndex(name, index) && m_aFunctions.AddEmpty(name))
            m_aFunctions.Get(name)->SetScript(script);
        Drop(script);
    };
    auto addState = [&](const String& name, u8 flags) {
        Script* scripts[3];
        for (u32 p = 0; p < 3; ++p)
            scripts[p] = ResolveScript(BuildScriptName(kBaseStateFormats[p], name),
                                       BuildScriptName(kStateFormats[p], name), version);
        u32 index;
        if (m_aStates.SearchInsertionIndex(name, index) && m_aStates.AddEmpty(name))
        {
            AIState* state = m_aStates.Get(name);
            for (u32 p = 0; p < 3; ++p)
                state->SetScript(p, scripts[p]);
            state->SetFlags(flags);
        }
        for (u32 p = 0; p < 3; ++p)
            Drop(scripts[p]);
    };
    auto addHandler = [&](const String& name, u8 flags, const String& oldName) {
        Script* script = ResolveScript(oldName, BuildScriptName("%s_Handler_%s", name), version);
        u32 index;
        ForgetBuiltInHandlerPositions();
        if (m_aHandlers.SearchInsertionIndex(name, index) && m_aHandlers.AddEmpty(name))
        {
            AIHandler* handler = m_aHandlers.Get(name);
            handler->SetScript(script);
            handler->SetFlags(flags);
        }
        Drop(script);
    };
    auto readInitialState = [&]() {
        String initial;
        m_sInitialState.Empty();
        if (!r.Str(initial))
            return false;
        if (m_aStates.Contains(initial))
            m_sInitialState = initial;
        return true;
    };

    bool whole = true;
    if (ok && version >= 5)
    {
        whole = ReadList(file, end, [&](u32 e) { return LoadVariable(file, e, version); }) && whole;
        m_aFunctions.RemoveAll(true);
        m_aStates.RemoveAll(true);
        m_aHandlers.RemoveAll(true);
        ForgetBuiltInHandlerPositions();
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name;
            if (!s.Str(name))
                return false;
            addFunction(name, name);
            return true;
        }) && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name;
            u8 flags = 0;
            if (!s.Str(name) || (version >= 9 && !s.U8(flags)))
                return false;
            addState(name, flags);
            return true;
        }) && whole;
        whole = readInitialState() && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name;
            u8 flags = 0;
            if (!s.Str(name) || !s.U8(flags))
                return false;
            addHandler(name, flags, name);
            return true;
        }) && whole;
    }
    else if (ok)
    {
        m_aFunctions.RemoveAll(true);
        m_aStates.RemoveAll(true);
        m_aHandlers.RemoveAll(true);
        ForgetBuiltInHandlerPositions();
        auto oldVariable = [&](u32 e) { return LoadOldVariable(file, e); };
        whole = ReadList(file, end, oldVariable) && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name, ignoredText;
            u8 ignored;
            if (!s.Str(name) || !s.U8(ignored) || (version == 1 && !s.Str(ignoredText)))
                return false;
            addFunction(name, BuildScriptName("%s_BaseFunction_%s", name));
            return true;
        }) && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name, ignoredText;
            if (!s.Str(name))
                return false;
            if (version == 1)
                for (u32 k = 0; k < 4; ++k)
                    if (!s.Str(ignoredText))
                        return false;
            addState(name, 0);
            return true;
        }) && whole;
        whole = readInitialState() && whole;
        whole = ReadList(file, end, oldVariable) && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name, ignoredText;
            if (!s.Str(name) || (version == 1 && !s.Str(ignoredText)))
                return false;
            addFunction(name, BuildScriptName("%s_MetaFunction_%s", name));
            return true;
        }) && whole;
        whole = ReadList(file, end, [&](u32 e) {
            Reader s = {file, e};
            String name, ignoredText;
            u8 flags = 0;
            if (!s.Str(name) || (version == 1 && !s.Str(ignoredText)))
                return false;
            if (version >= 3)
            {
                if (!s.U8(flags))
                    return false;
            }
            else
                flags = IsValidCustomHandlerName(name) ? (u8)AIHandler::kFlagCustom : (u8)0;
            addHandler(name, flags, BuildScriptName("%s_MetaHandler_%s", name));
            return true;
        }) && whole;
    }
    if (ok)
    {
        // The members read whole stay: one damaged entry or a count larger
        // than the file loses only what is not there.
        if (!whole)
            Log::WarningF(LogCategory::kLoadSave, "Corrupted AI model file '%s' (version %u): damaged entries skipped",
                          LogBytes(m_sName.CStr()).CStr(), (unsigned)version);
        return true;
    }
    // A file that ends before its flags holds no model at all.
    Log::WarningF(LogCategory::kLoadSave, "Corrupted AI model file '%s' (version %u, offset %u)", LogBytes(m_sName.CStr()).CStr(),
                  (unsigned)version, file.GetCursor());
    RemoveAllMembers();
    m_iModelFlags = 0;
    return false;
}

bool AIModel::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    if (version > kFileVersion)
        version = kFileVersion;
    const bool ok = LoadBody(file, version);
    RemoveFlags(kFlagModified);
    file.Close();
    if (!ok)
        return false;
    if (version <= 4 && Kernel::GetInstance()->GetMode() == Kernel::kModeEditor)
    {
        AddFlags(kFlagModified);
        Save();
    }
    ResolveNativeDependencies();
    return true;
}

bool AIModel::SaveBody(File& file) const
{
    file << m_iModelFlags;
    file << m_aVariables.GetCount();
    for (u32 i = 0; i < m_aVariables.GetCount(); ++i)
    {
        const AIVariableTemplate& decl = m_aVariables.GetValueAt(i);
        const AIVariable& value = decl.oInitValue;
        file.BeginWriteSection();
        file << m_aVariables.GetKeyAt(i);
        file << (u32)value.GetType();
        file << decl.sDescription;
        switch (value.GetType())
        {
        case AIVariable::kTypeNumber: file << value.GetNumberValue(); break;
        case AIVariable::kTypeString: file << value.GetStringValue(); break;
        case AIVariable::kTypeBoolean: file << (u8)(value.GetBooleanValue() ? 1 : 0); break;
        case AIVariable::kTypeTable:
        {
            const AIVariableArray& table = *value.GetTableValue();
            file << table.GetCount();
            for (u32 k = 0; k < table.GetCount(); ++k)
            {
                file.BeginWriteSection();
                const bool saved = table[k].Save(file);
                file.EndWriteSection();
                if (!saved)
                    return false;
            }
            break;
        }
        case AIVariable::kTypeHashtable: file << (u32)0; break;
        case AIVariable::kTypeXML:
        {
            String text;
            if (!value.GetXMLTextForSave(text))
                return false;
            file << text;
            break;
        }
        default: break;
        }
        file << decl.iDesignerViewType;
        file << decl.iFlags;
        file << decl.sDesignerViewParams;
        file.EndWriteSection();
    }
    file << m_aFunctions.GetCount();
    for (u32 i = 0; i < m_aFunctions.GetCount(); ++i)
    {
        file.BeginWriteSection();
        file << m_aFunctions.GetKeyAt(i);
        file.EndWriteSection();
    }
    file << m_aStates.GetCount();
    for (u32 i = 0; i < m_aStates.GetCount(); ++i)
    {
        file.BeginWriteSection();
        file << m_aStates.GetKeyAt(i);
        file << m_aStates.GetValueAt(i).GetFlags();
        file.EndWriteSection();
    }
    file << m_sInitialState;
    file << m_aHandlers.GetCount();
    for (u32 i = 0; i < m_aHandlers.GetCount(); ++i)
    {
        file.BeginWriteSection();
        file << m_aHandlers.GetKeyAt(i);
        file << m_aHandlers.GetValueAt(i).GetFlags();
        file.EndWriteSection();
    }
    return true;
}

bool AIModel::Save()
{
    Optimize();
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    // A body that could not be written whole leaves the earlier file as it
    // was. A file that did not reach the disk is no save: answering true
    // would report the failure as success and clear the modified flag over
    // changes that were not stored.
    if (!SaveBody(file))
    {
        file.Abandon();
        return false;
    }
    if (!file.Close())
        return false;
    RemoveFlags(kFlagModified);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
