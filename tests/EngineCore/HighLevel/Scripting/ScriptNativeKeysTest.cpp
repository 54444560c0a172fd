// The native key table is one list: every key belongs to a row (or a native
// entry) of a built package or is marked not yet built, never both, every
// keyed row is found by its key, and no key repeats. (That a row carries a
// key exactly when its native form is handed to plug-ins is checked when the
// row list is compiled.)
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

using namespace Halvane::EngineCore;

namespace {

TEST(ScriptNativeKeysTest, EveryKeyHasARowOrIsNotYetBuiltAndEveryRowItsKey)
{
    ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
    const ScriptAPI* registry = Kernel::GetInstance()->GetAIScriptAPI();
    ASSERT_NE(registry, nullptr);

    // The whole table: as many keys as the plug-in interface has slots,
    // none 0, none twice, each found at its own position.
    const u32 count = ScriptNativeKeys::GetCount();
    EXPECT_EQ(count, AINativeAPI::kSlotCount);
    std::set<u32> keys;
    std::map<std::pair<std::string, std::string>, u32> byName;
    for (u32 i = 0; i < count; ++i)
    {
        const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(i);
        EXPECT_NE(e.iKey, 0u) << e.pPackage << "." << e.pName;
        EXPECT_TRUE(keys.insert(e.iKey).second) << "key repeats: " << e.pPackage << "." << e.pName;
        EXPECT_TRUE(byName.emplace(std::make_pair(std::string(e.pPackage), std::string(e.pName)), i).second)
            << "listed twice: " << e.pPackage << "." << e.pName;
        EXPECT_EQ(ScriptNativeKeys::Find(e.iKey), i);
        if (i > 0)
        {
            EXPECT_LE(std::string(ScriptNativeKeys::GetAt(i - 1).pPackage), std::string(e.pPackage));
        }
    }

    // Every row of a built package: a keyed row is the entry of its key,
    // with its own native form; a row without a key has none in the table.
    u32 keyedRows = 0;
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            const auto found = byName.find({package->GetName(), row->pName});
            if (row->iNativeKey == 0)
            {
                EXPECT_TRUE(found == byName.end()) << package->GetName() << "." << row->pName;
                continue;
            }
            ++keyedRows;
            ASSERT_NE(row->pNative, nullptr) << package->GetName() << "." << row->pName;
            ASSERT_TRUE(found != byName.end()) << "no entry: " << package->GetName() << "." << row->pName;
            const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(found->second);
            EXPECT_EQ(e.iKey, row->iNativeKey) << package->GetName() << "." << row->pName;
            EXPECT_EQ(e.pFunction, row->pNative) << package->GetName() << "." << row->pName;
        }
    }
    EXPECT_GE(keyedRows, 5u); // log and debug at least

    // An entry without a function is a function not built yet: its package
    // has no row of that name. One with a function belongs to a built package.
    for (u32 i = 0; i < count; ++i)
    {
        const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(i);
        const ScriptAPIPackage* package = registry->FindPackage(e.pPackage);
        if (e.pFunction)
        {
            EXPECT_NE(package, nullptr) << e.pPackage << "." << e.pName;
            continue;
        }
        for (u32 f = 0; package && f < package->GetFunctionsCount(); ++f)
            EXPECT_STRNE(package->GetFunctionAt(f)->pName, e.pName)
                << e.pPackage << "." << e.pName << " is built and still marked not yet built";
    }
    Kernel::GetInstance()->Shutdown();
}

} // namespace
