// The engine's table of native script functions handed to plug-ins: one
// slot per key of the native key table (ScriptNativeKeys), in its order,
// each empty until its function is registered.
#pragma once

#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class AINativeAPI : public QovX::AIEngineAPI
{
public:
    static constexpr u32 kSlotCount = 1198;

    AINativeAPI();
    ~AINativeAPI() override
    {
        if (pInstance == this)
            pInstance = nullptr;
    }

    // Stores function in key's slot; a key outside the table is ignored.
    void RegisterCallback(uint32_t key, QovX::AINativeFunction function) override;

    QovX::AINativeFunction GetSlotAt(u32 slot) const { return slot < kSlotCount ? m_aSlots[slot] : nullptr; }
    QovX::AINativeFunction GetFunction(u32 key) const;
    u32 GetFilledSlotCount() const;

    // The slot of a key, or kInvalidIndex.
    static u32 FindSlot(u32 key);
    static u32 GetKeyAt(u32 slot);
    // The key of package.function; false when the table has none.
    static bool FindKey(const char* package, const char* function, u32& key);

private:
    QovX::AINativeFunction m_aSlots[kSlotCount];
};

} // namespace EngineCore
} // namespace Halvane
