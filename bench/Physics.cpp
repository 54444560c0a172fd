// Boxes dropped on a floor: the physics world's frame (two fixed steps of
// 1/120 s per 1/60 s frame, with its controllers' work around each step)
// beside raw ODE stepping the same bodies with the same contacts.
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/LowLevel/Core/Transform.h"

#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <memory>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Declared first in each benchmark so that ODE closes last, after the bodies, geoms and worlds
// that live in it are gone.
struct ODEScope
{
    ODEScope() { dInitODE2(0); }
    ~ODEScope() { dCloseODE(); }
};

// Box i of n: a grid of columns 1.5 apart, layers 1.5 apart from y = 2.
Vector3 BoxPlace(int i)
{
    // Box 234 is column 4, row 3, layer 2, so it starts at (-1, 5, -2.5). Unit boxes on a 1.5
    // spacing leave gaps of 0.5, so none touch at the start.
    const int side = 10;
    return Vector3((f32)(i % side) * 1.5f - 7.0f, 2.0f + (f32)(i / (side * side)) * 1.5f,
                   (f32)((i / side) % side) * 1.5f - 7.0f);
}

void Floor(Array<Vector3, 13>& v, Array<int, 13>& i)
{
    // Both triangles are wound so that their normals point up (+y), towards the falling boxes.
    for (const Vector3& p : {Vector3(-50, 0, -50), Vector3(50, 0, -50), Vector3(50, 0, 50), Vector3(-50, 0, 50)})
        v.Add(p);
    for (int k : {0, 2, 1, 0, 3, 2})
        i.Add(k);
}

struct EngineBox
{
    // The controller is given the transform's address, so the transform is declared first: it is
    // built before the controller and destroyed after it.
    EngineBox() : oController(nullptr, &oTransform) {}
    Transform oTransform;
    DYNController oController;
};

void BM_SceneStep(benchmark::State& state)
{
    ODEScope ode;
    const int n = (int)state.range(0);
    {
        DYNWorld world;
        Array<Vector3, 13> v;
        Array<int, 13> idx;
        Floor(v, idx);
        world.CreateObjectStaticGeom(nullptr, 0, v, idx, Vector3(0, 0, 0), Quaternion());
        std::vector<std::unique_ptr<EngineBox>> boxes;
        std::vector<DYNController*> list;
        for (int i = 0; i < n; ++i)
        {
            // Each box has its own heap allocation because the list keeps raw controller pointers,
            // which must survive the vector growing.
            boxes.emplace_back(new EngineBox);
            EngineBox& b = *boxes.back();
            b.oController.SetObjectID((u32)i + 1);
            b.oTransform.SetTranslation(BoxPlace(i), Transform::kGlobalSpace);
            b.oController.CreateBoxBody(Vector3(1, 1, 1));
            b.oController.EnableSetting(DYNController::kSettingDynamics, true);
            b.oController.EnableSetting(DYNController::kSettingCollisions, true);
            list.push_back(&b.oController);
        }
        world.RunOneFrame(1.0f / 120.0f, list.data(), (u32)list.size(), nullptr); // builds the bodies
        for (auto _ : state)
            world.RunOneFrame(1.0f / 60.0f, list.data(), (u32)list.size(), nullptr);
        // The controllers go before the world, and the enclosing block ends the world before ODE
        // closes.
        boxes.clear();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Raw ODE: the same world settings, bodies, floor mesh and contact surface.
struct Raw
{
    dWorldID world;
    dJointGroupID contacts;
};

// dSpaceCollide calls this for each pair of geoms that may touch. The contact joints made here act
// in the next world step.
void RawNear(void* data, dGeomID g1, dGeomID g2)
{
    Raw* raw = static_cast<Raw*>(data);
    dBodyID b1 = dGeomGetBody(g1), b2 = dGeomGetBody(g2);
    // The floor geom has no body, so its body is null; a box against the floor passes this test
    // and is joined to the static world.
    if (b1 == b2)
        return;
    dContact c[16];
    // dCollide fills only the geom part of each dContact, so the stride must be the size of the
    // whole struct.
    const int k = dCollide(g1, g2, 16, &c[0].geom, (int)sizeof(dContact));
    for (int i = 0; i < k; ++i)
    {
        // The two approximation flags make mu a friction coefficient scaled by the normal force.
        // Without dContactMu2 in the mode, mu serves both friction directions and mu2 is not read.
        c[i].surface.mode = dContactBounce | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
        c[i].surface.mu = 1.0;
        c[i].surface.mu2 = 0;
        c[i].surface.bounce = 0;
        c[i].surface.bounce_vel = 0;
        c[i].surface.soft_cfm = 1e-5;
        dJointAttach(dJointCreateContact(raw->world, raw->contacts, &c[i]), b1, b2);
    }
}

void BM_RawODE(benchmark::State& state)
{
    ODEScope ode;
    const int n = (int)state.range(0);
    Raw raw;
    raw.world = dWorldCreate();
    dWorldSetContactSurfaceLayer(raw.world, 0.001);
    dWorldSetGravity(raw.world, 0, -9.81, 0);
    dSpaceID space = dHashSpaceCreate(nullptr);
    raw.contacts = dJointGroupCreate(0);
    Array<Vector3, 13> v;
    Array<int, 13> idx;
    Floor(v, idx);
    dTriMeshDataID data = dGeomTriMeshDataCreate();
    // ODE keeps pointers to these arrays instead of copying them, so v and idx must outlive the
    // mesh. Both strides are 12 bytes: three floats or three ints.
    dGeomTriMeshDataBuildSingle(data, v.GetData(), 12, (int)v.GetCount(), idx.GetData(), (int)idx.GetCount(), 12);
    dCreateTriMesh(space, data, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i)
    {
        dBodyID b = dBodyCreate(raw.world);
        dMass m;
        dMassSetBoxTotal(&m, 75.0, 1, 1, 1);
        dBodySetMass(b, &m);
        const Vector3 p = BoxPlace(i);
        dBodySetPosition(b, p.x, p.y, p.z);
        dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
    }
    const dReal step = 1.0f / 120.0f;
    for (auto _ : state)
        for (int s = 0; s < 2; ++s)
        {
            // The order matters: collide to create contacts, step with them, then empty the group.
            // Contacts left in it would act again in later steps and pile up.
            dSpaceCollide(space, &raw, &RawNear);
            dWorldSetQuickStepNumIterations(raw.world, 10);
            dWorldQuickStep(raw.world, step);
            dJointGroupEmpty(raw.contacts);
        }
    state.SetItemsProcessed(state.iterations() * n);
    // Destroying the space also destroys its geoms, so the mesh data is freed only after the floor
    // that uses it.
    dJointGroupDestroy(raw.contacts);
    dSpaceDestroy(space);
    dGeomTriMeshDataDestroy(data);
    dWorldDestroy(raw.world);
}

} // namespace

// 100 boxes fill one 10 x 10 layer; 1000 make ten layers, the top one starting at y = 15.5.
BENCHMARK(BM_SceneStep)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawODE)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
