// A native plug-in with no packages: it remembers the Contents folder it is
// given, which the tests read back through an exported function.
#include "EngineCore/HighLevel/Scripting/QovX.h"

#include <cstring>

namespace {

class TestPlugin : public QovX::Plugin
{
public:
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char* path) override
    {
        std::strncpy(m_aContents, path ? path : "", sizeof(m_aContents) - 1);
    }
    QovX::AIEngineAPI* GetAIEngineAPI() override { return nullptr; }
    uint32_t GetAIPackageCount() const override { return 0; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return nullptr; }

    char m_aContents[1024] = {0};
};

TestPlugin oPlugin;

} // namespace

extern "C" __attribute__((visibility("default"))) QovX::Plugin* GetPlugin()
{
    return &oPlugin;
}

extern "C" __attribute__((visibility("default"))) const char* TestNativePluginContents()
{
    return oPlugin.m_aContents;
}
