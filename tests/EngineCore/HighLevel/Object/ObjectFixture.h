// A started kernel (player mode) for object tests, with warnings and the
// calls into subsystems not built yet recorded.
#pragma once

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ObjectTests {

// Starts the kernel in player mode before each test and shuts it down after, so a test begins with
// a fresh object factory and empty logs. Warnings are recorded from the end of SetUp; calls and
// messages only once a test asks for them. The callbacks append to static lists, which the test
// then reads.
class ObjectFixture : public ::testing::Test
{
protected:
    // Static, because the recording lambdas capture nothing and so can't reach a fixture member.
    static std::vector<std::string>& Warnings()
    {
        static std::vector<std::string> w;
        return w;
    }
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> c;
        return c;
    }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> m;
        return m;
    }

    // A failed ASSERT only leaves this function, so a derived SetUp must check HasFatalFailure
    // before using factory.
    void SetUp() override
    {
        Warnings().clear();
        Calls().clear();
        Messages().clear();
        ASSERT_TRUE(Halvane::EngineCore::Kernel::GetInstance()->Init(Halvane::EngineCore::Kernel::kModePlayer));
        factory = Halvane::EngineCore::Kernel::GetInstance()->GetObjectFactory();
        ASSERT_NE(factory, nullptr);
        Halvane::EngineCore::Log::SetWarningCallback([](int, const char* t) { Warnings().push_back(t); });
    }
    void TearDown() override
    {
        // Detached before Shutdown, so nothing reported while the kernel stops is recorded.
        Halvane::EngineCore::CallTrace::SetCallback(nullptr, nullptr);
        Halvane::EngineCore::Log::SetWarningCallback(nullptr);
        Halvane::EngineCore::Log::SetMessageCallback(nullptr);
        Halvane::EngineCore::Kernel::GetInstance()->Shutdown();
    }
    void RecordCalls()
    {
        Calls().clear();
        Halvane::EngineCore::CallTrace::SetCallback([](const char* c, void*) { Calls().push_back(c); }, nullptr);
    }
    void RecordMessages()
    {
        Messages().clear();
        Halvane::EngineCore::Log::SetMessageCallback([](int, const char* t) { Messages().push_back(t); });
    }
    // Matches the whole text, not a part of it.
    static bool HasWarning(const std::string& text)
    {
        for (const auto& w : Warnings())
            if (w == text)
                return true;
        return false;
    }
    // The caller owns the one reference the new object starts with and must release it, even after
    // AddSubObject, which takes its own.
    Halvane::EngineCore::Object* New(Halvane::EngineCore::u32 type, Halvane::EngineCore::u32 id = 0)
    {
        return factory->CreateObject(type, id);
    }
    static void Place(Halvane::EngineCore::Object* o, float x, float y, float z)
    {
        // Relative to the parent, if there is one; the update then brings the bounding box in line
        // with the move.
        o->GetTransform().SetTranslation(Halvane::EngineCore::Vector3(x, y, z),
                                         Halvane::EngineCore::Transform::kParentSpace);
        o->Update(false);
    }

    Halvane::EngineCore::ObjectFactory* factory = nullptr;
};

} // namespace ObjectTests
