// The kernel's object model factory: the registered models in registration
// order, found by exact name and loaded on demand from their files.
#pragma once

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class ObjectModelFactory
{
public:
    ObjectModelFactory() : m_sFolder("Models/") {}
    // Models still registered are not released here.
    ~ObjectModelFactory() { m_aModels.RemoveAll(true); }

    const String& GetFolder() const { return m_sFolder; }
    // The model with one reference for the caller: a registered one, or one
    // loaded from its file; null (logged) when neither.
    ObjectModel* GetObjectModel(const String& name);
    // Reads the model's file; null when it cannot be opened. A file that
    // fails part way still gives the registered model with what was read.
    ObjectModel* LoadObjectModel(const String& name);
    // A new registered, unnamed model with a default object of that type
    // (one reference for the caller), or null.
    ObjectModel* CreateObjectModel(u32 type);
    ObjectModel* CloneObjectModel(const ObjectModel* model);
    // No reference added.
    ObjectModel* SearchObjectModel(const String& name) const;
    void AddObjectModel(ObjectModel* model) { m_aModels.Add(model); }
    void RemoveObjectModel(ObjectModel* model);
    u32 GetObjectModelCount() const { return m_aModels.GetCount(); }
    ObjectModel* GetObjectModelAt(u32 i) const { return m_aModels[i]; }
    void DumpContent() const;

private:
    ObjectModelFactory(const ObjectModelFactory&) = delete;
    ObjectModelFactory& operator=(const ObjectModelFactory&) = delete;

    String m_sFolder;
    Array<ObjectModel*> m_aModels;
};

} // namespace EngineCore
} // namespace Halvane
