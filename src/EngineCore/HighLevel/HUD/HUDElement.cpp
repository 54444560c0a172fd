// HUD element: construction and kind, the common state, containers and
// the coordinate model.
#include "EngineCore/HighLevel/HUD/HUDElement.h"

#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "EngineCore/LowLevel/Web/WEBBrowser.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// a / b, or 0 when b is (nearly) 0: a degenerate ancestor maps everything
// onto its centre instead of to infinity.
f32 SafeRatio(f32 a, f32 b)
{
    return fabsf(b) < 1e-6f ? 0.0f : a / b;
}

// Points a counted-reference field at another object: the old one loses the element's reference
// and the new one gains it. Passing null just empties the field. The setters for textures, fonts,
// movies and maps all go through here, and the destructor gives the references back with Drop.
template <class T> void Swap(T*& field, T* value)
{
    // Setting the same object again must stop here: if the field held the last reference, the
    // Release below would destroy the object before AddRef could keep it.
    if (field == value)
        return;
    if (field)
        field->Release();
    field = value;
    if (value)
        value->AddRef();
}

// Leaves the field null, so a second Drop on it does nothing.
template <class T> void Drop(T*& field)
{
    if (field)
        field->Release();
    field = nullptr;
}

} // namespace

// A new element has no type, tree, parent or ID. It is visible and opaque but neither active nor
// focusable, as those flags come with SetType.
HUDElement::HUDElement()
    : m_iID(0), m_pTree(nullptr), m_pParent(nullptr), m_iSortKey(0), m_iFlags(kFlagVisible), m_fRotation(0.0f),
      m_iOrigin(kOriginCenter), m_iType(kTypeNone), m_iOpacity(255), m_iFillMode(0), m_iBlendMode(0),
      m_iShapeType(0), m_fCornerRadius(0.05f), m_pBackgroundImage(nullptr), m_pImage(nullptr),
      m_pSecondImage(nullptr), m_oBackgroundColor(0x444444CCu), m_oForegroundColor(0xFFFFFFFFu),
      m_oBorderColor(0x000000FFu), m_pMovie(nullptr), m_vBackgroundUVScale(1.0f, 1.0f), m_iProgressValue(0),
      m_iDirection(0), m_iTextHAlign(0), m_iTextVAlign(0), m_iSliderMin(0), m_iSliderMax(255), m_iSliderValue(0),
      m_fListIconsHeight(1.0f), m_fTextHeight(0.5f), m_fLetterSpacing(0.05f), m_fLineSpacing(0.05f),
      m_iEditMaxLength(1024), m_iTextCase(0), m_iZOrder(127), m_iEditCursor(0), m_iWebViewInstance(kNone16),
      m_bCaptureTextureUser(false), m_pFont(nullptr), m_pListRowImage(nullptr), m_oListOddColor(0x444444CCu),
      m_oListEvenColor(0x444444CCu), m_pListSelectedRowImage(nullptr), m_oListSelectedColor(0x444444FFu),
      m_oListSelectedTextColor(0xFFFF00FFu), m_fListItemHeight(0.125f), m_fListTargetScroll(0.0f),
      m_fListShownScroll(0.0f), m_fListScrollBarWidth(0.05f), m_fListArrowHeight(0.05f), m_iState(0),
      m_iTextEncoding(0), m_iTextDirection(0),
      m_oListTrackColor(0x000000FFu), m_oListThumbColor(0x666666FFu), m_oListArrowColor(0x555555FFu),
      m_pRenderMap(nullptr), m_pPixelMap(nullptr), m_iFirstAction(0), m_iSecondAction(0)
{
    m_aAddressingMode[0] = m_aAddressingMode[1] = kAddressingModeClamp;
    m_aListTextMargin[0] = m_aListTextMargin[1] = 0.0f;
    m_iEditSelection[0] = m_iEditSelection[1] = kNone16;
    for (GFXTexture*& t : m_aListScrollImages)
        t = nullptr;
    // 0 is the ID that ActionID gives for no action.
    for (u64& a : m_aEventActions)
        a = 0;
    // Null marks a wave that has not been set; SetWaveModifier allocates it on first use.
    for (Wave*& w : m_aWaves)
        w = nullptr;
    m_oScrollTimer.Reset();
}

HUDElement::~HUDElement()
{
    // Unlinks straight from the parent's list rather than through ContainerRemoveChild, which
    // would put this dying element on the tree's top-level list and sort it there.
    if (m_pParent)
        m_pParent->m_aChildren.Remove(this);
    m_pParent = nullptr;

    Drop(m_pMovie);
    Drop(m_pImage);
    Drop(m_pSecondImage);
    Drop(m_pBackgroundImage);
    Drop(m_pFont);
    Drop(m_pListRowImage);
    Drop(m_pListSelectedRowImage);
    for (GFXTexture*& t : m_aListScrollImages)
        Drop(t);
    Drop(m_pRenderMap);
    Drop(m_pPixelMap);
    // Depends on m_iType and the web view instance, so both must still hold their values here.
    ReleaseMediaDevices();

    ListRemoveAllItems();
    for (Wave*& w : m_aWaves)
        QOV_FREE(Wave, w);

    // The subtree goes with the element, last child first.
    while (m_aChildren.GetCount())
    {
        HUDElement* child = m_aChildren.GetLast();
        m_aChildren.RemoveLast();
        // The parent link is cut before the child is destroyed, so that the child's own destructor
        // does not reach back into this list. Without a tree the children are only unlinked, not
        // destroyed.
        child->m_pParent = nullptr;
        if (m_pTree)
            m_pTree->DestroyElement(child);
    }
}

// Gives back what SetType acquired for the video capture and web view types. It judges by the
// current m_iType, so it has to run before the type changes; SetType and the destructor both call
// it.
void HUDElement::ReleaseMediaDevices()
{
    Kernel* kernel = Kernel::GetInstance();
    // The flag records whether CaptureToTextureAddRef succeeded. Releasing without it would give
    // back a use of the device that this element never took.
    if (m_iType == kTypeVideoCapture && m_bCaptureTextureUser)
        if (VIDDevice* video = kernel->GetVIDDevice())
            video->CaptureToTextureRelease();
    m_bCaptureTextureUser = false;
    // A web view gives its instance back even when it was refused one
    // (0xFFFF, which the web engine does not know).
    if (m_iType == kTypeWebView)
        if (WEBBrowser* web = kernel->GetWEBBrowser())
            web->DestroyInstance(m_iWebViewInstance);
    // Forgetting the instance keeps a later call from giving the same one back twice.
    m_iWebViewInstance = kNone16;
}

GFXTexture* HUDElement::WebViewGetTexture() const
{
    WEBBrowser* web = Kernel::GetInstance()->GetWEBBrowser();
    return web ? web->GetTexture(m_iWebViewInstance) : nullptr;
}

// Undoes what belongs to the old type, then sets up the new one. Flags are only added: a button
// turned into a type without a case below stays active and focusable. Setting kTypeList on a list
// again empties it and leaves it with one new column.
void HUDElement::SetType(Type type)
{
    ReleaseMediaDevices();
    if (m_iType == kTypeList)
    {
        ListRemoveAllItems();
        m_aListColumns.RemoveAll(true);
    }
    m_iType = type;
    switch (type)
    {
    case kTypeContainer:
        m_iFlags |= kFlagActive;
        break;
    case kTypeButton:
    case kTypeEdit:
    case kTypeSlider:
    case kTypeCheck:
        m_iFlags |= kFlagActive | kFlagFocusable;
        break;
    case kTypeList:
        m_iFlags |= kFlagActive | kFlagFocusable;
        // A list starts with one column; the old ones, if any, were removed above while m_iType
        // was still the old type.
        ListAddColumn();
        break;
    case kTypeVideoCapture:
        if (VIDDevice* video = Kernel::GetInstance()->GetVIDDevice())
            m_bCaptureTextureUser = video->CaptureToTextureAddRef();
        break;
    case kTypeWebView:
        if (WEBBrowser* web = Kernel::GetInstance()->GetWEBBrowser())
        {
            // The member takes the instance only on success. Otherwise it stays at kNone16, as
            // ReleaseMediaDevices left it.
            u16 instance = kNone16;
            if (web->CreateInstance(instance, 512, 512))
            {
                m_iWebViewInstance = instance;
                web->OpenURL(instance, web->GetStartPage());
            }
        }
        break;
    default: break;
    }
}

// Common state ------------------------------------------------------------------------

void HUDElement::LoseFocusIfFocused()
{
    // Shared by the setters that can make an element unusable: hidden, inactive, fully transparent
    // or without size. Focus held by another element is left alone, and undoing the change does
    // not bring focus back.
    if (m_pTree && m_pTree->GetFocusedElement() == this)
        m_pTree->SetFocusedElement(nullptr);
}

void HUDElement::SetVisible(bool visible)
{
    SetFlag(kFlagVisible, visible);
    if (!visible)
        LoseFocusIfFocused();
}

void HUDElement::SetActive(bool active)
{
    SetFlag(kFlagActive, active);
    if (!active)
        LoseFocusIfFocused();
}

void HUDElement::SetOpacity(u8 opacity)
{
    m_iOpacity = opacity;
    // Only full transparency counts; at opacity 1 the element keeps focus.
    if (opacity == 0)
        LoseFocusIfFocused();
}

void HUDElement::SetSize(const Vector2& size)
{
    if (size == m_vSize)
        return;
    m_vSize = size;
    // Both sides must be zero: an element of size (0, 0.5) keeps focus.
    if (size.x == 0.0f && size.y == 0.0f)
        LoseFocusIfFocused();
}

void HUDElement::SetZOrder(u8 z)
{
    // An unchanged value skips the sort of the tree's elements.
    if (z == m_iZOrder)
        return;
    m_iZOrder = z;
    if (m_pTree)
        m_pTree->SortElementsByZOrder();
}

void HUDElement::SetBackgroundImage(GFXTexture* texture)
{
    Swap(m_pBackgroundImage, texture);
}

void HUDElement::SetImage(GFXTexture* texture)
{
    Swap(m_pImage, texture);
}

void HUDElement::CheckSetUncheckedIcon(GFXTexture* texture)
{
    Swap(m_pSecondImage, texture);
}

void HUDElement::SetFont(GFXFont* font)
{
    Swap(m_pFont, font);
}

void HUDElement::MovieSetClip(MOVMovie* movie)
{
    Swap(m_pMovie, movie);
}

void HUDElement::RenderMapSetRenderMap(GFXRenderMap* map)
{
    Swap(m_pRenderMap, map);
}

void HUDElement::PixelMapSetPixelMap(GFXPixelMap* map)
{
    Swap(m_pPixelMap, map);
}

void HUDElement::ListSetItemsBackgroundImage(GFXTexture* t)
{
    Swap(m_pListRowImage, t);
}

void HUDElement::ListSetItemsBackgroundImageSelected(GFXTexture* t)
{
    Swap(m_pListSelectedRowImage, t);
}

void HUDElement::ListSetScrollBarImage(ScrollBarImage which, GFXTexture* t)
{
    // An index out of range is ignored, and the texture gets no reference.
    if (which < kScrollBarImageCount)
        Swap(m_aListScrollImages[which], t);
}

// Sets all five values of one wave, allocating it on first use and reusing it afterwards. False
// means an unknown modifier or no memory; in both cases no existing wave is changed.
bool HUDElement::SetWaveModifier(WaveModifier which, u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
{
    if (which >= kWaveModifierCount)
        return false;
    Wave*& w = m_aWaves[which];
    if (!w && !QOV_ALLOC(Wave, w, 0))
        return false;
    w->type = shape;
    w->base = base;
    w->amplitude = amplitude;
    w->phase = phase;
    w->frequency = frequency;
    return true;
}

// Actions ------------------------------------------------------------------------------

u64 HUDElement::ActionID(HUDAction* action) const
{
    // Actions are kept as IDs and looked up in the tree at each use, so the element holds no
    // pointer that could outlive an action. Null becomes 0.
    return action ? action->GetID() : 0;
}

HUDAction* HUDElement::ResolveAction(u64 id) const
{
    // An element outside a tree has no registry to ask, so its actions resolve to null even when
    // IDs are set.
    return m_pTree ? m_pTree->GetActionFromID(id) : nullptr;
}

HUDAction* HUDElement::GetFirstAction() const
{
    return ResolveAction(m_iFirstAction);
}

HUDAction* HUDElement::GetSecondAction() const
{
    return ResolveAction(m_iSecondAction);
}

HUDAction* HUDElement::GetEventAction(u32 which) const
{
    return which < kEventActionCount ? ResolveAction(m_aEventActions[which]) : nullptr;
}

void HUDElement::SetFirstAction(HUDAction* action)
{
    m_iFirstAction = ActionID(action);
}

void HUDElement::SetSecondAction(HUDAction* action)
{
    m_iSecondAction = ActionID(action);
}

void HUDElement::SetEventAction(u32 which, HUDAction* action)
{
    if (which < kEventActionCount)
        m_aEventActions[which] = ActionID(action);
}

// Containers ----------------------------------------------------------------------------

bool HUDElement::HasAncestor(const HUDElement* e) const
{
    // The walk starts at the parent, so an element is not its own ancestor; ContainerAddChild
    // tests that case separately.
    for (const HUDElement* p = m_pParent; p; p = p->m_pParent)
        if (p == e)
            return true;
    return false;
}

bool HUDElement::ContainerAddChild(HUDElement* child)
{
    if (m_iType != kTypeContainer)
    {
        Log::Warning(LogCategory::kNone, "Trying to add a child to an element that is not a container");
        return false;
    }
    if (!child)
        return false;
    // Adding a present child again succeeds without touching the order or the tree.
    if (child->m_pParent == this)
        return true;
    // A loop of parents would never end drawing or destruction; an element
    // of another tree would outlive its registry.
    if (child == this || HasAncestor(child) || child->m_pTree != m_pTree ||
        (m_pTree && !m_pTree->IsElementValid(child)))
    {
        Log::Warning(LogCategory::kNone, "Trying to add a child that is the container itself, one of its parents or an "
                                         "element of another HUD");
        return false;
    }
    // With a tree, the old container puts the child on the top-level list on the way out;
    // RemoveTopLevelElement below takes it off again.
    if (child->m_pParent)
        child->m_pParent->ContainerRemoveChild(child);
    if (!m_aChildren.AddIfNotPresent(child))
        return false;
    child->m_pParent = this;
    if (m_pTree)
    {
        // A child is drawn by its container only, never by an output.
        m_pTree->TakeOutOfOutput(child);
        m_pTree->RemoveTopLevelElement(child);
        m_pTree->SortChildElementsByZOrder(this);
    }
    return true;
}

bool HUDElement::ContainerRemoveChild(HUDElement* child)
{
    if (m_iType != kTypeContainer)
    {
        Log::Warning(LogCategory::kNone, "Trying to remove a child from an element that is not a container");
        return false;
    }
    if (!child || !m_aChildren.Remove(child))
        return false;
    child->m_pParent = nullptr;
    if (m_pTree)
    {
        // Without a container the child becomes a top-level element again, the reverse of the step
        // in ContainerAddChild.
        m_pTree->AddTopLevelElement(child);
        m_pTree->SortElementsByZOrder();
    }
    return true;
}

// Coordinates -----------------------------------------------------------------------------

Vector2 HUDElement::GetPositionOffsetDependingOfOrigin() const
{
    // The way from the origin point, which m_vPosition names, to the element's centre, in half
    // sizes with y pointing up. With kOriginTopLeft, position (0, 0) and size (0.5, 0.5), the
    // offset (1, -1) puts the centre at (0.25, -0.25).
    switch (m_iOrigin)
    {
    case kOriginLeft: return Vector2(1.0f, 0.0f);
    case kOriginRight: return Vector2(-1.0f, 0.0f);
    case kOriginTop: return Vector2(0.0f, -1.0f);
    case kOriginBottom: return Vector2(0.0f, 1.0f);
    case kOriginTopLeft: return Vector2(1.0f, -1.0f);
    case kOriginTopRight: return Vector2(-1.0f, -1.0f);
    case kOriginBottomLeft: return Vector2(1.0f, 1.0f);
    case kOriginBottomRight: return Vector2(-1.0f, 1.0f);
    default: return Vector2(0.0f, 0.0f);
    }
}

f32 HUDElement::GetEffectiveWidth(f32 parentFactor, f32 inverseAspect) const
{
    // An aspect-invariant element has its width scaled so that its shape on screen depends neither
    // on the viewport nor on its containers' proportions; the height is never changed. At the top
    // level, a width of 0.5 with inverse aspect 0.5625 becomes 0.28125.
    return HasFlag(kFlagAspectInvariant) ? m_vSize.x * parentFactor * inverseAspect : m_vSize.x;
}

f32 HUDElement::ComputeParentAspectFactor(f32 inverseAspect) const
{
    if (!m_pParent)
        return 1.0f;
    // The factor is the product of height over effective width of all ancestors, outermost first,
    // since each ancestor's width may itself depend on the factor above it. A child of a top-level
    // container sized (0.5, 1) gets 2, which cancels the squeeze of that narrow container.
    const f32 f = m_pParent->ComputeParentAspectFactor(inverseAspect);
    return f * SafeRatio(m_pParent->m_vSize.y, m_pParent->GetEffectiveWidth(f, inverseAspect));
}

Vector2 HUDElement::LocalToGlobal(const Vector2& local, f32 inverseAspect) const
{
    const f32 f = ComputeParentAspectFactor(inverseAspect);
    const Vector2 size(GetEffectiveWidth(f, inverseAspect), m_vSize.y);
    // Local coordinates run from -1 to 1 across the element, hence the half size. With a centred
    // origin, position (0.5, 0) and size (1, 1), local (1, 1) becomes (1, 0.5). That result is a
    // local point of the parent, which maps it further until no parent is left.
    const Vector2 p = m_vPosition + (local + GetPositionOffsetDependingOfOrigin()) * size * 0.5f;
    return m_pParent ? m_pParent->LocalToGlobal(p, inverseAspect) : p;
}

Vector2 HUDElement::GlobalToLocal(const Vector2& global, f32 inverseAspect) const
{
    // 1 is the factor of a top-level element; the recursion carries it inward from there.
    f32 factor = 1.0f;
    return GlobalToLocal(global, inverseAspect, factor);
}

Vector2 HUDElement::GlobalToLocal(const Vector2& global, f32 inverseAspect, f32& factor) const
{
    // The parent's call must come first: it converts the point into the parent's space and leaves
    // in factor the value this element's width needs.
    const Vector2 p = m_pParent ? m_pParent->GlobalToLocal(global, inverseAspect, factor) : global;
    const f32 w = GetEffectiveWidth(factor, inverseAspect);
    const f32 h = m_vSize.y;
    const Vector2 centre = m_vPosition + GetPositionOffsetDependingOfOrigin() * Vector2(w, h) * 0.5f;
    // Updated only after this element's own width was computed, because the new value is meant for
    // its children.
    factor *= SafeRatio(h, w);
    // Inverse of LocalToGlobal: with the same numbers, (1, 0.5) less the centre (0.5, 0) gives (1,
    // 1) again. An axis with no extent yields 0.
    return Vector2(SafeRatio(p.x - centre.x, w) * 2.0f, SafeRatio(p.y - centre.y, h) * 2.0f);
}

bool HUDElement::IsLiveElementOfMyTree(const HUDElement* other) const
{
    // The tree is asked about the pointer before anything is read through it. No tree or a null
    // element gives false, and the Match methods then change nothing.
    return m_pTree && other && m_pTree->IsElementValid(other);
}

void HUDElement::MatchPoint(const HUDElement* other, const Vector2& local)
{
    if (!IsLiveElementOfMyTree(other))
        return;
    const f32 inv = m_pTree->GetViewportInverseAspect();
    const Vector2 screen = other->LocalToGlobal(local, inv);
    // m_vPosition is in the parent's local space, so the screen point is taken into it. What lands
    // on the point is this element's origin, not necessarily its centre.
    m_vPosition = m_pParent ? m_pParent->GlobalToLocal(screen, inv) : screen;
}

void HUDElement::MatchExtent(const HUDElement* other, u32 axis)
{
    if (!IsLiveElementOfMyTree(other))
        return;
    const f32 inv = m_pTree->GetViewportInverseAspect();
    // Opposite corners lie exactly one size apart in the space that holds the element, so their
    // difference in this element's parent space is the size to take. A top-level width of 0.6
    // centred in a centred container 1.5 wide has edges at 0.3 and -0.3, which become 0.4 and
    // -0.4, giving 0.8.
    Vector2 a = other->LocalToGlobal(Vector2(1.0f, 1.0f), inv);
    Vector2 b = other->LocalToGlobal(Vector2(-1.0f, -1.0f), inv);
    if (m_pParent)
    {
        a = m_pParent->GlobalToLocal(a, inv);
        b = m_pParent->GlobalToLocal(b, inv);
    }
    Vector2 size = m_vSize;
    // Only the requested axis, 0 for x or 1 for y, is replaced.
    size[axis] = a[axis] - b[axis];
    // Goes through SetSize so that shrinking to nothing also drops focus.
    SetSize(size);
}

} // namespace EngineCore
} // namespace Halvane
