// Fuzzes the AI model file body reader (every version) and the stored
// AIVariable reader. First byte 0xFF: the rest is one stored variable;
// otherwise the first byte picks the model file version and the rest is the
// body after the resource header. Whatever loads must save and load again.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

void Quiet(int, const char*) {}

// A File opened for saving to nowhere whose buffer is filled by hand.
void Fill(File& file, const uint8_t* data, size_t size)
{
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    Log::SetWarningCallback(&Quiet);
    if (data[0] == 0xFF)
    {
        File file;
        Fill(file, data + 1, size - 1);
        AIVariable v;
        if (v.Load(file))
        {
            Check(file.GetCursor() <= file.GetStream().GetSize());
            File again;
            Fill(again, nullptr, 0);
            v.Save(again);
            again.SetCursor(0);
            AIVariable w;
            Check(w.Load(again));
            Check(w.GetType() == v.GetType());
        }
        return 0;
    }
    const u8 version = (u8)(data[0] % 11);
    AIModel* model = nullptr;
    if (!AIModel::Create(model))
        return 0;
    model->SetName(String("Fuzz"));
    File file;
    Fill(file, data + 1, size - 1);
    if (model->LoadBody(file, version))
    {
        File again;
        Fill(again, nullptr, 0);
        model->SaveBody(again);
        again.SetCursor(0);
        AIModel* copy = nullptr;
        if (AIModel::Create(copy))
        {
            copy->SetName(String("Fuzz"));
            Check(copy->LoadBody(again, AIModel::kFileVersion));
            Check(copy->GetVariableCount() == model->GetVariableCount());
            Check(copy->GetStateCount() == model->GetStateCount());
            Check(copy->GetHandlerCount() == model->GetHandlerCount());
            copy->Release();
        }
    }
    model->Release();
    return 0;
}
