// One node of a user's HUD: a rectangle, rounded rectangle or ellipse placed
// in its parent's space, with colours, images, opacity and z-order, and the
// fields of every kind at once (text, edit line, slider, check box, progress
// bar, list, media). Made, registered and destroyed only by its HUDTree.
//
// Coordinates: every element has a local space from -1 to 1 on both axes,
// y up; its position lies in its parent's space (the screen for a top-level
// element) and its size is in the parent's units, 2 spanning the parent.
// A local point v maps to the parent as position + (v + offset) * size / 2,
// offset being the origin's offset vector.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Wave.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class GFXFont;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class HUDAction;
class HUDTree;
class MOVMovie;

class HUDElement
{
public:
    enum Type : u8
    {
        kTypeNone = 0,
        kTypeContainer = 1,
        kTypeButton = 2,
        kTypeList = 3,
        kTypeLabel = 4,
        kTypePicture = 5,
        kTypeEdit = 6,
        kTypeMovie = 7,
        kTypeProgress = 8,
        kTypeVideoCapture = 10,
        kTypeSlider = 11,
        kTypeRenderMap = 12,
        kTypeWebView = 13,
        kTypePixelMap = 14,
        kTypeCheck = 15
    };
    // True for the fourteen kinds (there is no kind 9).
    static bool IsValidType(u32 type) { return type >= 1 && type <= 15 && type != 9; }

    enum Flag : u32
    {
        kFlagVisible = 0x01,
        kFlagActive = 0x02,
        kFlagFocusable = 0x04,
        kFlagAspectInvariant = 0x08,
        kFlagTextAntialiasing = 0x10,
        kFlagIgnoredByMouse = 0x20,
        kFlagAdjustToPixels = 0x40
    };
    enum Origin : u8
    {
        kOriginCenter = 0,
        kOriginLeft = 1,
        kOriginRight = 2,
        kOriginTop = 3,
        kOriginBottom = 4,
        kOriginTopLeft = 5,
        kOriginTopRight = 6,
        kOriginBottomLeft = 7,
        kOriginBottomRight = 8
    };
    enum FillMode : u8
    {
        kFillModeSolid = 0,
        kFillModeHorizontalGradient = 1,
        kFillModeVerticalGradient = 2
    };
    enum BlendMode : u8
    {
        kBlendModeDefault = 0,
        kBlendModeModulate = 1,
        kBlendModeAdd = 2
    };
    enum ShapeType : u8
    {
        kShapeTypeRectangle = 0,
        kShapeTypeRoundRectangle = 1,
        kShapeTypeEllipsoid = 2
    };
    enum AddressingMode : u8
    {
        kAddressingModeRepeat = 0,
        kAddressingModeClamp = 1
    };
    enum Alignment : u8
    {
        kAlignCenter = 0,
        kAlignLeft = 1,
        kAlignRight = 2,
        kAlignJustify = 3,
        kAlignTop = 4
    };
    enum Case : u8
    {
        kCaseVariable = 0,
        kCaseFixed = 1
    };
    enum Encoding : u8
    {
        kEncodingASCII = 0,
        kEncodingUTF8 = 1
    };
    enum Direction : u8
    {
        kDirectionLeftToRight = 0,
        kDirectionRightToLeft = 1
    };
    // Progress and slider directions.
    enum ProgressDirection : u8
    {
        kProgressLeftToRight = 0,
        kProgressRightToLeft = 1,
        kProgressBottomToTop = 2,
        kProgressTopToBottom = 3
    };
    // State bits: their meaning depends on the kind.
    enum State : u8
    {
        kStateListSingleSelection = 0x02,
        kStateListSmoothScrolling = 0x04,
        kStateListSelectionDisabled = 0x08,
        kStateListMouseWheel = 0x10,
        kStateListSingleSelectionToggleOff = 0x20,
        kStateListFingerScrolling = 0x40,
        kStateCheckChecked = 0x02,
        kStateEditSecure = 0x02
    };
    // The eight event actions, in this order.
    enum EventAction : u8
    {
        kEventKeyUp = 0,
        kEventKeyDown = 1,
        kEventKeyRight = 2,
        kEventKeyLeft = 3,
        kEventGainFocus = 4,
        kEventLoseFocus = 5,
        kEventMouseEnter = 6,
        kEventMouseLeave = 7,
        kEventActionCount = 8
    };
    // The list's scroll bar images, in this order.
    enum ScrollBarImage : u8
    {
        kScrollArrowTop = 0,
        kScrollArrowBottom = 1,
        kScrollTrackTop = 2,
        kScrollTrackMiddle = 3,
        kScrollTrackBottom = 4,
        kScrollThumbTop = 5,
        kScrollThumbMiddle = 6,
        kScrollThumbBottom = 7,
        kScrollBarImageCount = 8
    };
    enum WaveModifier : u8
    {
        kWaveOpacity = 0,
        kWaveBackgroundLuminance = 1,
        kWaveForegroundLuminance = 2,
        kWaveBorderLuminance = 3,
        kWaveSize = 4,
        kWaveModifierCount = 5
    };

    static const u16 kNone16 = 0xFFFF;
    static const u32 kListItemSelected = 0x02;

    // One list row: the cell texts and icons by column (icons are counted
    // references, entries may be null).
    struct ListItem
    {
        u32 iFlags = 0;
        Array<String, 0> aTexts;
        Array<GFXTexture*, 0> aIcons;
    };
    struct ListColumn
    {
        f32 fWidth = 1.0f; // fraction of the rows' width
        u8 iHAlign = 0;
        u8 iVAlign = 0;
    };

    HUDElement();
    ~HUDElement();
    HUDElement(const HUDElement&) = delete;
    HUDElement& operator=(const HUDElement&) = delete;

    // Undoes what the previous kind held, stores the kind and applies its
    // defaults (flags; a list's first column).
    void SetType(Type type);
    Type GetType() const { return (Type)m_iType; }

    // Identity given by the tree at creation, never reused within the tree.
    u64 GetID() const { return m_iID; }
    HUDTree* GetTree() const { return m_pTree; }
    HUDElement* GetParent() const { return m_pParent; }
    u32 GetChildCount() const { return m_aChildren.GetCount(); }
    HUDElement* GetChildAt(u32 i) const { return m_aChildren[i]; }
    u32 GetSortKey() const { return m_iSortKey; }
    void SetSortKey(u32 key) { m_iSortKey = key; }

    // Common state ----------------------------------------------------------
    u32 GetFlags() const { return m_iFlags; }
    bool HasFlag(u32 flag) const { return (m_iFlags & flag) != 0; }
    // Raw flag writes (templates, scripts); the focus rules live in the
    // setters below.
    void SetFlag(u32 flag, bool on) { m_iFlags = on ? (m_iFlags | flag) : (m_iFlags & ~flag); }
    bool IsVisible() const { return HasFlag(kFlagVisible); }
    bool IsActive() const { return HasFlag(kFlagActive); }
    void SetVisible(bool visible);
    void SetActive(bool active);
    void SetFocusable(bool focusable) { SetFlag(kFlagFocusable, focusable); }
    void SetAspectInvariant(bool on) { SetFlag(kFlagAspectInvariant, on); }
    void SetIgnoredByMouse(bool on) { SetFlag(kFlagIgnoredByMouse, on); }

    u8 GetOpacity() const { return m_iOpacity; }
    void SetOpacity(u8 opacity);
    const Vector2& GetPosition() const { return m_vPosition; }
    void SetPosition(const Vector2& p) { m_vPosition = p; }
    const Vector2& GetSize() const { return m_vSize; }
    void SetSize(const Vector2& size);
    f32 GetRotation() const { return m_fRotation; }
    void SetRotation(f32 radians) { m_fRotation = radians; }
    u8 GetOrigin() const { return m_iOrigin; }
    void SetOrigin(u8 origin) { m_iOrigin = origin; }
    u8 GetZOrder() const { return m_iZOrder; }
    // Re-sorts the tree's elements when the value changes.
    void SetZOrder(u8 z);
    u8 GetFillMode() const { return m_iFillMode; }
    void SetFillMode(u8 mode) { m_iFillMode = mode; }
    u8 GetBlendMode() const { return m_iBlendMode; }
    void SetBlendMode(u8 mode) { m_iBlendMode = mode; }
    u8 GetShapeType() const { return m_iShapeType; }
    void SetShapeType(u8 shape) { m_iShapeType = shape; }
    f32 GetCornerRadius() const { return m_fCornerRadius; }
    void SetCornerRadius(f32 r) { m_fCornerRadius = r; }

    GFXColor GetBackgroundColor() const { return m_oBackgroundColor; }
    GFXColor GetForegroundColor() const { return m_oForegroundColor; }
    GFXColor GetBorderColor() const { return m_oBorderColor; }
    void SetBackgroundColor(GFXColor c) { m_oBackgroundColor = c; }
    void SetForegroundColor(GFXColor c) { m_oForegroundColor = c; }
    void SetBorderColor(GFXColor c) { m_oBorderColor = c; }

    GFXTexture* GetBackgroundImage() const { return m_pBackgroundImage; }
    void SetBackgroundImage(GFXTexture* texture);
    const Vector2& GetBackgroundImageUVOffset() const { return m_vBackgroundUVOffset; }
    const Vector2& GetBackgroundImageUVScale() const { return m_vBackgroundUVScale; }
    void SetBackgroundImageUVOffset(const Vector2& v) { m_vBackgroundUVOffset = v; }
    void SetBackgroundImageUVScale(const Vector2& v) { m_vBackgroundUVScale = v; }
    u8 GetAddressingModeU() const { return m_aAddressingMode[0]; }
    u8 GetAddressingModeV() const { return m_aAddressingMode[1]; }
    void SetAddressingMode(u8 u, u8 v)
    {
        m_aAddressingMode[0] = u;
        m_aAddressingMode[1] = v;
    }
    GFXTexture* GetImage() const { return m_pImage; }
    GFXTexture* GetSecondImage() const { return m_pSecondImage; }

    // Creates the modifier on first use; false (element unchanged) when no
    // memory is left.
    bool SetWaveModifier(WaveModifier which, u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency);
    bool SetOpacityWaveMod(u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
    {
        return SetWaveModifier(kWaveOpacity, shape, base, amplitude, phase, frequency);
    }
    bool SetBackgroundLuminanceWaveMod(u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
    {
        return SetWaveModifier(kWaveBackgroundLuminance, shape, base, amplitude, phase, frequency);
    }
    bool SetForegroundLuminanceWaveMod(u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
    {
        return SetWaveModifier(kWaveForegroundLuminance, shape, base, amplitude, phase, frequency);
    }
    bool SetBorderLuminanceWaveMod(u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
    {
        return SetWaveModifier(kWaveBorderLuminance, shape, base, amplitude, phase, frequency);
    }
    bool SetSizeWaveMod(u8 shape, f32 base, f32 amplitude, f32 phase, f32 frequency)
    {
        return SetWaveModifier(kWaveSize, shape, base, amplitude, phase, frequency);
    }
    const Wave* GetWaveModifier(WaveModifier which) const
    {
        return which < kWaveModifierCount ? m_aWaves[which] : nullptr;
    }

    // Actions. The element keeps the action's identity, not its address: a
    // getter answers null once the action is no longer the tree's.
    HUDAction* GetFirstAction() const;
    HUDAction* GetSecondAction() const;
    HUDAction* GetEventAction(u32 which) const;
    u64 GetFirstActionID() const { return m_iFirstAction; }
    u64 GetSecondActionID() const { return m_iSecondAction; }
    u64 GetEventActionID(u32 which) const { return which < kEventActionCount ? m_aEventActions[which] : 0; }
    void SetFirstAction(HUDAction* action);
    void SetSecondAction(HUDAction* action);
    void SetEventAction(u32 which, HUDAction* action);
    void ButtonSetOnClickAction(HUDAction* a) { SetFirstAction(a); }
    void ButtonSetOnClickedAction(HUDAction* a) { SetSecondAction(a); }
    void CheckSetOnCheckedAction(HUDAction* a) { SetFirstAction(a); }
    void CheckSetOnUncheckedAction(HUDAction* a) { SetSecondAction(a); }
    void EditSetOnChangedAction(HUDAction* a) { SetSecondAction(a); }
    void SliderSetOnChangedAction(HUDAction* a) { SetSecondAction(a); }
    void MovieSetOnStopAction(HUDAction* a) { SetSecondAction(a); }
    void ListSetOnSelectionChangedAction(HUDAction* a) { SetFirstAction(a); }

    // Containers --------------------------------------------------------------
    // Refused with a warning on a non-container, for the element itself, an
    // ancestor of it (a loop) or an element of another tree.
    bool ContainerAddChild(HUDElement* child);
    bool ContainerRemoveChild(HUDElement* child);
    // Whether e is this element's parent, its parent's parent and so on.
    bool HasAncestor(const HUDElement* e) const;
    Array<HUDElement*, 0>& GetChildren() { return m_aChildren; }

    // Coordinates -------------------------------------------------------------
    // The point of the element that its position designates, negated.
    Vector2 GetPositionOffsetDependingOfOrigin() const;
    // size.x, or for an aspect-invariant element size.x * parentFactor *
    // inverseAspect, parentFactor being the product of size.y over
    // effective width of the ancestors (1 at the top level).
    f32 GetEffectiveWidth(f32 parentFactor, f32 inverseAspect) const;
    // The parentFactor of this element's parent space.
    f32 ComputeParentAspectFactor(f32 inverseAspect) const;
    Vector2 LocalToGlobal(const Vector2& local, f32 inverseAspect) const;
    Vector2 GlobalToLocal(const Vector2& global, f32 inverseAspect) const;
    // factor: the running product of size.y over effective width, updated
    // on the way down the chain (start it at 1).
    Vector2 GlobalToLocal(const Vector2& global, f32 inverseAspect, f32& factor) const;
    void MatchElementScreenSpaceCenter(const HUDElement* other) { MatchPoint(other, Vector2(0.0f, 0.0f)); }
    void MatchElementScreenSpaceBottomLeftCorner(const HUDElement* other) { MatchPoint(other, Vector2(-1.0f, -1.0f)); }
    void MatchElementScreenSpaceTopLeftCorner(const HUDElement* other) { MatchPoint(other, Vector2(-1.0f, 1.0f)); }
    void MatchElementScreenSpaceBottomRightCorner(const HUDElement* other) { MatchPoint(other, Vector2(1.0f, -1.0f)); }
    void MatchElementScreenSpaceTopRightCorner(const HUDElement* other) { MatchPoint(other, Vector2(1.0f, 1.0f)); }
    void MatchElementScreenSpaceWidth(const HUDElement* other) { MatchExtent(other, 0); }
    void MatchElementScreenSpaceHeight(const HUDElement* other) { MatchExtent(other, 1); }

    // Text kinds (label, button, check, edit) -------------------------------
    const String& GetText() const { return m_sText; }
    // Replaces the text of a label, button or check box.
    void SetText(const String& text) { m_sText = text; }
    GFXFont* GetFont() const { return m_pFont; }
    void SetFont(GFXFont* font);
    void ButtonSetFont(GFXFont* f) { SetFont(f); }
    void LabelSetFont(GFXFont* f) { SetFont(f); }
    void CheckSetFont(GFXFont* f) { SetFont(f); }
    void EditSetFont(GFXFont* f) { SetFont(f); }
    void SetImage(GFXTexture* texture);
    void CheckSetCheckedIcon(GFXTexture* t) { SetImage(t); }
    void SliderSetThumbImage(GFXTexture* t) { SetImage(t); }
    void LabelSetIcon(GFXTexture* t) { SetImage(t); }
    void ButtonSetIcon(GFXTexture* t) { SetImage(t); }
    void PictureSetImage(GFXTexture* t) { SetImage(t); }
    void CheckSetUncheckedIcon(GFXTexture* texture);

    f32 GetTextHeight() const { return m_fTextHeight; }
    f32 GetTextLetterSpacing() const { return m_fLetterSpacing; }
    f32 GetTextLineSpacing() const { return m_fLineSpacing; }
    u8 GetTextHorizontalAlignment() const { return m_iTextHAlign; }
    u8 GetTextVerticalAlignment() const { return m_iTextVAlign; }
    u8 GetTextCase() const { return m_iTextCase; }
    u8 GetTextEncoding() const { return m_iTextEncoding; }
    u8 GetTextDirection() const { return m_iTextDirection; }
    void SetTextHeight(f32 h) { m_fTextHeight = h; }
    void SetTextLetterSpacing(f32 s) { m_fLetterSpacing = s; }
    void SetTextLineSpacing(f32 s) { m_fLineSpacing = s; }
    void SetTextAlignment(u8 h, u8 v)
    {
        m_iTextHAlign = h;
        m_iTextVAlign = v;
    }
    void SetTextCase(u8 c) { m_iTextCase = c; }
    void SetTextEncoding(u8 e) { m_iTextEncoding = e; }
    void SetTextDirection(u8 d) { m_iTextDirection = d; }

    // Check.
    bool CheckGetState() const { return (m_iState & kStateCheckChecked) != 0; }
    // Runs no action.
    void CheckSetChecked(bool checked) { SetStateBit(kStateCheckChecked, checked); }

    // Edit (offsets in bytes; the text is edited as bytes).
    u16 EditGetCursorPos() const { return m_iEditCursor; }
    u16 EditGetMaxLength() const { return m_iEditMaxLength; }
    void EditSetMaxLength(u16 n) { m_iEditMaxLength = n; }
    u16 EditGetSelectionStart() const { return m_iEditSelection[0]; }
    u16 EditGetSelectionEnd() const { return m_iEditSelection[1]; }
    bool EditIsSecure() const { return (m_iState & kStateEditSecure) != 0; }
    void EditSetText(const String& text);
    void EditSetCursorPos(u16 position);
    void EditIncreaseCursorPos();
    void EditDecreaseCursorPos();
    bool EditAddCharAfterCursor(u8 c);
    // One UTF-8 character of count bytes.
    bool EditAddCharAfterCursor(const u8* bytes, u8 count);
    void EditRemoveCharAfterCursor();
    void EditRemoveCharBeforeCursor();
    void EditSetTextEncoding(u8 encoding) { m_iTextEncoding = encoding; }
    void EditSetSecure(bool secure) { SetStateBit(kStateEditSecure, secure); }
    u16 EditFindNearestCursorPos(const Vector2&) const { return m_iEditCursor; }
    // Length of the UTF-8 sequence a start byte begins (0 for a
    // continuation byte, 0xFE and 0xFF).
    static u32 GetUTF8SequenceLength(u8 c);

    // Slider: the value is held within the range when set.
    i16 SliderGetMinValue() const { return m_iSliderMin; }
    i16 SliderGetMaxValue() const { return m_iSliderMax; }
    i16 SliderGetValue() const { return m_iSliderValue; }
    void SliderSetRange(i16 minimum, i16 maximum)
    {
        m_iSliderMin = minimum;
        m_iSliderMax = maximum;
    }
    void SliderSetValue(i32 value);
    // The thumb's corners in the slider's unit square for the width
    // factor k (box height over width).
    Vector2 SliderGetThumbMin(f32 k) const;
    Vector2 SliderGetThumbMax(f32 k) const;
    // The k the thumb functions take, as drawn: the box's height over its
    // width on the screen (containers' scales included) times the inverse
    // aspect ratio, so input finds the thumb where the HUD draws it.
    f32 SliderGetThumbRatio(f32 inverseAspect) const;

    // Progress and slider direction; progress value 0 to 255.
    u8 GetDirection() const { return m_iDirection; }
    void SetDirection(u8 d) { m_iDirection = d; }
    u8 ProgressGetValue() const { return m_iProgressValue; }
    void ProgressSetValue(u8 v) { m_iProgressValue = v; }

    // Media kinds.
    MOVMovie* MovieGetClip() const { return m_pMovie; }
    void MovieSetClip(MOVMovie* movie);
    GFXRenderMap* RenderMapGetRenderMap() const { return m_pRenderMap; }
    void RenderMapSetRenderMap(GFXRenderMap* map);
    GFXPixelMap* PixelMapGetPixelMap() const { return m_pPixelMap; }
    void PixelMapSetPixelMap(GFXPixelMap* map);
    u16 WebViewGetInstance() const { return m_iWebViewInstance; }
    // The page of the element's web-view instance; null without one.
    GFXTexture* WebViewGetTexture() const;
    // Whether a video capture picture holds a use of the capture texture.
    bool VideoCaptureHoldsTexture() const { return m_bCaptureTextureUser; }

    // List (HUDElement_List.cpp) ------------------------------------------------
    u32 ListGetItemCount() const { return m_aListItems.GetCount(); }
    const ListItem& ListGetItemAt(u32 row) const { return m_aListItems[row]; }
    u32 ListGetColumnCount() const { return m_aListColumns.GetCount(); }
    const ListColumn& ListGetColumnAt(u32 column) const { return m_aListColumns[column]; }
    // The cell's text, or "" for a missing cell.
    String ListGetItemTextAt(u32 row, u32 column) const;
    GFXTexture* ListGetItemIconAt(u32 row, u32 column) const;
    u32 ListAddColumn();
    void ListSetColumnWidth(u32 column, f32 width);
    void ListSetColumnTextHorizontalAlignmentAt(u32 column, u8 alignment);
    void ListSetColumnTextVerticalAlignmentAt(u32 column, u8 alignment);
    // The new row's index, or kInvalidIndex when it cannot be stored.
    u32 ListAddItem(const String& text, GFXTexture* icon);
    bool ListSetItemTextAt(u32 row, u32 column, const String& text);
    bool ListSetItemIconAt(u32 row, u32 column, GFXTexture* icon);
    void ListRemoveItemAt(u32 row);
    void ListRemoveAllItems();
    bool ListSelectItemAt(u32 row, bool select);
    bool ListToggleSelectItemAt(u32 row);
    void ListSelectAllItems(bool select);
    bool ListIsItemSelected(u32 row) const
    {
        return row < m_aListItems.GetCount() && (m_aListItems[row].iFlags & kListItemSelected) != 0;
    }
    u32 ListGetSelectedItemCount() const;
    i32 ListGetSelectedItemAt(u32 n) const;
    void ListEnableSelection(bool enable);
    bool ListIsSelectionEnabled() const { return (m_iState & kStateListSelectionDisabled) == 0; }
    void ListEnableSingleSelection(bool on) { SetStateBit(kStateListSingleSelection, on); }
    void ListEnableSmoothScrolling(bool on) { SetStateBit(kStateListSmoothScrolling, on); }
    void ListEnableFingerScrolling(bool on) { SetStateBit(kStateListFingerScrolling, on); }
    void ListEnableMouseScrollWheel(bool on) { SetStateBit(kStateListMouseWheel, on); }
    void ListEnableSingleSelectionToggling(bool on) { SetStateBit(kStateListSingleSelectionToggleOff, !on); }
    u8 GetState() const { return m_iState; }

    f32 ListGetVScrollRange() const;
    void ListSetVScrollPos(f32 p);
    f32 ListGetVScrollPos() const { return m_fListShownScroll; }
    f32 ListGetVScrollTargetPos() const { return m_fListTargetScroll; }
    void ListScrollDown();
    void ListScrollUp();
    // The smooth-scrolling step, once per drawing of the list.
    void ListUpdateVScrollPos();
    i32 ListGetFirstVisibleItem(f32& hidden) const;
    i32 ListGetLastVisibleItem(f32& hidden) const;
    Vector2 ListGetItemsMin() const { return Vector2(0.0f, 0.0f); }
    Vector2 ListGetItemsMax() const { return Vector2(1.0f - m_fListScrollBarWidth, 1.0f); }
    Vector2 ListGetVScrollBarBackgroundMin() const;
    Vector2 ListGetVScrollBarBackgroundMax() const;
    Vector2 ListGetVScrollBarTopArrowMin() const;
    Vector2 ListGetVScrollBarTopArrowMax() const;
    Vector2 ListGetVScrollBarBottomArrowMin() const;
    Vector2 ListGetVScrollBarBottomArrowMax() const;
    Vector2 ListGetVScrollBarForegroundMin() const;
    Vector2 ListGetVScrollBarForegroundMax() const;

    f32 ListGetItemsHeight() const { return m_fListItemHeight; }
    void ListSetItemsHeight(f32 h) { m_fListItemHeight = h; }
    void ListSetItemsBackgroundColorOdd(GFXColor c) { m_oListOddColor = c; }
    void ListSetItemsBackgroundColorEven(GFXColor c) { m_oListEvenColor = c; }
    void ListSetItemsBackgroundColorSelected(GFXColor c) { m_oListSelectedColor = c; }
    void ListSetItemsForegroundColorSelected(GFXColor c) { m_oListSelectedTextColor = c; }
    GFXColor ListGetItemsBackgroundColorOdd() const { return m_oListOddColor; }
    GFXColor ListGetItemsBackgroundColorEven() const { return m_oListEvenColor; }
    GFXColor ListGetItemsBackgroundColorSelected() const { return m_oListSelectedColor; }
    GFXColor ListGetItemsForegroundColorSelected() const { return m_oListSelectedTextColor; }
    void ListSetTextLeftMargin(f32 m) { m_aListTextMargin[0] = m; }
    void ListSetTextRightMargin(f32 m) { m_aListTextMargin[1] = m; }
    f32 ListGetTextLeftMargin() const { return m_aListTextMargin[0]; }
    f32 ListGetTextRightMargin() const { return m_aListTextMargin[1]; }
    void ListSetIconsHeight(f32 h) { m_fListIconsHeight = h; }
    f32 ListGetIconsHeight() const { return m_fListIconsHeight; }
    void ListSetTextHeight(f32 h) { m_fTextHeight = h; }
    void ListSetTextLetterSpacing(f32 s) { m_fLetterSpacing = s; }
    void ListSetTextLineSpacing(f32 s) { m_fLineSpacing = s; }
    void ListSetTextCase(u8 c) { m_iTextCase = c; }
    void ListSetTextEncoding(u8 e) { m_iTextEncoding = e; }
    void ListSetTextDirection(u8 d) { m_iTextDirection = d; }
    void ListSetVScrollBarWidth(f32 w) { m_fListScrollBarWidth = w; }
    void ListSetVScrollBarArrowsHeight(f32 h) { m_fListArrowHeight = h; }
    f32 ListGetVScrollBarWidth() const { return m_fListScrollBarWidth; }
    f32 ListGetVScrollBarArrowsHeight() const { return m_fListArrowHeight; }
    void ListSetScrollBarBackgroundColor(GFXColor c) { m_oListTrackColor = c; }
    void ListSetScrollBarForegroundColor(GFXColor c) { m_oListThumbColor = c; }
    void ListSetScrollBarArrowColor(GFXColor c) { m_oListArrowColor = c; }
    GFXColor ListGetScrollBarBackgroundColor() const { return m_oListTrackColor; }
    GFXColor ListGetScrollBarForegroundColor() const { return m_oListThumbColor; }
    GFXColor ListGetScrollBarArrowColor() const { return m_oListArrowColor; }
    void ListSetTextFont(GFXFont* f) { SetFont(f); }
    void ListSetItemsBackgroundImage(GFXTexture* t);
    void ListSetItemsBackgroundImageSelected(GFXTexture* t);
    GFXTexture* ListGetItemsBackgroundImage() const { return m_pListRowImage; }
    GFXTexture* ListGetItemsBackgroundImageSelected() const { return m_pListSelectedRowImage; }
    void ListSetScrollBarImage(ScrollBarImage which, GFXTexture* t);
    GFXTexture* ListGetScrollBarImage(u32 which) const
    {
        return which < kScrollBarImageCount ? m_aListScrollImages[which] : nullptr;
    }
    void ListSetScrollBarArrowTopImage(GFXTexture* t) { ListSetScrollBarImage(kScrollArrowTop, t); }
    void ListSetScrollBarArrowBottomImage(GFXTexture* t) { ListSetScrollBarImage(kScrollArrowBottom, t); }
    void ListSetScrollBarBackgroundTopImage(GFXTexture* t) { ListSetScrollBarImage(kScrollTrackTop, t); }
    void ListSetScrollBarBackgroundMiddleImage(GFXTexture* t) { ListSetScrollBarImage(kScrollTrackMiddle, t); }
    void ListSetScrollBarBackgroundBottomImage(GFXTexture* t) { ListSetScrollBarImage(kScrollTrackBottom, t); }
    void ListSetScrollBarForegroundTopImage(GFXTexture* t) { ListSetScrollBarImage(kScrollThumbTop, t); }
    void ListSetScrollBarForegroundMiddleImage(GFXTexture* t) { ListSetScrollBarImage(kScrollThumbMiddle, t); }
    void ListSetScrollBarForegroundBottomImage(GFXTexture* t) { ListSetScrollBarImage(kScrollThumbBottom, t); }

private:
    friend class HUDTree;

    void SetStateBit(u8 bit, bool on) { m_iState = on ? (u8)(m_iState | bit) : (u8)(m_iState & ~bit); }
    void ListSetSelectedFlag(u32 row, bool select);
    void ListClearSelection();
    // Clears the tree's focus when this element holds it.
    void LoseFocusIfFocused();
    // Gives back what a capture picture or a web view holds of its device.
    void ReleaseMediaDevices();
    u64 ActionID(HUDAction* action) const;
    HUDAction* ResolveAction(u64 id) const;
    void MatchPoint(const HUDElement* other, const Vector2& local);
    void MatchExtent(const HUDElement* other, u32 axis);
    bool IsLiveElementOfMyTree(const HUDElement* other) const;
    void EditInsertBytes(u32 at, const u8* bytes, u32 count);

    // Identity and links.
    u64 m_iID;
    HUDTree* m_pTree;
    HUDElement* m_pParent;
    Array<HUDElement*, 0> m_aChildren;
    String m_sTag; // the tag the tree entered it under, "" when none

    // Common fields.
    u32 m_iSortKey;
    u32 m_iFlags;
    Vector2 m_vPosition;
    Vector2 m_vSize;
    f32 m_fRotation;
    u8 m_iOrigin;
    u8 m_iType;
    u8 m_iOpacity;
    u8 m_iFillMode;
    u8 m_iBlendMode;
    u8 m_iShapeType;
    f32 m_fCornerRadius;
    String m_sText;
    GFXTexture* m_pBackgroundImage;
    GFXTexture* m_pImage;
    GFXTexture* m_pSecondImage;
    GFXColor m_oBackgroundColor;
    GFXColor m_oForegroundColor;
    GFXColor m_oBorderColor;
    MOVMovie* m_pMovie;
    Vector2 m_vBackgroundUVOffset;
    Vector2 m_vBackgroundUVScale;
    u8 m_aAddressingMode[2];
    u8 m_iProgressValue;
    u8 m_iDirection;
    u8 m_iTextHAlign;
    u8 m_iTextVAlign;
    i16 m_iSliderMin;
    i16 m_iSliderMax;
    i16 m_iSliderValue;
    f32 m_fListIconsHeight;
    f32 m_fTextHeight;
    f32 m_fLetterSpacing;
    f32 m_fLineSpacing;
    f32 m_aListTextMargin[2];
    u16 m_iEditMaxLength;
    u8 m_iTextCase;
    u8 m_iZOrder;
    u16 m_iEditCursor;
    u16 m_iEditSelection[2];
    u16 m_iWebViewInstance;
    // A video capture picture's use of the capture texture succeeded: only
    // a use that was counted is given back, so that an element whose use
    // was refused (no capture) never ends another element's capture.
    bool m_bCaptureTextureUser;
    GFXFont* m_pFont;
    GFXTexture* m_pListRowImage;
    GFXColor m_oListOddColor;
    GFXColor m_oListEvenColor;
    GFXTexture* m_pListSelectedRowImage;
    GFXColor m_oListSelectedColor;
    GFXColor m_oListSelectedTextColor;
    f32 m_fListItemHeight;
    Array<ListItem, 0> m_aListItems;
    // What the list knows of its selection without walking its rows (kept by
    // every change of a row's selected flag and of the rows): how many rows
    // are selected, a row known to be selected (kInvalidIndex when none is
    // known), and the last answer of ListGetSelectedItemAt, the iCursorN-th
    // selected row (kInvalidIndex: none), from which the next query walks on.
    // Walking every row at each call made selecting row after row under
    // single selection, or reading the selected rows one by one, quadratic.
    struct ListSelection
    {
        u32 iCount = 0;
        u32 iKnownRow = kInvalidIndex;
        u32 iCursorN = kInvalidIndex;
        u32 iCursorRow = 0;
    };
    mutable ListSelection m_oListSelection;
    Array<ListColumn, 0> m_aListColumns;
    f32 m_fListTargetScroll;
    f32 m_fListShownScroll;
    f32 m_fListScrollBarWidth;
    f32 m_fListArrowHeight;
    GFXTexture* m_aListScrollImages[kScrollBarImageCount];
    u8 m_iState;
    u8 m_iTextEncoding;
    u8 m_iTextDirection;
    GFXColor m_oListTrackColor;
    GFXColor m_oListThumbColor;
    GFXColor m_oListArrowColor;
    Timer m_oScrollTimer;
    GFXRenderMap* m_pRenderMap;
    GFXPixelMap* m_pPixelMap;
    u64 m_iFirstAction;
    u64 m_iSecondAction;
    u64 m_aEventActions[kEventActionCount];
    Wave* m_aWaves[kWaveModifierCount];
};

} // namespace EngineCore
} // namespace Halvane
