// A HUD action: a program of HUD commands that its tree runs over frames
// (move an element over 300 ms, then show another, then call a handler of
// the user's AI model).
//
// Program encoding, repeated for each command (little-endian, no padding):
//   u8 command type (CommandType)
//   arguments, each a tag byte and its payload:
//     1  boolean        1 byte, 0 or 1
//     8  number         f32
//     9  string         u32 length including the terminating zero (0 for a
//                       null string), then that many bytes
//     10 handle         u8 HandleKind, u64 identity (see Handle)
//     11 runtime value  1 byte, a RuntimeValue evaluated when the command runs
//   u8 255: end of the command
// Tags 2 to 7 (8, 16 and 32-bit integers of the general tagged stream) are
// read with their payload and count as numbers of value 0.
//
// Handles never hold addresses: an element, timer or action is kept by the
// identity its tree gave it, a scene object by its scene and object
// identifiers and a user by its identifier; each is looked up when the
// command runs, so a target destroyed in the meantime resolves to nothing
// and the command does nothing.
//
// Every read is bounded by the program's end: an argument cut short there
// (a script may leave a command open while the action runs) reads as absent
// and ends the current run.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Game;
class GamePlayer;
class HUDElement;
class HUDTimer;
class HUDTree;
class Object;

class HUDAction
{
public:
    enum CommandType : u8
    {
        kCommandTypeSetViewMode = 1,
        kCommandTypeCallAction = 2,
        kCommandTypeSendEventToObject = 3,
        kCommandTypeSendMetaEventToObject = 3,
        kCommandTypeSendMetaEvent = 3,
        kCommandTypeSetVisible = 4,
        kCommandTypeSetActive = 5,
        kCommandTypeSetFocus = 6,
        kCommandTypeSetPosition = 7,
        kCommandTypeSetSize = 8,
        kCommandTypeSetOpacity = 9,
        kCommandTypeInterpolatePosition = 10,
        kCommandTypeInterpolateSize = 11,
        kCommandTypeInterpolateOpacity = 12,
        kCommandTypeSleep = 13,
        kCommandTypeSetCursorVisible = 14,
        kCommandTypeStartTimer = 15,
        kCommandTypePauseTimer = 16,
        kCommandTypeStopTimer = 17,
        kCommandTypeSetCursorPosition = 18,
        kCommandTypePlayMovie = 19,
        kCommandTypePauseMovie = 20,
        kCommandTypeStopMovie = 21,
        kCommandTypeInterpolateProgressValue = 22,
        kCommandTypeSendEventToUser = 23,
        kCommandTypeSendMetaEventToUser = 23,
        kCommandTypeStopAction = 24,
        kCommandTypePlaySound = 25,
        kCommandTypeSetBackgroundColor = 26,
        kCommandTypeSetForegroundColor = 27,
        kCommandTypeSetBorderColor = 28,
        kCommandTypeSetLabelText = 29,
        kCommandTypeSetBackgroundImage = 30,
        kCommandTypeInterpolateBackgroundColor = 31,
        kCommandTypeInterpolateForegroundColor = 32,
        kCommandTypeInterpolateBorderColor = 33,
        kCommandTypeSetButtonText = 34,
        kCommandTypeSetEditText = 35,
        kCommandTypeEnterModalMode = 36,
        kCommandTypeLeaveModalMode = 37,
        kCommandTypeSetCheckText = 38,
        kCommandTypeSetCheckState = 39,
        kCommandTypeMatchScreenSpaceCenter = 40,
        kCommandTypeMatchScreenSpaceBottomLeftCorner = 41,
        kCommandTypeMatchScreenSpaceTopLeftCorner = 42,
        kCommandTypeMatchScreenSpaceBottomRightCorner = 43,
        kCommandTypeMatchScreenSpaceTopRightCorner = 44,
        kCommandTypeInterpolateWidth = 45,
        kCommandTypeInterpolateHeight = 46,
        kCommandTypeSetWidth = 47,
        kCommandTypeSetHeight = 48,
        kCommandTypeMatchScreenSpaceWidth = 49,
        kCommandTypeMatchScreenSpaceHeight = 50,
        kCommandTypeCopyEditTextToRegister = 51,
        kCommandTypeCopyTagToRegister = 52,
        kCommandTypeCopyCheckStateToRegister = 53,
        kCommandTypeCopyListItemTextToRegister = 54,
        kCommandTypeCopyListLastSelectedItemToRegister = 55,
        kCommandTypeCopyProgressValueToRegister = 56,
        kCommandTypeCopySliderValueToRegister = 57,
        kCommandTypeSetRotation = 58,
        kCommandTypeInterpolateRotation = 59,
        kCommandTypeSetBackgroundImageUVOffset = 60,
        kCommandTypeSetBackgroundImageUVScale = 61
    };

    // What PushCommandArgument appends.
    enum ArgumentType : u8
    {
        kArgumentTypeBoolean = 1,
        kArgumentTypeFloat = 2,
        kArgumentTypeString = 3,
        kArgumentTypeHandle = 4
    };

    // Argument tags inside the program.
    enum Tag : u8
    {
        kTagBoolean = 1,
        kTagInt8 = 2,
        kTagUInt8 = 3,
        kTagInt16 = 4,
        kTagUInt16 = 5,
        kTagInt32 = 6,
        kTagUInt32 = 7,
        kTagNumber = 8,
        kTagString = 9,
        kTagHandle = 10,
        kTagRuntimeValue = 11,
        kTagEndOfCommand = 255
    };

    enum RuntimeValue : u8
    {
        kRuntimeValueLastClickedZoneObject = 1,
        kRuntimeValueLastClickedZoneID = 2,
        kRuntimeValueLastClickedScreenPointX = 3,
        kRuntimeValueLastClickedScreenPointY = 4,
        kRuntimeValueCurrentUserMainObject = 5,
        kRuntimeValueCurrentUserMainCamera = 6,
        kRuntimeValueCallArgument0 = 7,
        kRuntimeValueCallArgument1 = 8,
        kRuntimeValueCallArgument2 = 9,
        kRuntimeValueCallArgument3 = 10,
        kRuntimeValueCurrentCursorScreenPointX = 11,
        kRuntimeValueCurrentCursorScreenPointY = 12,
        kRuntimeValueCurrentUser = 13,
        kRuntimeValueRegister0 = 14,
        kRuntimeValueRegister1 = 15,
        kRuntimeValueRegister2 = 16,
        kRuntimeValueRegister3 = 17
    };

    enum InterpolatorType : u8
    {
        kInterpolatorTypeLinear = 1,
        kInterpolatorTypePower2 = 2,
        kInterpolatorTypePower3 = 3,
        kInterpolatorTypePower4 = 4,
        kInterpolatorTypeRoot2 = 5,
        kInterpolatorTypeRoot3 = 6,
        kInterpolatorTypeRoot4 = 7,
        kInterpolatorTypeSpring1 = 8,
        kInterpolatorTypeSpring2 = 9,
        kInterpolatorTypeSpring3 = 10,
        kInterpolatorTypeSpring4 = 11,
        kInterpolatorTypeSpring5 = 12,
        kInterpolatorTypeSpring6 = 13
    };

    // Kinds of values (slots, CommandCheck_Type); 255 answers the end of a
    // command.
    enum ValueKind : u8
    {
        kKindEmpty = 0,
        kKindBoolean = 1,
        kKindNumber = 2,
        kKindString = 3,
        kKindHandle = 4,
        kKindEndOfCommand = 255
    };

    enum HandleKind : u8
    {
        kHandleNone = 0,
        kHandleElement = 1,
        kHandleTimer = 2,
        kHandleAction = 3,
        kHandleObject = 4, // identity: scene identifier << 32 | object identifier
        kHandleUser = 5    // identity: the user's identifier
    };

    // A reference to an object of the running engine by kind and identity.
    struct Handle
    {
        u8 iKind = kHandleNone;
        u64 iID = 0;

        bool IsNull() const { return iKind == kHandleNone; }
        // Runtime objects are unique in the game; others in their scene.
        static Handle OfObject(const Object* object);
        static Handle OfUser(const GamePlayer* user);
        u32 GetObjectSceneID() const { return (u32)(iID >> 32); }
        u32 GetObjectID() const { return (u32)iID; }
    };
    static constexpr u32 kHandlePayloadSize = 9;

    // An argument or register slot.
    struct Value
    {
        u8 iKind = kKindEmpty;
        bool bBoolean = false;
        f32 fNumber = 0.0f;
        Buffer oText; // the characters and their zero; empty for a null text
        Handle oHandle;

        void Clear();
        // Null for a null text (and for a slot that holds no string).
        const char* GetString() const;
        void SetString(const char* text);
    };

    static constexpr u32 kSlotCount = 4;

    HUDAction();
    ~HUDAction();
    HUDAction(const HUDAction&) = delete;
    HUDAction& operator=(const HUDAction&) = delete;

    // Identity given by the tree at creation, never reused within the tree.
    u64 GetID() const { return m_iID; }
    HUDTree* GetTree() const { return m_pTree; }

    // Starting and running ------------------------------------------------------
    // Starts the action in its tree (HUDTree::CallAction): the program is
    // rewound and the action joins the running list, to run in the tree's
    // frame step. False when it is already running or no longer the tree's.
    bool Start();
    // Rewinds the program, zeroes the elapsed time, clears the waiting and
    // paused flags; the call arguments are kept.
    void PrepareCall();
    // Runs one frame of the program: commands one after another until the
    // program ends (finished = true, rewound) or a command has to wait.
    // game: the game whose objects, users and messages the commands reach
    // (null: none; events are then dropped with a warning). Always true.
    bool RunOneFrame(f32 seconds, bool& finished, Game* game = nullptr);
    // The fraction of the remaining distance to cover when a timed command
    // advances from t0 to t1 of duration seconds.
    static f32 ComputeDeltaFactor(u32 interpolator, f32 t0, f32 t1, f32 duration);
    // In its tree's running list.
    bool IsRunning() const;
    bool IsPaused() const { return m_bPaused; }
    void SetPaused(bool paused) { m_bPaused = paused; }
    bool IsWaiting() const { return m_bWaiting; }
    f32 GetElapsedTime() const { return m_fElapsed; }
    bool CheckValidity() const { return true; }

    // Building ---------------------------------------------------------------------
    // Appends the type byte and opens the command (an open command is not
    // checked for).
    bool BeginCommand(u8 type);
    // While a command is open: boolean (non-zero value), float (the value's
    // 32 bits), the other kinds through their own forms below. Closed: a
    // message and false, nothing appended.
    bool PushCommandArgument(u8 type, u32 value);
    // Null text: length 0 and no bytes.
    bool PushCommandArgumentString(const char* text);
    bool PushCommandArgumentHandle(const Handle& handle);
    // Handles of this action's tree; another tree's object or null pushes
    // a null handle.
    bool PushCommandArgument(const HUDElement* element);
    bool PushCommandArgument(const HUDTimer* timer);
    bool PushCommandArgument(const HUDAction* action);
    bool PushCommandRuntimeArgument(u8 value);
    // Appends 255 and closes the command.
    bool EndCommand();
    bool IsCommandOpen() const { return m_bCommandOpen; }
    const CommandBuffer& GetProgram() const { return m_oProgram; }
    CommandBuffer& GetProgram() { return m_oProgram; }
    // Empties the program and closes any open command.
    void ClearProgram();

    // Registers and call arguments ------------------------------------------------
    // Indexes 0 to 3; others are ignored.
    void RegisterSet_String(u32 index, const char* text);
    void RegisterSet_Number(u32 index, f32 value);
    void RegisterSet_Boolean(u32 index, bool value);
    const Value* GetRegister(u32 index) const { return index < kSlotCount ? &m_aRegisters[index] : nullptr; }
    const Value* GetCallArgument(u32 index) const { return index < kSlotCount ? &m_aCallArguments[index] : nullptr; }
    u8 GetCallArgumentCount() const { return m_iCallArgumentCount; }
    // Empties the call argument slots (count 0).
    void ClearCallArguments();
    // Append one call argument as a call command passes it (callers from
    // outside the programs, e.g. the client shell); false once four are
    // held.
    bool AddCallArgument_Boolean(bool value);
    bool AddCallArgument_Number(f32 value);
    bool AddCallArgument_String(const char* text);
    bool AddCallArgument_Handle(const Handle& handle);

    // Reading (the interpreter's cursor) -------------------------------------------
    // The kind of the next argument without consuming it; 255 at the end of
    // the command or of the program.
    u8 CommandCheck_Type(Game* game) const;
    // Each reader consumes exactly one argument whatever its tag.
    bool CommandRead_Boolean(Game* game);
    f32 CommandRead_Number(Game* game);
    // Points into the program or a slot; valid until either changes.
    const char* CommandRead_String(Game* game);
    Handle CommandRead_Pointer(Game* game);
    // Consumes arguments up to and including the end of the command.
    void CommandSkipToEnd();
    // The arguments from the cursor on end with an end-of-command byte
    // inside the program.
    bool IsCommandComplete() const;
    // An argument was cut short by the end of the program during this run.
    bool HasReadPastEnd() const { return m_bReadPastEnd; }

    // Resolution of handles in this action's tree and game.
    HUDElement* ResolveElement(const Handle& h) const;
    HUDTimer* ResolveTimer(const Handle& h) const;
    HUDAction* ResolveAction(const Handle& h) const;
    static Object* ResolveObject(const Handle& h, const Game* game);
    static GamePlayer* ResolveUser(const Handle& h, const Game* game);

private:
    friend class HUDTree;

    // One argument as read: its tag and its value (runtime values
    // evaluated; a text points into the program or a slot).
    struct Arg
    {
        u8 iTag = 0;
        u8 iKind = kKindEmpty;
        bool bBoolean = false;
        f32 fNumber = 0.0f;
        const char* pText = nullptr;
        Handle oHandle;
    };

    bool CheckOpen();
    // The offset just past the argument whose tag is at offset, or
    // kInvalidIndex when the program ends inside it.
    u32 ArgumentEnd(u32 offset) const;
    // Decodes the argument at offset without moving the cursor; false at
    // the end of the command or of the program (the latter also flags the
    // run as cut short). next receives the offset past the argument.
    bool PeekArgument(Game* game, Arg& out, u32& next) const;
    // Consumes one argument; false as PeekArgument (cursor unchanged).
    bool ReadArgument(Game* game, Arg& out);
    void EvaluateRuntimeValue(u8 code, Game* game, Arg& out) const;
    static void SetSlot(Value& slot, const Arg& from);
    bool AddCallArgument(const Arg& arg);
    static void SlotToArg(const Value& slot, Arg& out);

    // Interpreter (HUDActionInterpreter.cpp).
    enum Step : u8
    {
        kStepContinue, // go on with the next command in this frame
        kStepWait,     // stay on this command until the next frame
        kStepEnd       // the program ended or was cut short
    };
    Step Execute(u8 type, f32 seconds, Game* game);
    Step ExecuteCall(Game* game);
    Step ExecuteSendEvent(u8 type, Game* game);
    Step ExecuteTimed(u8 type, f32 seconds, Game* game);
    void ExecuteCopyToRegister(u8 type, Game* game);

    u64 m_iID;
    HUDTree* m_pTree;
    String m_sTag; // the tag the tree entered it under, "" when none
    CommandBuffer m_oProgram;
    Value m_aCallArguments[kSlotCount];
    Value m_aRegisters[kSlotCount];
    u8 m_iCallArgumentCount;
    f32 m_fElapsed;
    bool m_bWaiting;
    bool m_bCommandOpen;
    bool m_bPaused;
    mutable bool m_bReadPastEnd;
};

} // namespace EngineCore
} // namespace Halvane
