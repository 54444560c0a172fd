// HUD action programs: building, the argument readers and the slots. The
// interpreter that runs them is in HUDActionInterpreter.cpp.
#include "EngineCore/HighLevel/HUD/HUDAction.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

// Handles and slots -----------------------------------------------------------------

HUDAction::Handle HUDAction::Handle::OfObject(const Object* object)
{
    Handle h;
    if (!object)
        return h;
    const u64 scene = object->GetScene() ? object->GetScene()->GetID() : 0;
    h.iKind = kHandleObject;
    // The scene goes into the high half and the object into the low one: scene 2 and object 7 give
    // 0x0000000200000007. An object without a scene has 0 in the high half.
    h.iID = scene << 32 | object->GetID();
    return h;
}

HUDAction::Handle HUDAction::Handle::OfUser(const GamePlayer* user)
{
    Handle h;
    if (!user)
        return h;
    h.iKind = kHandleUser;
    h.iID = user->GetID();
    return h;
}

void HUDAction::Value::Clear()
{
    // Every member is reset, not just the kind, because SlotToArg copies them all whatever the
    // kind is.
    iKind = kKindEmpty;
    bBoolean = false;
    fNumber = 0.0f;
    oText.Empty(true);
    oHandle = Handle();
}

const char* HUDAction::Value::GetString() const
{
    if (iKind != kKindString || oText.GetSize() == 0)
        return nullptr;
    // The pointer leads into the slot's own storage and holds until the slot is next changed.
    return (const char*)oText.GetData();
}

void HUDAction::Value::SetString(const char* text)
{
    // The text may lie in this slot's own storage: copy it aside first.
    Buffer copy;
    if (text)
        copy.AddData((u32)std::strlen(text) + 1, text);
    // Clear empties oText, so it must come after the copy. A null text leaves a string slot
    // without bytes, for which GetString returns null; "" stores its terminating zero and reads
    // back as "".
    Clear();
    iKind = kKindString;
    oText = std::move(copy);
}

HUDAction::HUDAction()
    : m_iID(0), m_pTree(nullptr), m_iCallArgumentCount(0), m_fElapsed(0.0f), m_bWaiting(false),
      m_bCommandOpen(false), m_bPaused(false), m_bReadPastEnd(false)
{
}

HUDAction::~HUDAction()
{
    m_oProgram.Empty(true);
}

// Starting ------------------------------------------------------------------------------

bool HUDAction::Start()
{
    return m_pTree && m_pTree->CallAction(this);
}

void HUDAction::PrepareCall()
{
    // Rewinds the program and the waiting state so that it runs from its first command. Registers
    // and call arguments are left as they are, so values set before the call reach it.
    m_oProgram.SetReadOffset(0);
    m_fElapsed = 0.0f;
    m_bWaiting = false;
    m_bPaused = false;
}

bool HUDAction::IsRunning() const
{
    return m_pTree && m_pTree->IsActionRunning(this);
}

// Building -----------------------------------------------------------------------------

bool HUDAction::BeginCommand(u8 type)
{
    // A command is its type byte, then tagged arguments, then kTagEndOfCommand. One boolean
    // argument of true gives four bytes: type, kTagBoolean, 1, kTagEndOfCommand.
    m_oProgram.Write_uint8(type);
    m_bCommandOpen = true;
    return true;
}

bool HUDAction::CheckOpen()
{
    // Arguments are accepted only between BeginCommand and EndCommand; outside, their bytes would
    // stand where a command's type byte is expected.
    if (m_bCommandOpen)
        return true;
    Log::Message(LogCategory::kScripting, "HUD : Trying to push an argument into a locked action...");
    return false;
}

bool HUDAction::PushCommandArgument(u8 type, u32 value)
{
    if (!CheckOpen())
        return false;
    switch (type)
    {
    case kArgumentTypeBoolean:
        m_oProgram.Write_uint8(kTagBoolean);
        m_oProgram.Write_uint8(value ? 1 : 0);
        break;
    case kArgumentTypeFloat:
        m_oProgram.Write_uint8(kTagNumber);
        // For a float, value holds the bits of the number and not a whole number: 1.0 is passed as
        // 0x3F800000. PeekArgument copies the same bits back into an f32.
        m_oProgram.Write_uint32(value);
        break;
    default:
        // Texts and handles have their own forms; a kind of no meaning
        // appends nothing.
        break;
    }
    return true;
}

bool HUDAction::PushCommandArgumentString(const char* text)
{
    if (!CheckOpen())
        return false;
    m_oProgram.Write_uint8(kTagString);
    // The readers expect a 32-bit little-endian length after the tag, then that many bytes, the
    // last being the terminating zero.
    m_oProgram.Write_string(text);
    return true;
}

bool HUDAction::PushCommandArgumentHandle(const Handle& handle)
{
    if (!CheckOpen())
        return false;
    // Ten bytes in fixed order: tag, kind, then the 64-bit ID as its low and high halves, each
    // little-endian. PeekArgument reads this same layout, so the two must change together.
    u8 bytes[1 + kHandlePayloadSize];
    bytes[0] = kTagHandle;
    bytes[1] = handle.iKind;
    ByteOrder::WriteLE32(bytes + 2, (u32)handle.iID);
    ByteOrder::WriteLE32(bytes + 6, (u32)(handle.iID >> 32));
    m_oProgram.AddData(sizeof(bytes), bytes);
    return true;
}

bool HUDAction::PushCommandArgument(const HUDElement* element)
{
    Handle h;
    // The pointer is checked with the tree before it is used. An invalid element still pushes an
    // empty handle, so the arguments after it keep their places. The program stores the ID rather
    // than the address, and ResolveElement looks it up again.
    if (m_pTree && m_pTree->IsElementValid(element))
    {
        h.iKind = kHandleElement;
        h.iID = element->GetID();
    }
    return PushCommandArgumentHandle(h);
}

bool HUDAction::PushCommandArgument(const HUDTimer* timer)
{
    Handle h;
    if (m_pTree && m_pTree->IsTimerValid(timer))
    {
        h.iKind = kHandleTimer;
        h.iID = timer->GetID();
    }
    return PushCommandArgumentHandle(h);
}

bool HUDAction::PushCommandArgument(const HUDAction* action)
{
    Handle h;
    if (m_pTree && m_pTree->IsActionValid(action))
    {
        h.iKind = kHandleAction;
        h.iID = action->GetID();
    }
    return PushCommandArgumentHandle(h);
}

bool HUDAction::PushCommandRuntimeArgument(u8 value)
{
    if (!CheckOpen())
        return false;
    // Only the code is stored. EvaluateRuntimeValue finds the value whenever the argument is read,
    // so one program can give different results from run to run.
    m_oProgram.Write_uint8(kTagRuntimeValue);
    m_oProgram.Write_uint8(value);
    return true;
}

bool HUDAction::EndCommand()
{
    m_oProgram.Write_uint8(kTagEndOfCommand);
    m_bCommandOpen = false;
    return true;
}

void HUDAction::ClearProgram()
{
    m_oProgram.Empty(true);
    // The read offset goes back too, as the old one would lie beyond the emptied program.
    m_oProgram.SetReadOffset(0);
    m_bCommandOpen = false;
}

// Slots ----------------------------------------------------------------------------------

void HUDAction::RegisterSet_String(u32 index, const char* text)
{
    // A null text becomes "", so the register reads back as an empty text and not as null. An
    // index out of range is ignored.
    if (index < kSlotCount)
        m_aRegisters[index].SetString(text ? text : "");
}

void HUDAction::RegisterSet_Number(u32 index, f32 value)
{
    if (index >= kSlotCount)
        return;
    // Clearing first drops the text or handle of the register's earlier value.
    m_aRegisters[index].Clear();
    m_aRegisters[index].iKind = kKindNumber;
    m_aRegisters[index].fNumber = value;
}

void HUDAction::RegisterSet_Boolean(u32 index, bool value)
{
    if (index >= kSlotCount)
        return;
    m_aRegisters[index].Clear();
    m_aRegisters[index].iKind = kKindBoolean;
    m_aRegisters[index].bBoolean = value;
}

void HUDAction::ClearCallArguments()
{
    // The slots themselves must be cleared, not just the count: EvaluateRuntimeValue reads them
    // without looking at the count and would find the arguments of the previous call.
    for (Value& v : m_aCallArguments)
        v.Clear();
    m_iCallArgumentCount = 0;
}

bool HUDAction::AddCallArgument_Boolean(bool value)
{
    Arg a;
    a.iKind = kKindBoolean;
    a.bBoolean = value;
    return AddCallArgument(a);
}

bool HUDAction::AddCallArgument_Number(f32 value)
{
    Arg a;
    a.iKind = kKindNumber;
    a.fNumber = value;
    return AddCallArgument(a);
}

bool HUDAction::AddCallArgument_String(const char* text)
{
    Arg a;
    a.iKind = kKindString;
    a.pText = text;
    return AddCallArgument(a);
}

bool HUDAction::AddCallArgument_Handle(const Handle& handle)
{
    Arg a;
    a.iKind = kKindHandle;
    a.oHandle = handle;
    return AddCallArgument(a);
}

bool HUDAction::AddCallArgument(const Arg& arg)
{
    if (m_iCallArgumentCount >= kSlotCount)
        return false;
    // Arguments fill the slots in the order they are added; once the slots are full, a further one
    // is refused and nothing changes.
    SetSlot(m_aCallArguments[m_iCallArgumentCount++], arg);
    return true;
}

void HUDAction::SetSlot(Value& slot, const Arg& from)
{
    if (from.iKind == kKindString)
    {
        if (from.pText)
            slot.SetString(from.pText);
        else
        {
            // A string argument without text stays a string, so a type check still reports one
            // although reading it gives null.
            slot.Clear();
            slot.iKind = kKindString;
        }
        return;
    }
    slot.Clear();
    slot.iKind = from.iKind;
    slot.bBoolean = from.bBoolean;
    slot.fNumber = from.fNumber;
    slot.oHandle = from.oHandle;
}

void HUDAction::SlotToArg(const Value& slot, Arg& out)
{
    out.iKind = slot.iKind;
    out.bBoolean = slot.bBoolean;
    out.fNumber = slot.fNumber;
    // The text is borrowed from the slot, not copied. iTag is left alone, so the reader still sees
    // kTagRuntimeValue and can tell a slot's value from a literal.
    out.pText = slot.GetString();
    out.oHandle = slot.oHandle;
}

// Reading ---------------------------------------------------------------------------------

u32 HUDAction::ArgumentEnd(u32 offset) const
{
    // Gives the offset just past the argument at offset, or kInvalidIndex when the program ends
    // inside it. The end-of-command tag is measured like an unknown byte, so callers test for it
    // first.
    const u32 size = m_oProgram.GetSize();
    if (offset >= size)
        return kInvalidIndex;
    const u8* data = m_oProgram.GetData();
    u64 payload = 0;
    switch (data[offset])
    {
    case kTagBoolean:
    case kTagInt8:
    case kTagUInt8:
    case kTagRuntimeValue: payload = 1; break;
    case kTagInt16:
    case kTagUInt16: payload = 2; break;
    case kTagInt32:
    case kTagUInt32:
    case kTagNumber: payload = 4; break;
    case kTagHandle: payload = kHandlePayloadSize; break;
    case kTagString:
        // The four length bytes must lie inside the program before they are read.
        if ((u64)offset + 5 > size)
            return kInvalidIndex;
        // A stored length of 3, "hi" with its zero, at offset 10 gives a payload of 4 + 3 = 7 and
        // an end of 18.
        payload = 4 + (u64)ByteOrder::ReadLE32(data + offset + 1);
        break;
    default: payload = 0; break; // a byte of no meaning: only itself
    }
    // Summed in 64 bits, so a huge stored length fails the size test instead of wrapping to a
    // small offset.
    const u64 end = (u64)offset + 1 + payload;
    return end <= size ? (u32)end : kInvalidIndex;
}

bool HUDAction::PeekArgument(Game* game, Arg& out, u32& next) const
{
    // Decodes the argument at the read offset without moving it. False has two meanings: at the
    // end of the command m_bReadPastEnd is untouched, while a program cut short sets it.
    out = Arg();
    const u32 offset = m_oProgram.GetReadOffset();
    if (offset >= m_oProgram.GetSize())
    {
        m_bReadPastEnd = true;
        return false;
    }
    const u8* data = m_oProgram.GetData();
    const u8 tag = data[offset];
    if (tag == kTagEndOfCommand)
        return false;
    next = ArgumentEnd(offset);
    if (next == kInvalidIndex)
    {
        m_bReadPastEnd = true;
        return false;
    }
    out.iTag = tag;
    const u8* p = data + offset + 1;
    switch (tag)
    {
    case kTagBoolean:
        out.iKind = kKindBoolean;
        out.bBoolean = p[0] != 0;
        break;
    case kTagInt8:
    case kTagUInt8:
    case kTagInt16:
    case kTagUInt16:
    case kTagInt32:
    case kTagUInt32: out.iKind = kKindNumber; break;
    case kTagNumber:
    {
        // The payload follows a one-byte tag and may be unaligned, so the bits are assembled from
        // bytes and copied rather than read through a float pointer.
        const u32 bits = ByteOrder::ReadLE32(p);
        std::memcpy(&out.fNumber, &bits, 4);
        out.iKind = kKindNumber;
        break;
    }
    case kTagString:
    {
        // The length counts the terminating zero. ArgumentEnd has already shown that these bytes
        // lie inside the program. The text points into the program and holds until its storage
        // changes.
        const u32 length = ByteOrder::ReadLE32(p);
        out.iKind = kKindString;
        // A text is used only with its terminating zero inside its bytes.
        if (length && p[4 + length - 1] == 0)
            out.pText = (const char*)(p + 4);
        break;
    }
    case kTagHandle:
        out.iKind = kKindHandle;
        out.oHandle.iKind = p[0];
        out.oHandle.iID = (u64)ByteOrder::ReadLE32(p + 1) | (u64)ByteOrder::ReadLE32(p + 5) << 32;
        // An empty handle carries ID 0 whatever bytes were stored with it.
        if (out.oHandle.iKind == kHandleNone)
            out.oHandle.iID = 0;
        break;
    case kTagRuntimeValue: EvaluateRuntimeValue(p[0], game, out); break;
    default: out.iKind = kKindEmpty; break;
    }
    return true;
}

bool HUDAction::ReadArgument(Game* game, Arg& out)
{
    u32 next = 0;
    if (!PeekArgument(game, out, next))
        return false;
    // On failure the offset stays put, so at the end of a command further reads keep returning
    // their defaults and cannot run into the next command. CommandSkipToEnd is what steps over the
    // end tag.
    m_oProgram.SetReadOffset(next);
    return true;
}

void HUDAction::EvaluateRuntimeValue(u8 code, Game* game, Arg& out) const
{
    // Number 0 is the answer for unknown codes and for screen points without a tree; the cases
    // below replace it.
    out.iKind = kKindNumber;
    out.fNumber = 0.0f;
    switch (code)
    {
    case kRuntimeValueLastClickedScreenPointX:
        // Press positions are scaled by 1000: a stored 0.25 reads as 250.
        if (m_pTree)
            out.fNumber = 1000.0f * m_pTree->GetInputState().aButtons[0].vPressPosition.x;
        break;
    case kRuntimeValueLastClickedScreenPointY:
        if (m_pTree)
            out.fNumber = 1000.0f * m_pTree->GetInputState().aButtons[0].vPressPosition.y;
        break;
    case kRuntimeValueCurrentCursorScreenPointX:
        if (m_pTree)
            out.fNumber = m_pTree->GetCursorPosition().x;
        break;
    case kRuntimeValueCurrentCursorScreenPointY:
        if (m_pTree)
            out.fNumber = m_pTree->GetCursorPosition().y;
        break;
    case kRuntimeValueCurrentUserMainObject:
    case kRuntimeValueCurrentUserMainCamera:
    case kRuntimeValueCurrentUser:
    {
        // Set before the lookup, so without a game or a user the result is an empty handle and not
        // the number 0.
        out.iKind = kKindHandle;
        const GamePlayer* user = game ? game->GetCurrentPlayer() : nullptr;
        if (code == kRuntimeValueCurrentUser)
            out.oHandle = Handle::OfUser(user);
        else if (user)
            out.oHandle = Handle::OfObject(code == kRuntimeValueCurrentUserMainObject ? user->GetMainObject()
                                                                                      : user->GetMainCamera());
        break;
    }
    case kRuntimeValueCallArgument0:
    case kRuntimeValueCallArgument1:
    case kRuntimeValueCallArgument2:
    case kRuntimeValueCallArgument3:
        // The subtraction needs the argument codes to be consecutive and in slot order; the
        // register codes below rely on the same. The slot's own kind replaces the number kind set
        // above.
        SlotToArg(m_aCallArguments[code - kRuntimeValueCallArgument0], out);
        break;
    case kRuntimeValueRegister0:
    case kRuntimeValueRegister1:
    case kRuntimeValueRegister2:
    case kRuntimeValueRegister3: SlotToArg(m_aRegisters[code - kRuntimeValueRegister0], out); break;
    default: break; // no value in this engine: a number 0
    }
}

u8 HUDAction::CommandCheck_Type(Game* game) const
{
    Arg arg;
    u32 next = 0;
    const bool wasCut = m_bReadPastEnd;
    const bool ok = PeekArgument(game, arg, next);
    m_bReadPastEnd = wasCut; // a look does not end the run
    // The end tag and a program cut short are reported alike. For a runtime value the kind is that
    // of its present value, which is why the game is needed.
    if (!ok)
        return kKindEndOfCommand;
    return arg.iKind;
}

bool HUDAction::CommandRead_Boolean(Game* game)
{
    Arg a;
    // An argument of the wrong type is consumed all the same, so the next read starts at the next
    // argument. The other readers work the same way.
    if (!ReadArgument(game, a))
        return false;
    switch (a.iTag)
    {
    case kTagBoolean: return a.bBoolean;
    // Only numbers above zero are true: 0.5 is true, -1 is false.
    case kTagNumber: return a.fNumber > 0.0f;
    case kTagRuntimeValue: return a.iKind == kKindBoolean && a.bBoolean;
    default: return false;
    }
}

f32 HUDAction::CommandRead_Number(Game* game)
{
    Arg a;
    if (!ReadArgument(game, a))
        return 0.0f;
    switch (a.iTag)
    {
    case kTagNumber: return a.fNumber;
    case kTagBoolean: return a.bBoolean ? 1.0f : 0.0f;
    // Literal booleans convert to 1 or 0, but a runtime value must already be a number; a register
    // holding true reads as 0.
    case kTagRuntimeValue: return a.iKind == kKindNumber ? a.fNumber : 0.0f;
    default: return 0.0f;
    }
}

const char* HUDAction::CommandRead_String(Game* game)
{
    Arg a;
    if (!ReadArgument(game, a))
        return nullptr;
    if (a.iTag == kTagString || (a.iTag == kTagRuntimeValue && a.iKind == kKindString))
        return a.pText;
    return nullptr;
}

HUDAction::Handle HUDAction::CommandRead_Pointer(Game* game)
{
    Arg a;
    if (!ReadArgument(game, a))
        return Handle();
    // Any other type gives an empty handle, which the Resolve methods turn into null.
    if (a.iTag == kTagHandle || (a.iTag == kTagRuntimeValue && a.iKind == kKindHandle))
        return a.oHandle;
    return Handle();
}

void HUDAction::CommandSkipToEnd()
{
    // Goes from argument to argument instead of searching for the end tag's byte, since that byte
    // may also occur inside a number, a text or a handle.
    for (;;)
    {
        const u32 offset = m_oProgram.GetReadOffset();
        if (offset >= m_oProgram.GetSize())
        {
            m_bReadPastEnd = true;
            return;
        }
        if (m_oProgram.GetData()[offset] == kTagEndOfCommand)
        {
            // Leaves the offset on the type byte of the next command, or at the program's end
            // after the last one.
            m_oProgram.SetReadOffset(offset + 1);
            return;
        }
        const u32 next = ArgumentEnd(offset);
        if (next == kInvalidIndex)
        {
            // The offset stays on the cut argument, so the flag is the sign that the program
            // cannot go on.
            m_bReadPastEnd = true;
            return;
        }
        m_oProgram.SetReadOffset(next);
    }
}

bool HUDAction::IsCommandComplete() const
{
    // Looks ahead on a local offset and leaves the read offset and the flags alone. It must start
    // at an argument's tag, after the command's type byte.
    u32 offset = m_oProgram.GetReadOffset();
    while (offset < m_oProgram.GetSize())
    {
        if (m_oProgram.GetData()[offset] == kTagEndOfCommand)
            return true;
        // For a cut argument this is kInvalidIndex, which must not be below any program size for
        // the loop to end there.
        offset = ArgumentEnd(offset);
    }
    return false;
}

// Resolution ----------------------------------------------------------------------------

HUDElement* HUDAction::ResolveElement(const Handle& h) const
{
    // The kind is tested first because an ID does not tell what it belongs to: a timer's ID could
    // match that of an element.
    return (m_pTree && h.iKind == kHandleElement) ? m_pTree->GetElementFromID(h.iID) : nullptr;
}

HUDTimer* HUDAction::ResolveTimer(const Handle& h) const
{
    return (m_pTree && h.iKind == kHandleTimer) ? m_pTree->GetTimerFromID(h.iID) : nullptr;
}

HUDAction* HUDAction::ResolveAction(const Handle& h) const
{
    return (m_pTree && h.iKind == kHandleAction) ? m_pTree->GetActionFromID(h.iID) : nullptr;
}

Object* HUDAction::ResolveObject(const Handle& h, const Game* game)
{
    // Object ID 0 stands for no object, so it is not looked up even when the handle names a scene.
    if (!game || h.iKind != kHandleObject || h.GetObjectID() == 0)
        return nullptr;
    return game->GetObject(h.GetObjectID(), h.GetObjectSceneID());
}

GamePlayer* HUDAction::ResolveUser(const Handle& h, const Game* game)
{
    if (!game || h.iKind != kHandleUser)
        return nullptr;
    // OfUser stores the user's ID without a scene part, so the low 32 bits are what is looked up.
    return game->GetPlayer((u32)h.iID);
}

} // namespace EngineCore
} // namespace Halvane
