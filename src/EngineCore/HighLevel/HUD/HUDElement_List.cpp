// HUD element: the list kind (rows of cells in columns, selection, the
// vertical scroll bar and its layout in the list's unit square, 0 to 1 from
// bottom left to top right). The list shows one list-height of rows: with
// n rows of height h (in list heights) the scroll offset runs from 0 to
// n h - 1 and the scroll position from 0 to the range 1 - 1 / (n h).
#include "EngineCore/HighLevel/HUD/HUDElement.h"

#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Extends a row's cells with empty ones up to column. A column no array can
// reach, or cells the allocator cannot give, refuse the write.
template <typename T> bool GrowCells(Array<T, 0>& cells, u32 column)
{
    if (column < cells.GetCount())
        return true;
    const u64 missing = (u64)column + 1 - cells.GetCount();
    return missing <= 0xFFFFFFFFull && cells.AddEmpty((u32)missing, true) != kInvalidIndex;
}

// Content taller than the list by more than this scrolls.
const f32 kScrollThreshold = 1.000001f;

} // namespace

String HUDElement::ListGetItemTextAt(u32 row, u32 column) const
{
    if (row >= m_aListItems.GetCount() || column >= m_aListItems[row].aTexts.GetCount())
        return String();
    return m_aListItems[row].aTexts[column];
}

GFXTexture* HUDElement::ListGetItemIconAt(u32 row, u32 column) const
{
    if (row >= m_aListItems.GetCount() || column >= m_aListItems[row].aIcons.GetCount())
        return nullptr;
    return m_aListItems[row].aIcons[column];
}

u32 HUDElement::ListAddColumn()
{
    return m_aListColumns.AddEmpty(1, true);
}

void HUDElement::ListSetColumnWidth(u32 column, f32 width)
{
    if (column < m_aListColumns.GetCount())
        m_aListColumns[column].fWidth = width;
}

void HUDElement::ListSetColumnTextHorizontalAlignmentAt(u32 column, u8 alignment)
{
    if (column < m_aListColumns.GetCount())
        m_aListColumns[column].iHAlign = alignment;
}

void HUDElement::ListSetColumnTextVerticalAlignmentAt(u32 column, u8 alignment)
{
    if (column < m_aListColumns.GetCount())
        m_aListColumns[column].iVAlign = alignment;
}

u32 HUDElement::ListAddItem(const String& text, GFXTexture* icon)
{
    const u32 row = m_aListItems.AddEmpty(1, true);
    if (row == kInvalidIndex)
        return kInvalidIndex;
    ListItem& item = m_aListItems[row];
    if (item.aTexts.Add(text) == kInvalidIndex || item.aIcons.Add(icon) == kInvalidIndex)
    {
        m_aListItems.RemoveAt(row, 1);
        return kInvalidIndex;
    }
    if (icon)
        icon->AddRef();
    return row;
}

bool HUDElement::ListSetItemTextAt(u32 row, u32 column, const String& text)
{
    if (row >= m_aListItems.GetCount())
        return false;
    Array<String, 0>& texts = m_aListItems[row].aTexts;
    if (!GrowCells(texts, column))
        return false;
    if (texts[column] != text)
        texts[column] = text;
    return true;
}

bool HUDElement::ListSetItemIconAt(u32 row, u32 column, GFXTexture* icon)
{
    if (row >= m_aListItems.GetCount())
        return false;
    Array<GFXTexture*, 0>& icons = m_aListItems[row].aIcons;
    if (!GrowCells(icons, column))
        return false;
    GFXTexture*& slot = icons[column];
    if (slot != icon)
    {
        if (slot)
            slot->Release();
        slot = icon;
        if (icon)
            icon->AddRef();
    }
    return true;
}

void HUDElement::ListRemoveItemAt(u32 row)
{
    if (row >= m_aListItems.GetCount())
        return;
    for (GFXTexture* icon : m_aListItems[row].aIcons)
        if (icon)
            icon->Release();
    ListSelection& selection = m_oListSelection;
    if (m_aListItems[row].iFlags & kListItemSelected)
        --selection.iCount;
    // The known row moves up with the rows behind the removed one.
    if (selection.iKnownRow == row)
        selection.iKnownRow = kInvalidIndex;
    else if (selection.iKnownRow != kInvalidIndex && selection.iKnownRow > row)
        --selection.iKnownRow;
    selection.iCursorN = kInvalidIndex;
    m_aListItems.RemoveAt(row, 1);
}

// The rows in order, as removing row 0 until none is left would, without
// moving the rows behind it each time (quadratic in long lists).
void HUDElement::ListRemoveAllItems()
{
    for (ListItem& item : m_aListItems)
        for (GFXTexture* icon : item.aIcons)
            if (icon)
                icon->Release();
    m_aListItems.RemoveAll(false);
    m_oListSelection = ListSelection();
}

void HUDElement::ListSetSelectedFlag(u32 row, bool select)
{
    ListSelection& selection = m_oListSelection;
    u32& flags = m_aListItems[row].iFlags;
    if (((flags & kListItemSelected) != 0) == select)
        return;
    selection.iCursorN = kInvalidIndex;
    if (select)
    {
        flags |= kListItemSelected;
        ++selection.iCount;
        selection.iKnownRow = row;
        return;
    }
    flags &= ~kListItemSelected;
    --selection.iCount;
    if (selection.iKnownRow == row)
        selection.iKnownRow = kInvalidIndex;
}

// Every row unselected: a single selected row that is known is cleared
// alone, otherwise every row is visited.
void HUDElement::ListClearSelection()
{
    ListSelection& selection = m_oListSelection;
    if (selection.iCount == 1 && selection.iKnownRow != kInvalidIndex)
        m_aListItems[selection.iKnownRow].iFlags &= ~kListItemSelected;
    else if (selection.iCount != 0)
        for (ListItem& item : m_aListItems)
            item.iFlags &= ~kListItemSelected;
    selection = ListSelection();
}

bool HUDElement::ListSelectItemAt(u32 row, bool select)
{
    if (row >= m_aListItems.GetCount() || ListIsItemSelected(row) == select)
        return false;
    if (m_iState & kStateListSingleSelection)
    {
        if (!select && (m_iState & kStateListSingleSelectionToggleOff))
            return false;
        if (select)
            ListClearSelection();
    }
    ListSetSelectedFlag(row, select);
    return true;
}

bool HUDElement::ListToggleSelectItemAt(u32 row)
{
    if (row >= m_aListItems.GetCount())
        return false;
    return ListSelectItemAt(row, !ListIsItemSelected(row));
}

void HUDElement::ListSelectAllItems(bool select)
{
    const u32 count = m_aListItems.GetCount();
    if (select && count && (m_iState & kStateListSingleSelection))
    {
        // The rule row by row: a row already selected does not change, and
        // selecting any other clears the rest. With every row selected
        // already (rows selected before single selection was turned on)
        // nothing changes, though a short summary of the rule would say only
        // the last row stays; otherwise only the last row ends selected. Set
        // that directly, in one pass instead of one pass per row.
        if (m_oListSelection.iCount == count)
            return;
        ListClearSelection();
        ListSetSelectedFlag(count - 1, true);
        return;
    }
    for (u32 row = 0; row < count; ++row)
        ListSelectItemAt(row, select);
}

u32 HUDElement::ListGetSelectedItemCount() const
{
    return m_oListSelection.iCount;
}

// The walk starts at the last answer when it lies at or before the one
// asked for, so reading the selected rows in order visits each row once.
i32 HUDElement::ListGetSelectedItemAt(u32 n) const
{
    ListSelection& selection = m_oListSelection;
    if (n >= selection.iCount)
        return -1;
    u32 row = 0;
    u32 seen = 0;
    if (selection.iCursorN != kInvalidIndex && selection.iCursorN <= n)
    {
        row = selection.iCursorRow;
        seen = selection.iCursorN;
    }
    for (; row < m_aListItems.GetCount(); ++row)
        if (m_aListItems[row].iFlags & kListItemSelected)
        {
            if (seen == n)
            {
                selection.iCursorN = n;
                selection.iCursorRow = row;
                return (i32)row;
            }
            ++seen;
        }
    return -1;
}

void HUDElement::ListEnableSelection(bool enable)
{
    if (enable)
    {
        m_iState &= (u8)~kStateListSelectionDisabled;
        return;
    }
    m_iState |= kStateListSelectionDisabled;
    ListSelectAllItems(false);
}

// Scrolling -------------------------------------------------------------------------------

f32 HUDElement::ListGetVScrollRange() const
{
    const f32 content = (f32)m_aListItems.GetCount() * m_fListItemHeight;
    return content > kScrollThreshold ? 1.0f - 1.0f / content : 0.0f;
}

void HUDElement::ListSetVScrollPos(f32 p)
{
    const f32 range = ListGetVScrollRange();
    m_fListTargetScroll = !(p > 0.0f) ? 0.0f : (p < range ? p : range);
    if (!(m_iState & kStateListSmoothScrolling))
        m_fListShownScroll = m_fListTargetScroll;
}

void HUDElement::ListScrollDown()
{
    const u32 n = m_aListItems.GetCount();
    if ((f32)n * m_fListItemHeight > kScrollThreshold)
        ListSetVScrollPos(m_fListTargetScroll + 1.0f / (f32)n);
}

void HUDElement::ListScrollUp()
{
    const u32 n = m_aListItems.GetCount();
    if ((f32)n * m_fListItemHeight > kScrollThreshold)
        ListSetVScrollPos(m_fListTargetScroll - 1.0f / (f32)n);
}

void HUDElement::ListUpdateVScrollPos()
{
    if (m_fListShownScroll == m_fListTargetScroll)
        return;
    m_oScrollTimer.Update();
    f32 dt = m_oScrollTimer.GetElapsed();
    if (dt > 0.1f)
        dt = 0.1f;
    m_fListShownScroll += (m_fListTargetScroll - m_fListShownScroll) * dt * 5.0f;
    m_oScrollTimer.Reset();
}

i32 HUDElement::ListGetFirstVisibleItem(f32& hidden) const
{
    const u32 n = m_aListItems.GetCount();
    hidden = 0.0f;
    if (n == 0)
        return -1;
    const f32 range = ListGetVScrollRange();
    if (range == 0.0f || m_fListShownScroll == 0.0f)
        return 0;
    const f32 h = m_fListItemHeight;
    const f32 d = m_fListShownScroll / range * ((f32)n * h - 1.0f);
    f32 index = floorf(d / h);
    // A shown position outside the scroll range, or a range larger than the
    // rows, would name a row before the first or past the last, and the
    // callers read the rows from here on.
    if (index < 0.0f)
        index = 0.0f;
    if (index > (f32)(n - 1))
        return (i32)(n - 1);
    hidden = fmodf(d, h) / h;
    return (i32)index;
}

i32 HUDElement::ListGetLastVisibleItem(f32& hidden) const
{
    const u32 n = m_aListItems.GetCount();
    hidden = 0.0f;
    if (n == 0)
        return -1;
    const f32 range = ListGetVScrollRange();
    if (range == 0.0f || m_fListShownScroll == range)
        return (i32)(n - 1);
    const f32 h = m_fListItemHeight;
    const f32 e = (1.0f + m_fListShownScroll / range * ((f32)n * h - 1.0f)) / h;
    if (!(e >= 0.0f) || e >= (f32)n)
        return (i32)(n - 1);
    const i32 index = (i32)e;
    hidden = 1.0f - (e - (f32)index);
    return index;
}

// Layout --------------------------------------------------------------------------------------

Vector2 HUDElement::ListGetVScrollBarBackgroundMin() const
{
    return Vector2(1.0f - m_fListScrollBarWidth, m_fListArrowHeight);
}

Vector2 HUDElement::ListGetVScrollBarBackgroundMax() const
{
    return Vector2(1.0f, 1.0f - m_fListArrowHeight);
}

Vector2 HUDElement::ListGetVScrollBarTopArrowMin() const
{
    return Vector2(1.0f - m_fListScrollBarWidth, 1.0f - m_fListArrowHeight);
}

Vector2 HUDElement::ListGetVScrollBarTopArrowMax() const
{
    return Vector2(1.0f, 1.0f);
}

Vector2 HUDElement::ListGetVScrollBarBottomArrowMin() const
{
    return Vector2(1.0f - m_fListScrollBarWidth, 0.0f);
}

Vector2 HUDElement::ListGetVScrollBarBottomArrowMax() const
{
    return Vector2(1.0f, m_fListArrowHeight);
}

Vector2 HUDElement::ListGetVScrollBarForegroundMin() const
{
    const f32 a = m_fListArrowHeight, r = ListGetVScrollRange(), s = m_fListShownScroll;
    return Vector2(1.0f - m_fListScrollBarWidth, 1.0f - a - (1.0f - r) * (1.0f - 2.0f * a) - (1.0f - 2.0f * a) * s);
}

Vector2 HUDElement::ListGetVScrollBarForegroundMax() const
{
    const f32 a = m_fListArrowHeight, s = m_fListShownScroll;
    return Vector2(1.0f, 1.0f - a - (1.0f - 2.0f * a) * s);
}

} // namespace EngineCore
} // namespace Halvane
