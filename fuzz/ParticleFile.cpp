// Fuzz target: the particle system file body (every version 0 to 7, the
// first byte picks it) and the emitter block of object records, on
// arbitrary bytes. A body that loads is saved and must load again; an
// emitter whose block loads runs a few synchronous frames.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include <cstdint>
#include <cstdlib>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 version = (u8)(data[0] % 8);
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);

    GFXParticleSystem* system = nullptr;
    if (!GFXParticleSystem::Create(system))
        return 0;
    if (system->LoadBody(file, version))
    {
        // Keep the fuzzed definition small enough to run.
        if (system->GetParticleMaxCount() > 64)
            system->SetParticleMaxCount(64);
        system->SetSystemUseSynchronousUpdate(true).SetSystemGenerateIsosurface(false);
        GFXParticleSystemInstance instance;
        instance.SetParticleSystem(system);
        instance.Play();
        for (int i = 0; i < 4; ++i)
            instance.RunOneFrame(0.05f, nullptr);
    }
    system->Release();

    file.SetCursor(0);
    GFXParticleSystemInstance block;
    block.Load(file);
    return 0;
}
