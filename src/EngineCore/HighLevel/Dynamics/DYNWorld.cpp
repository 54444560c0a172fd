#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"

#include "EngineCore/HighLevel/Dynamics/DYNSafe.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <ode/ode.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kMemoryDynamics = 13;
// Grids larger than this per side are refused (16M vertices).
const u32 kMaxTerrainSamples = 4096;

struct ScopedLock
{
    explicit ScopedLock(Thread::Mutex& m) : r(m) { r.Lock(); }
    ~ScopedLock() { r.Unlock(); }
    Thread::Mutex& r;
};

void ToODE(const Quaternion& q, dQuaternion out)
{
    out[0] = -q.w;
    out[1] = q.x;
    out[2] = q.y;
    out[3] = q.z;
}

// A triangle of the mesh: its first corner, its edges from it and its unit
// normal on ODE's front side, (v1 - v0) x (v2 - v0); false for a triangle
// the mesh does not have or one without area.
bool FaceOf(dGeomID mesh, int triangle, dVector3& v0, dReal e1[3], dReal e2[3], dReal face[3])
{
    if (triangle < 0 || triangle >= dGeomTriMeshGetTriangleCount(mesh))
        return false;
    dVector3 v1, v2;
    dGeomTriMeshGetTriangle(mesh, triangle, &v0, &v1, &v2);
    for (int k = 0; k < 3; ++k)
        e1[k] = v1[k] - v0[k], e2[k] = v2[k] - v0[k];
    face[0] = e1[1] * e2[2] - e1[2] * e2[1];
    face[1] = e1[2] * e2[0] - e1[0] * e2[2];
    face[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const dReal length = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    for (int k = 0; k < 3; ++k)
        face[k] /= length;
    return true;
}

// ODE's sphere-mesh collider gives a sphere whose centre lies on a face (a
// ball put at the ground's height, on a slab's top) a depth of 0 or NaN: the
// contact then holds nothing, the centre sinks behind the face, and a face
// seen from behind makes no contact at all, so the body falls through what
// it rests on. Such a contact, one for a centre just in front of the face,
// and one found by the probe for a centre behind the face within the
// radius, gets the face's own normal (turned for the pair's order), its
// point on the face and no depth, and the sphere's body is to be lifted out
// on the face's side to one radius from it (lift; the space is locked while
// it collides), to rest on it: with the radius for a depth instead, the
// step's correction would fling the body up.
// Other contacts are left as ODE made them; false for them. up: the unit
// vector against gravity (zero without gravity); step: the step's length.
bool MendSphereOnFace(dContactGeom& c, const dReal up[3], dReal step, dBodyID& body, Vector3& lift)
{
    const bool sphereFirst = dGeomGetClass(c.g1) == dSphereClass && dGeomGetClass(c.g2) == dTriMeshClass;
    const bool meshFirst = dGeomGetClass(c.g1) == dTriMeshClass && dGeomGetClass(c.g2) == dSphereClass;
    if (!sphereFirst && !meshFirst)
        return false;
    dGeomID sphere = sphereFirst ? c.g1 : c.g2, mesh = sphereFirst ? c.g2 : c.g1;
    dVector3 v0;
    dReal e1[3], e2[3], p[3], face[3];
    if (!FaceOf(mesh, sphereFirst ? c.side2 : c.side1, v0, e1, e2, face))
        return false;
    const dReal* centre = dGeomGetPosition(sphere);
    for (int k = 0; k < 3; ++k)
        p[k] = centre[k] - v0[k];
    // On the face, behind it less than a radius deep, or in front of it by
    // less than half the radius (a ball put at a height its ground's mesh
    // does not quite have: the collider's depth, nearly the radius, would
    // make the step's correction fling it up at metres a second); and
    // inside the triangle or on its edges. On the plane is within a
    // tolerance of the coordinates' size. In front of the face only for a
    // body put there, not one arriving: a body that came that deep within
    // the step moved at least the depth towards the face, and lifting it
    // out would add the lift to its rebound.
    const dReal scale = 1 + std::fabs(centre[0]) + std::fabs(centre[1]) + std::fabs(centre[2]);
    const dReal height = p[0] * face[0] + p[1] * face[1] + p[2] * face[2];
    const dReal radius = dGeomSphereGetRadius(sphere);
    const bool onOrBehind = height <= 1e-6 * scale;
    if (!((onOrBehind || height < radius / 2) && height > -radius))
        return false;
    if (!onOrBehind)
    {
        dBodyID moving = dGeomGetBody(sphere);
        const dReal* v = moving ? dBodyGetLinearVel(moving) : nullptr;
        const dReal approach = v ? -(v[0] * face[0] + v[1] * face[1] + v[2] * face[2]) : 0;
        if (!(approach * step < (radius - height) / 2))
            return false;
    }
    const dReal d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    const dReal d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    const dReal d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    const dReal dp1 = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
    const dReal dp2 = p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2];
    const dReal det = d11 * d22 - d12 * d12;
    if (!(det > 0))
        return false;
    const dReal slack = 1e-6;
    const auto inside = [&](dReal q1, dReal q2) {
        const dReal u = (d22 * q1 - d12 * q2) / det, w = (d11 * q2 - d12 * q1) / det;
        return u >= -slack && w >= -slack && u + w <= 1 + slack;
    };
    // Where the face is met straight from the centre or, under a ridge or
    // beside a crease (the straight foot past the triangle's edge on both
    // faces), along the vertical through the centre.
    const dReal rise = up[0] * face[0] + up[1] * face[1] + up[2] * face[2];
    const dReal t = rise > 0.1 ? -height / rise : 0;
    if (!inside(dp1, dp2) &&
        !(rise > 0.1 && inside(dp1 + t * (up[0] * e1[0] + up[1] * e1[1] + up[2] * e1[2]),
                               dp2 + t * (up[0] * e2[0] + up[1] * e2[1] + up[2] * e2[2]))))
        return false;
    // The normal points into g1: moving g1 along it by the depth parts them.
    const dReal sign = sphereFirst ? 1 : -1;
    for (int k = 0; k < 3; ++k)
    {
        c.normal[k] = sign * face[k];
        c.pos[k] = centre[k] - height * face[k];
    }
    c.depth = 0;
    body = dGeomGetBody(sphere);
    const dReal by = radius - height;
    lift = Vector3((f32)(face[0] * by), (f32)(face[1] * by), (f32)(face[2] * by));
    return true;
}

bool BoxesOverlap(dGeomID a, dGeomID b)
{
    dReal x[6], y[6];
    dGeomGetAABB(a, x);
    dGeomGetAABB(b, y);
    return x[0] <= y[1] && y[0] <= x[1] && x[2] <= y[3] && y[2] <= x[3] && x[4] <= y[5] && y[4] <= x[5];
}

} // namespace

struct DYNWorld::Pending
{
    dContact oContact;
    bool bMended; // set on a face by MendSphereOnFace
    dxBody* pSide1;
    dxBody* pSide2;
};

DYNWorld::DYNWorld()
    : m_fAccumulator(0.0f), m_fTimeStep(kDefaultTimeStep), m_bStepWarned(false), m_iIterations(kDefaultIterations),
      m_iStepCount(0),
      m_pWorld(nullptr), m_pSpace(nullptr), m_pContactGroup(nullptr), m_pRay(nullptr), m_pProbe(nullptr),
      m_iNextGeomID(1)
{
    m_pWorld = dWorldCreate();
    if (!m_pWorld)
        return;
    dWorldSetContactSurfaceLayer(m_pWorld, 0.001);
    dWorldSetGravity(m_pWorld, 0, -9.81, 0);
    dWorldSetAutoDisableLinearThreshold(m_pWorld, 0.01);
    dWorldSetAutoDisableAngularThreshold(m_pWorld, 0.01);
    dWorldSetAutoDisableTime(m_pWorld, 0.1);
    dWorldSetAutoDisableSteps(m_pWorld, 0);
    m_pSpace = dHashSpaceCreate(nullptr);
    m_pContactGroup = dJointGroupCreate(0);
    // The ray stays out of the space: left in it, its idle zero-length
    // segment at the origin would touch bodies passing there.
    m_pRay = dCreateRay(nullptr, 0);
    ResetRay();
    m_pProbe = dCreateSphere(nullptr, 1);
}

DYNWorld::~DYNWorld()
{
    RemoveAllTerrainStaticGeoms();
    while (m_aObjectGeoms.GetCount())
        RemoveObjectStaticGeom(m_aObjectGeoms.GetKeyAt(0));
    if (m_pRay)
        dGeomDestroy(m_pRay);
    if (m_pProbe)
        dGeomDestroy(m_pProbe);
    m_pProbe = nullptr;
    if (m_pContactGroup)
        dJointGroupDestroy(m_pContactGroup);
    if (m_pSpace)
        dSpaceDestroy(m_pSpace);
    if (m_pWorld)
        dWorldDestroy(m_pWorld);
    m_pRay = nullptr;
    m_pContactGroup = nullptr;
    m_pSpace = nullptr;
    m_pWorld = nullptr;
}

void DYNWorld::SetFixedTimeStep(f32 step)
{
    m_fTimeStep = step;
    m_bStepWarned = false;
}

void DYNWorld::SetIterationsPerStep(u32 n)
{
    m_iIterations = n == 0 ? 1 : (n > 100 ? 100 : n);
}

void DYNWorld::ResetSettings()
{
    m_iIterations = kDefaultIterations;
    m_fAccumulator = 0.0f;
    m_fTimeStep = kDefaultTimeStep;
    m_bStepWarned = false;
}

// ---- Frame ----------------------------------------------------------------------------------

void DYNWorld::RunOneFrame(f32 elapsed, DYNController* const* controllers, u32 count,
                           const DYNObjectResolver* resolver)
{
    if (!IsValid() || !(elapsed > 1e-5f))
        return;
    // The step is kept as it was set, but ODE aborts on a step that is not
    // a positive finite number (and the loop below would never end on one
    // of 0 or less): such a step holds the physics back, with one warning.
    const f32 step = m_fTimeStep;
    if (!(step > 0.0f) || !std::isfinite(step))
    {
        if (!m_bStepWarned)
            Log::WarningF(LogCategory::kDynamics, "Physics time step %g: no step runs until it is above 0",
                          (double)step);
        m_bStepWarned = true;
        return;
    }
    m_fAccumulator += elapsed < 1.0f ? elapsed : 1.0f;
    if (m_fAccumulator < step)
        return;
    if (count == 0)
    {
        m_fAccumulator = 0.0f;
        return;
    }
    for (u32 i = 0; i < count; ++i)
        if (controllers[i]->GetChangeBits() & DYNController::kChangeCreateBody)
            controllers[i]->CreateODEBody(m_pWorld, m_pSpace);
    for (u32 i = 0; i < count; ++i)
        if (controllers[i]->GetChangeBits() & DYNController::kChangeCreateJoints)
            controllers[i]->CreateODEJoints(m_pWorld, resolver);
    for (u32 i = 0; i < count; ++i)
        controllers[i]->UpdateBeforeODE(resolver);

    // At most kMaxStepsPerFrame steps a frame, the time left beyond them
    // dropped as time beyond 1 s is: a tiny step would otherwise keep one
    // frame stepping for minutes, or for ever once taking a step from the
    // accumulator no longer changes it in f32.
    for (u32 taken = 0; m_fAccumulator >= step && taken < kMaxStepsPerFrame; ++taken)
    {
        for (u32 i = 0; i < count; ++i)
            controllers[i]->StepBeforeODE(step);
        dSpaceCollide(m_pSpace, this, &DYNWorld::NearCallback);
        for (u32 k = 0; k < m_aLifts.GetCount(); ++k)
        {
            const dReal* at = dBodyGetPosition(m_aLifts[k].pBody);
            const Vector3& by = m_aLifts[k].vBy;
            dBodySetPosition(m_aLifts[k].pBody, at[0] + by.x, at[1] + by.y, at[2] + by.z);
        }
        JoinPending();
        m_aLifts.RemoveAll(false);
        dWorldSetQuickStepNumIterations(m_pWorld, (int)m_iIterations);
        dWorldQuickStep(m_pWorld, step);
        dJointGroupEmpty(m_pContactGroup);
        for (u32 i = 0; i < count; ++i)
            controllers[i]->StepAfterODE(step);
        m_fAccumulator -= step;
        ++m_iStepCount;
    }
    if (m_fAccumulator >= step)
        m_fAccumulator = fmodf(m_fAccumulator, step);
    const f32 fraction = m_fAccumulator / step;
    for (u32 i = 0; i < count; ++i)
        controllers[i]->UpdateAfterODE(fraction);
}

void DYNWorld::NearCallback(void* data, dxGeom* g1, dxGeom* g2)
{
    DYNWorld* self = static_cast<DYNWorld*>(data);
    dBodyID b1 = dGeomGetBody(g1), b2 = dGeomGetBody(g2);
    if (b1 == b2)
        return;
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact))
        return;
    DYNController* c1 = b1 ? static_cast<DYNController*>(dBodyGetData(b1)) : nullptr;
    DYNController* c2 = b2 ? static_cast<DYNController*>(dBodyGetData(b2)) : nullptr;
    f32 friction, bounce, threshold, softness;
    if (c1 && c2)
    {
        if (c1->HasSetting(DYNController::kSettingIdle) && c2->HasSetting(DYNController::kSettingIdle))
            return;
        friction = fminf(c1->GetFriction(), c2->GetFriction());
        bounce = fmaxf(c1->GetBounce(), c2->GetBounce());
        threshold = fminf(c1->GetBounceThreshold(), c2->GetBounceThreshold());
        softness = fmaxf(c1->GetSoftness(), c2->GetSoftness());
    }
    else if (DYNController* c = c1 ? c1 : c2)
    {
        if (c->HasSetting(DYNController::kSettingIdle))
            return;
        friction = c->GetFriction();
        bounce = c->GetBounce();
        threshold = c->GetBounceThreshold();
        softness = c->GetSoftness();
    }
    else
        return;
    // Settings are stored as scripts give them. ODE takes an infinite
    // friction or bounce threshold, but aborts the process on a NaN or on an
    // infinite bounce or softness. Only the mode bit whose value it cannot
    // take is dropped (a NaN friction counts as none): the contacts stay, so
    // the body still rests on what it touches instead of falling through
    // the floor (one warning per body).
    int mode = dContactApprox1_1 | dContactApprox1_2;
    const bool bounceUsable = std::isfinite(bounce) && !std::isnan(threshold);
    const bool softnessUsable = std::isfinite(softness);
    if (bounceUsable)
        mode |= dContactBounce;
    if (softnessUsable)
        mode |= dContactSoftCFM;
    if (!bounceUsable || !softnessUsable || std::isnan(friction))
    {
        if (c1)
            c1->WarnUnusableSurface();
        if (c2)
            c2->WarnUnusableSurface();
    }
    if (std::isnan(friction))
        friction = 0.0f;

    dContact contacts[kMaxContacts];
    int n = dCollide(g1, g2, (int)kMaxContacts, &contacts[0].geom, (int)sizeof(dContact));
    dBodyID side1 = (c1 && c1->HasSetting(DYNController::kSettingDynamics)) ? b1 : nullptr;
    dBodyID side2 = (c2 && c2->HasSetting(DYNController::kSettingDynamics)) ? b2 : nullptr;
    const bool sphereMesh = (dGeomGetClass(g1) == dSphereClass && dGeomGetClass(g2) == dTriMeshClass) ||
                            (dGeomGetClass(g1) == dTriMeshClass && dGeomGetClass(g2) == dSphereClass);
    dReal up[3] = {0, 0, 0};
    if (sphereMesh)
    {
        self->GetUp(up);
        n += self->ProbeSphereBehindFaces(g1, g2, up, contacts, n);
    }
    for (int i = 0; i < n; ++i)
    {
        dContact& c = contacts[i];
        dBodyID lifted = nullptr;
        Vector3 lift;
        // A body awake and moving is lifted once per step, however many
        // faces its centre lies on: off the one facing most against gravity
        // (a ball put on a slab's rim or corner rests on the top).
        const bool mended = MendSphereOnFace(c.geom, up, self->m_fTimeStep, lifted, lift);
        if (mended && lifted && dBodyIsEnabled(lifted) && (lifted == side1 || lifted == side2))
        {
            const Vector3 upward((f32)up[0], (f32)up[1], (f32)up[2]);
            u32 k = 0;
            while (k < self->m_aLifts.GetCount() && self->m_aLifts[k].pBody != lifted)
                ++k;
            if (k == self->m_aLifts.GetCount())
                self->m_aLifts.Add(Lift{lifted, lift});
            else if (lift.Dot(upward) > self->m_aLifts[k].vBy.Dot(upward))
                self->m_aLifts[k].vBy = lift;
        }
        c.surface.mode = mode;
        c.surface.mu = friction;
        c.surface.mu2 = 0;
        c.surface.bounce = bounce;
        c.surface.bounce_vel = threshold;
        c.surface.soft_cfm = softness;
        const Vector3 position((f32)c.geom.pos[0], (f32)c.geom.pos[1], (f32)c.geom.pos[2]);
        const Vector3 normal((f32)c.geom.normal[0], (f32)c.geom.normal[1], (f32)c.geom.normal[2]);
        // A contact without a finite depth or a usable normal (one the mend
        // did not set on a face) would make ODE's step abort the process: it
        // is held back.
        if (!std::isfinite(c.geom.depth) || !DYNSafe::IsFinite(position) || !DYNSafe::IsUsableAxis(normal))
            continue;
        // Reported now, in the order the space meets the pairs (scripts
        // read them by index); joined once the step's lifts are known: a
        // contact measured before its body is lifted off a face (from a
        // triangle beside that face, another chunk's, or another body)
        // would be as deep as the lift and fling the body up.
        if (c1)
            c1->AddContact(position, normal);
        if (c2)
            c2->AddContact(position, normal);
        Pending p;
        p.oContact = c;
        p.bMended = mended;
        p.pSide1 = side1;
        p.pSide2 = side2;
        self->m_aPending.Add(p);
    }
}

void DYNWorld::JoinPending()
{
    for (u32 i = 0; i < m_aPending.GetCount(); ++i)
    {
        Pending& p = m_aPending[i];
        dContactGeom& g = p.oContact.geom;
        // A lifted body is that much less deep in what it touched (the
        // mended contacts are already where the lift puts it), and no
        // deeper than touching what it no longer reaches. The normal points
        // into side 1: lifting side 1 along it parts them, side 2 against it.
        bool lifted = false;
        for (u32 k = 0; k < m_aLifts.GetCount() && !p.bMended; ++k)
        {
            const dReal sign = m_aLifts[k].pBody == p.pSide1 ? 1 : (m_aLifts[k].pBody == p.pSide2 ? -1 : 0);
            const Vector3& by = m_aLifts[k].vBy;
            g.depth -= sign * (g.normal[0] * by.x + g.normal[1] * by.y + g.normal[2] * by.z);
            lifted = lifted || sign != 0;
        }
        if (lifted && g.depth < 0)
            g.depth = 0;
        dJointID j = dJointCreateContact(m_pWorld, m_pContactGroup, &p.oContact);
        dJointAttach(j, p.pSide1, p.pSide2);
    }
    m_aPending.RemoveAll(false);
}

void DYNWorld::GetUp(dReal up[3]) const
{
    dVector3 gravity;
    dWorldGetGravity(m_pWorld, gravity);
    const dReal g = std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]);
    for (int k = 0; k < 3; ++k)
        up[k] = g > 0 && std::isfinite(g) ? -gravity[k] / g : 0;
}

int DYNWorld::ProbeSphereBehindFaces(dxGeom* g1, dxGeom* g2, const dReal up[3], dContact* contacts, int found)
{
    const bool sphereFirst = dGeomGetClass(g1) == dSphereClass;
    dGeomID sphere = sphereFirst ? g1 : g2, mesh = sphereFirst ? g2 : g1;
    dBodyID body = dGeomGetBody(sphere);
    if (!m_pProbe || !body || !dBodyIsEnabled(body) || dGeomGetBody(mesh) || found >= (int)kMaxContacts)
        return 0;
    const dReal radius = dGeomSphereGetRadius(sphere);
    // Contacts on faces' insides, shallow and along their faces' normals,
    // are those of a sphere in front of what it touches: nothing to probe
    // (the common case, a ball resting or rolling on the ground). None at
    // all, a deep one, or one on a triangle's edge or corner (its normal
    // leaning off the face, the centre beside or behind the face next to
    // it) may be a sphere whose centre sank behind a face it touches.
    bool ordinary = found > 0;
    for (int i = 0; i < found && ordinary; ++i)
    {
        const dContactGeom& c = contacts[i].geom;
        dVector3 v0;
        dReal e1[3], e2[3], face[3];
        ordinary = FaceOf(mesh, sphereFirst ? c.side2 : c.side1, v0, e1, e2, face);
        if (!ordinary)
            break;
        const dReal along = c.normal[0] * face[0] + c.normal[1] * face[1] + c.normal[2] * face[2];
        ordinary = c.depth < radius / 4 && (sphereFirst ? along : -along) > 0.9999;
    }
    if (ordinary)
        return 0;
    // The collider skips a face whose centre lies behind it. Raised against
    // gravity by twice its radius, a centre sunk less than the radius below
    // a face (the ground, a slab's top, a slope of up to 60 degrees) lies in
    // front of it, and the face touches the raised sphere grown to twice its
    // radius; each face so found is measured against the real centre.
    if (up[0] == 0 && up[1] == 0 && up[2] == 0)
        return 0;
    const dReal* centre = dGeomGetPosition(sphere);
    const dReal raised = 2 * radius;
    dGeomSphereSetRadius(m_pProbe, raised);
    dGeomSetPosition(m_pProbe, centre[0] + up[0] * raised, centre[1] + up[1] * raised, centre[2] + up[2] * raised);
    const int n = dCollide(m_pProbe, mesh, (int)kMaxContacts - found, &contacts[found].geom, (int)sizeof(dContact));
    int kept = 0;
    for (int i = 0; i < n; ++i)
    {
        dContactGeom c = contacts[found + i].geom;
        c.g1 = sphereFirst ? sphere : mesh;
        c.g2 = sphereFirst ? mesh : sphere;
        if (!sphereFirst)
        {
            c.side1 = c.side2;
            c.side2 = -1;
        }
        // A face the collider already gave a contact is mended there.
        const int triangle = sphereFirst ? c.side2 : c.side1;
        bool known = false;
        for (int k = 0; k < found && !known; ++k)
            known = (sphereFirst ? contacts[k].geom.side2 : contacts[k].geom.side1) == triangle;
        dBodyID lifted = nullptr;
        Vector3 lift;
        if (!known && MendSphereOnFace(c, up, m_fTimeStep, lifted, lift))
            contacts[found + kept++].geom = c;
    }
    return kept;
}

// ---- Static geoms -----------------------------------------------------------------------------

DYNWorld::StaticGeom* DYNWorld::BuildStaticGeom(void* owner, u32 index, const Array<Vector3, 13>& vertices,
                                                const Array<int, 13>& indices, const Vector3& position,
                                                const Quaternion& rotation)
{
    const u32 nv = vertices.GetCount(), ni = indices.GetCount();
    if (!m_pSpace || ni < 3 || ni % 3 != 0 || nv == 0 || ni > 0x7FFFFFF0u || nv > 0x7FFFFFF0u)
        return nullptr;
    if (!DYNSafe::IsFinite(position) || !DYNSafe::IsUsableRotation(rotation))
        return nullptr;
    for (u32 i = 0; i < ni; ++i)
        if (indices[i] < 0 || (u32)indices[i] >= nv)
            return nullptr;
    for (u32 i = 0; i < nv; ++i)
        if (!DYNSafe::IsFinite(vertices[i]))
            return nullptr;
    void* block = Memory::OptimizedMalloc((u32)sizeof(StaticGeom), kMemoryDynamics, __FILE__, __LINE__);
    if (!block)
        return nullptr;
    StaticGeom* g = new (block) StaticGeom;
    g->pMeshData = dGeomTriMeshDataCreate();
    if (!g->pMeshData || !g->aVertices.Copy(vertices) || !g->aIndices.Copy(indices))
    {
        DestroyStaticGeom(g);
        return nullptr;
    }
    g->pOwner = owner;
    g->iIndex = index;
    dGeomTriMeshDataBuildSingle(g->pMeshData, g->aVertices.GetData(), 12, (int)nv, g->aIndices.GetData(), (int)ni,
                                12);
    g->pGeom = dCreateTriMesh(m_pSpace, g->pMeshData, nullptr, nullptr, nullptr);
    if (!g->pGeom)
    {
        DestroyStaticGeom(g);
        return nullptr;
    }
    dGeomSetPosition(g->pGeom, position.x, position.y, position.z);
    dQuaternion q;
    ToODE(rotation, q);
    dGeomSetQuaternion(g->pGeom, q);
    if (!DYNController::IsWithinWorldRange(g->pGeom))
    {
        Log::Warning(LogCategory::kDynamics, "A collision mesh reaches past the world's range; it is left out");
        DestroyStaticGeom(g);
        return nullptr;
    }
    return g;
}

void DYNWorld::DestroyStaticGeom(StaticGeom* g)
{
    if (!g)
        return;
    if (g->pGeom)
    {
        dGeomTriMeshClearTCCache(g->pGeom);
        dGeomDestroy(g->pGeom);
    }
    if (g->pMeshData)
        dGeomTriMeshDataDestroy(g->pMeshData);
    g->~StaticGeom();
    Memory::OptimizedFree(g, (u32)sizeof(StaticGeom));
}

u32 DYNWorld::CreateObjectStaticGeom(void* owner, u32 subset, const Array<Vector3, 13>& vertices,
                                     const Array<int, 13>& indices, const Vector3& position,
                                     const Quaternion& rotation)
{
    ScopedLock lock(m_oObjectGeomMutex);
    StaticGeom* g = BuildStaticGeom(owner, subset, vertices, indices, position, rotation);
    if (!g)
        return 0;
    const u32 id = m_iNextGeomID++;
    if (m_iNextGeomID == 0)
        m_iNextGeomID = 1;
    if (!m_aObjectGeoms.Add(id, g))
    {
        DestroyStaticGeom(g);
        return 0;
    }
    return id;
}

void DYNWorld::RemoveObjectStaticGeom(u32 id)
{
    ScopedLock lock(m_oObjectGeomMutex);
    u32 index;
    if (!m_aObjectGeoms.SearchIndex(id, index))
        return;
    DestroyStaticGeom(m_aObjectGeoms.GetValueAt(index));
    m_aObjectGeoms.RemoveAt(index);
}

void DYNWorld::MoveObjectStaticGeom(u32 id, const Vector3& position, const Quaternion& rotation)
{
    StaticGeom* const* g = m_aObjectGeoms.Get(id);
    if (!g || !DYNSafe::IsFinite(position) || !DYNSafe::IsUsableRotation(rotation))
        return;
    dGeomSetPosition((*g)->pGeom, position.x, position.y, position.z);
    dQuaternion q;
    ToODE(rotation, q);
    dGeomSetQuaternion((*g)->pGeom, q);
    // Moved past the world's range, the mesh leaves collisions until it
    // comes back (one warning per mesh).
    if (DYNController::IsWithinWorldRange((*g)->pGeom))
        dGeomEnable((*g)->pGeom);
    else
    {
        dGeomDisable((*g)->pGeom);
        if (!(*g)->bWarnedRange)
            Log::Warning(LogCategory::kDynamics, "A collision mesh was moved past the world's range; it is left out");
        (*g)->bWarnedRange = true;
    }
}

const DYNWorld::StaticGeom* DYNWorld::GetObjectStaticGeom(u32 id) const
{
    StaticGeom* const* g = m_aObjectGeoms.Get(id);
    return g ? *g : nullptr;
}

bool DYNWorld::CreateTerrainStaticGeom(u32 chunk, const DYNTerrainChunkGrid& grid)
{
    RemoveTerrainStaticGeom(chunk);
    const u32 n = grid.iSamplesPerSide;
    if (n < 2 || n > kMaxTerrainSamples || !grid.pSamples || grid.iSampleStride < 4 ||
        !std::isfinite(grid.fWidth) || !DYNSafe::IsFinite(grid.vTranslation))
        return false;
    // The grid is centred on the chunk, its cells the samples' spacing.
    // Rounded down to whole units (as stored terrains of whole-unit cells
    // have them, unchanged here), a chunk whose samples lie less than a
    // unit apart had cells of 0 and no ground at all, and one of a
    // fractional spacing ground short of its chunk's.
    const f32 cell = fabsf(grid.fWidth) / (f32)(n - 1);
    const f32 start = -(cell * (f32)((n - 1) / 2));
    Array<Vector3, 13> vertices;
    Array<int, 13> indices;
    if (!vertices.Reserve(n * n) || !indices.Reserve(6 * (n - 1) * (n - 1)))
        return false;
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j)
        {
            f32 height;
            std::memcpy(&height, grid.pSamples + ((u64)j * n + i) * grid.iSampleStride, sizeof(f32));
            if (!std::isfinite(height))
                return false;
            vertices.Add(Vector3(start + (f32)j * cell, height, start + (f32)i * cell));
        }
    for (u32 p = 0; p + 1 < n; ++p)
        for (u32 q = 0; q + 1 < n; ++q)
        {
            const int a = (int)(q * n + p), b = (int)((q + 1) * n + p + 1), c = (int)(q * n + p + 1),
                      d = (int)((q + 1) * n + p);
            for (int v : {a, b, c, b, a, d})
                indices.Add(v);
        }
    ScopedLock lock(m_oTerrainGeomMutex);
    StaticGeom* g = BuildStaticGeom(nullptr, chunk, vertices, indices, grid.vTranslation, Quaternion());
    if (!g)
        return false;
    if (!m_aTerrainGeoms.Add(chunk, g))
    {
        DestroyStaticGeom(g);
        return false;
    }
    return true;
}

void DYNWorld::RemoveTerrainStaticGeom(u32 chunk)
{
    ScopedLock lock(m_oTerrainGeomMutex);
    u32 index;
    if (!m_aTerrainGeoms.SearchIndex(chunk, index))
        return;
    DestroyStaticGeom(m_aTerrainGeoms.GetValueAt(index));
    m_aTerrainGeoms.RemoveAt(index);
}

void DYNWorld::RemoveAllTerrainStaticGeoms()
{
    while (m_aTerrainGeoms.GetCount())
        RemoveTerrainStaticGeom(m_aTerrainGeoms.GetKeyAt(0));
    m_aTerrainGeoms.RemoveAll(true);
}

void DYNWorld::RebuildTerrainStaticGeoms(const DYNTerrainGrid& terrain)
{
    if (!IsValid() || !terrain.IsPhysicsGeometryWanted())
        return;
    const u32 count = terrain.GetChunkCount();
    for (u32 chunk = 0; chunk < count; ++chunk)
    {
        DYNTerrainChunkGrid grid;
        if (terrain.GetChunkGrid(chunk, grid))
            CreateTerrainStaticGeom(chunk, grid);
    }
}

const DYNWorld::StaticGeom* DYNWorld::GetTerrainStaticGeom(u32 chunk) const
{
    StaticGeom* const* g = m_aTerrainGeoms.Get(chunk);
    return g ? *g : nullptr;
}

// ---- Ray casts ----------------------------------------------------------------------------------

void DYNWorld::ResetRay()
{
    if (!m_pRay)
        return;
    dGeomRaySet(m_pRay, 0, 0, 0, 0, 0, 1);
    dGeomRaySetLength(m_pRay, 0);
}

template <class Table>
bool DYNWorld::LaunchRay(Table& table, const Ray3& ray, RayHit& hit, f32& distance, GeomFilter filter,
                         void* context)
{
    if (!m_pRay || table.GetCount() == 0)
        return false;
    // Measured in double: the squares of a ray longer than about 1.8e19
    // leave the floats, and such a ray would hit nothing.
    const double dx = (double)ray.end.x - ray.origin.x, dy = (double)ray.end.y - ray.origin.y,
                 dz = (double)ray.end.z - ray.origin.z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 1e-6) || !(length <= (double)FLT_MAX) || !DYNSafe::IsFinite(ray.origin))
        return false;
    dGeomRaySet(m_pRay, ray.origin.x, ray.origin.y, ray.origin.z, dx / length, dy / length, dz / length);
    dGeomRaySetLength(m_pRay, length);
    distance = (f32)length;
    bool found = false;
    for (u32 i = 0; i < table.GetCount(); ++i)
    {
        StaticGeom* g = table.GetValueAt(i);
        if (filter && !filter(context, g->pOwner, g->iIndex))
            continue;
        if (!BoxesOverlap(m_pRay, g->pGeom))
            continue;
        dGeomRaySetClosestHit(m_pRay, 1);
        dGeomRaySetFirstContact(m_pRay, 0);
        dGeomRaySetBackfaceCull(m_pRay, 0);
        dContactGeom c;
        if (dCollide(m_pRay, g->pGeom, 1, &c, (int)sizeof(dContactGeom)) > 0 && (f32)c.depth < distance)
        {
            found = true;
            distance = (f32)c.depth;
            hit.pOwner = g->pOwner;
            hit.iIndex = g->iIndex;
            hit.iGeomID = table.GetKeyAt(i);
            hit.vPoint = Vector3((f32)c.pos[0], (f32)c.pos[1], (f32)c.pos[2]);
            hit.vNormal = Vector3((f32)c.normal[0], (f32)c.normal[1], (f32)c.normal[2]);
            hit.fDistance = distance;
        }
    }
    ResetRay();
    return found;
}

bool DYNWorld::LaunchRayOnObjectStaticGeom(const Ray3& ray, RayHit& hit, f32& distance, GeomFilter filter,
                                           void* context)
{
    return LaunchRay(m_aObjectGeoms, ray, hit, distance, filter, context);
}

bool DYNWorld::LaunchRayOnTerrainStaticGeom(const Ray3& ray, RayHit& hit, f32& distance)
{
    return LaunchRay(m_aTerrainGeoms, ray, hit, distance, nullptr, nullptr);
}

bool DYNWorld::LaunchRayOnObjectStaticGeomFast(const Vector3& origin, const Vector3& direction, f32 length,
                                               Vector3& point, Vector3* normal)
{
    if (!m_pRay || !DYNSafe::IsFinite(origin) || !DYNSafe::IsUsableAxis(direction) || !std::isfinite(length))
        return false;
    bool found = false;
    for (u32 i = 0; i < m_aObjectGeoms.GetCount() && !found; ++i)
    {
        StaticGeom* g = m_aObjectGeoms.GetValueAt(i);
        dGeomRaySet(m_pRay, origin.x, origin.y, origin.z, direction.x, direction.y, direction.z);
        dGeomRaySetLength(m_pRay, length < 0.0f ? 0.0f : length);
        if (!BoxesOverlap(m_pRay, g->pGeom))
            continue;
        dGeomRaySetClosestHit(m_pRay, 0);
        dGeomRaySetFirstContact(m_pRay, 1);
        dGeomRaySetBackfaceCull(m_pRay, 0);
        dContactGeom c;
        if (dCollide(m_pRay, g->pGeom, 0x80000001, &c, (int)sizeof(dContactGeom)) > 0)
        {
            point = Vector3((f32)c.pos[0], (f32)c.pos[1], (f32)c.pos[2]);
            if (normal)
                *normal = Vector3((f32)c.normal[0], (f32)c.normal[1], (f32)c.normal[2]);
            found = true;
        }
    }
    ResetRay();
    return found;
}

} // namespace EngineCore
} // namespace Halvane
