// The hud package's list rows: rows and cells, selection, columns, row
// looks, text properties and scrolling of a list component. None of them
// checks the kind: on another kind they reach the same fields (the text
// properties are the ones its own text rows use). Heights, widths, margins
// and spacings are percent in scripts and fractions in the element (x 0.01,
// not the 0.02 of component sizes).
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDBodiesLate.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Sets a texture property by name: an empty name clears it, a name that
// finds nothing leaves it. True when it was set or cleared.
template <typename Set> bool SetTexture(const String& name, Set set)
{
    // The caller supplies the setter, so one lookup routine serves cells, row backgrounds and
    // scroll bar parts alike. Callers that drop the result give the script no sign that a name was
    // not found.
    return ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, name.CStr(), set);
}

void NameOf(const Resource* r, String& name)
{
    // The resource is handed over untested, so the answer for a cell or background without a
    // texture is up to ScriptHUDResourceName.
    name = ScriptHUDResourceName(r);
}

} // namespace

// Rows and cells --------------------------------------------------------------------

bool HUDGetListItemCount(ScriptCall&, HUDElement* c, f32& count)
{
    // Scripts get numbers as f32, which holds whole counts exactly up to 16777216.
    count = (f32)c->ListGetItemCount();
    return true;
}

bool HUDAddListItem(ScriptCall&, HUDElement* c, String text, f32& index)
{
    const u32 row = c->ListAddItem(text, nullptr);
    // Tested before the conversion, since the marker turned into a float would look like a real
    // row number. On failure index is not written and the function returns false, whereas
    // HUDAddListColumn reports -1.
    if (row == kInvalidIndex)
        return false;
    index = (f32)row;
    return true;
}

void HUDRemoveListItemAt(ScriptCall&, HUDElement* c, u32 row)
{
    // The row is passed on unchecked; handling one outside the list is left to the element.
    c->ListRemoveItemAt(row);
}

void HUDSelectListItemAt(ScriptCall&, HUDElement* c, u32 row, bool select)
{
    c->ListSelectItemAt(row, select);
}

void HUDRemoveListAllItems(ScriptCall&, HUDElement* c)
{
    c->ListRemoveAllItems();
}

void HUDSelectListAllItems(ScriptCall&, HUDElement* c, bool select)
{
    c->ListSelectAllItems(select);
}

bool HUDGetListItemTextAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String& text)
{
    // Neither row nor column is checked here, so the text for a missing cell is whatever the
    // element answers.
    text = c->ListGetItemTextAt(row, column);
    return true;
}

bool HUDGetListItemIconAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String& name)
{
    NameOf(c->ListGetItemIconAt(row, column), name);
    return true;
}

void HUDSetListItemTextAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String text)
{
    // The element refuses a missing row and cells it cannot allocate.
    c->ListSetItemTextAt(row, column, text);
}

void HUDSetListItemIconAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String name)
{
    // Checked before the texture is looked up, so a missing row costs no resource search. With 3
    // items, rows 0 to 2 pass and 3 is refused. The column is not checked here.
    if (row >= c->ListGetItemCount())
        return;
    SetTexture(name, [&](GFXTexture* t) { c->ListSetItemIconAt(row, column, t); });
}

// Row looks ---------------------------------------------------------------------------

void HUDSetListItemsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height)
{
    // fValue is already the element's fraction, so nothing is scaled here: 5 in a script arrives
    // as 0.05. Scaling again would make rows a hundred times too small.
    c->ListSetItemsHeight(height.fValue);
}

bool HUDGetListItemsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent& height)
{
    // The fraction goes out as stored and ScriptHUDPercent stands for it on the script side, so a
    // height read back can be passed to the setter unchanged.
    height.fValue = c->ListGetItemsHeight();
    return true;
}

void HUDSetListIconsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height)
{
    c->ListSetIconsHeight(height.fValue);
}

void HUDSetListItemsBackgroundImage(ScriptCall&, HUDElement* c, String name)
{
    // The result is dropped: a name that finds no texture leaves the old background without
    // telling the script.
    SetTexture(name, [&](GFXTexture* t) { c->ListSetItemsBackgroundImage(t); });
}

bool HUDGetListItemsBackgroundImageName(ScriptCall&, HUDElement* c, String& name)
{
    NameOf(c->ListGetItemsBackgroundImage(), name);
    return true;
}

void HUDSetListItemsBackgroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    // There is no single colour for all rows: this writes both alternating ones, replacing any set
    // earlier. To get stripes, call the odd or even setter after this one, not before.
    c->ListSetItemsBackgroundColorOdd(color.oValue);
    c->ListSetItemsBackgroundColorEven(color.oValue);
}

void HUDSetListItemsBackgroundColorOdd(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetItemsBackgroundColorOdd(color.oValue);
}

bool HUDGetListItemsBackgroundColorOdd(ScriptCall&, HUDElement* c, ScriptHUDColor& color)
{
    // Odd and even are read separately, as they may differ; after HUDSetListItemsBackgroundColor
    // both hold the same colour.
    color.oValue = c->ListGetItemsBackgroundColorOdd();
    return true;
}

void HUDSetListItemsBackgroundColorEven(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetItemsBackgroundColorEven(color.oValue);
}

bool HUDGetListItemsBackgroundColorEven(ScriptCall&, HUDElement* c, ScriptHUDColor& color)
{
    color.oValue = c->ListGetItemsBackgroundColorEven();
    return true;
}

void HUDSetListItemsBackgroundImageSelected(ScriptCall&, HUDElement* c, String name)
{
    // The selected look has its own image, so setting or clearing it leaves the ordinary row
    // background as it is.
    SetTexture(name, [&](GFXTexture* t) { c->ListSetItemsBackgroundImageSelected(t); });
}

bool HUDGetListItemsBackgroundImageSelectedName(ScriptCall&, HUDElement* c, String& name)
{
    NameOf(c->ListGetItemsBackgroundImageSelected(), name);
    return true;
}

void HUDSetListItemsBackgroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetItemsBackgroundColorSelected(color.oValue);
}

bool HUDGetListItemsBackgroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor& color)
{
    color.oValue = c->ListGetItemsBackgroundColorSelected();
    return true;
}

void HUDSetListItemsForegroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    // Selection has separate foreground and background colours; changing one does not alter the
    // other.
    c->ListSetItemsForegroundColorSelected(color.oValue);
}

bool HUDGetListItemsForegroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor& color)
{
    color.oValue = c->ListGetItemsForegroundColorSelected();
    return true;
}

// Text ----------------------------------------------------------------------------------
// Stored only: unlike the text kinds' own setters these keep the cached layout.

void HUDSetListTextLeftMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent margin)
{
    // Left and right margins are separate fields, so a script that wants even margins must set
    // both.
    c->ListSetTextLeftMargin(margin.fValue);
}

bool HUDGetListTextLeftMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent& margin)
{
    margin.fValue = c->ListGetTextLeftMargin();
    return true;
}

void HUDSetListTextRightMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent margin)
{
    c->ListSetTextRightMargin(margin.fValue);
}

bool HUDGetListTextRightMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent& margin)
{
    margin.fValue = c->ListGetTextRightMargin();
    return true;
}

void HUDSetListTextHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height)
{
    c->ListSetTextHeight(height.fValue);
}

bool HUDGetListTextHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent& height)
{
    // Read through the general text getter, not a list one: the list setter writes the same field
    // that text components use. Letter spacing, line spacing, font, case, encoding and direction
    // are read the same way.
    height.fValue = c->GetTextHeight();
    return true;
}

void HUDSetListTextLetterSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent spacing)
{
    c->ListSetTextLetterSpacing(spacing.fValue);
}

bool HUDGetListTextLetterSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent& spacing)
{
    spacing.fValue = c->GetTextLetterSpacing();
    return true;
}

void HUDSetListTextLineSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent spacing)
{
    c->ListSetTextLineSpacing(spacing.fValue);
}

bool HUDGetListTextLineSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent& spacing)
{
    spacing.fValue = c->GetTextLineSpacing();
    return true;
}

bool HUDSetListTextFont(ScriptCall&, HUDElement* c, String name, bool& ok)
{
    // ok carries the slot helper's result, so a script can tell that a font was not found. The
    // texture setters for rows and cells give no such answer.
    ok = ScriptHUDSetResourceSlot<GFXFont>(Resource::kTypeFont, name.CStr(), [c](GFXFont* f) { c->ListSetTextFont(f); });
    return true;
}

bool HUDGetListTextFontName(ScriptCall&, HUDElement* c, String& name)
{
    NameOf(c->GetFont(), name);
    return true;
}

void HUDSetListTextCase(ScriptCall&, HUDElement* c, ScriptHUDByte value)
{
    // The byte is passed on as given, with no check that it names a known case; encoding and
    // direction are treated alike.
    c->ListSetTextCase(value.iValue);
}

bool HUDGetListTextCase(ScriptCall&, HUDElement* c, f32& value)
{
    // Returned as a plain number, in the same numbering the setter takes, so a value read here can
    // be given back to HUDSetListTextCase.
    value = (f32)c->GetTextCase();
    return true;
}

void HUDSetListTextEncoding(ScriptCall&, HUDElement* c, ScriptHUDByte value)
{
    c->ListSetTextEncoding(value.iValue);
}

bool HUDGetListTextEncoding(ScriptCall&, HUDElement* c, f32& value)
{
    value = (f32)c->GetTextEncoding();
    return true;
}

void HUDSetListTextDirection(ScriptCall&, HUDElement* c, ScriptHUDByte value)
{
    c->ListSetTextDirection(value.iValue);
}

bool HUDGetListTextDirection(ScriptCall&, HUDElement* c, f32& value)
{
    value = (f32)c->GetTextDirection();
    return true;
}

// Columns ---------------------------------------------------------------------------------

bool HUDGetListColumnCount(ScriptCall&, HUDElement* c, f32& count)
{
    count = (f32)c->ListGetColumnCount();
    return true;
}

bool HUDAddListColumn(ScriptCall&, HUDElement* c, f32& index)
{
    const u32 column = c->ListAddColumn();
    // A column that could not be added reads as -1, which no real index can be, and the call
    // itself still returns true. Scripts should test for -1 before using the index.
    index = column == kInvalidIndex ? -1.0f : (f32)column;
    return true;
}

void HUDRemoveListColumnAt(ScriptCall&, HUDElement*, u32)
{
    // Columns are never removed: scripts that ask are told so.
    Log::Error(LogCategory::kScripting, "TODO");
}

void HUDSetListColumnTextAlignmentAt(ScriptCall&, HUDElement* c, u32 column, ScriptHUDByte h, ScriptHUDByte v)
{
    // One check guards both setters, so a missing column changes neither alignment. With 2
    // columns, index 2 is already out of range.
    if (column >= c->ListGetColumnCount())
        return;
    c->ListSetColumnTextHorizontalAlignmentAt(column, h.iValue);
    c->ListSetColumnTextVerticalAlignmentAt(column, v.iValue);
}

void HUDSetListColumnWidthAt(ScriptCall&, HUDElement* c, u32 column, ScriptHUDPercent width)
{
    // A width for a column that does not exist yet is dropped, not remembered: add the column
    // first.
    if (column < c->ListGetColumnCount())
        c->ListSetColumnWidth(column, width.fValue);
}

// Selection and scrolling -------------------------------------------------------------------

void HUDEnableListSelection(ScriptCall&, HUDElement* c, bool enable)
{
    c->ListEnableSelection(enable);
}

void HUDEnableListSingleSelection(ScriptCall&, HUDElement* c, bool enable)
{
    // Single selection is a switch of its own, apart from HUDEnableListSelection; turning one on
    // here does not turn on the other.
    c->ListEnableSingleSelection(enable);
}

void HUDEnableListSingleSelectionToggling(ScriptCall&, HUDElement* c, bool enable)
{
    c->ListEnableSingleSelectionToggling(enable);
}

void HUDEnableListSmoothScrolling(ScriptCall&, HUDElement* c, bool enable)
{
    c->ListEnableSmoothScrolling(enable);
}

void HUDEnableListFingerScrolling(ScriptCall&, HUDElement* c, bool enable)
{
    c->ListEnableFingerScrolling(enable);
}

void HUDEnableListMouseWheelHandling(ScriptCall&, HUDElement* c, bool enable)
{
    c->ListEnableMouseScrollWheel(enable);
}

bool HUDGetListSelectedItemCount(ScriptCall&, HUDElement* c, f32& count)
{
    count = (f32)c->ListGetSelectedItemCount();
    return true;
}

bool HUDGetListSelectedItemAt(ScriptCall&, HUDElement* c, u32 n, f32& row)
{
    // n is a place in the selection, while the result is a row number. An n at or past the item
    // count gives -1, which can never be a row.
    row = n < c->ListGetItemCount() ? (f32)c->ListGetSelectedItemAt(n) : -1.0f;
    return true;
}

void HUDSetListVerticalScrollPos(ScriptCall&, HUDElement* c, f32 percent)
{
    // Scripts give a percent of the scroll range: with a range of 300, 25 becomes position 75. The
    // range is read at the time of the call, so the same percent gives another position once the
    // content changes it. Values outside 0 to 100 are not clamped here.
    c->ListSetVScrollPos(percent * c->ListGetVScrollRange() * 0.01f);
}

bool HUDGetListVerticalScrollPos(ScriptCall&, HUDElement* c, f32& percent)
{
    const f32 range = c->ListGetVScrollRange();
    // A list with nothing to scroll has a range of about zero, and dividing by it would give an
    // infinity or NaN; such a list reports 0. Otherwise this undoes the setter: position 75 in a
    // range of 300 reads as 25.
    percent = std::fabs(range) < 0.000001f ? 0.0f : c->ListGetVScrollPos() / range * 100.0f;
    return true;
}

void HUDSetListVerticalScrollBarWidth(ScriptCall&, HUDElement* c, ScriptHUDPercent width)
{
    c->ListSetVScrollBarWidth(width.fValue);
}

void HUDSetListVerticalScrollBarArrowHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height)
{
    c->ListSetVScrollBarArrowsHeight(height.fValue);
}

void HUDSetListScrollBarBackgroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetScrollBarBackgroundColor(color.oValue);
}

void HUDSetListScrollBarForegroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetScrollBarForegroundColor(color.oValue);
}

void HUDSetListScrollBarArrowColor(ScriptCall&, HUDElement* c, ScriptHUDColor color)
{
    c->ListSetScrollBarArrowColor(color.oValue);
}

namespace {

// Each part set or cleared on its own; true unless every part failed.
bool SetScrollBarImages(HUDElement* c, std::initializer_list<std::pair<HUDElement::ScrollBarImage, String>> parts)
{
    bool any = false;
    // The |= always evaluates its right side, so each part is tried even after one has succeeded.
    // Joining them with || would stop at the first success and leave the remaining images unset.
    for (const auto& part : parts)
        any |= SetTexture(part.second, [&](GFXTexture* t) { c->ListSetScrollBarImage(part.first, t); });
    return any;
}

} // namespace

bool HUDSetListScrollBarBackgroundImages(ScriptCall&, HUDElement* c, String top, String middle, String bottom,
                                         bool& ok)
{
    // ok does not mean that all three were set: if top is found and middle and bottom are not, it
    // is still true and those two keep their old images. An empty name counts as a success, as it
    // clears its part.
    ok = SetScrollBarImages(c, {{HUDElement::kScrollTrackTop, top},
                                {HUDElement::kScrollTrackMiddle, middle},
                                {HUDElement::kScrollTrackBottom, bottom}});
    return true;
}

bool HUDSetListScrollBarForegroundImages(ScriptCall&, HUDElement* c, String top, String middle, String bottom,
                                         bool& ok)
{
    // The thumb's parts are separate from the track's, so either set can be changed without the
    // other.
    ok = SetScrollBarImages(c, {{HUDElement::kScrollThumbTop, top},
                                {HUDElement::kScrollThumbMiddle, middle},
                                {HUDElement::kScrollThumbBottom, bottom}});
    return true;
}

bool HUDSetListScrollBarArrowImages(ScriptCall&, HUDElement* c, String top, String bottom, bool& ok)
{
    // The arrows have no middle part, so only two names are taken; ok follows the same rule as for
    // the track and thumb.
    ok = SetScrollBarImages(c, {{HUDElement::kScrollArrowTop, top}, {HUDElement::kScrollArrowBottom, bottom}});
    return true;
}

void HUDSetListOnSelectionChangedAction(ScriptCall& call, HUDElement* c, ScriptHandle action)
{
    // The resolved action is not tested: a handle that names none passes null on to the element.
    // HUDSetTimerOnTickAction differs, as it skips the call and keeps the old action.
    c->ListSetOnSelectionChangedAction(call.Resolve<HUDAction>(action));
}

} // namespace EngineCore
} // namespace Halvane
