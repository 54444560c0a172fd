// Placement of a scene object relative to an optional parent transform:
// translation, rotation, scale and shear in the parent's space, with the
// cached local-to-global matrix and its inverse.
//
// Local to parent, shared by every conversion and by the matrix, each step
// only when the caller asks for it and the matching flag is set:
//   1. scale (component-wise);
//   2. shear: x += shear.x * y + shear.y * z, then y += shear.z * z;
//   3. rotation: the rotation matrix of the stored quaternion, i.e.
//      TransformVector of (x, y, z, -w);
//   4. translation.
// The getters and conversions work from the stored values through the parent
// chain, so they are exact right after a setter; the matrices are valid only
// after Update. The parent is not owned.
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

namespace Halvane {
namespace EngineCore {

class Transform
{
public:
    // Getters and setters take any value other than 0 and 1 as the local
    // space; RotateAround does nothing for a value above 2.
    enum Space : u8
    {
        kGlobalSpace = 0,
        kParentSpace = 1, // the space the stored values are in
        kLocalSpace = 2   // the transform's own axes
    };

    // Flag bits; the word is stored in object files, so the values are fixed.
    enum Flag : u32
    {
        kFlagHasParent = 0x1,
        kFlagChanged = 0x2,
        kFlagHasTranslation = 0x4,
        kFlagHasRotation = 0x8,
        kFlagHasScale = 0x10, // some axis differs from 1 by 0.001 or more
        kFlagHasShear = 0x20,
        kFlagInheritTranslation = 0x10000,        // the parent's placement carries the translation
        kFlagInheritRotation = 0x20000,           // the parent's rotation is inherited
        kFlagInheritScale = 0x40000,              // the whole parent matrix applies
        kFlagInheritRotationOnPosition = 0x80000, // the parent's rotation applies to the position
        kFlagInheritScaleOnPosition = 0x100000,   // the parent's scale applies to the position
        kDefaultFlags = 0x1F0002
    };

    Transform();

    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    Transform* GetParent() const { return m_pParent; }
    const Matrix44& GetGlobalMatrix() const { return m_oGlobalMatrix; }
    const Matrix44& GetInverseGlobalMatrix() const { return m_oInverseGlobalMatrix; }

    // Parent-space values, written directly (flagged as changed).
    const Vector3& GetScale() const { return m_vScale; }
    void SetScale(const Vector3& scale)
    {
        m_vScale = scale;
        m_iFlags |= kFlagChanged | kFlagHasScale;
    }
    const Vector3& GetShear() const { return m_vShear; }
    void SetShear(const Vector3& shear)
    {
        m_vShear = shear;
        m_iFlags |= kFlagChanged | kFlagHasShear;
    }

    // The four parent-space values as a record stores them, taken as they
    // are: only the changed bit is set (bits 2 to 5 stay with the setters
    // and Update).
    void SetStoredValues(const Vector3& translation, const Quaternion& rotation, const Vector3& scale,
                         const Vector3& shear)
    {
        m_vTranslation = translation;
        m_qRotation = rotation;
        m_vScale = scale;
        m_vShear = shear;
        m_iFlags |= kFlagChanged;
    }

    Vector3 GetTranslation(Space space) const;
    Quaternion GetRotation(Space space) const;
    Vector3 GetXAxis(Space space) const;
    Vector3 GetYAxis(Space space) const;
    Vector3 GetZAxis(Space space) const;
    // The local -Z axis in that space, normalised.
    Vector3 GetDirection(Space space) const;

    void SetTranslation(const Vector3& v, Space space);
    // Local space turns relative to the current orientation: it is Rotate.
    void SetRotation(const Quaternion& q, Space space);
    void Translate(const Vector3& v, Space space);
    void Rotate(const Quaternion& q, Space space);
    // Moves the position about a parent-space pivot; the orientation stays.
    void RotateAround(const Vector3& pivot, const Quaternion& q, Space space);
    // Turns the global -Z axis toward target, Y as close to up as possible;
    // factor below 1 blends from the current orientation. Works in global
    // space whatever space is given.
    void Target(const Vector3& target, const Vector3& up, float factor, Space space);
    void InterpolateTranslation(const Vector3& a, const Vector3& b, Space space, float t);
    void InterpolateRotation(const Quaternion& a, const Quaternion& b, Space space, float t);

    // Points or directions in place; the switches choose the steps applied.
    void LocalToParent(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;
    // Undoes translation, rotation and scale; shear is not undone.
    void ParentToLocal(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;
    void LocalToGlobal(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;
    void GlobalToLocal(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;
    void ParentToGlobal(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;
    void GlobalToParent(Vector3& v, bool translation, bool rotation, bool scale, bool shear) const;

    void LocalToParent(Quaternion& q) const;
    void ParentToLocal(Quaternion& q) const;
    void LocalToGlobal(Quaternion& q) const;
    void GlobalToLocal(Quaternion& q) const;

    void LocalToParent(Sphere& s) const;
    void ParentToLocal(Sphere&) const {}
    // Radius scaled by this transform's largest own scale magnitude only
    // (the ancestors' scales are not applied).
    void LocalToGlobal(Sphere& s) const;
    void GlobalToLocal(Sphere& s) const;

    // The world-space box that bounds a local box's eight corners.
    Box LocalToGlobal(const Box& local) const;

    // Rays are left unchanged.
    void LocalToParent(Ray3&) const {}
    void ParentToLocal(Ray3&) const {}
    void LocalToGlobal(Ray3&) const {}
    void GlobalToLocal(Ray3&) const {}

    // Parent space: the stored flag; local space: false; global space: the
    // stored flag or what the inherited parent chain contributes.
    bool HasTranslation(Space space) const;
    bool HasRotation(Space space) const;

    // Global values through the parent chain (the stored values without a parent).
    Vector3 ComputeGlobalTranslation() const;
    Quaternion ComputeGlobalRotation() const;
    Vector3 ComputeGlobalXAxis() const;
    Vector3 ComputeGlobalYAxis() const;
    Vector3 ComputeGlobalZAxis() const;
    float GetGlobalUniformScale() const;

    // No change pending here or in any ancestor.
    bool IsUpToDate() const;
    // Renormalises the rotation, recomputes bits 2 to 5, the global matrix
    // (updating a stale parent first) and its inverse.
    void Update();
    // Attaches to (or, with null, detaches from) a parent; keepGlobal keeps
    // the global placement. A parent that is this transform or one of its
    // descendants is refused.
    void SetParent(Transform* parent, bool keepGlobal);

private:
    bool Has(u32 flag) const { return (m_iFlags & flag) != 0; }
    Vector3 RotateToParent(const Vector3& v) const
    {
        return Quaternion(m_qRotation.x, m_qRotation.y, m_qRotation.z, -m_qRotation.w).TransformVector(v);
    }
    Vector3 GetAxis(const Vector3& unit, Space space) const;
    Vector3 ComputeGlobalAxis(const Vector3& unit) const;
    // Bits 2 to 5 from the stored values.
    void RecomputeContentFlags();

    u32 m_iFlags;
    Transform* m_pParent;
    Vector3 m_vTranslation;
    Quaternion m_qRotation;
    Vector3 m_vScale;
    Vector3 m_vShear;
    Matrix44 m_oGlobalMatrix;
    Matrix44 m_oInverseGlobalMatrix;
};

} // namespace EngineCore
} // namespace Halvane
