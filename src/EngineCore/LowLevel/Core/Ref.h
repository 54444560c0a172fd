// A holder of one counted reference, released when the holder goes. Two
// spellings say where the reference comes from:
//   Ref<T>::Adopt(p)   takes over a reference the caller already owns (a
//                      factory's result, a fresh object): no AddRef;
//   Ref<T>::Retain(p)  takes a reference of its own on a shared object.
// T is any class with AddRef() and Release() (RefCounter and its kin).
// Moves hand the reference on; copies retain.
#pragma once

namespace Halvane {
namespace EngineCore {

template <class T> class Ref
{
public:
    Ref() : m_p(nullptr) {}
    Ref(decltype(nullptr)) : m_p(nullptr) {}
    ~Ref() { Reset(); }

    static Ref Adopt(T* p) { return Ref(p); }
    static Ref Retain(T* p)
    {
        if (p)
            p->AddRef();
        return Ref(p);
    }

    Ref(const Ref& other) : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(const Ref& other)
    {
        if (other.m_p)
            other.m_p->AddRef();
        T* old = m_p;
        m_p = other.m_p;
        if (old)
            old->Release();
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other)
        {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }

    // Releases the reference held, if any.
    void Reset()
    {
        T* old = m_p;
        m_p = nullptr;
        if (old)
            old->Release();
    }
    // Gives the reference up to the caller, who must release it.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const T* p) const { return m_p == p; }
    bool operator!=(const T* p) const { return m_p != p; }

private:
    explicit Ref(T* p) : m_p(p) {}
    T* m_p;
};

} // namespace EngineCore
} // namespace Halvane
