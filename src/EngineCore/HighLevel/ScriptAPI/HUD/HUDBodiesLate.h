// The bodies of the later hud rows (HUDRowsLate.inc), declared for the
// package's definition in AIScriptAPI_HUD.cpp.
#pragma once

#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"

namespace Halvane {
namespace EngineCore {

// Declares the functions that the package's rows bind to script calls for movies, progress bars,
// sliders, lists, actions, timers and focus. A body's parameter list is its contract: value
// parameters are read from the script's arguments in order before the body runs, and non-const
// references other than the ScriptCall are results handed back after it. The ScriptHUD wrapper
// types carry the number conversions, so changing a parameter's type here changes what a script's
// numbers mean. Bodies that take ScriptArgs receive arguments unconverted and do their own
// reading. The classes below appear only as pointers, so forward declarations are enough.
class GFXPixelMap;
class HUDAction;
class HUDElement;
class HUDTimer;

// Movie, render-map, pixel-map and progress components; sliders (AIScriptAPI_HUDMedia.cpp).
bool HUDSetMovieClip(ScriptCall&, HUDElement* c, String name, bool& ok);
// ok is a value for the script and is separate from the returned bool, so the body can report a
// refused clip without failing the call.
bool HUDSetMovieExternalClip(ScriptCall&, HUDElement* c, String path, bool& ok);
void HUDSetMovieOnStopAction(ScriptCall&, const ScriptArgs&);
bool HUDGetMovieBufferingProgress(ScriptCall&, HUDElement* c, f32& progress);
bool HUDGetMoviePlaybackProgress(ScriptCall&, HUDElement* c, f32& progress);
// The cursor travels as a single-precision float, which holds whole milliseconds exactly up to
// 16777216, about 4.6 hours; beyond that, neighbouring values merge.
bool HUDGetMoviePlaybackCursor(ScriptCall&, HUDElement* c, f32& milliseconds);
// The colour is three separate integers, not a ScriptHUDColor, because that type would read a
// fourth argument as alpha and take the tolerance for it.
void HUDSetMovieTransparentColor(ScriptCall&, HUDElement* c, u32 red, u32 green, u32 blue, ScriptHUDSigned16 tolerance);
void HUDPlayMovie(ScriptCall&, HUDElement* c);
void HUDPauseMovie(ScriptCall&, HUDElement* c);
void HUDStopMovie(ScriptCall&, HUDElement* c);
void HUDSetRenderMap(ScriptCall&, HUDElement* c, String name);
bool HUDGetRenderMapName(ScriptCall&, HUDElement* c, String& name);
void HUDSetPixelMap(ScriptCall&, HUDElement* c, String name);
bool HUDGetPixelMapName(ScriptCall&, HUDElement* c, String& name);
bool HUDGetPixelMap(ScriptCall&, HUDElement* c, GFXPixelMap*& map);
// The byte type keeps the low 8 bits and does not clamp, so 100 arrives as 100 but 260 arrives as
// 4. A range check inside the body comes too late to notice the wrap.
void HUDSetProgressValue(ScriptCall&, HUDElement* c, ScriptHUDByte value);
// The result is f32 although the setter takes a byte: ScriptHUDByte only has a trait for reading
// arguments, and its Write pushes nothing.
bool HUDGetProgressValue(ScriptCall&, HUDElement* c, f32& value);
void HUDSetProgressType(ScriptCall&, HUDElement* c, ScriptHUDByte type);
bool HUDGetProgressType(ScriptCall&, HUDElement* c, f32& type);
void HUDSetSliderType(ScriptCall&, HUDElement* c, ScriptHUDByte type);
bool HUDGetSliderType(ScriptCall&, HUDElement* c, f32& type);
// Both ends wrap to signed 16 bits one by one before the body sees them, so order is not
// preserved: 0 and 32768 arrive as 0 and -32768.
void HUDSetSliderRange(ScriptCall&, HUDElement* c, ScriptHUDSigned16 minimum, ScriptHUDSigned16 maximum);
bool HUDGetSliderRange(ScriptCall&, HUDElement* c, f32& minimum, f32& maximum);
void HUDSetSliderValue(ScriptCall&, HUDElement* c, ScriptHUDSigned16 value);
bool HUDGetSliderValue(ScriptCall&, HUDElement* c, f32& value);
bool HUDSetSliderThumbImage(ScriptCall&, HUDElement* c, String name, bool& ok);
// The action stays an unresolved ScriptHandle, so the body has to resolve it through call and
// decide what a handle that resolves to nothing means.
void HUDSetSliderOnChangedAction(ScriptCall& call, HUDElement* c, ScriptHandle action);

// Lists (AIScriptAPI_HUDList.cpp).
bool HUDGetListItemCount(ScriptCall&, HUDElement* c, f32& count);
// Indices and counts go back as f32, the number type of the results, and stay exact up to
// 16777216.
bool HUDAddListItem(ScriptCall&, HUDElement* c, String text, f32& index);
void HUDRemoveListItemAt(ScriptCall&, HUDElement* c, u32 row);
void HUDSelectListItemAt(ScriptCall&, HUDElement* c, u32 row, bool select);
void HUDRemoveListAllItems(ScriptCall&, HUDElement* c);
void HUDSelectListAllItems(ScriptCall&, HUDElement* c, bool select);
// row and column are unsigned, so a body needs only an upper bound check on each, and no negative
// value is left to serve as a marker.
bool HUDGetListItemTextAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String& text);
bool HUDGetListItemIconAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String& name);
void HUDSetListItemTextAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String text);
void HUDSetListItemIconAt(ScriptCall&, HUDElement* c, u32 row, u32 column, String name);
// ScriptHUDPercent has already divided by 100 when the body runs: a script's 5 arrives as about
// 0.05. Scaling again in the body would shrink the height a hundredfold.
void HUDSetListItemsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height);
bool HUDGetListItemsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent& height);
void HUDSetListIconsHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height);
void HUDSetListItemsBackgroundImage(ScriptCall&, HUDElement* c, String name);
bool HUDGetListItemsBackgroundImageName(ScriptCall&, HUDElement* c, String& name);
// Consumes four script arguments for this one parameter. Red 255, green 128, blue 0, alpha 255
// pack to 0xFF8000FF, and a channel of 256 wraps to 0.
void HUDSetListItemsBackgroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color);
void HUDSetListItemsBackgroundColorOdd(ScriptCall&, HUDElement* c, ScriptHUDColor color);
bool HUDGetListItemsBackgroundColorOdd(ScriptCall&, HUDElement* c, ScriptHUDColor& color);
void HUDSetListItemsBackgroundColorEven(ScriptCall&, HUDElement* c, ScriptHUDColor color);
bool HUDGetListItemsBackgroundColorEven(ScriptCall&, HUDElement* c, ScriptHUDColor& color);
void HUDSetListItemsBackgroundImageSelected(ScriptCall&, HUDElement* c, String name);
bool HUDGetListItemsBackgroundImageSelectedName(ScriptCall&, HUDElement* c, String& name);
void HUDSetListItemsBackgroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor color);
bool HUDGetListItemsBackgroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor& color);
void HUDSetListItemsForegroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor color);
bool HUDGetListItemsForegroundColorSelected(ScriptCall&, HUDElement* c, ScriptHUDColor& color);
void HUDSetListTextLeftMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent margin);
bool HUDGetListTextLeftMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent& margin);
void HUDSetListTextRightMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent margin);
bool HUDGetListTextRightMargin(ScriptCall&, HUDElement* c, ScriptHUDPercent& margin);
void HUDSetListTextHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height);
bool HUDGetListTextHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent& height);
void HUDSetListTextLetterSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent spacing);
bool HUDGetListTextLetterSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent& spacing);
void HUDSetListTextLineSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent spacing);
bool HUDGetListTextLineSpacing(ScriptCall&, HUDElement* c, ScriptHUDPercent& spacing);
bool HUDSetListTextFont(ScriptCall&, HUDElement* c, String name, bool& ok);
bool HUDGetListTextFontName(ScriptCall&, HUDElement* c, String& name);
void HUDSetListTextCase(ScriptCall&, HUDElement* c, ScriptHUDByte value);
bool HUDGetListTextCase(ScriptCall&, HUDElement* c, f32& value);
void HUDSetListTextEncoding(ScriptCall&, HUDElement* c, ScriptHUDByte value);
bool HUDGetListTextEncoding(ScriptCall&, HUDElement* c, f32& value);
void HUDSetListTextDirection(ScriptCall&, HUDElement* c, ScriptHUDByte value);
bool HUDGetListTextDirection(ScriptCall&, HUDElement* c, f32& value);
bool HUDGetListColumnCount(ScriptCall&, HUDElement* c, f32& count);
bool HUDAddListColumn(ScriptCall&, HUDElement* c, f32& index);
void HUDRemoveListColumnAt(ScriptCall&, HUDElement*, u32);
// The column is a full u32 while both alignments keep only their low 8 bits, so an alignment of
// 257 is indistinguishable from 1 in the body.
void HUDSetListColumnTextAlignmentAt(ScriptCall&, HUDElement* c, u32 column, ScriptHUDByte h, ScriptHUDByte v);
void HUDSetListColumnWidthAt(ScriptCall&, HUDElement* c, u32 column, ScriptHUDPercent width);
void HUDEnableListSelection(ScriptCall&, HUDElement* c, bool enable);
void HUDEnableListSingleSelection(ScriptCall&, HUDElement* c, bool enable);
void HUDEnableListSingleSelectionToggling(ScriptCall&, HUDElement* c, bool enable);
void HUDEnableListSmoothScrolling(ScriptCall&, HUDElement* c, bool enable);
void HUDEnableListFingerScrolling(ScriptCall&, HUDElement* c, bool enable);
void HUDEnableListMouseWheelHandling(ScriptCall&, HUDElement* c, bool enable);
bool HUDGetListSelectedItemCount(ScriptCall&, HUDElement* c, f32& count);
bool HUDGetListSelectedItemAt(ScriptCall&, HUDElement* c, u32 n, f32& row);
// A plain f32, unlike the heights and margins above: 50 is not turned into 0.5 on the way in, so
// the body must treat it as a percent.
void HUDSetListVerticalScrollPos(ScriptCall&, HUDElement* c, f32 percent);
bool HUDGetListVerticalScrollPos(ScriptCall&, HUDElement* c, f32& percent);
void HUDSetListVerticalScrollBarWidth(ScriptCall&, HUDElement* c, ScriptHUDPercent width);
void HUDSetListVerticalScrollBarArrowHeight(ScriptCall&, HUDElement* c, ScriptHUDPercent height);
void HUDSetListScrollBarBackgroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color);
void HUDSetListScrollBarForegroundColor(ScriptCall&, HUDElement* c, ScriptHUDColor color);
void HUDSetListScrollBarArrowColor(ScriptCall&, HUDElement* c, ScriptHUDColor color);
// One ok covers all three names, so a script cannot tell from it which image was the trouble.
bool HUDSetListScrollBarBackgroundImages(ScriptCall&, HUDElement* c, String top, String middle, String bottom, bool& ok);
bool HUDSetListScrollBarForegroundImages(ScriptCall&, HUDElement* c, String top, String middle, String bottom, bool& ok);
bool HUDSetListScrollBarArrowImages(ScriptCall&, HUDElement* c, String top, String bottom, bool& ok);
void HUDSetListOnSelectionChangedAction(ScriptCall& call, HUDElement* c, ScriptHandle action);

// Action programs, timers, picking, focus, modal mode and default actions (AIScriptAPI_HUDActions.cpp).
void HUDBeginActionCommand(ScriptCall&, HUDAction* action, u32 type);
// Takes ScriptArgs, not a typed value, because the argument may be of more than one kind; the body
// has to look at the kind itself.
void HUDPushActionCommandArgument(ScriptCall& call, HUDAction* action, const ScriptArgs& value);
void HUDPushActionCommandRuntimeArgument(ScriptCall&, HUDAction* action, u32 value);
void HUDEndActionCommand(ScriptCall&, HUDAction* action);
void HUDSetTimerOnTickAction(ScriptCall& call, HUDTimer* timer, ScriptHandle action);
// Seconds here, whereas the movie cursor above is in milliseconds.
void HUDSetTimerTickTime(ScriptCall&, HUDTimer* timer, f32 seconds);
// ScriptHUDCurrent skips the script's user argument and takes the current user's tree, so passing
// another user's handle does not redirect the call. rest holds what follows the tag.
bool HUDCallAction(ScriptCall&, ScriptHUDCurrent current, const char* tag, const ScriptArgs& rest, bool& ok);
void HUDStopAction(ScriptCall&, ScriptHUDCurrent current, const char* tag);
void HUDPauseAction(ScriptCall&, ScriptHUDCurrent current, const char* tag);
void HUDResumeAction(ScriptCall&, ScriptHUDCurrent current, const char* tag);
bool HUDIsActionRunning(ScriptCall&, ScriptHUDCurrent current, const char* tag, bool& running);
bool HUDIsActionPaused(ScriptCall&, ScriptHUDCurrent current, const char* tag, bool& paused);
// Here the user handle does count: ScriptHUDUser resolves it and fails the call unless it is a
// local user with a tree. The tagged action calls above ignore the same argument.
void HUDStopAllActions(ScriptCall&, ScriptHUDUser user);
void HUDPauseAllActions(ScriptCall&, ScriptHUDUser user);
void HUDResumeAllActions(ScriptCall&, ScriptHUDUser user);
bool HUDGetUnderCursorComponent(ScriptCall&, ScriptHUDUser user, HUDElement*& component);
// A ScriptValue can hold nil as well as a number, which a plain f32 index could not express.
bool HUDGetUnderCursorListItem(ScriptCall&, ScriptHUDUser user, ScriptValue& index);
bool HUDGetFocusedComponent(ScriptCall&, ScriptHUDUser user, HUDElement*& component);
bool HUDEnterModalMode(ScriptCall& call, HUDElement* component, bool& ok);
void HUDLeaveModalMode(ScriptCall& call, HUDElement* component);
// x and y are not a ScriptHUDPosition, so no mapping from percent to the engine's -1 to 1 has
// happened yet when the body receives them.
bool HUDGetComponentAtPoint(ScriptCall&, ScriptHUDUser user, f32 x, f32 y, HUDElement*& component);
void HUDSetDefaultOnClickAction(ScriptCall& call, const ScriptArgs& args);
void HUDSetDefaultOnClickedAction(ScriptCall& call, const ScriptArgs& args);
void HUDSetComponentPositionUnits(ScriptCall&, const ScriptArgs&);
void HUDSetComponentSizeUnits(ScriptCall&, const ScriptArgs&);
// Has the signature of a plain Lua C function, not of a package body: no arguments are converted
// for it, and its int tells Lua how many results were pushed.
int HUDLuaDoNothing(lua_State*);

} // namespace EngineCore
} // namespace Halvane
