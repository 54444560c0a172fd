// A test plug-in with one package of one function, which keeps the native
// forms the engine hands it, by key, as a plug-in's SDK side does: tests
// reach native forms the way plug-ins reach them.
#pragma once

#include "EngineCore/HighLevel/Scripting/QovX.h"

#include <map>

namespace QovTest {

class KeptNativeForms : public QovX::AIEngineAPI
{
public:
    void RegisterCallback(uint32_t key, QovX::AINativeFunction function) override { aFunctions[key] = function; }
    // The form handed under key, or null.
    QovX::AINativeFunction Find(uint32_t key) const
    {
        const auto found = aFunctions.find(key);
        return found == aFunctions.end() ? nullptr : found->second;
    }
    std::map<uint32_t, QovX::AINativeFunction> aFunctions;
};

// Scripts call package.function ( ... ), which runs function.
class OneFunctionPlugin : public QovX::Plugin, public QovX::AIPackage
{
public:
    OneFunctionPlugin(const char* package, const char* function, QovX::AINativeFunction body)
        : m_pPackage(package), m_oFunction{function, body}
    {
    }
    // Plug-in.
    uint32_t GetSDKVersion() const override { return 0x10104; }
    void SetContentsDirectory(const char*) override {}
    QovX::AIEngineAPI* GetAIEngineAPI() override { return &oKept; }
    uint32_t GetAIPackageCount() const override { return 1; }
    const QovX::AIPackage* GetAIPackageAt(uint32_t) const override { return this; }
    // Its package.
    const char* GetName() const override { return m_pPackage; }
    uint32_t GetFunctionCount() const override { return 1; }
    uint32_t GetConstantCount() const override { return 0; }
    const QovX::AIFunction* GetFunctionAt(uint32_t) const override { return &m_oFunction; }
    const QovX::AIConstant* GetConstantAt(uint32_t) const override { return nullptr; }

    KeptNativeForms oKept;

private:
    const char* m_pPackage;
    QovX::AIFunction m_oFunction;
};

} // namespace QovTest
