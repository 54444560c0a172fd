// ODE is wired: a sphere dropped on a plane comes to rest on it.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>

namespace {

// Travels through dSpaceCollide's untyped pointer, so that NearCallback knows where to create its
// contact joints.
struct World
{
    dWorldID world;
    dJointGroupID contacts;
};

void NearCallback(void* data, dGeomID a, dGeomID b)
{
    World* w = static_cast<World*>(data);
    dContact contact[4];
    // dCollide fills only the geom part of each element; the stride of a whole dContact makes it
    // step over the surface fields. At most 4 contacts are written.
    const int n = dCollide(a, b, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i)
    {
        // The two approximation flags make mu a friction coefficient scaled by the normal force
        // instead of a fixed force limit.
        contact[i].surface.mode = dContactBounce | dContactApprox1_1 | dContactApprox1_2;
        contact[i].surface.mu = 0.5;
        contact[i].surface.bounce = 0.2;
        contact[i].surface.bounce_vel = 0.1;
        dJointID joint = dJointCreateContact(w->world, w->contacts, &contact[i]);
        // The plane has no body, so one side is null, which ODE takes as the static world.
        dJointAttach(joint, dGeomGetBody(contact[i].geom.g1), dGeomGetBody(contact[i].geom.g2));
    }
}

TEST(SmokeODE, SphereDroppedOnAPlaneComesToRest)
{
    ASSERT_NE(dInitODE2(0), 0);
    World w;
    w.world = dWorldCreate();
    w.contacts = dJointGroupCreate(0);
    dWorldSetGravity(w.world, 0, 0, -9.81);
    dSpaceID space = dHashSpaceCreate(nullptr);
    // The plane is z = 0 with its normal pointing up, so a resting sphere has its centre at z =
    // radius.
    dCreatePlane(space, 0, 0, 1, 0);

    const dReal radius = 0.5;
    dBodyID body = dBodyCreate(w.world);
    dMass mass;
    dMassSetSphere(&mass, 1000.0, radius);
    dBodySetMass(body, &mass);
    dBodySetPosition(body, 0, 0, 3.0);
    dGeomID sphere = dCreateSphere(space, radius);
    dGeomSetBody(sphere, body);

    dReal lowest = 3.0;
    // 1000 steps of 0.01 are ten simulated seconds. The free fall of 2.5 units takes about 0.7 of
    // them, which leaves the rest for bouncing and settling.
    for (int step = 0; step < 1000; ++step)
    {
        // The order matters: contacts are found, the step uses them, then they are dropped.
        // Without the emptying, joints from earlier steps would pile up and keep acting.
        dSpaceCollide(space, &w, NearCallback);
        dWorldQuickStep(w.world, 0.01);
        dJointGroupEmpty(w.contacts);
        lowest = std::fmin(lowest, dBodyGetPosition(body)[2]);
    }
    const dReal* position = dBodyGetPosition(body);
    const dReal* velocity = dBodyGetLinearVel(body);
    EXPECT_NEAR(position[2], radius, 0.02);
    EXPECT_GT(lowest, radius - 0.1); // it never fell through
    EXPECT_LT(std::fabs(velocity[2]), 0.01);

    dGeomDestroy(sphere);
    dBodyDestroy(body);
    // Destroying the space also destroys the geoms still in it, here the plane.
    dSpaceDestroy(space);
    dJointGroupDestroy(w.contacts);
    dWorldDestroy(w.world);
    dCloseODE();
}

} // namespace
