/*
 * Creates, loads, saves and shares object models, keyed by name. A lookup in the factory first
 * scans the registered models; on a miss it opens the file at the model's load path, registers a
 * new model and reads the header and body into it. The body is two words and a section holding the
 * default object, and saving writes them back in the same order. The factory's list holds plain
 * pointers without a reference, so a model has to take itself out of that list when its last
 * reference goes.
 */
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

namespace {

// "levels/tree" -> "levels/" and "tree"; a name without "/" has no folder.
void SplitName(const String& name, String& folder, String& file)
{
    // For "levels/tree" the slash is at 6: the folder takes 7 characters and the file the
    // remaining 11 - 6 - 1 = 4.
    const u32 slash = name.FindLast("/", 0, kInvalidIndex, true, false);
    if (slash == kInvalidIndex)
    {
        folder = String();
        file = name;
        return;
    }
    folder = name.Left(slash + 1);
    file = name.Mid(slash + 1, name.GetTextLength() - slash - 1);
    // A name that ends in a slash leaves no file part, so the whole name stands in for it;
    // "levels/" gives "levels/" for both parts.
    if (file.IsEmpty())
        file = name;
}

} // namespace

// The count starts at 1, which is the creator's own reference. The header kind comes from the
// kernel until a file is read and brings its own.
ObjectModel::ObjectModel()
    : m_iLoaded(0), m_iHeaderKind((u8)Kernel::GetInstance()->GetResourceHeaderKind()), m_iRefCount(1),
      m_aWords{0, 0}, m_pDefaultObject(nullptr)
{
}

ObjectModelFactory* ObjectModel::GetFactory()
{
    return Kernel::GetInstance()->GetObjectModelFactory();
}

void ObjectModel::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    // The model leaves the factory before it is torn down, so a search by name cannot hand out a
    // model whose default object is already gone. After the free no member may be touched.
    m_iRefCount = 0;
    if (ObjectModelFactory* factory = GetFactory())
        factory->RemoveObjectModel(this);
    DestroyDefaultObject();
    ObjectModel* self = this;
    Memory::Free<ObjectModel>(self, true);
}

void ObjectModel::DestroyDefaultObject()
{
    // Released while still linked as the default object, so that the object
    // does not hand back a model reference it never took.
    Object* object = m_pDefaultObject;
    if (!object)
        return;
    object->DetachModel();
    m_pDefaultObject = nullptr;
    object->Release();
}

bool ObjectModel::CreateDefaultObject(u32 type)
{
    // An existing default object is kept whatever type is asked for. Copy and LoadDefaultObject
    // rely on this: they pass 0 and go on with the object that is there.
    if (m_pDefaultObject)
        return true;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* object = factory ? factory->CreateObject(type, 0) : nullptr;
    if (!object)
        return false;
    m_pDefaultObject = object;
    object->SetModel(this);
    object->SetID(0);
    return true;
}

bool ObjectModel::UpdateDefaultObject(const Object* source)
{
    // A failed copy returns before the transform, the flag and the ID are put in order.
    if (!m_pDefaultObject || !source || !m_pDefaultObject->Copy(*source, false))
        return false;
    Transform& t = m_pDefaultObject->GetTransform();
    t.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kParentSpace);
    t.SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Transform::kGlobalSpace);
    m_pDefaultObject->RemoveFlags(Object::kFlagTemporary);
    m_pDefaultObject->SetID(0);
    return true;
}

// Takes over the loaded state, the words and the name, so both models then answer to the same
// name. The reference count and header kind stay this model's own. A source without a default
// object leaves the one here in place, and a false answer comes after the plain fields have
// already been copied.
bool ObjectModel::Copy(const ObjectModel& source)
{
    if (&source == this)
        return true;
    m_iLoaded = source.m_iLoaded;
    m_aWords[0] = source.m_aWords[0];
    m_aWords[1] = source.m_aWords[1];
    m_sName = source.m_sName;
    if (source.m_pDefaultObject)
    {
        if (!CreateDefaultObject(0))
            return false;
        m_pDefaultObject->Copy(*source.m_pDefaultObject, false);
        m_pDefaultObject->SetID(0);
    }
    return true;
}

bool ObjectModel::SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out)
{
    return m_pDefaultObject && m_pDefaultObject->SearchReferencedObjectModels(type, out);
}

bool ObjectModel::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified)
{
    return m_pDefaultObject && m_pDefaultObject->SearchReferencedResources(type, out, onlyModified, false);
}

// ---- Model file --------------------------------------------------------------

String ObjectModel::GetLoadPath() const
{
    // For "levels/tree" this gives the home directory followed by "levels/Models/tree.mdo" when
    // the factory's folder is "Models/", which also stands in when there is no factory.
    String folder, file;
    SplitName(m_sName, folder, file);
    String path = Kernel::GetInstance()->GetHomeDirectory();
    path += folder;
    ObjectModelFactory* factory = GetFactory();
    path += factory ? factory->GetFolder() : String("Models/");
    path += file;
    path += ".mdo";
    return path;
}

// Both outcomes run through the one exit at the end, because the pushed folder has to be popped
// again whether or not the header or body could be read.
bool ObjectModel::Load(File& file)
{
    String folder, name;
    SplitName(m_sName, folder, name);
    Kernel* kernel = Kernel::GetInstance();
    kernel->PushPackName(folder);
    FileHeader header;
    bool ok = LoadHeader(file, header);
    if (ok)
    {
        m_iHeaderKind = header.iKind; // saved back under the same magic
        // The header kind must be set before this call: a body older than version 3 is saved again
        // from inside it, with that kind in its header.
        ok = Load(file, header.iVersion);
    }
    kernel->PopPackName();
    return ok;
}

bool ObjectModel::LoadHeader(File& file, FileHeader& header)
{
    String magic;
    // With fewer than four bytes left the tag is not read and the kind is looked up from an empty
    // string.
    if (file.GetRemaining() >= 4)
        file.GetSecureString(magic, 3);
    header.iKind = Resource::GetHeaderKindFromTag(magic);
    if (header.iKind == 0)
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a model file with a bad magic number");
        return false;
    }
    // A file cut short reads on as the file gives its bytes; the default
    // object's section is the first size trusted.
    file >> header.iType >> header.iVersion >> header.iReserved >> header.iReserved2;
    return true;
}

// Reads the body in the layout of the given version. Version 5 holds the words and the default
// object; version 4 has a vector and a float between them, and version 3 and below also a string
// ahead of those. The extra values are read just to bring the file position to the default
// object's section.
bool ObjectModel::Load(File& file, u8 version)
{
    if (version == 0)
    {
        Log::Warning(LogCategory::kLoadSave, "Trying to load a model with an unknown file version number");
        return false;
    }
    file >> m_aWords[0] >> m_aWords[1];
    if (version <= 3)
    {
        String discarded;
        file >> discarded;
    }
    if (version <= 4)
    {
        Vector3 discardedVector;
        float discardedValue;
        file >> discardedVector >> discardedValue;
    }
    if (!LoadDefaultObject(file))
        return false;
    // Set after the default object was read, so a failure before this point leaves the loaded
    // state as it was.
    m_iLoaded = 1;
    // Old files are brought to the current form at once, in the file they
    // were read from (packs are searched before the disk, so the copy never
    // hides a pack's newer model). A model in a folder saves under another
    // path, where the copy would never be read: it goes to the load path.
    if (version < 3)
        SaveToPath(GetLoadPath());
    return true;
}

bool ObjectModel::LoadDefaultObject(File& file)
{
    if (!ObjectRecordIO::BeginReadSection(file))
        return false;
    // An empty section is what a model without a default object writes. It counts as a successful
    // read and leaves the present default object alone.
    if (file.GetCurrentSectionSize() > 0)
    {
        if (!CreateDefaultObject(0))
        {
            file.EndReadSection();
            return false;
        }
        m_pDefaultObject->Load(file);
        // ID and link are set after the read, so neither depends on what the record held.
        m_pDefaultObject->SetID(0);
        m_pDefaultObject->SetModel(this);
    }
    file.EndReadSection();
    return true;
}

// The whole name follows the model folder here: with the folder "Models/", "levels/tree" is
// written to "Models/levels/tree.mdo", while GetLoadPath gives "levels/Models/tree.mdo". For a
// name without a slash the two paths agree.
bool ObjectModel::SaveToDisk()
{
    String path = Kernel::GetInstance()->GetHomeDirectory();
    ObjectModelFactory* factory = GetFactory();
    path += factory ? factory->GetFolder() : String("Models/");
    path += m_sName;
    path += ".mdo";
    return SaveToPath(path);
}

bool ObjectModel::SaveToPath(const String& path)
{
    File file;
    if (!file.OpenForSave(path.CStr(), true))
        return false;
    // Order and widths must match what LoadHeader reads: the tag, then 4, 1, 1 and 2 bytes. The
    // version written is the current one, whatever version the model was read from.
    file << String(Resource::GetHeaderTag(m_iHeaderKind)) << (u32)0 << kFileVersion << (u8)0 << (u16)0;
    // A model whose record could not be written whole leaves the earlier
    // file as it was; one without a default object writes its empty record
    // and answers false, as it always has.
    if (!Save(file))
    {
        if (m_pDefaultObject)
            file.Abandon();
        else
            file.Close();
        return false;
    }
    return file.Close();
}

bool ObjectModel::Save(File& file)
{
    file << m_aWords[0] << m_aWords[1];
    return SaveDefaultObject(file);
}

bool ObjectModel::SaveDefaultObject(File& file)
{
    // The section is opened before the default object is checked, so a model without one still
    // leaves an empty section that LoadDefaultObject accepts.
    if (!file.BeginWriteSection())
        return false;
    Object* object = m_pDefaultObject;
    if (!object)
    {
        Log::WarningF(LogCategory::kLoadSave, "Trying to save model '%s' without default object", m_sName.CStr());
        file.EndWriteSection();
        return false;
    }
    object->SetID(0);
    // This reference is held while the link is off and given back once the link is restored.
    object->AddRef();
    // The record names no model: the link is taken off while it is written.
    ObjectModel* link = object->GetModel();
    object->DetachModel();
    const bool saved = object->Save(file);
    object->SetModel(link);
    object->Release();
    file.EndWriteSection();
    return saved;
}

// Reads into the same model and its existing default object, so pointers to the model stay valid.
// The name decides the path and is not changed.
bool ObjectModel::Reload()
{
    File file;
    if (!file.OpenForLoad(GetLoadPath().CStr(), true))
        return false;
    const bool ok = Load(file);
    file.Close();
    return ok;
}

// ---- Factory ---------------------------------------------------------------------

ObjectModel* ObjectModelFactory::GetObjectModel(const String& name)
{
    if (name.IsEmpty())
        return nullptr;
    if (ObjectModel* model = SearchObjectModel(name))
    {
        // A registered model gains a reference here, while a freshly loaded one already carries
        // its first from the constructor. Either way the caller owes one Release.
        model->AddRef();
        return model;
    }
    ObjectModel* model = LoadObjectModel(name);
    if (!model)
        Log::WarningF(LogCategory::kNone, "Cannot load object model '%s'", name.CStr());
    return model;
}

ObjectModel* ObjectModelFactory::LoadObjectModel(const String& name)
{
    if (name.IsEmpty())
    {
        Log::Warning(LogCategory::kNone, "Trying to load a model with an empty name");
        return nullptr;
    }
    // A local model that serves to turn the name into a path. It is not registered and has no
    // default object, so nothing has to be released.
    ObjectModel probe;
    probe.SetName(name);
    File file;
    if (!file.OpenForLoad(probe.GetLoadPath().CStr(), true))
        return nullptr;
    // Made after the file has opened, so a name without a file leaves no model behind in the
    // factory.
    ObjectModel* model = CreateObjectModel(0);
    if (!model)
    {
        file.Close();
        return nullptr;
    }
    // The name must be in place before the read: Load takes the pack folder from it, and old files
    // are saved back to the path built from it.
    model->SetName(name);
    model->Load(file);
    file.Close();
    return model;
}

ObjectModel* ObjectModelFactory::CreateObjectModel(u32 type)
{
    ObjectModel* model = nullptr;
    if (!QOV_ALLOC(ObjectModel, model, 0))
    {
        Log::Warning(LogCategory::kNone, "Cannot allocate memory for a model object");
        return nullptr;
    }
    model->CreateDefaultObject(type);
    AddObjectModel(model);
    model->SetLoaded(true);
    return model;
}

// With a null source the result is a plain new model. Otherwise the clone also takes the source's
// name, and since it is registered at the end of the list, a search by that name still finds a
// source registered earlier.
ObjectModel* ObjectModelFactory::CloneObjectModel(const ObjectModel* source)
{
    ObjectModel* model = CreateObjectModel(0);
    if (model && source)
        model->Copy(*source);
    return model;
}

// A linear scan in which the first match wins, so among models of the same name the earliest in
// the list is found.
ObjectModel* ObjectModelFactory::SearchObjectModel(const String& name) const
{
    for (u32 i = 0; i < m_aModels.GetCount(); ++i)
        if (m_aModels[i]->GetName() == name)
            return m_aModels[i];
    return nullptr;
}

void ObjectModelFactory::RemoveObjectModel(ObjectModel* model)
{
    m_aModels.Remove(model);
}

void ObjectModelFactory::DumpContent() const
{
    const char* separator = "==============================";
    Log::Message(LogCategory::kNone, separator);
    Log::Message(LogCategory::kNone, "Dumping Object Model Factory :");
    Log::Message(LogCategory::kNone, separator);
    for (u32 i = 0; i < m_aModels.GetCount(); ++i)
    {
        const ObjectModel* m = m_aModels[i];
        Log::MessageF(LogCategory::kNone, "    -> '%s' (%d)", m->GetName().IsEmpty() ? "Unknown" : m->GetName().CStr(),
                      (int)m->GetRefCount());
    }
    Log::Message(LogCategory::kNone, separator);
}

} // namespace EngineCore
} // namespace Halvane
