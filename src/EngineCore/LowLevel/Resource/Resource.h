// Base of every asset loaded by type and name: reference count, type, name,
// flags, the kind of its file header and, in editor mode, its edition data.
// Also builds asset paths and writes and checks the common file header:
//   u32 3, three tag letters ("NcP" kind 1, "NcI" kind 2, "NcX" kind 3),
//   u8 format version, then the body of the type.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <new>

namespace Halvane {
namespace EngineCore {

class EditionData;
class File;
class ResourceFactory;
struct ResourceRef;
template <typename T, u8 category> class Array;

// Flags of a resource type (the last column of ResourceTypes.inc).
enum ResourceTypeFlag : u32
{
    kResourceTypeFlagNone = 0,
    kResourceTypeFlagReferences = 0x01, // may reference other resources
    kResourceTypeFlagStreamed = 0x02    // may be read while it arrives
};

class Resource : public RefCounter
{
public:
    // The types of ResourceTypes.inc (kTypeTexture = 1 ... kTypePixelMap = 24).
    enum Type
    {
        kTypeNone = 0,
#define QOV_RESOURCE_TYPE(id, number, name, folder, extensions, flags) kType##id = number,
#include "EngineCore/LowLevel/Resource/ResourceTypes.inc"
#undef QOV_RESOURCE_TYPE
        kTypeCount = 25,
        kTypeAll = 0x7FFFFFFF
    };

    enum Flag
    {
        kFlagLoaded = 0x01,     // loaded by the resource factory
        kFlagSaveable = 0x02,   // set by classes that can be written
        kFlagModified = 0x04,   // changed since the last save
        kFlagPersistent = 0x08  // named and entered in the factory's table
    };

    // Names beginning with this prefix save without it.
    static const char* const kImportPrefix; // "@@ImPOrT@@"

    explicit Resource(Type type);
    ~Resource() override;

    virtual bool HasBeenModified() const { return (m_iFlags & kFlagModified) != 0; }
    // Appends a ResourceRef for every referenced resource of the type asked
    // (kTypeAll for all); true when something was added.
    virtual bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                           bool unused) const;
    virtual u32 ComputeDeviceMemoryUsed() const { return 0; }
    virtual u32 ComputeSystemMemoryUsed() const { return (u32)sizeof(Resource); }
    virtual bool Load() = 0;
    virtual bool Reload() = 0;
    virtual bool Save() = 0;
    // False while a worker thread still owns part of the loading.
    virtual bool FinishLoading() { return true; }
    virtual void SetName(const String& name) { m_sName = name; }
    virtual bool CheckIntegrity(bool) { return true; }
    virtual bool Duplicate(const String&) const { return false; }

    Type GetType() const { return m_eType; }
    const String& GetName() const { return m_sName; }
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    void AddFlags(u32 flags) { m_iFlags |= flags; }
    void RemoveFlags(u32 flags) { m_iFlags &= ~flags; }
    u8 GetHeaderKind() const { return m_iHeaderKind; }
    EditionData* GetEditionData() const { return m_pEditionData; }

    static ResourceFactory* GetFactory();
    String GetNameForSave() const;

    // Paths under the kernel's home directory; extension null means the
    // type's default one.
    String GetLoadPath(const char* extension) const;
    String GetSavePath() const;
    String GetEditionDataPath(const String& name) const;

    bool OpenForSave(File& file, bool binary) const;
    bool OpenForLoad(File& file, bool binary, const char* extension) const;
    bool OpenForSaveAndSaveHeader(File& file, u8 version) const;
    bool OpenForLoadAndCheckHeader(File& file, u8& version, u8 newestVersion);

    bool SaveEditionData() const;
    bool LoadEditionData();

    // Header tag of a kind: "NcP" (1), "NcI" (2), "NcX" (any other).
    static const char* GetHeaderTag(u8 kind);
    // Kind of a tag read from a file; 0 for anything else.
    static u8 GetHeaderKindFromTag(const String& tag);

protected:
    String GetPathInTypeFolder(const String& name, const char* extension) const;

    // Allocation helpers for concrete classes: Create takes the block from
    // Memory and constructs it; DestroySelf is the body of Release at zero.
    template <class T> static bool AllocateResource(T*& out, const char* file, u32 line)
    {
        void* block = Memory::OptimizedMalloc((u32)sizeof(T), 0, file, line);
        out = block ? new (block) T() : nullptr;
        return out != nullptr;
    }
    template <class T> static void ReleaseResource(T* self)
    {
        if (self->m_iRefCount > 1)
        {
            --self->m_iRefCount;
            return;
        }
        self->m_iRefCount = 0;
        self->~T();
        Memory::OptimizedFree(self, (u32)sizeof(T));
    }

    Type m_eType;
    String m_sName;
    u32 m_iFlags;
    EditionData* m_pEditionData;
    u8 m_iHeaderKind;
};

// A resource named by kind and name.
struct ResourceRef
{
    u8 eType;
    String sName;

    ResourceRef() : eType(0) {}
    ResourceRef(u32 type, const String& name) : eType((u8)type), sName(name) {}
    bool operator==(const ResourceRef& o) const { return eType == o.eType && sName == o.sName; }
};

} // namespace EngineCore
} // namespace Halvane
