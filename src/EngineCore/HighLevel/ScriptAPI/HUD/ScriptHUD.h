// What every function of the "hud" package shares on top of the package
// mechanism of ScriptPackage.h: which HUD tree a call works on, the
// numbers as scripts see them (bytes, 16-bit fields, percent coordinates
// and sizes, packed colours, degrees) and resources found by name.
//
// Each shape is a body parameter type with its own argument trait, so a
// body states what it takes and the conversion is written once:
//
//     void SetComponentPosition(ScriptCall&, HUDElement* e, ScriptHUDPosition p);
//     bool GetComponentPosition(ScriptCall&, HUDElement* e, ScriptHUDPosition& r);
//
// Handles on HUD elements, actions and timers are kept by identity (their
// tree and the tree's never-reused number, see ScriptHandleByIdentity): a
// handle on an object destroyed earlier in the same call resolves to
// nothing, and the call fails with its row's failure results.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GamePlayer;
class HUDTree;
class Resource;

// --- Trees -----------------------------------------------------------------------

// The HUD tree of a user handle argument, for a local user only: a handle
// that does not resolve to a user, or a remote user, fails the call.
struct ScriptHUDUser
{
    GamePlayer* pUser = nullptr;
    HUDTree* pTree = nullptr;
};

// A user handle argument that is there for form's sake: it is read past,
// never resolved, and the call works on the HUD tree of the game's current
// user; without a current user (or its tree) the call fails.
struct ScriptHUDCurrent
{
    HUDTree* pTree = nullptr;
};

// The current user's HUD tree, or null.
HUDTree* ScriptHUDGetCurrentTree(const ScriptCall& call);
// The tree of a local user's handle, or null.
HUDTree* ScriptHUDGetUserTree(const ScriptCall& call, ScriptHandle user);

// --- Numbers ------------------------------------------------------------------------

constexpr f32 kScriptHUDDegreesToRadians = 0.017453292f;
constexpr f32 kScriptHUDRadiansToDegrees = 57.29578f;

// Positions: percent of the parent (0 left or bottom, 100 right or top) to
// the engine's -1 to 1, and back.
inline f32 ScriptHUDPositionFromPercent(f32 p) { return p * 0.02f - 1.0f; }
inline f32 ScriptHUDPercentFromPosition(f32 e) { return 50.0f + 50.0f * e; }
// Sizes: percent of the parent to the engine's 0 to 2, and back.
inline f32 ScriptHUDSizeFromPercent(f32 p) { return p * 0.02f; }
inline f32 ScriptHUDPercentFromSize(f32 e) { return 50.0f * e; }
// Text and list percents (heights, spacings, margins): percent to a
// fraction in single precision, and back (30 reads back as 29.999998).
inline f32 ScriptHUDFractionFromPercent(f32 p) { return p * 0.01f; }
inline f32 ScriptHUDPercentFromFraction(f32 f) { return f * 100.0f; }
// A number truncated toward zero to a signed 32-bit integer (saturating,
// NaN 0) whose low 16 bits are read as a signed number: 40000 gives -25536,
// 65536 gives 0.
i16 ScriptHUDSigned16FromNumber(f32 v);
// Four channels, each the low 8 bits of its integer, red in the high byte.
inline GFXColor ScriptHUDPackColor(u32 r, u32 g, u32 b, u32 a)
{
    return GFXColor::FromBytes((u8)r, (u8)g, (u8)b, (u8)a);
}

// Integer conversion (ScriptArgs::GetUnsigned) keeping the low 8 bits:
// 256 gives 0, 300 gives 44, -1 gives 0.
struct ScriptHUDByte
{
    u8 iValue = 0;
};
// The same keeping the low 16 bits: 70000 gives 4464.
struct ScriptHUDWord
{
    u16 iValue = 0;
};
// ScriptHUDSigned16FromNumber of the argument.
struct ScriptHUDSigned16
{
    i16 iValue = 0;
};
// Two arguments (x, y) in percent coordinates; as a result two numbers.
struct ScriptHUDPosition
{
    Vector2 v;
};
// Two arguments (width, height) in percent sizes; as a result two numbers.
struct ScriptHUDSize
{
    Vector2 v;
};
// One text or list percent argument as a fraction; as a result one number.
struct ScriptHUDPercent
{
    f32 fValue = 0.0f;
};
// Four arguments red, green, blue, alpha packed; as a result four numbers
// 0 to 255.
struct ScriptHUDColor
{
    GFXColor oValue;
};
// One angle argument in degrees, kept in radians; as a result degrees.
struct ScriptHUDDegrees
{
    f32 fRadians = 0.0f;
};

// --- Resources ---------------------------------------------------------------------

// The resource of that type named by a script: a non-empty name completed
// with the running model's namespace, then found or loaded by the factory.
// One reference for the caller (release it once the engine holds its own);
// null for a null or empty name or when there is none (the factory logs).
Resource* ScriptHUDGetResource(u32 type, const char* name);
// A resource's name as the factory knows it, "" for null.
const String& ScriptHUDResourceName(const Resource* resource);
// A texture or font slot set from a script's name (Setter takes a T*): an
// empty or null name clears the slot (true); a name that finds nothing
// leaves it (false). The slot takes its own reference; the lookup's goes.
template <class T, class Setter> bool ScriptHUDSetResourceSlot(u32 type, const char* name, Setter set)
{
    if (!name || !*name)
    {
        set(nullptr);
        return true;
    }
    Resource* r = ScriptHUDGetResource(type, name);
    if (!r)
        return false;
    set(static_cast<T*>(r));
    r->Release();
    return true;
}

namespace ScriptDetail {

template <> struct Param<ScriptHUDUser>
{
    static bool Read(ScriptHUDUser& v, ScriptCall& call, const ScriptArgs& a, int& i);
    static void Write(const ScriptHUDUser&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDCurrent>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDCurrent& v, ScriptCall& call, const ScriptArgs&, int& i)
    {
        ++i;
        v.pTree = ScriptHUDGetCurrentTree(call);
        return v.pTree != nullptr;
    }
    static void Write(const ScriptHUDCurrent&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDByte>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDByte& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        return v.iValue = (u8)a.GetUnsigned(i++), true;
    }
    static void Write(const ScriptHUDByte&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDWord>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDWord& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        return v.iValue = (u16)a.GetUnsigned(i++), true;
    }
    static void Write(const ScriptHUDWord&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDSigned16>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDSigned16& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        return v.iValue = ScriptHUDSigned16FromNumber(a.GetNumber(i++)), true;
    }
    static void Write(const ScriptHUDSigned16&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDPosition>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDPosition& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        // Both halves in one store: the body takes the pair by value, and
        // two 4-byte stores read back as one 8-byte load stall.
        const f32 x = ScriptHUDPositionFromPercent(a.GetNumber(i));
        const f32 y = ScriptHUDPositionFromPercent(a.GetNumber(i + 1));
        i += 2;
        v.v = Vector2(x, y);
        return true;
    }
    static void Write(const ScriptHUDPosition&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDPosition&>
{
    static bool Read(ScriptHUDPosition& v, ScriptCall&, const ScriptArgs&, int&) { return v.v = Vector2(), true; }
    static void Write(const ScriptHUDPosition& v, ScriptCall&, ScriptResults& r)
    {
        r.PushNumber(ScriptHUDPercentFromPosition(v.v.x));
        r.PushNumber(ScriptHUDPercentFromPosition(v.v.y));
    }
};
template <> struct Param<ScriptHUDSize>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDSize& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        // Both halves in one store: the body takes the pair by value, and
        // two 4-byte stores read back as one 8-byte load stall.
        const f32 x = ScriptHUDSizeFromPercent(a.GetNumber(i));
        const f32 y = ScriptHUDSizeFromPercent(a.GetNumber(i + 1));
        i += 2;
        v.v = Vector2(x, y);
        return true;
    }
    static void Write(const ScriptHUDSize&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDSize&>
{
    static bool Read(ScriptHUDSize& v, ScriptCall&, const ScriptArgs&, int&) { return v.v = Vector2(), true; }
    static void Write(const ScriptHUDSize& v, ScriptCall&, ScriptResults& r)
    {
        r.PushNumber(ScriptHUDPercentFromSize(v.v.x));
        r.PushNumber(ScriptHUDPercentFromSize(v.v.y));
    }
};
template <> struct Param<ScriptHUDPercent>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDPercent& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        return v.fValue = ScriptHUDFractionFromPercent(a.GetNumber(i++)), true;
    }
    static void Write(const ScriptHUDPercent&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDPercent&>
{
    static bool Read(ScriptHUDPercent& v, ScriptCall&, const ScriptArgs&, int&) { return v.fValue = 0.0f, true; }
    static void Write(const ScriptHUDPercent& v, ScriptCall&, ScriptResults& r)
    {
        r.PushNumber(ScriptHUDPercentFromFraction(v.fValue));
    }
};
template <> struct Param<ScriptHUDColor>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDColor& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        v.oValue = ScriptHUDPackColor(a.GetUnsigned(i), a.GetUnsigned(i + 1), a.GetUnsigned(i + 2),
                                      a.GetUnsigned(i + 3));
        i += 4;
        return true;
    }
    static void Write(const ScriptHUDColor&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDColor&>
{
    static bool Read(ScriptHUDColor& v, ScriptCall&, const ScriptArgs&, int&) { return v.oValue = GFXColor(), true; }
    static void Write(const ScriptHUDColor& v, ScriptCall&, ScriptResults& r)
    {
        r.PushNumber((f32)v.oValue.GetR());
        r.PushNumber((f32)v.oValue.GetG());
        r.PushNumber((f32)v.oValue.GetB());
        r.PushNumber((f32)v.oValue.GetA());
    }
};
template <> struct Param<ScriptHUDDegrees>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHUDDegrees& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        return v.fRadians = a.GetNumber(i++) * kScriptHUDDegreesToRadians, true;
    }
    static void Write(const ScriptHUDDegrees&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHUDDegrees&>
{
    static bool Read(ScriptHUDDegrees& v, ScriptCall&, const ScriptArgs&, int&) { return v.fRadians = 0.0f, true; }
    static void Write(const ScriptHUDDegrees& v, ScriptCall&, ScriptResults& r)
    {
        r.PushNumber(v.fRadians * kScriptHUDRadiansToDegrees);
    }
};

} // namespace ScriptDetail

} // namespace EngineCore
} // namespace Halvane
