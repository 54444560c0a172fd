// The clock and memory log of a long run kept off CI (a DISABLED_ test run
// by hand, in a build without sanitizers): it lasts QOV_SOAK_MINUTES (1 by
// default) and every 30 s appends the process's anonymous memory, resident
// memory and the C library's heap (in use, and held from the system) to
// QOV_SOAK_LOG (standard output when unset), one line each, in kB; with
// QOV_SOAK_MALLOC_INFO set, the heap's account by arena (malloc_info) is
// appended to that file at the same times.
#pragma once

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QovTest {

class MemorySoak
{
public:
    explicit MemorySoak(const char* name) : m_start(Clock::now()), m_next(m_start)
    {
        const char* minutes = std::getenv("QOV_SOAK_MINUTES");
        const double m = minutes ? std::atof(minutes) : 1.0;
        m_end = m_start + std::chrono::milliseconds((long long)((m > 0.0 ? m : 1.0) * 60000.0));
        const char* path = std::getenv("QOV_SOAK_LOG");
        m_pOut = path ? std::fopen(path, "a") : nullptr;
        if (!m_pOut)
            m_pOut = stdout;
        std::fprintf(m_pOut, "# %s: seconds rss_anon_kB rss_kB heap_in_use_kB heap_held_kB\n", name);
        Sample();
    }
    ~MemorySoak()
    {
        Write();
        if (m_pOut != stdout)
            std::fclose(m_pOut);
    }
    MemorySoak(const MemorySoak&) = delete;
    MemorySoak& operator=(const MemorySoak&) = delete;

    bool Running() const { return Clock::now() < m_end; }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }
    // Writes a line when one is due.
    void Sample()
    {
        if (Clock::now() < m_next)
            return;
        m_next += std::chrono::seconds(30);
        Write();
    }

private:
    using Clock = std::chrono::steady_clock;

    static long StatusKB(const char* key)
    {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        if (!f)
            return -1;
        char line[256];
        long kb = -1;
        const size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0 && line[n] == ':')
            {
                kb = std::atol(line + n + 1);
                break;
            }
        std::fclose(f);
        return kb;
    }
    void Write()
    {
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(m_pOut, "%.0f %ld %ld %zu %zu\n", Seconds(), StatusKB("RssAnon"), StatusKB("VmRSS"),
                     (heap.uordblks + heap.hblkhd) / 1024, (heap.arena + heap.hblkhd) / 1024);
        std::fflush(m_pOut);
        const char* path = std::getenv("QOV_SOAK_MALLOC_INFO");
        if (std::FILE* f = path ? std::fopen(path, "a") : nullptr)
        {
            std::fprintf(f, "<!-- %.0f s -->\n", Seconds());
            malloc_info(0, f);
            std::fclose(f);
        }
    }

    Clock::time_point m_start, m_next, m_end;
    std::FILE* m_pOut = nullptr;
};

} // namespace QovTest
