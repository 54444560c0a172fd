/*
 * Keeps one global pointer to the installed host; Get falls back to a built-in default with a null
 * device and empty strings, so callers never receive null.
 */
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"

namespace Halvane {
namespace EngineCore {

namespace {

// What a kernel not yet started answers.
class DefaultGraphicsHost final : public GFXResourceHost
{
public:
    GFXDevice* GetGraphicsDevice() const override { return nullptr; }
    String GetPackName() const override { return String(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return false; }
};

const DefaultGraphicsHost oDefaultHost{};
const GFXResourceHost* pHost = nullptr;

} // namespace

void GFXResourceHost::Install(const GFXResourceHost* host)
{
    // Only the pointer is kept, so the host must outlive its use; null restores the default.
    pHost = host;
}

const GFXResourceHost* GFXResourceHost::Get()
{
    return pHost ? pHost : &oDefaultHost;
}

} // namespace EngineCore
} // namespace Halvane
