// A folder of its own for a benchmark's files, under TMPDIR (or /tmp),
// removed with everything in it when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace QovBench {

class ScratchFolder
{
public:
    explicit ScratchFolder(const char* prefix)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder without a final "/"; empty when it could not be made.
    const std::string& Path() const { return m_path; }
    bool IsValid() const { return !m_path.empty(); }

private:
    std::string m_path;
};

} // namespace QovBench
