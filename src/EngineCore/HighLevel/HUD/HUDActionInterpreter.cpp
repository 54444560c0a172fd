// The HUD action interpreter: runs an action's program for one frame.
// Commands run one after another until the program ends or one has to wait:
// a timed command (an interpolation or a sleep) makes one step and keeps the
// action on it until the next frame, and a call that waits for another
// action keeps it there until that action has finished. Every element,
// timer and action a command names is looked up in the action's tree (and
// every object or user in the game) when the command runs.
#include "EngineCore/HighLevel/HUD/HUDAction.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Maps a percentage of 0 to 100 onto a span of 2 units. Positions then subtract 1, so 0, 50 and
// 100 become -1, 0 and 1; sizes do not, so 50 becomes 1.
constexpr f32 kPercentToUnits = 0.02f;
constexpr f32 kDegreesToRadians = 0.017453292f;
// One part in 255, used for the sound volume: 255 in the program becomes about 1.0.
constexpr f32 kByteToUnit = 0.003921569f;

// A number taken as a byte the way the hardware converts: negative and NaN
// give 0, values past 32 bits saturate, the low byte is kept.
u8 ToByte(f32 v)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, takes this
    // branch as well.
    if (!(v > 0.0f))
        return 0;
    // As a float this constant is 2^32, so whatever gets past the test fits in a u32 and the cast
    // below is well defined.
    if (v >= 4294967295.0f)
        return 0xFF;
    // The fraction is dropped and larger values wrap instead of clamping: 255.9 gives 255, 300
    // gives 44.
    return (u8)((u32)v & 0xFF);
}

// Same guards as ToByte, but the whole 32-bit value is kept; PlaySound gets its sound number
// through here.
u32 ToU32(f32 v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return (u32)v;
}

// A list row or column; kInvalidIndex for a negative or unrepresentable one.
u32 ToIndex(f32 v)
{
    // Zero is a valid index here, hence >= where ToU32 has >. NaN fails the comparison and is
    // rejected too; 2.9 gives 2 and -0.5 gives kInvalidIndex.
    if (!(v >= 0.0f) || v >= 4294967295.0f)
        return kInvalidIndex;
    return (u32)v;
}

f32 Inverse(f32 v)
{
    // A divisor near zero gives 0 instead of infinity. ComputeDeltaFactor relies on this for a
    // zero duration and for a curve that already stands at 1.
    return std::fabs(v) < 1e-6f ? 0.0f : 1.0f / v;
}

// Maps progress u (0 at the start, 1 at the full duration) to the share of the way covered. The
// caller has to check the type first, because whatever is not listed is treated as a spring.
f32 Curve(u32 type, f32 u)
{
    switch (type)
    {
    case HUDAction::kInterpolatorTypeLinear: return u;
    case HUDAction::kInterpolatorTypePower2: return u * u;
    case HUDAction::kInterpolatorTypePower3: return std::pow(u, 3.0f);
    case HUDAction::kInterpolatorTypePower4: return std::pow(u, 4.0f);
    case HUDAction::kInterpolatorTypeRoot2: return std::sqrt(u);
    case HUDAction::kInterpolatorTypeRoot3: return std::pow(u, 0.33333334f);
    case HUDAction::kInterpolatorTypeRoot4: return std::pow(u, 0.25f);
    default:
    {
        // Springs: a damped oscillation from 0 settling at 1.
        const f32 k = 10.0f * (f32)(type - HUDAction::kInterpolatorTypeSpring1 + 1);
        // k runs from 10 for Spring1 to 60 for Spring6, so higher springs swing faster. At u = 0
        // this is (0 + 1) * 1 = 1, which returns 0; at u = 1 the decay is 0.00001, which returns
        // almost exactly 1.
        f32 v = (std::sin(k * u) + std::cos(k * u)) * std::pow(10.0f, -5.0f * u);
        // sin + cos can reach about 1.41, which early in a fast spring would push the result below
        // 0. The clamp keeps the result between 0 and 2; above 1 the spring overshoots its target.
        v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        return 1.0f - v;
    }
    }
}

GFXColor ColorOf(const f32* c)
{
    // The first number lands in the top byte and the fourth in the lowest: 255, 0, 0, 255 packs to
    // 0xFF0000FF.
    return GFXColor((u32)ToByte(c[0]) << 24 | (u32)ToByte(c[1]) << 16 | (u32)ToByte(c[2]) << 8 | ToByte(c[3]));
}

u8 Channel(GFXColor c, u32 shift)
{
    return (u8)((c.GetValue() >> shift) & 0xFF);
}

// Each channel c + (t - c) * f, stored as a byte.
GFXColor StepColor(GFXColor from, GFXColor to, f32 f)
{
    u32 out = 0;
    // Works on the four bytes alike, whatever channel each holds. With f = 0.25 a channel going
    // from 100 to 200 becomes 125; fractions are cut off, so 10 to 11 at f = 0.5 stays 10.
    for (u32 shift = 0; shift < 32; shift += 8)
    {
        const f32 c = Channel(from, shift), t = Channel(to, shift);
        out |= (u32)ToByte(c + (t - c) * f) << shift;
    }
    return GFXColor(out);
}

// A null text compares as an empty one, matching how the callers turn null into "" before setting
// it.
bool SameText(const String& a, const char* b)
{
    return std::strcmp(a.CStr(), b ? b : "") == 0;
}

} // namespace

// Lets a timed command work without storing its start value. At t0 the element has covered g0 of
// the way, so 1 - g0 remains, and this frame has to cover g1 - g0 of it. Linear, 0.3 s long, from
// 0.1 to 0.2: g0 = 1/3, g1 = 2/3, factor (1/3) / (2/3) = 0.5.
f32 HUDAction::ComputeDeltaFactor(u32 interpolator, f32 t0, f32 t1, f32 duration)
{
    // With factor 0 an unknown interpolator leaves the element where it is while the time passes;
    // ExecuteTimed then sets the target value at the end.
    if (interpolator < kInterpolatorTypeLinear || interpolator > kInterpolatorTypeSpring6)
        return 0.0f;
    const f32 inv = Inverse(duration);
    const f32 g0 = Curve(interpolator, t0 * inv);
    const f32 g1 = Curve(interpolator, t1 * inv);
    // After a spring overshoot both terms can be negative and the formula still holds: g0 = 1.2
    // and g1 = 0.9 give 1.5, and 1.2 + (1 - 1.2) * 1.5 = 0.9.
    return (g1 - g0) * Inverse(1.0f - g0);
}

// The program's read offset is the place kept between frames. A waiting command puts it back on
// its own type byte and is decoded afresh next frame, while m_fElapsed and m_bWaiting carry its
// progress.
bool HUDAction::RunOneFrame(f32 seconds, bool& finished, Game* game)
{
    CallTrace::Record("HUDAction::RunOneFrame");
    // Tested before the pause, so an empty program reports itself finished even while paused.
    if (m_oProgram.GetSize() == 0)
    {
        finished = true;
        return true;
    }
    // Neither the cursor nor the elapsed time is touched, so a paused action resumes in the middle
    // of a timed command.
    if (m_bPaused)
    {
        finished = false;
        return true;
    }
    // The flag describes one run only. Left over from an earlier frame, it would end this run at
    // its first command.
    m_bReadPastEnd = false;
    for (;;)
    {
        const u32 start = m_oProgram.GetReadOffset();
        Step step = kStepEnd;
        // With the cursor at the program's end, step keeps its initial kStepEnd and the action
        // finishes below.
        if (start < m_oProgram.GetSize())
        {
            finished = false;
            const u8 type = m_oProgram.GetData()[start];
            // Steps over the type byte so that the argument readers start on the first tag.
            m_oProgram.SetReadOffset(start + 1);
            // A byte that names no command is skipped alone.
            if (type < kCommandTypeCallAction || type > kCommandTypeSetBackgroundImageUVScale)
                continue;
            // A command still open at the program's end (a script may be
            // building it) ends the run before anything of it happens.
            step = IsCommandComplete() ? Execute(type, seconds, game) : kStepEnd;
            // Covers paths that do not test the flag themselves, such as the last return of
            // ExecuteSendEvent.
            if (m_bReadPastEnd)
                step = kStepEnd;
        }
        if (step == kStepWait)
        {
            // Back to the type byte: next frame the command reads all its arguments again, runtime
            // values included.
            m_oProgram.SetReadOffset(start);
            return true;
        }
        // A program that ran through and one that was cut short end alike: rewound, with no
        // elapsed time or waiting state left for the next run. Registers and call arguments are
        // left as they are.
        if (step == kStepEnd)
        {
            finished = true;
            m_oProgram.SetReadOffset(0);
            m_fElapsed = 0.0f;
            m_bWaiting = false;
            return true;
        }
    }
}

// Each command reads its arguments first, tests m_bReadPastEnd, and only then acts, so a truncated
// command has no partial effect. Cases that break out share the skip to the end of the command at
// the bottom; those that return take care of the cursor themselves.
HUDAction::Step HUDAction::Execute(u8 type, f32 seconds, Game* game)
{
    switch (type)
    {
    case kCommandTypeCallAction: return ExecuteCall(game);
    // The meta event commands have the same values, 3 and 23, so these two labels serve them as
    // well.
    case kCommandTypeSendEventToObject:
    case kCommandTypeSendEventToUser: return ExecuteSendEvent(type, game);
    case kCommandTypeInterpolatePosition:
    case kCommandTypeInterpolateSize:
    case kCommandTypeInterpolateOpacity:
    case kCommandTypeInterpolateProgressValue:
    case kCommandTypeInterpolateBackgroundColor:
    case kCommandTypeInterpolateForegroundColor:
    case kCommandTypeInterpolateBorderColor:
    case kCommandTypeInterpolateWidth:
    case kCommandTypeInterpolateHeight:
    case kCommandTypeInterpolateRotation: return ExecuteTimed(type, seconds, game);
    case kCommandTypeSleep:
    {
        const f32 duration = CommandRead_Number(game) * 0.001f;
        if (m_bReadPastEnd)
            return kStepEnd;
        // The time is tested before it is advanced, so a sleep of 0 does not wait. A 100 ms sleep
        // with 40 ms frames stores 0.04, 0.08 and 0.1, waiting three times, and lets the program
        // go on in the fourth frame.
        if (m_fElapsed < duration)
        {
            m_fElapsed = std::fmin(m_fElapsed + seconds, duration);
            return kStepWait;
        }
        // The elapsed time is shared with ExecuteTimed; left over, it would shorten the next timed
        // command.
        m_fElapsed = 0.0f;
        break;
    }
    case kCommandTypeCopyEditTextToRegister:
    case kCommandTypeCopyTagToRegister:
    case kCommandTypeCopyCheckStateToRegister:
    case kCommandTypeCopyListItemTextToRegister:
    case kCommandTypeCopyListLastSelectedItemToRegister:
    case kCommandTypeCopyProgressValueToRegister:
    case kCommandTypeCopySliderValueToRegister: ExecuteCopyToRegister(type, game); break;
    case kCommandTypeSetCursorVisible:
    {
        const bool visible = CommandRead_Boolean(game);
        if (m_pTree && !m_bReadPastEnd)
            m_pTree->SetCursorVisible(visible);
        break;
    }
    case kCommandTypeSetCursorPosition:
    {
        // Two separate statements, since C++ does not fix the order in which function arguments
        // are evaluated and x has to be read first.
        const f32 x = CommandRead_Number(game);
        const f32 y = CommandRead_Number(game);
        if (m_pTree && !m_bReadPastEnd)
            m_pTree->SetCursorPosition(Kernel::GetInstance()->GetINPDevice(), Vector2(x, y));
        break;
    }
    case kCommandTypePlaySound:
    {
        const f32 sound = CommandRead_Number(game);
        const f32 volume = CommandRead_Number(game);
        if (m_pTree && !m_bReadPastEnd)
            m_pTree->PlaySound(ToU32(sound), volume * kByteToUnit, false);
        break;
    }
    case kCommandTypeStartTimer:
    case kCommandTypePauseTimer:
    case kCommandTypeStopTimer:
    {
        HUDTimer* timer = ResolveTimer(CommandRead_Pointer(game));
        if (!timer || m_bReadPastEnd)
            break;
        if (type == kCommandTypeStartTimer)
            timer->Start();
        else if (type == kCommandTypePauseTimer)
            timer->Pause();
        else
            timer->Stop();
        break;
    }
    case kCommandTypeStopAction:
    {
        HUDAction* action = ResolveAction(CommandRead_Pointer(game));
        if (action && !m_bReadPastEnd)
            m_pTree->StopAction(action, true);
        break;
    }
    case kCommandTypeSetFocus:
    {
        // Has its own case because an element that resolves to nothing is still passed on as null,
        // whereas the element commands under default then do nothing.
        HUDElement* e = ResolveElement(CommandRead_Pointer(game));
        if (m_pTree && !m_bReadPastEnd)
            m_pTree->SetFocusedElement(e);
        break;
    }
    // Two switches on the same type: the first only reads arguments, the second acts. Reading
    // therefore does not depend on whether the element exists or has the right type. Movie and
    // modal commands take no argument besides the element.
    default:
    {
        // The commands on one element: the element first, then its values.
        HUDElement* e = ResolveElement(CommandRead_Pointer(game));
        f32 n[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        bool flag = false;
        const char* text = nullptr;
        HUDElement* other = nullptr;
        switch (type)
        {
        case kCommandTypeSetVisible:
        case kCommandTypeSetActive:
        case kCommandTypeSetCheckState: flag = CommandRead_Boolean(game); break;
        case kCommandTypeSetOpacity:
        case kCommandTypeSetWidth:
        case kCommandTypeSetHeight:
        case kCommandTypeSetRotation: n[0] = CommandRead_Number(game); break;
        case kCommandTypeSetPosition:
        case kCommandTypeSetSize:
        case kCommandTypeSetBackgroundImageUVOffset:
        case kCommandTypeSetBackgroundImageUVScale:
            n[0] = CommandRead_Number(game);
            n[1] = CommandRead_Number(game);
            break;
        case kCommandTypeSetBackgroundColor:
        case kCommandTypeSetForegroundColor:
        case kCommandTypeSetBorderColor:
            for (f32& v : n)
                v = CommandRead_Number(game);
            break;
        case kCommandTypeSetLabelText:
        case kCommandTypeSetButtonText:
        case kCommandTypeSetCheckText:
        case kCommandTypeSetEditText:
        case kCommandTypeSetBackgroundImage: text = CommandRead_String(game); break;
        case kCommandTypeMatchScreenSpaceCenter:
        case kCommandTypeMatchScreenSpaceBottomLeftCorner:
        case kCommandTypeMatchScreenSpaceTopLeftCorner:
        case kCommandTypeMatchScreenSpaceBottomRightCorner:
        case kCommandTypeMatchScreenSpaceTopRightCorner:
        case kCommandTypeMatchScreenSpaceWidth:
        case kCommandTypeMatchScreenSpaceHeight: other = ResolveElement(CommandRead_Pointer(game)); break;
        default: break;
        }
        // Tested after the reads; a missing element leaves the switch and the command is skipped
        // like a completed one.
        if (!e || m_bReadPastEnd)
            break;
        const u8 kind = e->GetType();
        switch (type)
        {
        case kCommandTypeSetVisible: e->SetVisible(flag); break;
        case kCommandTypeSetActive: e->SetActive(flag); break;
        case kCommandTypeSetPosition:
            e->SetPosition(Vector2(n[0] * kPercentToUnits - 1.0f, n[1] * kPercentToUnits - 1.0f));
            break;
        case kCommandTypeSetSize: e->SetSize(Vector2(n[0] * kPercentToUnits, n[1] * kPercentToUnits)); break;
        // Opacity is given as 0 to 255, not as a percentage.
        case kCommandTypeSetOpacity: e->SetOpacity(ToByte(n[0])); break;
        // Width and height are set one at a time by writing the other one back unchanged.
        case kCommandTypeSetWidth: e->SetSize(Vector2(n[0] * kPercentToUnits, e->GetSize().y)); break;
        case kCommandTypeSetHeight: e->SetSize(Vector2(e->GetSize().x, n[0] * kPercentToUnits)); break;
        case kCommandTypeSetRotation: e->SetRotation(n[0] * kDegreesToRadians); break;
        case kCommandTypeSetBackgroundImageUVOffset: e->SetBackgroundImageUVOffset(Vector2(n[0], n[1])); break;
        case kCommandTypeSetBackgroundImageUVScale: e->SetBackgroundImageUVScale(Vector2(n[0], n[1])); break;
        case kCommandTypeSetBackgroundColor: e->SetBackgroundColor(ColorOf(n)); break;
        case kCommandTypeSetForegroundColor: e->SetForegroundColor(ColorOf(n)); break;
        case kCommandTypeSetBorderColor: e->SetBorderColor(ColorOf(n)); break;
        case kCommandTypeSetLabelText:
        case kCommandTypeSetButtonText:
        case kCommandTypeSetCheckText:
        {
            const u8 wanted = type == kCommandTypeSetLabelText
                                  ? HUDElement::kTypeLabel
                                  : (type == kCommandTypeSetButtonText ? HUDElement::kTypeButton : HUDElement::kTypeCheck);
            // Each of the three commands works only on its own element type, and a text equal to
            // the current one is not set again.
            if (kind == wanted && !SameText(e->GetText(), text))
                e->SetText(String(text ? text : ""));
            break;
        }
        case kCommandTypeSetEditText:
            if (kind == HUDElement::kTypeEdit)
                e->EditSetText(String(text ? text : ""));
            break;
        case kCommandTypeSetBackgroundImage:
            // A null or empty name removes the image; a name that cannot be found leaves the
            // current one in place.
            if (!text || !text[0])
                e->SetBackgroundImage(nullptr);
            else if (ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory())
            {
                const String name = Kernel::GetInstance()->GetPackName() + text;
                if (Resource* r = factory->GetResource(Resource::kTypeTexture, name))
                {
                    e->SetBackgroundImage(static_cast<GFXTexture*>(r));
                    // Gives back the reference obtained from GetResource, and only after the
                    // element has been handed the texture; released earlier, it could already be
                    // gone.
                    r->Release();
                }
            }
            break;
        case kCommandTypeSetCheckState:
            if (kind == HUDElement::kTypeCheck)
                e->CheckSetChecked(flag);
            break;
        case kCommandTypePlayMovie:
        case kCommandTypePauseMovie:
        case kCommandTypeStopMovie:
            if (kind == HUDElement::kTypeMovie && e->MovieGetClip())
            {
                MOVMovie* movie = e->MovieGetClip();
                if (type == kCommandTypePlayMovie)
                    movie->Play();
                else if (type == kCommandTypePauseMovie)
                    movie->Pause();
                else
                    movie->Stop();
            }
            break;
        case kCommandTypeEnterModalMode: m_pTree->EnterModalLoop(e); break;
        case kCommandTypeLeaveModalMode: m_pTree->LeaveModalLoop(e); break;
        case kCommandTypeMatchScreenSpaceCenter:
            if (other)
                e->MatchElementScreenSpaceCenter(other);
            break;
        case kCommandTypeMatchScreenSpaceBottomLeftCorner:
            if (other)
                e->MatchElementScreenSpaceBottomLeftCorner(other);
            break;
        case kCommandTypeMatchScreenSpaceTopLeftCorner:
            if (other)
                e->MatchElementScreenSpaceTopLeftCorner(other);
            break;
        case kCommandTypeMatchScreenSpaceBottomRightCorner:
            if (other)
                e->MatchElementScreenSpaceBottomRightCorner(other);
            break;
        case kCommandTypeMatchScreenSpaceTopRightCorner:
            if (other)
                e->MatchElementScreenSpaceTopRightCorner(other);
            break;
        case kCommandTypeMatchScreenSpaceWidth:
            if (other)
                e->MatchElementScreenSpaceWidth(other);
            break;
        case kCommandTypeMatchScreenSpaceHeight:
            if (other)
                e->MatchElementScreenSpaceHeight(other);
            break;
        default: break;
        }
        break;
    }
    }
    // Passes over surplus arguments and the end byte, so the cursor stands on the next command's
    // type byte. Without it the loop in RunOneFrame would take argument bytes for commands.
    CommandSkipToEnd();
    return m_bReadPastEnd ? kStepEnd : kStepContinue;
}

// Makes one step per frame from the element's present value towards the target. Since that value
// is read anew each time, a change made to the element in between is simply the start of the next
// step.
HUDAction::Step HUDAction::ExecuteTimed(u8 type, f32 seconds, Game* game)
{
    HUDElement* e = ResolveElement(CommandRead_Pointer(game));
    f32 n[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // How many target numbers the program holds for this type. It has to match the encoding, since
    // the interpolator and the duration follow directly after them.
    u32 count = 1;
    if (type == kCommandTypeInterpolatePosition || type == kCommandTypeInterpolateSize)
        count = 2;
    else if (type == kCommandTypeInterpolateBackgroundColor || type == kCommandTypeInterpolateForegroundColor ||
             type == kCommandTypeInterpolateBorderColor)
        count = 4;
    for (u32 i = 0; i < count; ++i)
        n[i] = CommandRead_Number(game);
    const u8 interpolator = ToByte(CommandRead_Number(game));
    const f32 duration = CommandRead_Number(game) * 0.001f;
    if (m_bReadPastEnd)
        return kStepEnd;
    // Without an element no step is made, so the command ends in this frame instead of waiting out
    // its duration.
    if (e && type == kCommandTypeInterpolateProgressValue && e->GetType() != HUDElement::kTypeProgress)
        e = nullptr;

    // The current and target values as up to four floats.
    f32 from[4] = {0.0f, 0.0f, 0.0f, 0.0f}, to[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The number of floats to interpolate; 0 marks a colour, which goes through colorFrom and
    // colorTo instead.
    u32 values = 1;
    GFXColor colorFrom, colorTo;
    if (e)
    {
        switch (type)
        {
        case kCommandTypeInterpolatePosition:
            values = 2;
            from[0] = e->GetPosition().x, from[1] = e->GetPosition().y;
            to[0] = n[0] * kPercentToUnits - 1.0f, to[1] = n[1] * kPercentToUnits - 1.0f;
            break;
        case kCommandTypeInterpolateSize:
            values = 2;
            from[0] = e->GetSize().x, from[1] = e->GetSize().y;
            to[0] = n[0] * kPercentToUnits, to[1] = n[1] * kPercentToUnits;
            break;
        case kCommandTypeInterpolateWidth:
            from[0] = e->GetSize().x, to[0] = n[0] * kPercentToUnits;
            break;
        case kCommandTypeInterpolateHeight:
            from[0] = e->GetSize().y, to[0] = n[0] * kPercentToUnits;
            break;
        case kCommandTypeInterpolateRotation:
            from[0] = e->GetRotation(), to[0] = n[0] * kDegreesToRadians;
            break;
        case kCommandTypeInterpolateOpacity:
            // The target is cut to a byte like the stored opacity. A target of 50.7 becomes 50, so
            // the two can compare equal once it is reached.
            from[0] = e->GetOpacity(), to[0] = ToByte(n[0]);
            break;
        case kCommandTypeInterpolateProgressValue:
            from[0] = e->ProgressGetValue(), to[0] = ToByte(n[0]);
            break;
        default:
            colorFrom = type == kCommandTypeInterpolateBackgroundColor
                            ? e->GetBackgroundColor()
                            : (type == kCommandTypeInterpolateForegroundColor ? e->GetForegroundColor()
                                                                               : e->GetBorderColor());
            colorTo = ColorOf(n);
            values = 0;
            break;
        }
    }
    bool differs = false;
    // An element already at its target ends the command early, whatever time is left, and the next
    // command runs in the same frame.
    for (u32 i = 0; i < values; ++i)
        differs = differs || from[i] != to[i];
    if (e && values == 0)
        differs = colorFrom.GetValue() != colorTo.GetValue();

    f32 f = 1.0f;
    bool step = false;
    // A linear move from 0 to 0.9 over 300 ms with 100 ms frames gets the factors 1/3, 1/2 and 1,
    // passing 0.3, 0.6 and 0.9. The frame after that finds the time used up or the target reached,
    // and moves on to the next command.
    if (e && m_fElapsed < duration && differs)
    {
        const f32 t1 = std::fmin(m_fElapsed + seconds, duration);
        f = ComputeDeltaFactor(interpolator, m_fElapsed, t1, duration);
        m_fElapsed = t1;
        step = true;
    }
    else
        m_fElapsed = 0.0f;

    if (e)
    {
        f32 v[2] = {0.0f, 0.0f};
        // The closing pass writes the target itself and not a computed step, so rounding leaves no
        // remainder.
        for (u32 i = 0; i < values; ++i)
            v[i] = step ? from[i] + (to[i] - from[i]) * f : to[i];
        switch (type)
        {
        case kCommandTypeInterpolatePosition: e->SetPosition(Vector2(v[0], v[1])); break;
        case kCommandTypeInterpolateSize: e->SetSize(Vector2(v[0], v[1])); break;
        case kCommandTypeInterpolateWidth: e->SetSize(Vector2(v[0], e->GetSize().y)); break;
        case kCommandTypeInterpolateHeight: e->SetSize(Vector2(e->GetSize().x, v[0])); break;
        case kCommandTypeInterpolateRotation: e->SetRotation(v[0]); break;
        // Truncation can swallow a small rise, but the later factors apply to the distance still
        // left and so make up for it.
        case kCommandTypeInterpolateOpacity: e->SetOpacity(ToByte(v[0])); break;
        case kCommandTypeInterpolateProgressValue: e->ProgressSetValue(ToByte(v[0])); break;
        default:
        {
            const GFXColor c = step ? StepColor(colorFrom, colorTo, f) : colorTo;
            if (type == kCommandTypeInterpolateBackgroundColor)
                e->SetBackgroundColor(c);
            else if (type == kCommandTypeInterpolateForegroundColor)
                e->SetForegroundColor(c);
            else
                e->SetBorderColor(c);
            break;
        }
        }
    }
    // The cursor is left inside the command, as RunOneFrame rewinds it to the type byte for a
    // waiting step.
    if (step)
        return kStepWait;
    CommandSkipToEnd();
    return m_bReadPastEnd ? kStepEnd : kStepContinue;
}

// Arguments are the element, then row and column for a list item text, then the register. The skip
// to the end of the command is left to Execute.
void HUDAction::ExecuteCopyToRegister(u8 type, Game* game)
{
    HUDElement* e = ResolveElement(CommandRead_Pointer(game));
    u32 item = kInvalidIndex, column = kInvalidIndex;
    if (type == kCommandTypeCopyListItemTextToRegister)
    {
        item = ToIndex(CommandRead_Number(game));
        column = ToIndex(CommandRead_Number(game));
    }
    // Fractions are dropped, so 2.7 means register 2; a result of 4 or more leaves the registers
    // alone.
    const u32 r = ToByte(CommandRead_Number(game));
    if (m_bReadPastEnd || r >= kSlotCount)
        return;
    // A missing element gets a type that matches none of the tests below, which also keeps them
    // from using the null pointer. The register then receives "", false, 0 or -1 instead of
    // keeping its old value.
    const u8 kind = e ? (u8)e->GetType() : (u8)HUDElement::kTypeNone;
    switch (type)
    {
    case kCommandTypeCopyEditTextToRegister:
        RegisterSet_String(r, kind == HUDElement::kTypeEdit ? e->GetText().CStr() : "");
        break;
    case kCommandTypeCopyTagToRegister:
    {
        // Tags belong to the tree and not to the element, so this works for all element types.
        const char* tag = e ? m_pTree->GetElementTag(e) : nullptr;
        RegisterSet_String(r, tag ? tag : "");
        break;
    }
    case kCommandTypeCopyCheckStateToRegister:
        RegisterSet_Boolean(r, kind == HUDElement::kTypeCheck && e->CheckGetState());
        break;
    case kCommandTypeCopyListItemTextToRegister:
        if (kind == HUDElement::kTypeList && item < e->ListGetItemCount() && column != kInvalidIndex)
            RegisterSet_String(r, e->ListGetItemTextAt(item, column).CStr());
        else
            RegisterSet_String(r, "");
        break;
    case kCommandTypeCopyListLastSelectedItemToRegister:
    {
        // -1 stands for no selection, as 0 is a valid row. With rows 2 and 5 selected in that
        // order, entry 1 is read and the register gets 5.
        f32 last = -1.0f;
        if (kind == HUDElement::kTypeList && e->ListGetSelectedItemCount())
            last = (f32)e->ListGetSelectedItemAt(e->ListGetSelectedItemCount() - 1);
        RegisterSet_Number(r, last);
        break;
    }
    case kCommandTypeCopyProgressValueToRegister:
        RegisterSet_Number(r, kind == HUDElement::kTypeProgress ? (f32)e->ProgressGetValue() : 0.0f);
        break;
    case kCommandTypeCopySliderValueToRegister:
        RegisterSet_Number(r, kind == HUDElement::kTypeSlider ? (f32)e->SliderGetValue() : 0.0f);
        break;
    default: break;
    }
}

// Runs in two phases. The first visit passes the arguments and starts the target; if the call
// waits, later frames come back with m_bWaiting set and only check whether the target still runs.
HUDAction::Step HUDAction::ExecuteCall(Game* game)
{
    const Handle handle = CommandRead_Pointer(game);
    const bool wait = CommandRead_Boolean(game);
    if (m_bReadPastEnd)
        return kStepEnd;
    HUDAction* target = ResolveAction(handle);
    bool consumed = false; // the arguments and end byte already read in this frame
    // Skipped on later frames, which would otherwise hand over the arguments and start the target
    // again.
    if (!m_bWaiting)
    {
        if (target)
        {
            // Emptied first so that values of an earlier call do not stay in slots this call
            // leaves unused.
            target->ClearCallArguments();
            Arg arg;
            while (ReadArgument(game, arg))
                target->AddCallArgument(arg); // those beyond the fourth are skipped
        }
        // ReadArgument stops in front of the end byte without taking it. This takes it, along with
        // the arguments still unread when there is no target.
        CommandSkipToEnd();
        if (m_bReadPastEnd)
            return kStepEnd;
        // Keeps the skip at the bottom from running a second time, which would swallow the command
        // after this one.
        consumed = true;
        // Does nothing for a target that is already running (this action
        // itself included).
        if (m_pTree)
            m_pTree->CallAction(target);
        m_bWaiting = wait;
    }
    // The target is looked up again each frame, so one that finished, was stopped or no longer
    // exists ends the wait.
    if (m_bWaiting && target && target->IsRunning())
        return kStepWait;
    m_bWaiting = false;
    // Reached after a wait: this frame has read only the handle and the wait flag, so the call
    // arguments still lie ahead.
    if (!consumed)
        CommandSkipToEnd();
    return m_bReadPastEnd ? kStepEnd : kStepContinue;
}

// Arguments are the target, the AI model, the handler and then whatever the handler is to receive.
HUDAction::Step HUDAction::ExecuteSendEvent(u8 type, Game* game)
{
    const Handle handle = CommandRead_Pointer(game);
    const char* model = CommandRead_String(game);
    const char* handler = CommandRead_String(game);
    if (m_bReadPastEnd)
        return kStepEnd;
    // The command type, not the handle, decides whether the identity is looked up among objects or
    // users.
    const void* target = type == kCommandTypeSendEventToObject ? (const void*)ResolveObject(handle, game)
                                                                 : (const void*)ResolveUser(handle, game);
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    // An event that cannot be delivered is dropped with a warning and the program goes on. A null
    // handler is not tested for here.
    if (!messages || !target || !model)
    {
        Log::WarningF(LogCategory::kScripting, "Could not send message to ai : \"%s\"",
                      model ? LogBytes(model).CStr() : "nil");
        CommandSkipToEnd();
        return m_bReadPastEnd ? kStepEnd : kStepContinue;
    }
    // The texts point into the program, which nothing changes before the
    // send below; the command is whole (checked before it ran), so every
    // argument pushed here goes out with this message.
    messages->PushMessageArgument(handler);
    Arg arg;
    while (ReadArgument(game, arg))
    {
        // The kind selects the overload of PushMessageArgument. Runtime values have been evaluated
        // by ReadArgument, so they arrive here as one of the plain kinds or as an empty slot.
        switch (arg.iKind)
        {
        case kKindBoolean: messages->PushMessageArgument(arg.bBoolean); break;
        case kKindNumber: messages->PushMessageArgument(arg.fNumber); break;
        case kKindString: messages->PushMessageArgument(arg.pText); break;
        // A handle passes as whether it names anything, live or not.
        case kKindHandle: messages->PushMessageArgument(!arg.oHandle.IsNull()); break;
        default: break; // an empty slot passes nothing
        }
    }
    // The cursor is already past this command when the message goes out.
    CommandSkipToEnd();
    messages->SendAIMessage(target, model, type == kCommandTypeSendEventToObject ? MessageManager::kTypeObjectHandler
                                                                                 : MessageManager::kTypeUserHandler);
    return kStepContinue;
}

} // namespace EngineCore
} // namespace Halvane
