// The shape rows of run-time curves: coloured 3-D splines in the object's
// local space that scripts build, edit and evaluate, and the renderer draws
// with the shape. Curves are neither saved nor copied with the object.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRowBodies.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXCurve* CurveOf(Object* object, u32 index)
{
    if (!(object->GetTypeMask() & Object::kTypeShape))
        return nullptr;
    ObjectShapeAttributes* shape = object->GetShapeAttributes();
    return shape ? shape->GetCurveAt(index) : nullptr;
}

// The colour bytes of one word replaced by the given components (x 255,
// truncated, clamped); its opacity stays.
GFXColor WithRGB(GFXColor old, f32 r, f32 g, f32 b)
{
    const GFXColor c(r, g, b, 0.0f);
    return GFXColor::FromBytes(c.GetR(), c.GetG(), c.GetB(), old.GetA());
}

GFXColor WithAlpha(GFXColor old, f32 a)
{
    return GFXColor::FromBytes(old.GetR(), old.GetG(), old.GetB(), GFXColor(0.0f, 0.0f, 0.0f, a).GetA());
}

bool ReadRGB(GFXColor c, f32& r, f32& g, f32& b)
{
    r = ScriptUnitFromByte(c.GetR()), g = ScriptUnitFromByte(c.GetG()), b = ScriptUnitFromByte(c.GetB());
    return true;
}

} // namespace

// Gives the object a shape block (without a mesh) when it has none; the
// type keeps its low 8 bits (257 is a B-spline).
bool ShapeAddCurve(ScriptCall&, Object* object, u32 type, bool& ok)
{
    ok = false;
    if (!(object->GetTypeMask() & Object::kTypeShape) && !object->CreateAttributes(Object::kTypeShape))
        return true;
    ObjectShapeAttributes* shape = object->GetShapeAttributes();
    GFXCurve* curve = shape ? shape->AddCurve() : nullptr;
    if (!curve)
        return true;
    curve->GetCurve().SetType((Curve3::Type)(u8)type);
    ok = true;
    return true;
}

bool ShapeRemoveCurve(ScriptCall&, Object* object, u32 index)
{
    if (!CurveOf(object, index))
        return false;
    object->GetShapeAttributes()->RemoveCurveAt(index);
    return true;
}

bool ShapeGetCurveCount(ScriptCall&, Object* object, f32& count)
{
    const ObjectShapeAttributes* shape =
        (object->GetTypeMask() & Object::kTypeShape) ? object->GetShapeAttributes() : nullptr;
    if (!shape)
        return false;
    count = (f32)shape->GetCurveCount();
    return true;
}

// The curve's box grows with the point; the object's box follows at once.
bool ShapeAddCurvePoint(ScriptCall&, Object* object, u32 index, f32 x, f32 y, f32 z)
{
    GFXCurve* curve = CurveOf(object, index);
    if (!curve)
        return false;
    curve->GetCurve().AddPoint(Vector3(x, y, z));
    object->Update(true);
    return true;
}

// A point index past the count removes nothing (the object is updated all
// the same).
bool ShapeRemoveCurvePoint(ScriptCall&, Object* object, u32 index, u32 point)
{
    GFXCurve* curve = CurveOf(object, index);
    if (!curve)
        return false;
    if (point < curve->GetCurve().GetPointCount())
        curve->GetCurve().RemovePointAt(point);
    object->Update(true);
    return true;
}

bool ShapeGetCurvePointCount(ScriptCall&, Object* object, u32 index, f32& count)
{
    const GFXCurve* curve = CurveOf(object, index);
    return curve && (count = (f32)curve->GetCurve().GetPointCount(), true);
}

bool ShapeGetCurvePoint(ScriptCall&, Object* object, u32 index, u32 point, f32& x, f32& y, f32& z)
{
    const GFXCurve* curve = CurveOf(object, index);
    if (!curve || point >= curve->GetCurve().GetPointCount())
        return false;
    const Vector3& p = curve->GetCurve().GetPointAt(point);
    x = p.x, y = p.y, z = p.z;
    return true;
}

// Moving a point leaves the curve's box as it was.
bool ShapeSetCurvePoint(ScriptCall&, Object* object, u32 index, u32 point, f32 x, f32 y, f32 z)
{
    GFXCurve* curve = CurveOf(object, index);
    if (!curve || point >= curve->GetCurve().GetPointCount())
        return false;
    curve->GetCurve().SetPointAt(point, Vector3(x, y, z));
    object->Update(true);
    return true;
}

bool ShapeSetCurveStartColor(ScriptCall&, Object* object, u32 index, f32 r, f32 g, f32 b)
{
    GFXCurve* curve = CurveOf(object, index);
    return curve && (curve->SetStartColor(WithRGB(curve->GetStartColor(), r, g, b)), true);
}

bool ShapeSetCurveEndColor(ScriptCall&, Object* object, u32 index, f32 r, f32 g, f32 b)
{
    GFXCurve* curve = CurveOf(object, index);
    return curve && (curve->SetEndColor(WithRGB(curve->GetEndColor(), r, g, b)), true);
}

bool ShapeSetCurveStartOpacity(ScriptCall&, Object* object, u32 index, f32 opacity)
{
    GFXCurve* curve = CurveOf(object, index);
    return curve && (curve->SetStartColor(WithAlpha(curve->GetStartColor(), opacity)), true);
}

bool ShapeSetCurveEndOpacity(ScriptCall&, Object* object, u32 index, f32 opacity)
{
    GFXCurve* curve = CurveOf(object, index);
    return curve && (curve->SetEndColor(WithAlpha(curve->GetEndColor(), opacity)), true);
}

bool ShapeGetCurveStartColor(ScriptCall&, Object* object, u32 index, f32& r, f32& g, f32& b)
{
    const GFXCurve* curve = CurveOf(object, index);
    return curve && ReadRGB(curve->GetStartColor(), r, g, b);
}

bool ShapeGetCurveEndColor(ScriptCall&, Object* object, u32 index, f32& r, f32& g, f32& b)
{
    const GFXCurve* curve = CurveOf(object, index);
    return curve && ReadRGB(curve->GetEndColor(), r, g, b);
}

// The point at the factor (held in [0, 1]) and the colour there, each
// channel moved linearly from the start colour to the end colour and not
// rounded to bytes. A type none of the four names evaluates as a
// poly-line, rather than collapsing every point to the origin.
bool ShapeEvaluateCurve(ScriptCall&, Object* object, u32 index, f32 factor, f32& x, f32& y, f32& z, f32& r, f32& g,
                        f32& b, f32& a)
{
    const GFXCurve* curve = CurveOf(object, index);
    if (!curve)
        return false;
    const f32 t = factor > 0.0f ? (factor < 1.0f ? factor : 1.0f) : 0.0f;
    Vector3 p;
    if (curve->GetCurve().GetType() > Curve3::kTypeCatmullRom)
    {
        Curve3 polyline = curve->GetCurve();
        polyline.SetType(Curve3::kTypePolyLine);
        p = polyline.Evaluate(t);
    }
    else
        p = curve->GetCurve().Evaluate(t);
    const GFXColor s = curve->GetStartColor(), e = curve->GetEndColor();
    const auto mix = [t](u8 from, u8 to) {
        // Divided by 255, not multiplied by the getters' 1/255 constant.
        const f32 a0 = (f32)from / 255.0f, a1 = (f32)to / 255.0f;
        return a0 + t * (a1 - a0);
    };
    x = p.x, y = p.y, z = p.z;
    r = mix(s.GetR(), e.GetR()), g = mix(s.GetG(), e.GetG()), b = mix(s.GetB(), e.GetB()), a = mix(s.GetA(), e.GetA());
    return true;
}

} // namespace EngineCore
} // namespace Halvane
