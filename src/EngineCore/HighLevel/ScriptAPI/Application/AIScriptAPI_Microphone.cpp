// The "microphone" package: the sound device's capture (switch, rate, level,
// spectrum), recording the capture into a music cache file or a voice stream
// that the client shell sends to the users of the current user's diffusion
// list. Logs nothing: the device's answers are the results.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace Halvane {
namespace EngineCore {

namespace {
// Looked up anew on each call and null without a kernel or a device, so each caller tests it
// before use.
SNDDevice* Device()
{
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetSNDDevice() : nullptr;
}

// The diffusion list functions act on whoever is the current player at the time of the call. Null
// without a game or a current player.
GamePlayer* CurrentUser(ScriptCall& call)
{
    Game* game = call.GetGame();
    return game ? game->GetCurrentPlayer() : nullptr;
}

// The power of two nearest n (a tie goes to the lower one); 0 gives 2.
u32 NearestPowerOfTwo(u32 n)
{
    // Zero would pass the power-of-two test below and be returned unchanged.
    if (n == 0)
        return 2;
    if ((n & (n - 1)) == 0)
        return n;
    // c must be 64 bits wide: for n above 2^31 it has to reach 2^32, which would wrap to 0 in a
    // u32 and keep the loop running forever.
    u64 c = 2;
    while (c <= n)
        c <<= 1;
    // 48 lies 16 from both 32 and 64 and gives 32; 49 gives 64. When c is 2^32 and nearer, the
    // result is held at 0xFFFFFFFF, the largest u32.
    return (c - n < n - c / 2) ? (u32)(c > 0xFFFFFFFFull ? 0xFFFFFFFFull : c) : (u32)(c / 2);
}
} // namespace

void MicrophoneSetRate(ScriptCall&, u32 rate)
{
    if (SNDDevice* d = Device())
        d->SetAudioCaptureFrequency(rate);
}

void MicrophoneEnable(ScriptCall&, bool enable, bool& rOK)
{
    SNDDevice* d = Device();
    // Without a device the result is false; otherwise it is the device's answer, for switching off
    // as well as on.
    rOK = d && d->EnableAudioCapture(enable);
}

void MicrophoneGetActivityLevel(ScriptCall&, f32& rLevel)
{
    SNDDevice* d = Device();
    // A level of 0 can also mean that there is no device.
    rLevel = d ? d->GetAudioCaptureActivityLevel() : 0.0f;
}

void MicrophoneEnableSpectrumAnalyzer(ScriptCall&, bool enable, bool& rOK)
{
    SNDDevice* d = Device();
    rOK = d && d->EnableAudioCaptureSpectrumAnalyzer(enable);
}

void MicrophoneSetSpectrumWidth(ScriptCall&, u32 width)
{
    // The width is rounded to a power of two before the device gets it: 100 is 28 from 128 and 36
    // from 64, so it becomes 128.
    if (SNDDevice* d = Device())
        d->SetAudioCaptureSpectrumLevelCount(NearestPowerOfTwo(width));
}

void MicrophoneGetSpectrumWidth(ScriptCall&, f32& rWidth)
{
    SNDDevice* d = Device();
    // This is the count the device holds, which need not be the number the script asked for.
    rWidth = d ? (f32)d->GetAudioCaptureSpectrumLevelCount() : 0.0f;
}

// Appended after the table's own elements.
void MicrophoneGetSpectrumLevels(ScriptCall& call, ScriptHandle spectrum, bool& rOK)
{
    SNDDevice* d = Device();
    // Set first, so that each early return below reports failure: no device, analyzer off, a
    // handle that is no table, or a table that cannot grow.
    rOK = false;
    if (!d || !d->IsAudioCaptureSpectrumAnalyzerEnabled())
        return;
    AIVariableArray* table = call.Resolve<AIVariableArray>(spectrum);
    if (!table)
        return;
    const u32 count = d->GetAudioCaptureSpectrumLevelCount();
    for (u32 i = 0; i < count; ++i)
    {
        // The table grows by one element per level. If that fails, the levels already added stay
        // in the table and the result remains false.
        const u32 at = table->AddEmpty(1, true);
        if (at == kInvalidIndex)
            return;
        (*table)[at].SetNumberValue(d->GetAudioCaptureSpectrumLevelAt(i));
    }
    // Reached only once every level is stored; a count of 0 also succeeds and adds nothing.
    rOK = true;
}

void MicrophoneSetRecordingQuality(ScriptCall&, f32 quality)
{
    if (SNDDevice* d = Device())
        d->SetRecordingQuality(quality);
}

void MicrophoneStartRecordingAsMusic(ScriptCall&, String name, bool& rOK)
{
    SNDDevice* d = Device();
    rOK = d && d->StartRecordingAsMusic(name);
}

void MicrophoneStopRecording(ScriptCall&)
{
    if (SNDDevice* d = Device())
        d->StopRecording();
}

void MicrophoneStartDiffusion(ScriptCall&, bool& rOK)
{
    SNDDevice* d = Device();
    // The stream goes through the device's recording, like the music file, and differs only in the
    // start call.
    rOK = d && d->StartRecordingAsStream();
}

void MicrophoneStopDiffusion(ScriptCall&)
{
    // The same call as in MicrophoneStopRecording: either function stops whatever the device is
    // recording, file or stream.
    if (SNDDevice* d = Device())
        d->StopRecording();
}

// The user is given by number, not by handle, and nothing here checks that such a user exists.
void MicrophoneAddUserToDiffusionList(ScriptCall& call, u32 user, bool& rOK)
{
    GamePlayer* p = CurrentUser(call);
    rOK = p && p->AddUserToSoundDiffusionList(user);
}

void MicrophoneRemoveUserFromDiffusionList(ScriptCall& call, u32 user)
{
    if (GamePlayer* p = CurrentUser(call))
        p->RemoveUserFromSoundDiffusionList(user);
}

void MicrophoneIsUserInDiffusionList(ScriptCall& call, u32 user, bool& rYes)
{
    GamePlayer* p = CurrentUser(call);
    // Without a current user the answer is false, the same as for a user not in the list.
    rYes = p && p->GetSoundDiffusionList().Contains(user);
}

void MicrophoneEmptyDiffusionList(ScriptCall& call)
{
    if (GamePlayer* p = CurrentUser(call))
        p->EmptySoundDiffusionList();
}

void MicrophoneGetDiffusionListUserCount(ScriptCall& call, f32& rCount)
{
    GamePlayer* p = CurrentUser(call);
    rCount = p ? (f32)p->GetSoundDiffusionList().GetCount() : 0.0f;
}

// nil past the list.
void MicrophoneGetDiffusionListUserIDAt(ScriptCall& call, u32 index, ScriptValue& rUser)
{
    GamePlayer* p = CurrentUser(call);
    // Valid indices run from 0 to the count minus 1. The user is tested first because the list is
    // reached through it.
    if (p && index < p->GetSoundDiffusionList().GetCount())
        rUser.SetNumber((f32)p->GetSoundDiffusionList()[index]);
    else
        rUser.SetNil();
}

} // namespace EngineCore
} // namespace Halvane

// Defined ahead of the shared include below, which is set up through them.
#define QOV_PACKAGE microphone
#define QOV_PACKAGE_CLASS AIScriptAPI_Microphone
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/MicrophoneRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
