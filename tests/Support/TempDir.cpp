/*
 * Makes a uniquely named scratch folder that is deleted with its object, and reads and writes
 * whole files as raw bytes.
 */
#include "Support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace QovTest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qovtest-XXXXXX";
    // mkdtemp rewrites the X characters in place, hence the writable buffer; on failure m_path is
    // empty and the destructor removes nothing.
    char* made = ::mkdtemp(&pattern[0]);
    m_path = made ? made : "";
}

TempDir::~TempDir()
{
    if (!m_path.empty())
    {
        // With an error_code, a failed removal is not thrown from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string TempDir::File(const std::string& name) const
{
    return m_path + "/" + name;
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    // An empty file gives an empty string and true.
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o)
        return false;
    o.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)o;
}

} // namespace QovTest
