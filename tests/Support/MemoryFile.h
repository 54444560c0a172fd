// A File whose bytes are filled and read in memory (opened for saving to
// /dev/null, so closing it writes nothing anywhere).
#pragma once

#include "EngineCore/LowLevel/Core/File.h"

#include <string>

namespace QovTest {

struct MemoryFile
{
    Halvane::EngineCore::File file;
    MemoryFile() { file.OpenForSave("/dev/null", true, 0); }
    // Replaces the bytes and puts the cursor at the start.
    void Set(const std::string& bytes)
    {
        file.GetStream().Empty(false);
        if (!bytes.empty())
            file.GetStream().AddData((Halvane::EngineCore::u32)bytes.size(), bytes.data());
        file.SetCursor(0);
    }
    std::string Bytes() const
    {
        const Halvane::EngineCore::Buffer& b = file.GetStream();
        return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
    }
};

} // namespace QovTest
