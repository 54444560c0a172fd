// A named template of objects: a default object that instances copy when they
// are made from the model and link back to. Models are held by the kernel's
// ObjectModelFactory, found by name, loaded on demand from model files
// (".mdo" in the "Models/" folder) and reference counted.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class ObjectModelFactory;

class ObjectModel
{
public:
    static constexpr u8 kFileVersion = 5;
    struct FileHeader
    {
        u8 iKind; // 1 "NcP", 2 "NcI", 3 "NcX"
        u32 iType;
        u8 iVersion;
        u8 iReserved;
        u16 iReserved2;
    };

    ObjectModel();
    ~ObjectModel() {}

    void AddRef() { ++m_iRefCount; }
    // At the last reference the model leaves its factory and its default
    // object is released with it.
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }
    const String& GetName() const { return m_sName; }
    void SetName(const String& name) { m_sName = name; }
    // The renderer skips objects whose model is not loaded.
    bool IsLoaded() const { return m_iLoaded != 0; }
    void SetLoaded(bool loaded) { m_iLoaded = loaded ? 1 : 0; }
    u8 GetHeaderKind() const { return m_iHeaderKind; }
    // Two words kept from the file and written back unchanged.
    u32 GetWord(u32 i) const { return m_aWords[i & 1]; }
    void SetWord(u32 i, u32 value) { m_aWords[i & 1] = value; }
    static ObjectModelFactory* GetFactory();

    // Owned by the model; its ID is 0 and its model link points back here
    // without a reference.
    Object* GetDefaultObject() const { return m_pDefaultObject; }
    // True when one exists already; false when it cannot be made.
    bool CreateDefaultObject(u32 type);
    // Copies the source (without its model) onto the default object, then
    // puts it at the origin with the identity rotation, not temporary, ID 0.
    bool UpdateDefaultObject(const Object* source);
    bool Copy(const ObjectModel& source);
    bool CheckIntegrity(bool) { return true; }
    // What the default object refers to (false without one).
    bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out);
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified);

    // --- Model file ----------------------------------------------------------
    // Header and body; names inside resolve under the folder of the model's
    // name while it reads.
    bool Load(File& file);
    static bool LoadHeader(File& file, FileHeader& header);
    bool Load(File& file, u8 version);
    bool LoadDefaultObject(File& file);
    // Writes the file under the home directory's "Models/" folder.
    bool SaveToDisk();
    // Writes the whole file (header and body) at that path.
    bool SaveToPath(const String& path);
    // The two words and the default object (the header is the caller's).
    bool Save(File& file);
    bool SaveDefaultObject(File& file);
    // Reads the model's file again into this model.
    bool Reload();
    // "<folder part>Models/<file part>.mdo" under the home directory.
    String GetLoadPath() const;

private:
    ObjectModel(const ObjectModel&) = delete;
    ObjectModel& operator=(const ObjectModel&) = delete;
    void DestroyDefaultObject();

    u8 m_iLoaded;
    u8 m_iHeaderKind;
    u32 m_iRefCount;
    u32 m_aWords[2];
    String m_sName;
    Object* m_pDefaultObject;
};

} // namespace EngineCore
} // namespace Halvane
