// The HUD tree's hit tests: the element, the part of it and the list row
// under a screen point, a screen point in an element's own space, and the
// next element in a direction. Only the on-screen top-level list is seen.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Walks the element tree from the top-level list down to the front-most element under a point.
// Each step builds boxes in the parent's space and tests the point against them; when the winner
// is a container, the point is mapped into its own -1 to 1 space and the search repeats. An aspect
// factor travels with the point and is multiplied by height over width at each container.
// Divisions here yield 0 for a near-zero divisor, so a flat box maps points to its centre. The
// directional search at the end stands apart and compares positions only.
f32 SafeRatio(f32 a, f32 b)
{
    return fabsf(b) < 1e-6f ? 0.0f : a / b;
}

// An element's box in its parent space for the aspect factor of that space.
struct Box
{
    Vector2 vCentre, vHalf;
    f32 fWidth, fHeight;
};

// The factor must belong to the space the element is placed in, not to its own inner space,
// because the effective width depends on it. The origin offset is scaled by the half size: an
// offset of 1 on x with a width of 0.5 moves the centre 0.25 to the right of the position.
Box BoxOf(const HUDElement* e, f32 factor, f32 inverseAspect)
{
    Box b;
    b.fWidth = e->GetEffectiveWidth(factor, inverseAspect);
    b.fHeight = e->GetSize().y;
    b.vHalf = Vector2(b.fWidth * 0.5f, b.fHeight * 0.5f);
    b.vCentre = e->GetPosition() + e->GetPositionOffsetDependingOfOrigin() * b.vHalf;
    return b;
}

bool Hits(const HUDElement* e, const Box& b, const Vector2& p)
{
    const Vector2 lo = b.vCentre - b.vHalf, hi = b.vCentre + b.vHalf;
    // Edges count as inside. The negated form also rejects a NaN coordinate, since every
    // comparison with NaN is false.
    if (!(lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y))
        return false;
    if (e->GetShapeType() == HUDElement::kShapeTypeEllipsoid)
        return p.InInsideEllipsoid(b.vCentre, b.vHalf);
    return true;
}

} // namespace

// The registry lookup comes last: the lists hold registered elements only,
// so the cheap tests may read them first and most elements stop there.
bool HUDTree::IsCandidate(const HUDElement* e, bool child) const
{
    if (!e->IsVisible() || e->HasFlag(HUDElement::kFlagIgnoredByMouse) || e->GetOpacity() == 0)
        return false;
    return !child || (e->GetSize().x != 0.0f && e->GetSize().y != 0.0f);
}

// Returns null when nothing in the list is hit. The point and factor must both be in the space
// that the list's elements are placed in.
const HUDElement* HUDTree::FindCandidate(const Array<HUDElement*, 0>& list, const Vector2& p, f32 factor,
                                         bool children) const
{
    const HUDElement* candidate = nullptr;
    for (const HUDElement* e : list)
    {
        if (!IsCandidate(e, children) || !Hits(e, BoxOf(e, factor, m_fInverseAspect), p) || !IsElementValid(e))
            continue;
        // Highest z-order wins; equal ones go to the later (drawn on top).
        if (!candidate || candidate->GetZOrder() <= e->GetZOrder())
            candidate = e;
    }
    return candidate;
}

// sub and item are written only when the search ends on an element that is not a container. On a
// miss, or when a container itself is returned, they keep the caller's values, so set them before
// the call.
HUDElement* HUDTree::FindUnderCursorElement(const Vector2& p, u8& sub, i32& item) const
{
    const HUDElement* c = FindCandidate(m_aTopLevelElements, p, 1.0f, false);
    if (!c)
        return nullptr;
    if (c->GetType() == HUDElement::kTypeContainer)
    {
        // A container hit outside all of its children still counts as a hit on the container
        // itself.
        HUDElement* child = FindUnderCursorChild(p, c, 1.0f, sub, item);
        return child ? child : const_cast<HUDElement*>(c);
    }
    sub = FindUnderCursorSubElement(p, c, 1.0f);
    item = (sub == kSubElementListItems) ? FindUnderCursorListItem(p, c, 1.0f) : -1;
    return const_cast<HUDElement*>(c);
}

HUDElement* HUDTree::FindUnderCoordElement(const Vector2& p) const
{
    u8 sub = kSubElementNone;
    i32 item = -1;
    return FindUnderCursorElement(p, sub, item);
}

HUDElement* HUDTree::FindUnderCursorChild(const Vector2& p, const HUDElement* container, f32 factor, u8& sub,
                                          i32& item) const
{
    // p and factor are those of the container's parent space.
    if (!container || container->GetType() != HUDElement::kTypeContainer || container->GetSize().x == 0.0f ||
        container->GetSize().y == 0.0f)
        return nullptr;
    const Box b = BoxOf(container, factor, m_fInverseAspect);
    // Maps the box to -1..1 on both axes with 0 at its centre. With a centre of 0.5 and a width of
    // 0.5, x = 0.75 gives 0.25 / 0.5 * 2 = 1, the right edge.
    const Vector2 q(SafeRatio(p.x - b.vCentre.x, b.fWidth) * 2.0f, SafeRatio(p.y - b.vCentre.y, b.fHeight) * 2.0f);
    // Children are sized in this container's space, so its proportions join the factor: a box 0.8
    // wide and 0.4 high turns a factor of 1 into 0.5.
    const f32 inner = factor * SafeRatio(b.fHeight, b.fWidth);
    const HUDElement* c = FindCandidate(container->m_aChildren, q, inner, true);
    if (!c)
        return nullptr;
    if (c->GetType() == HUDElement::kTypeContainer)
    {
        HUDElement* deeper = FindUnderCursorChild(q, c, inner, sub, item);
        return deeper ? deeper : const_cast<HUDElement*>(c);
    }
    sub = FindUnderCursorSubElement(q, c, inner);
    item = (sub == kSubElementListItems) ? FindUnderCursorListItem(q, c, inner) : -1;
    return const_cast<HUDElement*>(c);
}

u8 HUDTree::FindUnderCursorSubElement(const Vector2& p, const HUDElement* e, f32 factor) const
{
    if (!e || (e->GetType() != HUDElement::kTypeList && e->GetType() != HUDElement::kTypeSlider))
        return kSubElementNone;
    const Box b = BoxOf(e, factor, m_fInverseAspect);
    // u and v run from 0 to 1 across the box, with v growing upwards, so the top arrow is found at
    // the high values of v.
    const f32 u = SafeRatio(p.x - b.vCentre.x, b.fWidth) + 0.5f;
    const f32 v = SafeRatio(p.y - b.vCentre.y, b.fHeight) + 0.5f;
    if (e->GetType() == HUDElement::kTypeList)
    {
        // Left of the items' right edge the scroll bar is never considered, even when selection is
        // disabled.
        if (u < e->ListGetItemsMax().x)
            return e->ListIsSelectionEnabled() ? kSubElementListItems : kSubElementNone;
        if (v >= e->ListGetVScrollBarTopArrowMin().y)
            return kSubElementListScrollTopArrow;
        if (v <= e->ListGetVScrollBarBottomArrowMax().y)
            return kSubElementListScrollBottomArrow;
        // Both arrows are ruled out by now, so what remains is the track: above the thumb, on it,
        // or below it.
        if (v > e->ListGetVScrollBarForegroundMax().y)
            return kSubElementNone;
        if (v >= e->ListGetVScrollBarForegroundMin().y)
            return kSubElementListScrollThumb;
        return kSubElementNone;
    }
    const f32 r = e->SliderGetThumbRatio(m_fInverseAspect);
    const Vector2 lo = e->SliderGetThumbMin(r), hi = e->SliderGetThumbMax(r);
    return (lo.x <= u && u <= hi.x && lo.y <= v && v <= hi.y) ? kSubElementSliderThumb : kSubElementNone;
}

i32 HUDTree::FindUnderCursorListItem(const Vector2& p, const HUDElement* e, f32 factor) const
{
    if (!e || e->GetType() != HUDElement::kTypeList || (e->GetSize().x == 0.0f && e->GetSize().y == 0.0f))
        return -1;
    const Box b = BoxOf(e, factor, m_fInverseAspect);
    const f32 v = SafeRatio(p.y - b.vCentre.y, b.fHeight) + 0.5f;
    f32 hidden = 0.0f, unused = 0.0f;
    const i32 first = e->ListGetFirstVisibleItem(hidden);
    const i32 last = e->ListGetLastVisibleItem(unused);
    if (first < 0)
        return -1;
    const f32 h = e->ListGetItemsHeight();
    const f32 top = e->ListGetItemsMax().y;
    // Rows are walked downwards and the first whose bottom edge is at or below the point wins. The
    // hidden part of the first row shifts all rows up. With top 1, height 0.2 and hidden 0.5 the
    // bottoms are 0.9, 0.7, 0.5, so v = 0.75 gives first + 1. A point below the last visible row
    // gives -1.
    for (i32 row = first, k = 0; row <= last; ++row, ++k)
        if (top - h * (f32)k - h + h * hidden <= v)
            return row;
    return -1;
}

// Recurses to the root first, then maps the point through each ancestor's box on the way back.
// factor must enter as that of the top-level space, which the hit tests take as 1, and leaves as
// that of the element's inner space. A null element leaves both unchanged.
Vector2 HUDTree::FindElementSpaceMousePos(const Vector2& point, const HUDElement* e, f32& factor) const
{
    if (!e)
        return point;
    Vector2 p = point;
    if (e->GetParent())
        p = FindElementSpaceMousePos(point, e->GetParent(), factor);
    // The box needs the parent's factor, so it is built before factor is updated.
    const Box b = BoxOf(e, factor, m_fInverseAspect);
    factor *= SafeRatio(b.fHeight, b.fWidth);
    return Vector2(SafeRatio(p.x - b.vCentre.x, b.fWidth) * 2.0f, SafeRatio(p.y - b.vCentre.y, b.fHeight) * 2.0f);
}

HUDElement* HUDTree::FindNextFocusableElement(const HUDElement* from, u8 direction) const
{
    Vector2 ref;
    // With no starting element the search starts from a corner on the side opposite to the
    // direction, such as the bottom right for up.
    if (from)
        ref = from->GetPosition();
    else if (direction == kDirectionUp)
        ref = Vector2(1.0f, -1.0f);
    else if (direction == kDirectionDown || direction == kDirectionRight)
        ref = Vector2(-1.0f, 1.0f);
    else if (direction == kDirectionLeft)
        ref = Vector2(1.0f, 1.0f);
    HUDElement* best = nullptr;
    f32 bestDistance = 0.0f;
    for (HUDElement* e : m_aTopLevelElements)
    {
        if (!IsElementValid(e) || !e->IsVisible() || e->GetOpacity() == 0)
            continue;
        const Vector2 pos = e->GetPosition();
        bool beyond = false;
        // The strict comparisons exclude the starting element itself and anything level with it on
        // that axis. An unknown direction matches nothing and the result is null.
        switch (direction)
        {
        case kDirectionUp: beyond = pos.y > ref.y; break;
        case kDirectionDown: beyond = pos.y < ref.y; break;
        case kDirectionRight: beyond = pos.x > ref.x; break;
        case kDirectionLeft: beyond = pos.x < ref.x; break;
        default: break;
        }
        if (!beyond)
            continue;
        // Distance is not weighted by direction: going right from (0, 0), an element at (0.1, 0.9)
        // scores 0.82 and beats one at (1, 0) with 1. On a tie the earlier element stays.
        const f32 d = (pos - ref).SquaredLength();
        if (!best || d < bestDistance)
        {
            best = e;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace EngineCore
} // namespace Halvane
