// A fixed table of function pointers, each with the user pointer it was
// installed with, indexed by a call number. The host adapters keep the
// callbacks installed one by one in it; a function is stored untyped and
// read back as the type its call was installed with.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

template <u32 N> class CallbackTable
{
public:
    CallbackTable() { Clear(); }

    // A null function removes the entry.
    template <typename F> void Store(u32 call, F function, void* user)
    {
        m_aEntries[call].pFunction = reinterpret_cast<AnyFunction>(function);
        m_aEntries[call].pUser = user;
    }
    template <typename F> F Function(u32 call) const { return reinterpret_cast<F>(m_aEntries[call].pFunction); }
    void* User(u32 call) const { return m_aEntries[call].pUser; }
    bool Has(u32 call) const { return m_aEntries[call].pFunction != nullptr; }

    bool IsEmpty() const
    {
        for (u32 i = 0; i < N; ++i)
            if (m_aEntries[i].pFunction)
                return false;
        return true;
    }
    void Clear()
    {
        for (u32 i = 0; i < N; ++i)
            m_aEntries[i] = Entry{nullptr, nullptr};
    }

private:
    typedef void (*AnyFunction)();
    struct Entry
    {
        AnyFunction pFunction;
        void* pUser;
    };
    Entry m_aEntries[N];
};

} // namespace EngineCore
} // namespace Halvane
