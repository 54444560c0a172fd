// A kernel started in editor mode whose home is a temporary folder, with
// the warnings and messages logged.
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QovTest {

// Gives edition tests a freshly started editor-mode kernel, a log of the messages it emits and
// helpers to build or read files byte by byte. SetUp empties the shared message list and then
// hooks it to the log, and TearDown unhooks it. HasMessage compares whole texts, not parts.
inline std::vector<std::string>& EditionMessages()
{
    static std::vector<std::string> messages;
    return messages;
}

inline bool HasMessage(const std::string& text)
{
    for (const auto& m : EditionMessages())
        if (m == text)
            return true;
    return false;
}

class EditionFixture : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here.
        ASSERT_FALSE(HasFatalFailure());
        using namespace Halvane::EngineCore;
        Kernel* k = Kernel::GetInstance();
        // The mode is an argument of Init, so the running kernel is shut down and started again.
        k->Shutdown();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String(home.c_str()));
        EditionMessages().clear();
        Log::SetMessageCallback([](int, const char* t) { EditionMessages().push_back(t); });
    }
    void TearDown() override
    {
        Halvane::EngineCore::Log::SetMessageCallback(nullptr);
        KernelFixture::TearDown();
    }
    std::string ReadBytes(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteBytes(const std::string& path, const std::string& bytes) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), (std::streamsize)bytes.size());
    }
};

// Little-endian byte builders for hand-made files.
inline std::string U8(unsigned v)
{
    return std::string(1, (char)v);
}
inline std::string U16(unsigned v)
{
    return U8(v & 0xFF) + U8((v >> 8) & 0xFF);
}
inline std::string U32(unsigned v)
{
    // Low half first: 0x01020304 becomes 04 03 02 01.
    return U16(v & 0xFFFF) + U16(v >> 16);
}
inline std::string Str(const std::string& s)
{
    return U32((unsigned)s.size()) + s;
}
inline std::string Section(const std::string& body)
{
    // The stored length leaves out its own four bytes.
    return U32((unsigned)body.size()) + body;
}

} // namespace QovTest
