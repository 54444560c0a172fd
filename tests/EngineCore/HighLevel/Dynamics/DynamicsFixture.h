// ODE opened once for the physics tests, a transform per test body, a
// resolver over a small table of test controllers, and the warnings logged.
#pragma once

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Transform.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DynamicsTests {

using namespace Halvane::EngineCore;

inline std::vector<std::string> gWarnings;
inline void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// A rigid body on its own transform, as an object would carry it.
struct Body
{
    explicit Body(u32 id) : oController(nullptr, &oTransform) { oController.SetObjectID(id); }
    Transform oTransform;
    DYNController oController;
};

class DynamicsTest : public ::testing::Test, public DYNObjectResolver
{
protected:
    static void SetUpTestSuite() { dInitODE2(0); }
    static void TearDownTestSuite() { dCloseODE(); }
    void SetUp() override
    {
        gWarnings.clear();
        Log::SetWarningCallback(&RecordWarning);
        world.reset(new DYNWorld);
        ASSERT_TRUE(world->IsValid());
    }
    void TearDown() override
    {
        bodies.clear(); // before the world, which owns their ODE bodies
        world.reset();
        Log::SetWarningCallback(nullptr);
    }

    // A body with dynamics on at a global position.
    DYNController& Add(u32 id, const Vector3& at)
    {
        bodies[id].reset(new Body(id));
        Body& b = *bodies[id];
        b.oTransform.SetTranslation(at, Transform::kGlobalSpace);
        b.oController.EnableSetting(DYNController::kSettingDynamics, true);
        b.oController.EnableSetting(DYNController::kSettingCollisions, true);
        return b.oController;
    }
    // A box without dynamics (an obstacle), sides size, centred at.
    DYNController& AddStaticBox(u32 id, const Vector3& at, const Vector3& size)
    {
        DYNController& box = Add(id, at);
        box.CreateBoxBody(size);
        box.EnableSetting(DYNController::kSettingDynamics, false);
        return box;
    }
    Transform& TransformOf(u32 id) { return bodies[id]->oTransform; }

    DYNController* Resolve(u32 id, bool& exists) const override
    {
        const auto found = bodies.find(id);
        exists = found != bodies.end();
        return exists ? &found->second->oController : nullptr;
    }

    // One frame of the world over every body, in identifier order.
    void Frame(f32 dt)
    {
        std::vector<DYNController*> list;
        for (auto& b : bodies)
            list.push_back(&b.second->oController);
        world->RunOneFrame(dt, list.data(), (u32)list.size(), this);
    }

    // A square floor of two triangles, edge 2 * half, at height y.
    u32 AddFloor(f32 half, f32 y, void* owner = nullptr)
    {
        Array<Vector3, 13> v;
        Array<int, 13> i;
        for (const Vector3& p : {Vector3(-half, 0, -half), Vector3(half, 0, -half), Vector3(half, 0, half),
                                 Vector3(-half, 0, half)})
            v.Add(p);
        for (int k : {0, 2, 1, 0, 3, 2})
            i.Add(k);
        return world->CreateObjectStaticGeom(owner, 0, v, i, Vector3(0, y, 0), Quaternion());
    }

    std::unique_ptr<DYNWorld> world;
    std::map<u32, std::unique_ptr<Body>> bodies;
};

} // namespace DynamicsTests
