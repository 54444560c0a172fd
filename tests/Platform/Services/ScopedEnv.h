// Sets (or unsets, with null) an environment variable for one scope.
#pragma once

#include <cstdlib>
#include <string>

// Changes one environment variable on construction and restores its earlier state, value or
// absence, on destruction, so nested scopes on the same name unwind correctly.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_hadValue = old != nullptr;
        // Copied at once, since the setenv or unsetenv below may invalidate getenv's pointer.
        if (old)
            m_oldValue = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_hadValue)
            ::setenv(m_name.c_str(), m_oldValue.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_oldValue;
    bool m_hadValue = false;
};
