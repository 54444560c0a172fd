// The sound device's converter: about once a millisecond it runs the codec
// step of every registered voice stream and mixes the decoded mono voices of
// one frequency into one 16-bit stereo buffer (left, right interleaved),
// which it offers to the device's back end while it runs. The thread starts
// with the first registration and ends on the first cycle that finds no
// stream; that decision is taken under the list lock, so a registration
// either lands before it (and is serviced) or sees the loop gone and starts
// the thread again.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class SNDDevice;

class SNDConverterThread : public Thread
{
public:
    explicit SNDConverterThread(SNDDevice* device);
    ~SNDConverterThread() override;

    // Main thread. Opens the stream's codec (decode for mode 2, else encode
    // for mode 1; neither: nothing, false); false when that fails or the
    // thread cannot start.
    bool RegisterStream(SNDStream* stream);
    void UnregisterStream(SNDStream* stream);
    bool IsStreamRegistered(SNDStream* stream);

    // The mixed voices (read under its mutex). Never more than one second is
    // kept: no back end here takes it, so the oldest frames are dropped.
    SNDStream::AudioBuffer& GetMixedOutput() { return m_oMixed; }
    i32 GetMixedStreamCount() const { return m_iMixedCount; }
    bool IsLoopActive() const { return m_bLoopActive.load(); }

    // Cycles driven by the caller instead of the thread (tests): set before
    // any registration; RunManualCycle does what the thread does each cycle
    // after elapsed seconds.
    void SetManualCycles(bool manual) { m_bManual = manual; }
    void RunManualCycle(f32 elapsed);

protected:
    int Run() override;

private:
    // Under the list lock: every stream's codec step, then the mix.
    void RunCycle(f32 elapsed);
    void MixPCMStreams();

    SNDDevice* m_pDevice;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bLoopActive;
    Thread::Mutex m_oListMutex;
    Array<SNDStream*, 0> m_aStreams;
    SNDStream::AudioBuffer m_oMixed;
    std::atomic<i32> m_iMixedCount;
    f32 m_fMixerClock;
    f32 m_fMixedUntil;
    f32 m_fLastMix;
    f32 m_fMixerLead;
    bool m_bManual;
};

} // namespace EngineCore
} // namespace Halvane
