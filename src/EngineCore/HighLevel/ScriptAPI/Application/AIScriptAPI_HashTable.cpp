// The "hashtable" package: scripts read and change the entries of a hash
// table variable (a StringHashTable<AIVariable> kept in String::CompareFast
// key order) through a hash table handle. Keys are texts (a number is its
// "%g" text; anything else, nil included, is the empty key). Values follow
// the table package's rules (ScriptValueRules.h).
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptValueRules.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

namespace Halvane {
namespace EngineCore {

bool HashTableIsEmpty(ScriptCall&, AIVariableHashTable* h, bool& r) { return r = h->IsEmpty(), true; }
bool HashTableGetSize(ScriptCall&, AIVariableHashTable* h, f32& r) { return r = (f32)h->GetCount(), true; }

bool HashTableGet(ScriptCall& call, AIVariableHashTable* h, String key, ScriptValue& r)
{
    if (const AIVariable* v = h->Get(key))
        ScriptReadElement(call, *v, r);
    return true;
}

bool HashTableGetAt(ScriptCall& call, AIVariableHashTable* h, u32 index, ScriptValue& r)
{
    if (index < h->GetCount())
        ScriptReadElement(call, h->GetValueAt(index), r);
    return true;
}

bool HashTableGetIndex(ScriptCall&, AIVariableHashTable* h, String key, f32& r)
{
    u32 index;
    r = h->SearchIndex(key, index) ? (f32)index : -1.0f;
    return true;
}

bool HashTableGetKeyAt(ScriptCall&, AIVariableHashTable* h, u32 index, String& r)
{
    if (index < h->GetCount())
        r = h->GetKeyAt(index);
    return true;
}

// Never adds a key.
void HashTableSet(ScriptCall& call, AIVariableHashTable* h, String key, const ScriptArgs& value)
{
    if (AIVariable* v = h->Get(key))
        ScriptWriteElement(call, value, 0, *v);
}

void HashTableEmpty(ScriptCall&, AIVariableHashTable* h)
{
    h->RemoveAll(false);
}

// A present key keeps its value.
void HashTableAdd(ScriptCall& call, AIVariableHashTable* h, String key, const ScriptArgs& value)
{
    if (!h->AddEmpty(key))
        return;
    if (AIVariable* v = h->Get(key))
        ScriptWriteElement(call, value, 0, *v);
}

void HashTableRemove(ScriptCall&, AIVariableHashTable* h, String key)
{
    h->Remove(key);
}

bool HashTableContains(ScriptCall&, AIVariableHashTable* h, String key, bool& r)
{
    r = h->Contains(key);
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE hashtable
#define QOV_PACKAGE_CLASS AIScriptAPI_HashTable
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/HashTableRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
