// AI model resource: states, handlers, functions and variables of one
// scripted behaviour. Not loaded yet: Load reports failure.
#pragma once

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class AIHandler
{
public:
    AIHandler() : m_bCustom(false) {}
    bool IsCustom() const { return m_bCustom; }
    void SetAsCustom(bool custom) { m_bCustom = custom; }

private:
    bool m_bCustom;
};

class AIModel : public Resource
{
public:
    static bool Create(AIModel*& out);

    void Release() override { ReleaseResource(this); }
    bool Load() override { return false; }
    bool Reload() override { return false; }
    bool Save() override { return false; }
    bool Duplicate(const String&) const override { return false; }

    // The part of the name after its last "/" (the whole name without one):
    // the name Lua and AI messages use.
    String GetShortName() const
    {
        const u32 slash = m_sName.FindLast("/", 0, kInvalidIndex, true, false);
        if (slash == kInvalidIndex)
            return m_sName;
        return m_sName.Mid(slash + 1, m_sName.GetTextLength() - slash - 1);
    }
    // The handler of that name, or null.
    virtual AIHandler* GetHandler(const String&) const { return nullptr; }
    // Index of a variable into an instance's values; false when absent.
    virtual bool GetVariableIndex(const String&, u32& index) const { return false; }

    AIModel() : Resource(kTypeAIModel) {}
    ~AIModel() override {}
};

} // namespace EngineCore
} // namespace Halvane
