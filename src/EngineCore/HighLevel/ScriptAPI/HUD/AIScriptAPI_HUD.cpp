// The "hud" package: a user's HUD tree from scripts. This file holds the
// package's registration and the bodies of the tree objects, templates,
// defaults, focus, sounds, cursor, the geometry and appearance every
// component has, and the texts of labels, edits, check boxes and buttons;
// the later rows' bodies are declared in HUDBodiesLate.h. The shared
// conversions and the trees a call works on are in ScriptHUD.h.
//
// Which tree: a ScriptHUDUser argument is a local user's tree; a
// ScriptHUDCurrent argument reads past the user handle and takes the
// current user's tree; component functions use the component's own tree.
// The package logs nothing itself: the warnings a call can cause come from
// the tree.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDBodiesLate.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// A script volume (0 to 255) as the sound device's 0 to 1; at or below 0,
// and NaN, give 0.
f32 VolumeFromScript(f32 v)
{
    const f32 x = v * 0.003921569f;
    return !(x > 0.0f) ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The screen point of one of the component's local points, in percent.
void ScreenSpacePoint(const HUDElement* e, const Vector2& local, ScriptHUDPosition& r)
{
    const HUDTree* tree = e->GetTree();
    r.v = e->LocalToGlobal(local, tree ? tree->GetViewportInverseAspect() : 1.0f);
}

} // namespace

// --- Tree objects, templates, the initial action ---------------------------------------

bool HUDCheckValidity(ScriptCall&, ScriptHUDUser user, bool& ok)
{
    ok = user.pTree->CheckValidity();
    return true;
}

// The user is checked, but the instance goes into the current user's tree.
bool HUDNewTemplateInstance(ScriptCall& call, ScriptHUDUser, const char* name, const char* prefix, bool& ok)
{
    HUDTree* tree = ScriptHUDGetCurrentTree(call);
    if (!tree || !name || !*name)
        return false;
    Resource* r = ScriptHUDGetResource(Resource::kTypeHUD, name);
    if (!r)
        return false;
    ok = tree->InstanciateTemplate(static_cast<HUDTemplate*>(r), prefix);
    r->Release();
    return true;
}

void HUDDestroyTemplateInstance(ScriptCall&, ScriptHUDUser user, const char* prefix)
{
    user.pTree->DestroyTemplateInstance(prefix ? prefix : "");
}

// Tagged only when a third argument is given (nil among them: untagged).
bool HUDNewComponent(ScriptCall&, ScriptHUDCurrent current, u32 type, const ScriptArgs& rest, HUDElement*& r)
{
    r = current.pTree->CreateElement((u8)type, rest.GetCount() > 0 ? rest.GetString(0) : nullptr);
    return r != nullptr;
}

// Tagged only when exactly two arguments are given.
bool HUDNewAction(ScriptCall&, ScriptHUDCurrent current, const ScriptArgs& rest, HUDAction*& r)
{
    r = current.pTree->CreateAction(rest.GetCount() == 1 ? rest.GetString(0) : nullptr);
    return r != nullptr;
}

bool HUDNewTimer(ScriptCall&, ScriptHUDCurrent current, HUDTimer*& r)
{
    r = current.pTree->CreateTimer(nullptr);
    return r != nullptr;
}

// The current user's tree destroys what is its own and ignores the rest.
void HUDDestroyComponent(ScriptCall& call, HUDElement* e)
{
    if (HUDTree* tree = ScriptHUDGetCurrentTree(call))
        tree->DestroyElement(e);
}

void HUDDestroyAction(ScriptCall& call, HUDAction* a)
{
    if (HUDTree* tree = ScriptHUDGetCurrentTree(call))
        tree->DestroyAction(a);
}

void HUDDestroyTimer(ScriptCall& call, HUDTimer* t)
{
    if (HUDTree* tree = ScriptHUDGetCurrentTree(call))
        tree->DestroyTimer(t);
}

bool HUDGetComponentCount(ScriptCall&, ScriptHUDUser user, f32& n)
{
    n = (f32)user.pTree->GetElementCount();
    return true;
}

bool HUDGetActionCount(ScriptCall&, ScriptHUDUser user, f32& n)
{
    n = (f32)user.pTree->GetActionCount();
    return true;
}

bool HUDGetTimerCount(ScriptCall&, ScriptHUDUser user, f32& n)
{
    n = (f32)user.pTree->GetTimerCount();
    return true;
}

bool HUDGetComponentAt(ScriptCall&, ScriptHUDUser user, u32 i, HUDElement*& r)
{
    r = i < user.pTree->GetElementCount() ? user.pTree->GetElementAt(i) : nullptr;
    return true;
}

bool HUDGetActionAt(ScriptCall&, ScriptHUDUser user, u32 i, HUDAction*& r)
{
    r = i < user.pTree->GetActionCount() ? user.pTree->GetActionAt(i) : nullptr;
    return true;
}

bool HUDGetTimerAt(ScriptCall&, ScriptHUDUser user, u32 i, HUDTimer*& r)
{
    r = i < user.pTree->GetTimerCount() ? user.pTree->GetTimerAt(i) : nullptr;
    return true;
}

void HUDSetInitialAction(ScriptCall&, ScriptHUDCurrent current, HUDAction* a)
{
    current.pTree->SetInitialAction(a);
}

bool HUDGetComponent(ScriptCall&, ScriptHUDCurrent current, const char* tag, HUDElement*& r)
{
    r = tag ? current.pTree->GetElementFromTag(tag) : nullptr;
    return true;
}

bool HUDGetAction(ScriptCall&, ScriptHUDCurrent current, const char* tag, HUDAction*& r)
{
    r = tag ? current.pTree->GetActionFromTag(tag) : nullptr;
    return true;
}

// --- Defaults, focus, sounds, cursor --------------------------------------------------

bool HUDSetDefaultFont(ScriptCall&, ScriptHUDCurrent current, const char* name, bool& ok)
{
    HUDTree* tree = current.pTree;
    ok = ScriptHUDSetResourceSlot<GFXFont>(Resource::kTypeFont, name,
                                           [tree](GFXFont* f) { tree->SetDefaultFont(f); });
    return ok;
}

bool HUDGetDefaultFontName(ScriptCall&, ScriptHUDCurrent current, String& r)
{
    r = ScriptHUDResourceName(current.pTree->GetDefaultFont());
    return true;
}

void HUDSetDefaultTextShadowColor(ScriptCall&, ScriptHUDCurrent current, ScriptHUDColor c)
{
    current.pTree->SetDefaultTextShadowColor(c.oValue);
}

bool HUDGetDefaultTextShadowColor(ScriptCall&, ScriptHUDCurrent current, ScriptHUDColor& r)
{
    r.oValue = current.pTree->GetDefaultTextShadowColor();
    return true;
}

// Moves the focus only to a visible, active and focusable component.
bool HUDSetFocus(ScriptCall&, HUDElement* e, bool& ok)
{
    const u32 wanted = HUDElement::kFlagFocusable | HUDElement::kFlagActive | HUDElement::kFlagVisible;
    HUDTree* tree = e->GetTree();
    ok = tree && (e->GetFlags() & wanted) == wanted && tree->SetFocusedElement(e);
    return true;
}

bool HUDSetSoundBank(ScriptCall&, ScriptHUDCurrent current, const char* name, bool& ok)
{
    HUDTree* tree = current.pTree;
    ok = ScriptHUDSetResourceSlot<SoundBank>(Resource::kTypeSoundBank, name,
                                             [tree](SoundBank* b) { tree->SetSoundBank(b); });
    return ok;
}

bool HUDGetSoundBankName(ScriptCall&, ScriptHUDCurrent current, String& r)
{
    r = ScriptHUDResourceName(current.pTree->GetSoundBank());
    return true;
}

void HUDPlaySound(ScriptCall&, ScriptHUDUser user, u32 sound, f32 volume, bool loop)
{
    user.pTree->PlaySound(sound, VolumeFromScript(volume), loop);
}

void HUDPauseSound(ScriptCall&, ScriptHUDUser user, u32 sound)
{
    user.pTree->PauseSound(sound);
}

void HUDResumeSound(ScriptCall&, ScriptHUDUser user, u32 sound)
{
    user.pTree->ResumeSound(sound);
}

void HUDStopSound(ScriptCall&, ScriptHUDUser user, u32 sound)
{
    user.pTree->StopSound(sound);
}

void HUDStopAllSounds(ScriptCall&, ScriptHUDUser user)
{
    user.pTree->StopAllSounds();
}

void HUDSetSoundVolume(ScriptCall&, ScriptHUDUser user, u32 sound, f32 volume)
{
    user.pTree->SetSoundVolume(sound, VolumeFromScript(volume));
}

bool HUDGetSoundPlaybackProgress(ScriptCall&, ScriptHUDUser user, u32 sound, f32& r)
{
    r = user.pTree->GetSoundPlaybackProgress(sound) * 255.0f;
    return true;
}

// Numbers, not booleans: scripts compare them with 1.
bool HUDIsSoundPlaying(ScriptCall&, ScriptHUDUser user, u32 sound, f32& r)
{
    r = user.pTree->IsSoundPlaying(sound) ? 1.0f : 0.0f;
    return true;
}

bool HUDIsSoundPaused(ScriptCall&, ScriptHUDUser user, u32 sound, f32& r)
{
    r = user.pTree->IsSoundPaused(sound) ? 1.0f : 0.0f;
    return true;
}

void HUDSetCursorVisible(ScriptCall&, ScriptHUDUser user, bool visible)
{
    user.pTree->SetCursorVisible(visible);
}

void HUDSetCursorPosition(ScriptCall&, ScriptHUDUser user, ScriptHUDPosition p)
{
    user.pTree->SetCursorPosition(Kernel::GetInstance()->GetINPDevice(), p.v);
}

bool HUDGetCursorPosition(ScriptCall&, ScriptHUDUser user, ScriptHUDPosition& r)
{
    r.v = user.pTree->GetCursorPosition();
    return true;
}

void HUDForceCursorShape(ScriptCall&, ScriptHUDUser user, ScriptHUDByte shape)
{
    user.pTree->SetForcedCursorShape(shape.iValue);
}

// --- Geometry and appearance ----------------------------------------------------------

bool HUDGetComponentType(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetType();
    return true;
}

void HUDSetComponentZOrder(ScriptCall&, HUDElement* e, ScriptHUDByte z)
{
    e->SetZOrder(z.iValue);
}

bool HUDGetComponentZOrder(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetZOrder();
    return true;
}

// Refused (false, nothing changed) for a container of another kind or tree,
// and for the component itself or one of its descendants, which would close
// a loop of parents.
bool HUDSetComponentContainer(ScriptCall&, HUDElement* e, HUDElement* container, bool& ok)
{
    // A container of another tree is refused: when that tree is destroyed
    // its elements go with it, and this tree would keep a child whose
    // parent is freed memory. A container that is the element itself or one
    // of its children would make a loop of parents.
    if (container->GetType() != HUDElement::kTypeContainer || container == e || container->HasAncestor(e) ||
        container->GetTree() != e->GetTree())
        return false;
    ok = container->ContainerAddChild(e);
    return ok;
}

bool HUDGetComponentContainer(ScriptCall&, HUDElement* e, HUDElement*& r)
{
    r = e->GetParent();
    return true;
}

void HUDSetComponentOrigin(ScriptCall&, HUDElement* e, ScriptHUDByte origin)
{
    e->SetOrigin(origin.iValue);
}

bool HUDGetComponentOrigin(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetOrigin();
    return true;
}

// Only top-level components go off screen; an empty name brings one back.
bool HUDSetComponentOffscreenOutput(ScriptCall&, HUDElement* e, const char* name, bool& ok)
{
    HUDTree* tree = e->GetTree();
    if (!tree || e->GetParent())
        return false;
    const String full = AIScriptAPICompleteResourceName(String(name ? name : ""));
    ok = tree->SetElementOffscreenOutput(e, full);
    return ok;
}

void HUDSetComponentPosition(ScriptCall&, HUDElement* e, ScriptHUDPosition p)
{
    e->SetPosition(p.v);
}

bool HUDGetComponentPosition(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    r.v = e->GetPosition();
    return true;
}

void HUDSetComponentSize(ScriptCall&, HUDElement* e, ScriptHUDSize s)
{
    e->SetSize(s.v);
}

bool HUDGetComponentSize(ScriptCall&, HUDElement* e, ScriptHUDSize& r)
{
    r.v = e->GetSize();
    return true;
}

void HUDSetComponentRotation(ScriptCall&, HUDElement* e, ScriptHUDDegrees a)
{
    e->SetRotation(a.fRadians);
}

bool HUDGetComponentRotation(ScriptCall&, HUDElement* e, ScriptHUDDegrees& r)
{
    r.fRadians = e->GetRotation();
    return true;
}

void HUDSetComponentOpacity(ScriptCall&, HUDElement* e, ScriptHUDByte opacity)
{
    e->SetOpacity(opacity.iValue);
}

bool HUDGetComponentOpacity(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetOpacity();
    return true;
}

void HUDSetComponentVisible(ScriptCall&, HUDElement* e, bool visible)
{
    e->SetVisible(visible);
}

void HUDSetComponentActive(ScriptCall&, HUDElement* e, bool active)
{
    e->SetActive(active);
}

bool HUDSetComponentBackgroundImage(ScriptCall&, HUDElement* e, const char* name, bool& ok)
{
    ok = ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, name,
                                              [e](GFXTexture* t) { e->SetBackgroundImage(t); });
    return ok;
}

bool HUDGetComponentBackgroundImageName(ScriptCall&, HUDElement* e, String& r)
{
    r = ScriptHUDResourceName(e->GetBackgroundImage());
    return true;
}

void HUDSetComponentBackgroundColor(ScriptCall&, HUDElement* e, ScriptHUDColor c)
{
    e->SetBackgroundColor(c.oValue);
}

bool HUDGetComponentBackgroundColor(ScriptCall&, HUDElement* e, ScriptHUDColor& r)
{
    r.oValue = e->GetBackgroundColor();
    return true;
}

void HUDSetComponentForegroundColor(ScriptCall&, HUDElement* e, ScriptHUDColor c)
{
    e->SetForegroundColor(c.oValue);
}

bool HUDGetComponentForegroundColor(ScriptCall&, HUDElement* e, ScriptHUDColor& r)
{
    r.oValue = e->GetForegroundColor();
    return true;
}

void HUDSetComponentBorderColor(ScriptCall&, HUDElement* e, ScriptHUDColor c)
{
    e->SetBorderColor(c.oValue);
}

bool HUDGetComponentBorderColor(ScriptCall&, HUDElement* e, ScriptHUDColor& r)
{
    r.oValue = e->GetBorderColor();
    return true;
}

void HUDSetComponentFillMode(ScriptCall&, HUDElement* e, ScriptHUDByte mode)
{
    e->SetFillMode(mode.iValue);
}

bool HUDGetComponentFillMode(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetFillMode();
    return true;
}

void HUDSetComponentBlendMode(ScriptCall&, HUDElement* e, ScriptHUDByte mode)
{
    e->SetBlendMode(mode.iValue);
}

bool HUDGetComponentBlendMode(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetBlendMode();
    return true;
}

void HUDSetComponentShapeType(ScriptCall&, HUDElement* e, ScriptHUDByte shape)
{
    e->SetShapeType(shape.iValue);
}

bool HUDGetComponentShapeType(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetShapeType();
    return true;
}

// The byte first (300 gives 44), then the percent clamped to 0..50.
void HUDSetComponentShapeRoundRectangleCornerRadius(ScriptCall&, HUDElement* e, ScriptHUDByte radius)
{
    const f32 r = radius.iValue * 0.01f;
    e->SetCornerRadius(r > 0.5f ? 0.5f : r);
}

bool HUDGetComponentShapeRoundRectangleCornerRadius(ScriptCall&, HUDElement* e, f32& r)
{
    r = e->GetCornerRadius() * 100.0f;
    return true;
}

void HUDSetComponentOpacityWaveModifier(ScriptCall&, HUDElement* e, ScriptHUDByte shape, f32 base, f32 amplitude,
                                        f32 phase, f32 frequency)
{
    e->SetOpacityWaveMod(shape.iValue, base, amplitude, phase, frequency);
}

void HUDSetComponentAspectInvariant(ScriptCall&, HUDElement* e, bool on)
{
    e->SetAspectInvariant(on);
}

void HUDSetComponentIgnoredByMouse(ScriptCall&, HUDElement* e, bool on)
{
    e->SetIgnoredByMouse(on);
}

void HUDSetComponentAdjustedToNearestPixels(ScriptCall&, HUDElement* e, bool on)
{
    e->SetFlag(HUDElement::kFlagAdjustToPixels, on);
}

// Script event numbers 1 to 8 to the element's slots; an action handle that
// does not resolve clears the slot, another event number changes nothing.
void HUDAddComponentEventHandler(ScriptCall& call, HUDElement* e, u32 event, ScriptHandle action)
{
    static const u8 kSlots[8] = {HUDElement::kEventKeyUp,      HUDElement::kEventKeyDown,
                                 HUDElement::kEventKeyRight,   HUDElement::kEventKeyLeft,
                                 HUDElement::kEventMouseEnter, HUDElement::kEventMouseLeave,
                                 HUDElement::kEventGainFocus,  HUDElement::kEventLoseFocus};
    if (event < 1 || event > 8)
        return;
    e->SetEventAction(kSlots[event - 1], call.Resolve<HUDAction>(action));
}

bool HUDGetComponentScreenSpaceCenter(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    ScreenSpacePoint(e, Vector2(0.0f, 0.0f), r);
    return true;
}

bool HUDGetComponentScreenSpaceBottomLeftCorner(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    ScreenSpacePoint(e, Vector2(-1.0f, -1.0f), r);
    return true;
}

bool HUDGetComponentScreenSpaceTopLeftCorner(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    ScreenSpacePoint(e, Vector2(-1.0f, 1.0f), r);
    return true;
}

bool HUDGetComponentScreenSpaceBottomRightCorner(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    ScreenSpacePoint(e, Vector2(1.0f, -1.0f), r);
    return true;
}

bool HUDGetComponentScreenSpaceTopRightCorner(ScriptCall&, HUDElement* e, ScriptHUDPosition& r)
{
    ScreenSpacePoint(e, Vector2(1.0f, 1.0f), r);
    return true;
}

// The element ignores a component of another tree.
void HUDMatchComponentScreenSpaceCenter(ScriptCall&, HUDElement* e, HUDElement* other)
{
    e->MatchElementScreenSpaceCenter(other);
}

void HUDMatchComponentScreenSpaceBottomLeftCorner(ScriptCall&, HUDElement* e, HUDElement* other)
{
    e->MatchElementScreenSpaceBottomLeftCorner(other);
}

void HUDMatchComponentScreenSpaceTopLeftCorner(ScriptCall&, HUDElement* e, HUDElement* other)
{
    e->MatchElementScreenSpaceTopLeftCorner(other);
}

void HUDMatchComponentScreenSpaceBottomRightCorner(ScriptCall&, HUDElement* e, HUDElement* other)
{
    e->MatchElementScreenSpaceBottomRightCorner(other);
}

void HUDMatchComponentScreenSpaceTopRightCorner(ScriptCall&, HUDElement* e, HUDElement* other)
{
    e->MatchElementScreenSpaceTopRightCorner(other);
}

void HUDSetComponentBackgroundImageUVOffset(ScriptCall&, HUDElement* e, f32 u, f32 v)
{
    e->SetBackgroundImageUVOffset(Vector2(u, v));
}

bool HUDGetComponentBackgroundImageUVOffset(ScriptCall&, HUDElement* e, f32& u, f32& v)
{
    u = e->GetBackgroundImageUVOffset().x;
    v = e->GetBackgroundImageUVOffset().y;
    return true;
}

void HUDSetComponentBackgroundImageUVScale(ScriptCall&, HUDElement* e, f32 u, f32 v)
{
    e->SetBackgroundImageUVScale(Vector2(u, v));
}

bool HUDGetComponentBackgroundImageUVScale(ScriptCall&, HUDElement* e, f32& u, f32& v)
{
    u = e->GetBackgroundImageUVScale().x;
    v = e->GetBackgroundImageUVScale().y;
    return true;
}

void HUDSetComponentBackgroundImageAddressingMode(ScriptCall&, HUDElement* e, ScriptHUDByte u, ScriptHUDByte v)
{
    e->SetAddressingMode(u.iValue, v.iValue);
}

bool HUDGetComponentBackgroundImageAddressingMode(ScriptCall&, HUDElement* e, f32& u, f32& v)
{
    u = (f32)e->GetAddressingModeU();
    v = (f32)e->GetAddressingModeV();
    return true;
}

bool HUDIsComponentVisible(ScriptCall&, HUDElement* e, bool& r)
{
    r = e->IsVisible();
    return true;
}

bool HUDIsComponentActive(ScriptCall&, HUDElement* e, bool& r)
{
    r = e->IsActive();
    return true;
}

// nil for an untagged component.
bool HUDGetComponentTag(ScriptCall&, HUDElement* e, ScriptValue& r)
{
    const HUDTree* tree = e->GetTree();
    const char* tag = tree ? tree->GetElementTag(e) : nullptr;
    if (tag)
        r.SetText(tag, (u32)std::strlen(tag));
    else
        r.SetNil();
    return true;
}

// --- Texts of labels, edits, check boxes and buttons ------------------------------------
// One set of text attributes per element: the rows of every kind reach the
// same fields whatever the component's kind.

void HUDSetText(ScriptCall&, HUDElement* e, String text)
{
    if (!(text.GetTextLength() == e->GetText().GetTextLength() && text == e->GetText()))
        e->SetText(text);
}

// Held to the maximum length; the cursor goes to the end.
void HUDSetEditText(ScriptCall&, HUDElement* e, String text)
{
    e->EditSetText(text);
}

bool HUDGetText(ScriptCall&, HUDElement* e, String& r)
{
    r = e->GetText();
    return true;
}

void HUDSetTextHeight(ScriptCall&, HUDElement* e, ScriptHUDPercent h)
{
    e->SetTextHeight(h.fValue);
}

bool HUDGetTextHeight(ScriptCall&, HUDElement* e, ScriptHUDPercent& r)
{
    r.fValue = e->GetTextHeight();
    return true;
}

void HUDSetTextLetterSpacing(ScriptCall&, HUDElement* e, ScriptHUDPercent s)
{
    e->SetTextLetterSpacing(s.fValue);
}

bool HUDGetTextLetterSpacing(ScriptCall&, HUDElement* e, ScriptHUDPercent& r)
{
    r.fValue = e->GetTextLetterSpacing();
    return true;
}

void HUDSetTextLineSpacing(ScriptCall&, HUDElement* e, ScriptHUDPercent s)
{
    e->SetTextLineSpacing(s.fValue);
}

bool HUDGetTextLineSpacing(ScriptCall&, HUDElement* e, ScriptHUDPercent& r)
{
    r.fValue = e->GetTextLineSpacing();
    return true;
}

void HUDSetTextAlignment(ScriptCall&, HUDElement* e, ScriptHUDByte h, ScriptHUDByte v)
{
    e->SetTextAlignment(h.iValue, v.iValue);
}

bool HUDGetTextAlignment(ScriptCall&, HUDElement* e, f32& h, f32& v)
{
    h = (f32)e->GetTextHorizontalAlignment();
    v = (f32)e->GetTextVerticalAlignment();
    return true;
}

void HUDSetTextCase(ScriptCall&, HUDElement* e, ScriptHUDByte c)
{
    e->SetTextCase(c.iValue);
}

bool HUDGetTextCase(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetTextCase();
    return true;
}

void HUDSetTextEncoding(ScriptCall&, HUDElement* e, ScriptHUDByte encoding)
{
    e->SetTextEncoding(encoding.iValue);
}

void HUDSetEditTextEncoding(ScriptCall&, HUDElement* e, ScriptHUDByte encoding)
{
    e->EditSetTextEncoding(encoding.iValue);
}

bool HUDGetTextEncoding(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetTextEncoding();
    return true;
}

void HUDSetTextDirection(ScriptCall&, HUDElement* e, ScriptHUDByte direction)
{
    e->SetTextDirection(direction.iValue);
}

bool HUDGetTextDirection(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->GetTextDirection();
    return true;
}

// An empty name gives the tree's default font back.
bool HUDSetFont(ScriptCall&, HUDElement* e, const char* name, bool& ok)
{
    ok = ScriptHUDSetResourceSlot<GFXFont>(Resource::kTypeFont, name, [e](GFXFont* f) { e->SetFont(f); });
    return ok;
}

bool HUDGetFontName(ScriptCall&, HUDElement* e, String& r)
{
    r = ScriptHUDResourceName(e->GetFont());
    return true;
}

bool HUDSetLabelIcon(ScriptCall&, HUDElement* e, const char* name, bool& ok)
{
    ok = ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, name,
                                              [e](GFXTexture* t) { e->LabelSetIcon(t); });
    return ok;
}

// True when at least one of the two icons was found and set; an empty name
// clears its icon, a name that finds nothing leaves it.
bool HUDSetCheckIcons(ScriptCall&, HUDElement* e, const char* checked, const char* unchecked, bool& ok)
{
    bool set = false;
    if (checked && *checked)
        set = ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, checked,
                                                   [e](GFXTexture* t) { e->CheckSetCheckedIcon(t); });
    else
        e->CheckSetCheckedIcon(nullptr);
    if (unchecked && *unchecked)
        set = ScriptHUDSetResourceSlot<GFXTexture>(Resource::kTypeTexture, unchecked,
                                                   [e](GFXTexture* t) { e->CheckSetUncheckedIcon(t); }) ||
              set;
    else
        e->CheckSetUncheckedIcon(nullptr);
    ok = set;
    return true;
}

void HUDSetEditTextMaxLength(ScriptCall&, HUDElement* e, ScriptHUDWord n)
{
    e->EditSetMaxLength(n.iValue);
}

bool HUDGetEditTextMaxLength(ScriptCall&, HUDElement* e, f32& r)
{
    r = (f32)e->EditGetMaxLength();
    return true;
}

void HUDSetEditSecure(ScriptCall&, HUDElement* e, bool secure)
{
    e->EditSetSecure(secure);
}

// Runs neither the on-checked nor the on-unchecked action.
void HUDSetCheckState(ScriptCall&, HUDElement* e, bool checked)
{
    e->CheckSetChecked(checked);
}

// An edit's secure display and a check's state are one bit.
bool HUDGetStateBit(ScriptCall&, HUDElement* e, bool& r)
{
    r = e->CheckGetState();
    return true;
}

// Both handles must resolve: a stored action is replaced, never removed.
void HUDSetFirstAction(ScriptCall&, HUDElement* e, HUDAction* a)
{
    e->SetFirstAction(a);
}

void HUDSetSecondAction(ScriptCall&, HUDElement* e, HUDAction* a)
{
    e->SetSecondAction(a);
}

void HUDEnableTextAntialiasing(ScriptCall&, HUDElement* e, bool enable)
{
    e->SetFlag(HUDElement::kFlagTextAntialiasing, enable);
}

bool HUDIsTextAntialiasingEnabled(ScriptCall&, HUDElement* e, bool& r)
{
    r = e->HasFlag(HUDElement::kFlagTextAntialiasing);
    return true;
}

// The Lua functions every kind's antialiasing rows share (the list's too).
int HUDLuaEnableTextAntialiasing(lua_State* L)
{
    return ScriptLuaForm<&HUDEnableTextAntialiasing>(L, "");
}

int HUDLuaIsTextAntialiasingEnabled(lua_State* L)
{
    return ScriptLuaForm<&HUDIsTextAntialiasingEnabled>(L, "false");
}

// The two natives without a row, for plug-ins: the same flag.
int AIScriptAPI_hud_enableTextAntialiasing(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return ScriptNativeForm<&HUDEnableTextAntialiasing>(argc, args, results, "");
}

int AIScriptAPI_hud_isTextAntialiasingEnabled(int argc, const QovX::AIVariable* args, QovX::AIVariable* results)
{
    return ScriptNativeForm<&HUDIsTextAntialiasingEnabled>(argc, args, results, "false");
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE hud
#define QOV_PACKAGE_CLASS AIScriptAPI_HUD
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/HUD/HUDRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
