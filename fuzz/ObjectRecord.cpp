// Fuzzes the object record reader: the input is one record (header and body,
// with its blocks, controllers and nested group children). A record that
// loads must save, and what was saved must load again and save to the same
// bytes.
// fuzz-libs: QovRuntime
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstddef>
#include <cstdint>

using namespace Halvane::EngineCore;

namespace {

// The kernel runs once, in player mode, with its log silenced.
ObjectFactory* Factory()
{
    static ObjectFactory* factory = nullptr;
    if (!factory)
    {
        Log::SetWarningCallback([](int, const char*) {});
        Log::SetMessageCallback([](int, const char*) {});
        Kernel* kernel = Kernel::GetInstance();
        if (!kernel->Init(Kernel::kModePlayer))
            __builtin_trap();
        factory = kernel->GetObjectFactory();
        if (!factory)
            __builtin_trap();
    }
    return factory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    ObjectFactory* factory = Factory();
    // Files opened for saving to nowhere: their buffers are filled and read
    // back here, and closing them writes nothing that matters.
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size)
        file.GetStream().AddData((u32)size, data);
    file.SetCursor(0);
    Object* object = factory->CreateObject(0u, 0);
    if (!object)
        return 0;
    if (object->Load(file))
    {
        if (file.GetCursor() > file.GetStream().GetSize() || file.GetSectionDepth() != 0)
            __builtin_trap();
        File saved;
        saved.OpenForSave("/dev/null", true, 0);
        object->Save(saved);
        saved.SetCursor(0);
        Object* again = factory->CreateObject(0u, 0);
        if (!again || !again->Load(saved) || again->GetTypeMask() != object->GetTypeMask())
            __builtin_trap();
        File resaved;
        resaved.OpenForSave("/dev/null", true, 0);
        again->Save(resaved);
        const Buffer& a = saved.GetStream();
        const Buffer& b = resaved.GetStream();
        if (a.GetSize() != b.GetSize() || __builtin_memcmp(a.GetData(), b.GetData(), a.GetSize()) != 0)
            __builtin_trap();
        again->Release();
    }
    object->Release();
    return 0;
}
