/*
 * Places an object in space through a chain of parents and converts points, directions,
 * orientations, spheres and boxes between local, parent and global axes. Two paths share the
 * stored values: getters and conversions walk the chain at each call, while Update folds the
 * values into a cached global matrix and its inverse. Setters store in parent space, taking global
 * input through the parent first, and raise a changed bit that Update clears. Content bits let
 * conversions skip neutral steps, so a value that stops being neutral needs its bit raised;
 * inherit bits decide how much of the parent reaches the child.
 */
#include "EngineCore/LowLevel/Core/Transform.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

// The default flags hold the five inherit bits and the changed bit, so IsUpToDate stays false
// until the first Update builds the matrices.
Transform::Transform()
    : m_iFlags(kDefaultFlags), m_pParent(nullptr), m_vTranslation(0, 0, 0), m_qRotation(0, 0, 0, 1),
      m_vScale(1, 1, 1), m_vShear(0, 0, 0)
{
}

// ---- Getters ---------------------------------------------------------------

Vector3 Transform::GetTranslation(Space space) const
{
    switch (space)
    {
    case kGlobalSpace: return m_pParent ? ComputeGlobalTranslation() : m_vTranslation;
    case kParentSpace: return m_vTranslation;
    // In its own axes the transform sits at the origin.
    default: return Vector3(0, 0, 0);
    }
}

Vector3 Transform::ComputeGlobalTranslation() const
{
    Vector3 t = m_vTranslation;
    // The stored position is already in the parent's axes, so it enters the chain at the parent.
    // The two on-position bits gate rotation and scale here, separately from the bits for
    // orientation and size, so a child can follow a turning parent without circling it.
    if (m_pParent && Has(kFlagInheritTranslation))
        m_pParent->LocalToGlobal(t, true, Has(kFlagInheritRotationOnPosition), Has(kFlagInheritScaleOnPosition), true);
    return t;
}

Quaternion Transform::GetRotation(Space space) const
{
    switch (space)
    {
    case kGlobalSpace: return m_pParent ? ComputeGlobalRotation() : m_qRotation;
    case kParentSpace: return m_qRotation;
    default: return Quaternion(0, 0, 0, 1);
    }
}

Quaternion Transform::ComputeGlobalRotation() const
{
    Quaternion q = m_qRotation;
    if (m_pParent && Has(kFlagInheritRotation))
        m_pParent->LocalToGlobal(q);
    return q;
}

Vector3 Transform::GetAxis(const Vector3& unit, Space space) const
{
    if (space == kGlobalSpace && m_pParent)
        return ComputeGlobalAxis(unit);
    if (space == kGlobalSpace || space == kParentSpace)
        return Has(kFlagHasRotation) ? RotateToParent(unit) : unit;
    return unit;
}

// Translation and scale are left out but shear is applied, so the result need not have unit
// length: with a shear of (0, 1, 0) here and no other rotation or shear in the chain, unit Z
// becomes (1, 0, 1).
Vector3 Transform::ComputeGlobalAxis(const Vector3& unit) const
{
    Vector3 v = unit;
    LocalToGlobal(v, false, true, false, true);
    return v;
}

Vector3 Transform::GetXAxis(Space space) const { return GetAxis(Vector3(1, 0, 0), space); }
Vector3 Transform::GetYAxis(Space space) const { return GetAxis(Vector3(0, 1, 0), space); }
Vector3 Transform::GetZAxis(Space space) const { return GetAxis(Vector3(0, 0, 1), space); }
Vector3 Transform::ComputeGlobalXAxis() const { return ComputeGlobalAxis(Vector3(1, 0, 0)); }
Vector3 Transform::ComputeGlobalYAxis() const { return ComputeGlobalAxis(Vector3(0, 1, 0)); }
Vector3 Transform::ComputeGlobalZAxis() const { return ComputeGlobalAxis(Vector3(0, 0, 1)); }

Vector3 Transform::GetDirection(Space space) const
{
    return (-GetZAxis(space)).Normalize();
}

// Reduces each level to the mean of its three axis scales and multiplies up the chain while scale
// is inherited: (1, 2, 3) under a parent of (3, 3, 3) gives 2 * 3 = 6.
float Transform::GetGlobalUniformScale() const
{
    float s = (m_vScale.x + m_vScale.y + m_vScale.z) / 3.0f;
    if (m_pParent && Has(kFlagInheritScale))
        s *= m_pParent->GetGlobalUniformScale();
    return s;
}

// Tests the content bit, not the value: SetTranslation raises the bit even for a zero vector, and
// it stays up until the bits are recomputed.
bool Transform::HasTranslation(Space space) const
{
    if (space != kGlobalSpace && space != kParentSpace)
        return false;
    if (Has(kFlagHasTranslation))
        return true;
    return space == kGlobalSpace && m_pParent && Has(kFlagInheritTranslation) &&
           m_pParent->HasTranslation(kGlobalSpace);
}

bool Transform::HasRotation(Space space) const
{
    if (space != kGlobalSpace && space != kParentSpace)
        return false;
    if (Has(kFlagHasRotation))
        return true;
    return space == kGlobalSpace && m_pParent && Has(kFlagInheritRotation) && m_pParent->HasRotation(kGlobalSpace);
}

bool Transform::IsUpToDate() const
{
    return !Has(kFlagChanged) && (!m_pParent || m_pParent->IsUpToDate());
}

// ---- Vector conversions ----------------------------------------------------

void Transform::LocalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const
{
    // Scale, shear and rotation leave a zero vector at zero, so only the translation below matters
    // for it.
    if (!v.IsNull())
    {
        if (s && Has(kFlagHasScale))
            v = v * m_vScale;
        if (sh && Has(kFlagHasShear))
        {
            // x must be computed first because it needs the unsheared y. With shear (2, 0, 3), the
            // vector (1, 1, 1) becomes (3, 4, 1); updating y first would give x = 9.
            v.x = v.x + m_vShear.x * v.y + m_vShear.y * v.z;
            v.y = v.y + m_vShear.z * v.z;
        }
        if (r && Has(kFlagHasRotation))
            v = RotateToParent(v);
    }
    if (t && Has(kFlagHasTranslation))
        v += m_vTranslation;
}

// Runs the steps of LocalToParent in reverse order: with translation (10, 0, 0) and scale (2, 2,
// 2), the point (14, 0, 0) loses 10, then is halved to (2, 0, 0).
void Transform::ParentToLocal(Vector3& v, bool t, bool r, bool s, bool) const
{
    if (t && Has(kFlagHasTranslation))
        v -= m_vTranslation;
    // Tested after the subtraction because a point lying on the stored translation becomes zero
    // only there.
    if (v.IsNull())
        return;
    // TransformVector with the stored quaternion is the inverse of RotateToParent, which flips the
    // sign of w.
    if (r && Has(kFlagHasRotation))
        v = m_qRotation.TransformVector(v);
    if (s && Has(kFlagHasScale))
        v = v / m_vScale;
}

Box Transform::LocalToGlobal(const Box& local) const
{
    Box out;
    for (u32 c = 0; c < 8; ++c)
    {
        // Bits 0, 1 and 2 of c pick max over min for x, y and z; c = 5 is (max.x, min.y, max.z).
        // All eight corners are needed, since after a rotation any of them can be the extreme one.
        Vector3 p((c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
                  (c & 4) ? local.max.z : local.min.z);
        LocalToGlobal(p, true, true, true, true);
        // The first corner replaces the box, so its initial contents never enter the result.
        if (c == 0)
            out = Box(p, p);
        else
            out.Extend(p);
    }
    return out;
}

void Transform::LocalToGlobal(Vector3& v, bool t, bool r, bool s, bool sh) const
{
    LocalToParent(v, t, r, s, sh);
    if (!m_pParent)
        return;
    // The own translation is taken off so that only the offset from this origin passes through the
    // parent, as a direction. The global translation is then added whole, which lets position obey
    // the on-position bits while the offset obeys the others. With translation (1, 0, 0) under an
    // unrotated, unscaled parent at (10, 0, 0), the point (2, 0, 0) goes 3, 2, then 2 + 11 = 13 in
    // x.
    const bool carry = t && Has(kFlagInheritTranslation);
    if (carry)
        v -= m_vTranslation;
    // Without inherited rotation the offset keeps this transform's parent-space axes, and no
    // ancestor's scale or shear reaches it either.
    if (Has(kFlagInheritRotation))
        m_pParent->LocalToGlobal(v, false, r, s && Has(kFlagInheritScale), sh);
    if (carry)
        v += GetTranslation(kGlobalSpace);
}

void Transform::GlobalToLocal(Vector3& v, bool t, bool r, bool s, bool sh) const
{
    if (m_pParent)
    {
        // With scale inherited, the ancestors are undone in full, outermost first, before this
        // transform's own steps.
        if (Has(kFlagInheritScale))
            m_pParent->GlobalToLocal(v, t, r, s, sh);
        else
        {
            // Mirrors the exchange in LocalToGlobal: the global translation is swapped for the
            // stored one, which ParentToLocal then removes. For the same placement as there, x
            // goes from 13 to 2, then 3, then back to 2.
            const bool carry = t && Has(kFlagInheritTranslation);
            if (carry)
                v -= GetTranslation(kGlobalSpace);
            if (Has(kFlagInheritRotation))
                m_pParent->GlobalToLocal(v, false, r, false, true);
            if (carry)
                v += m_vTranslation;
        }
    }
    ParentToLocal(v, t, r, s, sh);
}

// Without a parent, parent space is global space and v stays as it is. This transform's own
// inherit bits are not consulted.
void Transform::ParentToGlobal(Vector3& v, bool t, bool r, bool s, bool sh) const
{
    if (m_pParent)
        m_pParent->LocalToGlobal(v, t, r, s, sh);
}

void Transform::GlobalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const
{
    if (m_pParent)
        m_pParent->GlobalToLocal(v, t, r, s, sh);
}

// ---- Orientation conversions -----------------------------------------------

void Transform::LocalToParent(Quaternion& q) const
{
    if (Has(kFlagHasRotation))
        q = m_qRotation * q;
}

void Transform::ParentToLocal(Quaternion& q) const
{
    // Negating w alone gives the conjugate with all four signs flipped, which is the same rotation
    // as the conjugate. The result may therefore differ in sign from the quaternion that was put
    // in, though not in orientation.
    if (Has(kFlagHasRotation))
        q = Quaternion(m_qRotation.x, m_qRotation.y, m_qRotation.z, -m_qRotation.w) * q;
}

void Transform::LocalToGlobal(Quaternion& q) const
{
    const Transform* t = this;
    t->LocalToParent(q);
    // Each ancestor multiplies on the left, and the walk ends at the first transform that does not
    // inherit rotation; that transform's own rotation is still included.
    while (t->m_pParent && t->Has(kFlagInheritRotation))
    {
        t = t->m_pParent;
        t->LocalToParent(q);
    }
}

// Recurses before its own step because the outermost ancestor is the leftmost factor and has to be
// removed first.
void Transform::GlobalToLocal(Quaternion& q) const
{
    if (m_pParent && Has(kFlagInheritRotation))
        m_pParent->GlobalToLocal(q);
    ParentToLocal(q);
}

// ---- Sphere conversions ----------------------------------------------------

namespace {

// (1, 1, 1) scaled to length radius.
inline Vector3 RadiusVector(float radius) { return Vector3(1, 1, 1).Normalize() * radius; }

} // namespace

void Transform::LocalToParent(Sphere& s) const
{
    LocalToParent(s.centre, true, true, true, true);
    // The radius is carried as a vector with equal components and measured again afterwards.
    // Without shear this multiplies it by the root mean square of the axis scales: radius 3 under
    // scale (1, 1, 4) gives about 7.35, not 12.
    Vector3 e = RadiusVector(s.radius);
    LocalToParent(e, false, true, true, true);
    s.radius = e.Length();
}

void Transform::GlobalToLocal(Sphere& s) const
{
    GlobalToLocal(s.centre, true, true, true, true);
    Vector3 e = RadiusVector(s.radius);
    GlobalToLocal(e, false, false, true, true);
    s.radius = e.Length();
}

void Transform::LocalToGlobal(Sphere& s) const
{
    LocalToGlobal(s.centre, true, true, true, true);
    // Largest magnitude, so that a mirrored transform keeps a positive radius.
    s.radius *= fmaxf(fabsf(m_vScale.x), fmaxf(fabsf(m_vScale.y), fabsf(m_vScale.z)));
}

// ---- Setters ---------------------------------------------------------------

void Transform::SetTranslation(const Vector3& v, Space space)
{
    switch (space)
    {
    case kParentSpace:
        m_vTranslation = v;
        break;
    case kGlobalSpace:
        m_vTranslation = v;
        // The stored value has to be in parent space: under an unrotated, unscaled parent at (10,
        // 0, 0), a global (12, 0, 0) is stored as (2, 0, 0).
        if (m_pParent && Has(kFlagInheritTranslation))
            m_pParent->GlobalToLocal(m_vTranslation, true, true, true, true);
        break;
    default:
        Translate(v, kLocalSpace);
        break;
    }
    // The content bit goes up together with the changed bit, otherwise the conversions would skip
    // the new translation until Update.
    m_iFlags |= kFlagChanged | kFlagHasTranslation;
}

void Transform::Translate(const Vector3& v, Space space)
{
    switch (space)
    {
    case kParentSpace:
        m_vTranslation += v;
        break;
    case kGlobalSpace:
        if (!m_pParent)
            m_vTranslation += v;
        else
        {
            // A displacement, not a point, so the parent's translation is left out of the
            // conversion.
            Vector3 d = v;
            m_pParent->GlobalToLocal(d, false, Has(kFlagInheritRotationOnPosition), Has(kFlagInheritScaleOnPosition), true);
            m_vTranslation += d;
        }
        break;
    default:
        // Turns v from local into parent axes, as RotateToParent does: the two quaternions differ
        // only by an overall sign.
        m_vTranslation += Quaternion(-m_qRotation.x, -m_qRotation.y, -m_qRotation.z, m_qRotation.w).TransformVector(v);
        break;
    }
    m_iFlags |= kFlagChanged | kFlagHasTranslation;
}

void Transform::SetRotation(const Quaternion& q, Space space)
{
    switch (space)
    {
    case kParentSpace:
        m_qRotation = q;
        break;
    case kGlobalSpace:
        m_qRotation = q;
        if (m_pParent && Has(kFlagInheritRotation))
            m_pParent->GlobalToLocal(m_qRotation);
        break;
    default:
        Rotate(q, kLocalSpace);
        break;
    }
    m_iFlags |= kFlagChanged | kFlagHasRotation;
}

void Transform::Rotate(const Quaternion& q, Space space)
{
    switch (space)
    {
    case kParentSpace:
        m_qRotation = q * m_qRotation;
        break;
    case kGlobalSpace:
    {
        // A turn given in world axes, carried into the parent's axes by
        // conjugation with the parent's global rotation P: P~ * q * P. (Taking
        // q as an orientation, P~ * q alone, would drop the parent's rotation
        // from the result.)
        Quaternion g = q;
        if (m_pParent && Has(kFlagInheritRotation))
        {
            m_pParent->GlobalToLocal(g);
            g = g * m_pParent->GetRotation(kGlobalSpace);
        }
        // Turns in parent axes multiply on the left of the stored rotation, turns in local axes on
        // the right.
        m_qRotation = g * m_qRotation;
        break;
    }
    default:
        m_qRotation = m_qRotation * q;
        break;
    }
    m_iFlags |= kFlagChanged | kFlagHasRotation;
}

void Transform::RotateAround(const Vector3& pivot, const Quaternion& q, Space space)
{
    Quaternion used;
    switch (space)
    {
    case kParentSpace:
        used = q;
        break;
    case kLocalSpace:
    {
        // Conjugating with the stored rotation re-expresses a turn about local axes in parent
        // axes, where the pivot and the stored translation are.
        const Quaternion& r = m_qRotation;
        used = r * q * Quaternion(r.x, r.y, r.z, -r.w);
        break;
    }
    case kGlobalSpace:
        if (!m_pParent)
            used = q;
        else
        {
            const Quaternion P = m_pParent->GetRotation(kGlobalSpace);
            used = P * q * Quaternion(P.x, P.y, P.z, -P.w);
        }
        break;
    default:
        return;
    }
    const Vector3 d = m_vTranslation - pivot;
    SetTranslation(pivot + used.TransformVector(d), kParentSpace);
}

void Transform::Target(const Vector3& target, const Vector3& up, float factor, Space)
{
    const Vector3 p = GetTranslation(kGlobalSpace);
    if (target == p || up.IsNull() || factor < 0.0f)
        return;
    const Vector3 U = up.GetNormalized();
    const Vector3 D = (target - p).Normalize();
    // Builds a right-handed frame whose -Z looks along D. For D = (0, 0, -1) and U = (0, 1, 0), X
    // is (1, 0, 0), Y is (0, 1, 0) and -D is (0, 0, 1): the neutral orientation.
    const Vector3 X = D.Cross(U).Normalize();
    const Vector3 Y = X.Cross(D).Normalize();
    Quaternion g;
    g.SetAxis(X, Y, -D);
    const Quaternion result = (factor >= 1.0f) ? g : Quaternion::Slerp(GetRotation(kGlobalSpace), g, factor);
    SetRotation(result, kGlobalSpace);
}

void Transform::InterpolateTranslation(const Vector3& a, const Vector3& b, Space space, float t)
{
    t = Math::ClampUnit(t);
    SetTranslation(a + (b - a) * t, space);
}

// Passes t to Slerp as given, whereas InterpolateTranslation clamps it first.
void Transform::InterpolateRotation(const Quaternion& a, const Quaternion& b, Space space, float t)
{
    SetRotation(Quaternion::Slerp(a, b, t), space);
}

// ---- Update and parenting --------------------------------------------------

void Transform::RecomputeContentFlags()
{
    // Clears just the four content bits; the inherit, parent and changed bits pass through.
    u32 f = m_iFlags & ~(u32)(kFlagHasTranslation | kFlagHasRotation | kFlagHasScale | kFlagHasShear);
    if (!m_vTranslation.IsNull())
        f |= kFlagHasTranslation;
    if (!m_qRotation.IsNeutral())
        f |= kFlagHasRotation;
    if (fabsf(m_vScale.x - 1.0f) >= 0.001f || fabsf(m_vScale.y - 1.0f) >= 0.001f || fabsf(m_vScale.z - 1.0f) >= 0.001f)
        f |= kFlagHasScale;
    if (!m_vShear.IsNull())
        f |= kFlagHasShear;
    m_iFlags = f;
}

void Transform::Update()
{
    // Normalising a rotation already of unit length (to float rounding) can
    // move it by a bit at each update: an object loaded, updated and saved
    // would then save different bytes each time it is loaded and saved
    // again. Only a rotation off unit length is normalised.
    const Quaternion& q = m_qRotation;
    // Written as a negated comparison so that a NaN length also takes the normalising branch.
    if (!(fabsf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) <= 1e-6f))
        m_qRotation.Normalize();
    RecomputeContentFlags();

    if (!m_pParent)
        m_oGlobalMatrix.CreateTransfo(m_vTranslation, m_qRotation, m_vScale, m_vShear);
    else
    {
        // The product below reads the parent's matrix, so a stale parent has to be rebuilt first;
        // that call does the same for its own ancestors.
        if (!m_pParent->IsUpToDate())
            m_pParent->Update();
        if (Has(kFlagInheritScale))
        {
            Matrix44 local;
            local.CreateTransfo(m_vTranslation, m_qRotation, m_vScale, m_vShear);
            m_oGlobalMatrix.SetProduct(m_pParent->m_oGlobalMatrix, local);
            // The product sends the position through the parent's full rotation and scale. When
            // either is switched off for positions, elements 12 to 14, the translation, are
            // replaced by the value the getter computes.
            if (!(Has(kFlagInheritRotationOnPosition) && Has(kFlagInheritScaleOnPosition)))
            {
                const Vector3 t = GetTranslation(kGlobalSpace);
                m_oGlobalMatrix.m[12] = t.x;
                m_oGlobalMatrix.m[13] = t.y;
                m_oGlobalMatrix.m[14] = t.z;
            }
        }
        else
        {
            // Without inherited scale no parent matrix is used: translation and rotation are each
            // taken globally or as stored, and scale and shear remain the transform's own.
            const Vector3 T = Has(kFlagInheritTranslation) ? GetTranslation(kGlobalSpace) : m_vTranslation;
            const Quaternion R = Has(kFlagInheritRotation) ? GetRotation(kGlobalSpace) : m_qRotation;
            m_oGlobalMatrix.CreateTransfo(T, R, m_vScale, m_vShear);
        }
    }
    m_oInverseGlobalMatrix.SetInverse(m_oGlobalMatrix);
    m_iFlags &= ~(u32)kFlagChanged;
}

void Transform::SetParent(Transform* parent, bool keepGlobal)
{
    if (parent == m_pParent)
        return;
    // A transform under itself or a descendant would make every walk up the
    // parent chain (IsUpToDate, Update, the global conversions) endless.
    for (const Transform* a = parent; a; a = a->m_pParent)
    {
        if (a == this)
        {
            Log::Error(LogCategory::kNone,
                       "Transform::SetParent : the parent would be this transform or one of its descendants");
            return;
        }
    }
    // Has to run before m_pParent changes, since Update and the global matrix still refer to the
    // old parent.
    if (keepGlobal)
    {
        if (!IsUpToDate())
            Update();
        // Without an old parent the stored values are global already. If the matrix cannot be
        // decomposed, the stored values are kept.
        if (m_pParent)
        {
            Vector3 t, scale, shear;
            Quaternion q;
            if (m_oGlobalMatrix.ExtractTransfo(t, q, scale, shear))
            {
                m_vTranslation = t;
                m_qRotation = q;
                m_vScale = scale;
                m_vShear = shear;
            }
        }
        if (parent)
        {
            parent->GlobalToLocal(m_vTranslation, true, true, true, true);
            parent->GlobalToLocal(m_qRotation);
            // Scale is converted with translation and rotation off: a global scale of 4 under a
            // root parent scaled by 2 becomes 2.
            parent->GlobalToLocal(m_vScale, false, false, true, true);
            parent->GlobalToLocal(m_vShear, false, false, true, true);
        }
        // The values changed wholesale: with the old bits the conversions and
        // getters would skip a translation, rotation, scale or shear that the
        // new values carry until the next Update.
        RecomputeContentFlags();
    }
    if (parent)
        m_iFlags |= kFlagHasParent;
    else
        m_iFlags &= ~(u32)kFlagHasParent;
    m_pParent = parent;
    m_iFlags |= kFlagChanged;
}

} // namespace EngineCore
} // namespace Halvane
