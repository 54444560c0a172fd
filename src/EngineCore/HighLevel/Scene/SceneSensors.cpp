// The scene's sensor sweep: once per step, after the objects ran, every pair
// of touching sensors of two active objects (one of them at least with an AI
// controller) is found, and the beginning, continuation and end of each
// contact become AI messages to both objects' AI models.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

// Distance from the world origin to the near side of the object's sphere.
f32 NearKey(const Object* o)
{
    // The key is negative when the origin lies inside the sphere; the sort takes that like any
    // other value.
    const Sphere& s = o->GetBoundingSphere();
    return s.centre.Length() - s.radius;
}

// Every point of the sphere lies between NearKey and FarKey from the origin, so two spheres whose
// ranges do not meet cannot touch. A centre 10 away with radius 2 gives 8 to 12, and a sphere with
// a near key of 13 is out of its reach. UpdateSensors ends its inner loop on this.
f32 FarKey(const Object* o)
{
    const Sphere& s = o->GetBoundingSphere();
    return s.centre.Length() + s.radius;
}

bool BoxesOverlap(const Box& a, const Box& b)
{
    const Vector3 ca = a.GetCenter(), cb = b.GetCenter();
    const Vector3 ea = a.max - a.min, eb = b.max - b.min;
    return fabsf(ca.x - cb.x) <= (fabsf(ea.x) + fabsf(eb.x)) * 0.5f &&
           fabsf(ca.y - cb.y) <= (fabsf(ea.y) + fabsf(eb.y)) * 0.5f &&
           fabsf(ca.z - cb.z) <= (fabsf(ea.z) + fabsf(eb.z)) * 0.5f;
}

bool Takes(const ObjectSensorAttributes::Sensor& s)
{
    return s.IsActive() && s.iType == kSensorTypeDefault;
}

// Squared distance from a point to a box (0 inside).
f32 SqrDistToBox(const Vector3& p, const Box& b)
{
    f32 d = 0.0f;
    const f32 pc[3] = {p.x, p.y, p.z}, lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
    for (u32 i = 0; i < 3; ++i)
    {
        // An axis on which the point lies within the box adds nothing. For a box from 0 to 1 on
        // each axis, the point (3, 0.5, -2) gives 4 + 0 + 4 = 8.
        if (pc[i] < lo[i])
            d += (lo[i] - pc[i]) * (lo[i] - pc[i]);
        else if (pc[i] > hi[i])
            d += (pc[i] - hi[i]) * (pc[i] - hi[i]);
    }
    return d;
}

// A world sphere against a box sensor of another object, in that object's
// frame (the box is already scaled).
bool SphereTouchesBox(const Sphere& sphere, const Object* boxOwner, const Box& box)
{
    const Transform& t = boxOwner->GetTransform();
    const Vector3 local =
        t.GetRotation(Transform::kGlobalSpace).TransformVector(sphere.centre - t.GetTranslation(Transform::kGlobalSpace));
    // The box is already scaled and the centre was only moved and rotated, so the distance and the
    // radius are in the same units. A sphere that just reaches the box counts as touching.
    return SqrDistToBox(local, box) <= sphere.radius * sphere.radius;
}

// Fills the three arrays as TestOBBIntersection is handed them: half sizes, world centre, then the
// x, y and z axes one after the other with three components each.
void OrientedBox(const Object* o, const Box& scaled, float half[3], float centre[3], float axes[9])
{
    const Transform& t = o->GetTransform();
    Vector3 c = scaled.GetCenter();
    t.LocalToGlobal(c, true, true, false, true);
    const Vector3 h = scaled.GetHalfSize();
    const Vector3 x = t.GetXAxis(Transform::kGlobalSpace), y = t.GetYAxis(Transform::kGlobalSpace),
                  z = t.GetZAxis(Transform::kGlobalSpace);
    half[0] = h.x;
    half[1] = h.y;
    half[2] = h.z;
    centre[0] = c.x;
    centre[1] = c.y;
    centre[2] = c.z;
    const float a[9] = {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
    for (u32 i = 0; i < 9; ++i)
        axes[i] = a[i];
}

// Reads both objects' sensor attributes without a null test, so the caller must have checked them,
// as UpdateSensors does. A pair with a shape other than sphere or box never touches.
bool SensorsTouch(const Object* a, u32 ia, const Object* b, u32 ib)
{
    const ObjectSensorAttributes* sa = a->GetSensorAttributes();
    const ObjectSensorAttributes* sb = b->GetSensorAttributes();
    const u8 shapeA = sa->GetSensorAt(ia).iShape, shapeB = sb->GetSensorAt(ib).iShape;
    if (shapeA == kShapeTypeSphere && shapeB == kShapeTypeSphere)
    {
        const Sphere wa = sa->GetSensorSphereAt(ia), wb = sb->GetSensorSphereAt(ib);
        const f32 r = wa.radius + wb.radius;
        // Squares are compared to save the root. Here the test is strict: radii 1 and 2 with
        // centres 3 apart give 9 < 9, which is no contact.
        return wa.centre.SqrDistTo(wb.centre) < r * r;
    }
    if (shapeA == kShapeTypeSphere && shapeB == kShapeTypeBox)
        return SphereTouchesBox(sa->GetSensorSphereAt(ia), b, sb->GetSensorLocalBoxScaledAt(ib));
    if (shapeA == kShapeTypeBox && shapeB == kShapeTypeSphere)
        return SphereTouchesBox(sb->GetSensorSphereAt(ib), a, sa->GetSensorLocalBoxScaledAt(ia));
    if (shapeA == kShapeTypeBox && shapeB == kShapeTypeBox)
    {
        float ha[3], ca[3], xa[9], hb[3], cb[3], xb[9];
        OrientedBox(a, sa->GetSensorLocalBoxScaledAt(ia), ha, ca, xa);
        OrientedBox(b, sb->GetSensorLocalBoxScaledAt(ib), hb, cb, xb);
        return Math::TestOBBIntersection(ha, ca, xa, hb, cb, xb);
    }
    return false;
}

// Index of the first entry not below key, and whether it equals it.
u32 FindContact(const Array<SceneSensorContact>& table, const SceneSensorContact& key, bool& found)
{
    // A binary search that also yields the place where a missing key must be inserted to keep the
    // table sorted. An empty table gives 0 and not found; a key above all entries gives the count,
    // hence the range test before the last comparison.
    u32 lo = 0, hi = table.GetCount();
    while (lo < hi)
    {
        const u32 mid = lo + (hi - lo) / 2;
        if (SceneSensorContact::Compare(table[mid], key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = lo < table.GetCount() && SceneSensorContact::Compare(table[lo], key) == 0;
    return lo;
}

// Queues one message per event of the state for every enabled instance of
// the object whose model handles it.
void SendSensorEvents(MessageManager* messages, Object* target, u8 ownSensor, const Object* other, u8 otherSensor,
                      i8 state)
{
    // The target may be null when its identifier no longer finds an object; the other object of
    // the pair still gets its own call.
    if (!target || !(target->GetFlags() & Object::kFlagAIController))
        return;
    AIController* controller = target->GetAIController();
    if (!controller)
        return;
    // A contact found in three sweeps and then lost sends begin and collision, collision,
    // collision, and in the fourth sweep end. A null slot is skipped.
    const char* events[2] = {nullptr, nullptr};
    if (state == SceneSensorContact::kStateBegun)
    {
        events[0] = "onSensorCollisionBegin";
        events[1] = "onSensorCollision";
    }
    else if (state == SceneSensorContact::kStateOngoing)
        events[0] = "onSensorCollision";
    else
        events[0] = "onSensorCollisionEnd";
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        if (!instance || !instance->IsEnabled())
            continue;
        AIModel* model = instance->GetModel();
        for (const char* event : events)
        {
            if (!event || !model)
                continue;
            // Every test comes before the first push, so no argument is queued without the message
            // it belongs to.
            const AIHandler* handler = model->GetHandler(String(event));
            if (!handler || handler->IsCustom())
                continue;
            messages->PushMessageArgument(event);
            messages->PushMessageArgument((f32)ownSensor);
            messages->PushMessageArgument(other);
            messages->PushMessageArgument((f32)otherSensor);
            messages->SendAIMessage(target, model->GetLuaName(), MessageManager::kTypeObjectHandler);
        }
    }
}

// Ascending near distance. Equal keys compare as 0, not 1: qsort needs an
// order that agrees both ways round, and with 1 for both it may misplace
// or read past the list. Objects at the same distance keep no set order.
int SensorObject_SortFunc(const void* a, const void* b)
{
    const f32 ka = NearKey(*static_cast<Object* const*>(a));
    const f32 kb = NearKey(*static_cast<Object* const*>(b));
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

} // namespace

// Works in two passes over m_aSensorContacts. The first finds touching pairs and marks their
// entries as begun or ongoing; the second sends the messages and ages each entry. Without a
// message manager neither runs, and the table stays as it was.
void Scene::UpdateSensors()
{
    CallTrace::Record("Scene::UpdateSensors");
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    if (!messages)
        return;

    const u32 n = m_aSensorObjects.GetCount();
    if (n > 1)
        qsort(m_aSensorObjects.GetData(), n, sizeof(Object*), &SensorObject_SortFunc);

    for (u32 i = 0; i < n; ++i)
    {
        Object* a = m_aSensorObjects[i];
        const f32 farA = FarKey(a);
        const ObjectSensorAttributes* sa = a->GetSensorAttributes();
        for (u32 j = i + 1; j < n; ++j)
        {
            Object* b = m_aSensorObjects[j];
            // The list is sorted by near key, so once one object starts beyond the far side of a,
            // all later ones do too. Without the sort this break would lose pairs.
            if (NearKey(b) > farA)
                break;
            if (!((a->GetFlags() | b->GetFlags()) & Object::kFlagAIController))
                continue;
            // An object outside every sector (-1) overlaps all of them.
            if (m_pSectorManager &&
                !m_pSectorManager->AreSectorsOverlapping((u32)a->GetSectorIndex(), (u32)b->GetSectorIndex()))
                continue;
            if (!BoxesOverlap(a->GetBoundingBox(), b->GetBoundingBox()))
                continue;
            const ObjectSensorAttributes* sb = b->GetSensorAttributes();
            // Must come before the loops and SensorsTouch, which use both pointers unchecked.
            if (!sa || !sb)
                continue;
            for (u32 ia = 0; ia < sa->GetSensorCount(); ++ia)
            {
                if (!Takes(sa->GetSensorAt(ia)))
                    continue;
                for (u32 ib = 0; ib < sb->GetSensorCount(); ++ib)
                {
                    if (!Takes(sb->GetSensorAt(ib)) || !SensorsTouch(a, ia, b, ib))
                        continue;
                    SceneSensorContact key;
                    key.iObjectA = a->GetID();
                    key.iObjectB = b->GetID();
                    // The entry holds the sensors' IDs, not their positions ia and ib, and the
                    // same IDs go out in the messages.
                    key.iSensorA = sa->GetSensorAt(ia).iID;
                    key.iSensorB = sb->GetSensorAt(ib).iID;
                    key.iState = SceneSensorContact::kStateBegun;
                    bool found = false;
                    const u32 at = FindContact(m_aSensorContacts, key, found);
                    // Compare ignores the state, so an entry is found whatever state the last
                    // sweep left it in. An entry that is not found again keeps that state, which
                    // is ended.
                    if (found)
                        m_aSensorContacts[at].iState = SceneSensorContact::kStateOngoing;
                    else
                        m_aSensorContacts.InsertAt(at, key);
                }
            }
        }
    }

    // The step is taken in the body: after a removal the next entry stands at k and must not be
    // skipped.
    for (u32 k = 0; k < m_aSensorContacts.GetCount();)
    {
        const SceneSensorContact c = m_aSensorContacts[k];
        Object* a = GetObjectWithID(c.iObjectA);
        Object* b = GetObjectWithID(c.iObjectB);
        SendSensorEvents(messages, a, c.iSensorA, b, c.iSensorB, c.iState);
        SendSensorEvents(messages, b, c.iSensorB, a, c.iSensorA, c.iState);
        // Both begun and ongoing become 1, so an entry waits as ended until the next sweep finds
        // it again and sets it to 2. One still at 1 here has just sent its end event, drops to 0
        // and is removed.
        const i8 next = (i8)((c.iState == SceneSensorContact::kStateBegun ? 2 : c.iState) - 1);
        if (next > 0)
        {
            m_aSensorContacts[k].iState = next;
            ++k;
        }
        else
            m_aSensorContacts.RemoveAt(k);
    }
}

} // namespace EngineCore
} // namespace Halvane
