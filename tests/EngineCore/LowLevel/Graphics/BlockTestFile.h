// For tests of block readers and writers: a File whose bytes are set and
// read in memory, the warnings logged while it lives, and raw little-endian
// values for hand-made blocks.
#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <string>
#include <vector>

namespace QovTest {

class BlockTestFile
{
public:
    BlockTestFile()
    {
        Warnings().clear();
        Halvane::EngineCore::Log::SetWarningCallback(&Record);
        file.OpenForSave("/dev/null", true, 0);
    }
    ~BlockTestFile() { Halvane::EngineCore::Log::SetWarningCallback(nullptr); }
    BlockTestFile(const BlockTestFile&) = delete;
    BlockTestFile& operator=(const BlockTestFile&) = delete;

    // Replaces the file's bytes and rewinds.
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

    static std::vector<std::string>& Warnings()
    {
        static std::vector<std::string> warnings;
        return warnings;
    }
    static bool Warned(const std::string& text)
    {
        for (const std::string& w : Warnings())
            if (w.find(text) != std::string::npos)
                return true;
        return false;
    }

    Halvane::EngineCore::File file;

private:
    static void Record(int, const char* text) { Warnings().push_back(text); }
};

template <typename T> std::string Raw(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

} // namespace QovTest
