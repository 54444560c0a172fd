// The kernel's object model factory. Not built yet: models are never found.
#pragma once

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class ObjectModelFactory
{
public:
    ObjectModelFactory() : m_sFolder("Models/") {}
    ~ObjectModelFactory() {}

    const String& GetFolder() const { return m_sFolder; }
    // The model with a reference added, or null.
    ObjectModel* GetObjectModel(const String&) { return nullptr; }
    void DumpContent() const {}
    // A new unnamed model with a default object of that type (one reference
    // for the caller), or null.
    ObjectModel* CreateObjectModel(u32 type);

private:
    String m_sFolder;
};

} // namespace EngineCore
} // namespace Halvane
