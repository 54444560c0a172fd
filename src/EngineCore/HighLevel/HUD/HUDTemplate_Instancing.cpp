// Template instancing: a HUD template becomes live objects of a tree, each
// tagged with the instance name, a dot and its name in the template. The
// passes run in a fixed order and each finds the objects of the earlier
// ones again by their tags: elements, container links, timers, actions,
// the actions' programs (from the command text), element action links,
// timer action links, then the call of the initial action.
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTemplateCommandLine.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

void SetTextIfChanged(HUDElement* e, const String& text)
{
    if (!(e->GetText() == text))
        e->SetText(text);
}

// Sets the text layout shared by labels, edits, checks and buttons. The font is left to the
// caller, since each of these kinds has its own setter for it, and so is the encoding of an edit,
// which passes false and calls EditSetTextEncoding itself.
void ApplyText(HUDElement* e, const HUDTemplate::TextDesc& t, bool encoding)
{
    e->SetTextHeight(t.fHeight);
    e->SetTextLetterSpacing(t.fLetterSpacing);
    e->SetTextLineSpacing(t.fLineSpacing);
    e->SetTextAlignment(t.iHAlign, t.iVAlign);
    e->SetTextCase(t.iCase);
    if (encoding)
        e->SetTextEncoding(t.iEncoding);
}

// Copies a description onto a newly created element: first the properties common to the kinds,
// then the part that belongs to d.iType. InstanciateTemplate creates the element with that same
// type, which is what makes the setters chosen in the switch fit the element. Parent and action
// names are not handled here, because the objects they name may not exist yet.
void ApplyElement(HUDElement* e, const HUDTemplate::ElementDesc& d)
{
    e->SetOrigin(d.iOrigin);
    e->SetPosition(d.vPosition);
    e->SetRotation(d.fRotation);
    e->SetSize(d.vSize);
    e->SetVisible((d.iFlags & HUDElement::kFlagVisible) != 0);
    e->SetActive((d.iFlags & HUDElement::kFlagActive) != 0);
    // The focusable bit is left to what the kind gave the element.
    const u32 copied[] = {HUDElement::kFlagAspectInvariant, HUDElement::kFlagTextAntialiasing,
                          HUDElement::kFlagIgnoredByMouse, HUDElement::kFlagAdjustToPixels};
    // Each of these flags is written either way, so a bit that is clear in the template also
    // clears it on the element.
    for (u32 flag : copied)
        e->SetFlag(flag, (d.iFlags & flag) != 0);
    e->SetOpacity(d.iOpacity);
    e->SetBackgroundImageUVOffset(d.vUVOffset);
    e->SetBackgroundImageUVScale(d.vUVScale);
    e->SetAddressingMode(d.iAddressingU, d.iAddressingV);
    e->SetBackgroundImage(d.pBackgroundImage);
    e->SetBackgroundColor(d.oBackgroundColor);
    e->SetForegroundColor(d.oForegroundColor);
    e->SetBorderColor(d.oBorderColor);
    e->SetFillMode(d.iFillMode);
    e->SetBlendMode(d.iBlendMode);
    e->SetShapeType(d.iShapeType);
    e->SetCornerRadius(d.fCornerRadius);
    e->SetZOrder(d.iZOrder);

    switch (d.iType)
    {
    case HUDElement::kTypeLabel:
        SetTextIfChanged(e, d.oLabel.sText);
        ApplyText(e, d.oLabel, true);
        e->LabelSetFont(d.oLabel.pFont);
        break;
    case HUDElement::kTypeEdit:
        if (!(e->GetText() == d.oEdit.sText))
            e->EditSetText(d.oEdit.sText);
        ApplyText(e, d.oEdit, false);
        e->EditSetTextEncoding(d.oEdit.iEncoding);
        e->EditSetFont(d.oEdit.pFont);
        break;
    case HUDElement::kTypeCheck:
        SetTextIfChanged(e, d.oCheck.sText);
        ApplyText(e, d.oCheck, true);
        e->CheckSetCheckedIcon(d.pCheckCheckedIcon);
        e->CheckSetUncheckedIcon(d.pCheckUncheckedIcon);
        e->CheckSetFont(d.oCheck.pFont);
        break;
    case HUDElement::kTypeButton:
        SetTextIfChanged(e, d.oButton.sText);
        ApplyText(e, d.oButton, true);
        e->ButtonSetFont(d.oButton.pFont);
        break;
    case HUDElement::kTypeProgress:
        e->SetDirection(d.iProgressDirection);
        e->ProgressSetValue(d.iProgressValue);
        break;
    case HUDElement::kTypeSlider:
    {
        e->SetDirection(d.iSliderDirection);
        e->SliderSetRange(d.iSliderMin, d.iSliderMax);
        // The value is brought into the template's range before it is set: with 0 to 100, a value
        // of 150 becomes 100 and -5 becomes 0. The lower bound is tested last, so it wins should
        // the minimum exceed the maximum.
        i32 value = d.iSliderValue;
        if (value > d.iSliderMax)
            value = d.iSliderMax;
        if (value < d.iSliderMin)
            value = d.iSliderMin;
        e->SliderSetValue(value);
        e->SliderSetThumbImage(d.pSliderThumbImage);
        break;
    }
    case HUDElement::kTypeMovie: e->MovieSetClip(d.pMovie); break;
    case HUDElement::kTypeRenderMap: e->RenderMapSetRenderMap(d.pRenderMap); break;
    case HUDElement::kTypePixelMap: e->PixelMapSetPixelMap(d.pPixelMap); break;
    case HUDElement::kTypeList:
        e->ListSetTextHeight(d.fListTextHeight);
        e->ListSetTextLetterSpacing(d.fListLetterSpacing);
        e->ListSetTextLineSpacing(d.fListLineSpacing);
        e->ListSetTextLeftMargin(d.fListLeftMargin);
        e->ListSetTextRightMargin(d.fListRightMargin);
        e->ListSetTextCase(d.iListTextCase);
        e->ListSetTextEncoding(d.iListTextEncoding);
        e->ListSetTextFont(d.pListFont);
        // Four of the bits switch a feature on, while 0x04 and 0x10 are inverted and switch one
        // off when set. Flags of 0 therefore give a list with selection and toggling enabled, and
        // 0x10 alone takes the toggling away.
        e->ListEnableMouseScrollWheel((d.iListFlags & 0x08) != 0);
        e->ListEnableSingleSelection((d.iListFlags & 0x01) != 0);
        e->ListEnableSmoothScrolling((d.iListFlags & 0x02) != 0);
        e->ListEnableFingerScrolling((d.iListFlags & 0x20) != 0);
        e->ListEnableSelection((d.iListFlags & 0x04) == 0);
        e->ListEnableSingleSelectionToggling((d.iListFlags & 0x10) == 0);
        e->ListSetItemsHeight(d.fListRowHeight);
        e->ListSetVScrollBarWidth(d.fListScrollBarWidth);
        e->ListSetVScrollBarArrowsHeight(d.fListArrowHeight);
        e->ListSetItemsBackgroundImage(d.pListRowImage);
        e->ListSetItemsBackgroundImageSelected(d.pListSelectedRowImage);
        e->ListSetItemsBackgroundColorEven(d.oListEvenColor);
        e->ListSetItemsBackgroundColorOdd(d.oListOddColor);
        e->ListSetItemsBackgroundColorSelected(d.oListSelectedColor);
        e->ListSetItemsForegroundColorSelected(d.oListSelectedTextColor);
        e->ListSetScrollBarBackgroundColor(d.oListTrackColor);
        e->ListSetScrollBarForegroundColor(d.oListThumbColor);
        e->ListSetScrollBarArrowColor(d.oListArrowColor);
        // The eight images are told apart by position alone: arrows at 0 and 1, then top, middle
        // and bottom of the background at 2 to 4 and of the foreground at 5 to 7. Whatever fills
        // the array has to keep this order.
        e->ListSetScrollBarArrowTopImage(d.aListScrollImages[0]);
        e->ListSetScrollBarArrowBottomImage(d.aListScrollImages[1]);
        e->ListSetScrollBarBackgroundTopImage(d.aListScrollImages[2]);
        e->ListSetScrollBarBackgroundMiddleImage(d.aListScrollImages[3]);
        e->ListSetScrollBarBackgroundBottomImage(d.aListScrollImages[4]);
        e->ListSetScrollBarForegroundTopImage(d.aListScrollImages[5]);
        e->ListSetScrollBarForegroundMiddleImage(d.aListScrollImages[6]);
        e->ListSetScrollBarForegroundBottomImage(d.aListScrollImages[7]);
        break;
    default: break; // containers, pictures, video captures, web views
    }
}

// Turns the parsed arguments of one command line into program arguments,
// handles being looked up among this instance's objects.
class ProgramSink : public HUDTemplateCommandLine::Sink
{
public:
    // Bound to one action for its whole life. The prefix is held by reference, so the string
    // passed in must outlive the sink; InstanciateTemplate meets this by declaring its prefix
    // outside the loop that makes the sinks.
    ProgramSink(HUDTree* tree, HUDAction* action, const String& prefix)
        : m_pTree(tree), m_pAction(action), m_rPrefix(prefix)
    {
    }
    void Begin(u32 command) override { m_pAction->BeginCommand((u8)command); }
    void Number(f32 value) override
    {
        u32 bits;
        // The argument is passed as a 32-bit word, so the float's bit pattern is copied and its
        // value is not converted: 1.0 is pushed as 0x3F800000, where a cast would give 1.
        std::memcpy(&bits, &value, 4);
        m_pAction->PushCommandArgument(HUDAction::kArgumentTypeFloat, bits);
    }
    void Text(const char* text) override { m_pAction->PushCommandArgumentString(text); }
    void Boolean(bool value) override { m_pAction->PushCommandArgument(HUDAction::kArgumentTypeBoolean, value ? 1 : 0); }
    void Element(const String& name) override
    {
        // The text holds the name used in the template, so the instance prefix goes in front
        // before the lookup. When nothing is found, null is still passed on to PushCommandArgument
        // instead of the argument being left out.
        m_pAction->PushCommandArgument(m_pTree->GetElementFromTag((m_rPrefix + name).CStr()));
    }
    void Timer(const String& name) override
    {
        m_pAction->PushCommandArgument(m_pTree->GetTimerFromTag((m_rPrefix + name).CStr()));
    }
    void Action(const String& name) override
    {
        // Actions further down the template can be named too, because the pass that creates them
        // has ended before the first program is built.
        m_pAction->PushCommandArgument(m_pTree->GetActionFromTag((m_rPrefix + name).CStr()));
    }
    void RuntimeValue(i32 code) override { m_pAction->PushCommandRuntimeArgument((u8)code); }
    void End() override { m_pAction->EndCommand(); }

private:
    HUDTree* m_pTree;
    HUDAction* m_pAction;
    const String& m_rPrefix;
};

} // namespace

// Answers false only for a null template or name, before anything is created; a failed creation or
// an unknown name is passed over and the rest goes on. A second call under the same name makes no
// second set: the tags are taken, so the later passes find the first objects and append the
// programs to their actions again.
bool HUDTree::InstanciateTemplate(const HUDTemplate* t, const char* name)
{
    CallTrace::Record("HUDTree::InstanciateTemplate");
    if (!t || !name)
        return false;
    // The dot closes the instance name, so menu and menu2 stay apart: title in menu is tagged
    // menu.title. DestroyTemplateInstance builds the same prefix to find these objects again, so
    // the two have to change together.
    const String prefix = String(name) + ".";
    auto tag = [&](const String& n) { return prefix + n; };

    // 1. Elements.
    for (u32 i = 0; i < t->GetElementCount(); ++i)
    {
        // CreateElement answers null when the tag is in use or memory runs out. The description is
        // then not applied, and an element already holding the tag keeps its properties.
        const HUDTemplate::ElementDesc* d = t->GetElementAt(i);
        if (HUDElement* e = CreateElement(d->iType, tag(t->GetElementNameAt(i)).CStr()))
            ApplyElement(e, *d);
    }
    // 2. Container links.
    for (u32 i = 0; i < t->GetElementCount(); ++i)
    {
        // Linking is a pass of its own, since a child may come before its container in the
        // template.
        const HUDTemplate::ElementDesc* d = t->GetElementAt(i);
        if (d->sParent.IsEmpty())
            continue;
        HUDElement* parent = GetElementFromTag(tag(d->sParent).CStr());
        HUDElement* child = GetElementFromTag(tag(t->GetElementNameAt(i)).CStr());
        if (parent && child)
            parent->ContainerAddChild(child);
    }
    // 3. Timers, stopped.
    for (u32 i = 0; i < t->GetTimerCount(); ++i)
        if (HUDTimer* timer = CreateTimer(tag(t->GetTimerNameAt(i)).CStr()))
            timer->SetPeriod((f32)t->GetTimerAt(i)->iPeriod * 0.001f);
    // 4. Actions.
    for (u32 i = 0; i < t->GetActionCount(); ++i)
        CreateAction(tag(t->GetActionNameAt(i)).CStr());
    // 5. Programs, appended to what the actions already hold.
    for (u32 i = 0; i < t->GetActionCount(); ++i)
    {
        HUDAction* action = GetActionFromTag(tag(t->GetActionNameAt(i)).CStr());
        if (!action)
            continue;
        ProgramSink sink(this, action, prefix);
        // The result of Parse is not needed: a line whose command header does not match has called
        // nothing on the sink, so the program simply lacks that command.
        const HUDTemplate::ActionDesc* d = t->GetActionAt(i);
        for (u32 l = 0; l < d->aLines.GetCount(); ++l)
            HUDTemplateCommandLine::Parse(d->aLines[l], sink);
    }
    // 6. Element actions: an empty name leaves the slot as it is.
    for (u32 i = 0; i < t->GetElementCount(); ++i)
    {
        const HUDTemplate::ElementDesc* d = t->GetElementAt(i);
        HUDElement* e = GetElementFromTag(tag(t->GetElementNameAt(i)).CStr());
        if (!e)
            continue;
        // Takes the setter as a parameter so that one rule serves all the slots: an empty name
        // does not call it, while a name that finds no action calls it with null.
        auto link = [&](const String& n, auto set) {
            if (!n.IsEmpty())
                set(GetActionFromTag(tag(n).CStr()));
        };
        link(d->sOnGainFocus, [&](HUDAction* a) { e->SetEventAction(HUDElement::kEventGainFocus, a); });
        link(d->sOnLoseFocus, [&](HUDAction* a) { e->SetEventAction(HUDElement::kEventLoseFocus, a); });
        link(d->sOnMouseEnter, [&](HUDAction* a) { e->SetEventAction(HUDElement::kEventMouseEnter, a); });
        link(d->sOnMouseLeave, [&](HUDAction* a) { e->SetEventAction(HUDElement::kEventMouseLeave, a); });
        // The two general slots mean different things by kind: click and clicked for a button,
        // checked and unchecked for a check, while edits and sliders use the second alone for a
        // change. CheckValidity picks the slots to test by kind as well, so a new link here needs
        // its counterpart there.
        switch (d->iType)
        {
        case HUDElement::kTypeButton:
            link(d->sButtonOnClick, [&](HUDAction* a) { e->SetFirstAction(a); });
            link(d->sButtonOnClicked, [&](HUDAction* a) { e->SetSecondAction(a); });
            break;
        case HUDElement::kTypeCheck:
            link(d->sCheckOnChecked, [&](HUDAction* a) { e->SetFirstAction(a); });
            link(d->sCheckOnUnchecked, [&](HUDAction* a) { e->SetSecondAction(a); });
            break;
        case HUDElement::kTypeList:
            link(d->sListOnSelectionChanged, [&](HUDAction* a) { e->ListSetOnSelectionChangedAction(a); });
            break;
        case HUDElement::kTypeEdit:
            link(d->sEditOnChanged, [&](HUDAction* a) { e->SetSecondAction(a); });
            break;
        case HUDElement::kTypeSlider:
            link(d->sSliderOnChanged, [&](HUDAction* a) { e->SetSecondAction(a); });
            break;
        default: break;
        }
    }
    // 7. Timer actions (null for an empty name or one of nothing).
    for (u32 i = 0; i < t->GetTimerCount(); ++i)
    {
        HUDTimer* timer = GetTimerFromTag(tag(t->GetTimerNameAt(i)).CStr());
        // Unlike the element links, an empty name here clears the timer's action instead of
        // keeping it.
        const String& action = t->GetTimerAt(i)->sAction;
        if (timer)
            timer->SetAction(action.IsEmpty() ? nullptr : GetActionFromTag(tag(action).CStr()));
    }
    // 8. The initial action: it runs from the tree's next frame step.
    if (!t->GetInitialAction().IsEmpty())
        CallActionWithTag(tag(t->GetInitialAction()).CStr());
    return true;
}

} // namespace EngineCore
} // namespace Halvane
