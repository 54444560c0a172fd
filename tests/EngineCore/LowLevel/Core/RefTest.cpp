// Ref: adopting takes over the caller's reference, retaining takes one; the
// holder releases what it holds exactly once, whatever the path.
#include "EngineCore/LowLevel/Core/Ref.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Halvane::EngineCore;

namespace {

int gDestroyed = 0;

class Counted : public RefCounter
{
public:
    void Release() override
    {
        if (--m_iRefCount == 0)
            delete this;
    }
    ~Counted() override { ++gDestroyed; }
};

TEST(RefTest, AdoptAndRetainReleaseOnceEach)
{
    gDestroyed = 0;
    Counted* shared = new Counted; // count 1: the test's own reference
    {
        Ref<Counted> retained = Ref<Counted>::Retain(shared);
        EXPECT_EQ(shared->GetRefCount(), 2u);
        Ref<Counted> copy = retained;
        EXPECT_EQ(shared->GetRefCount(), 3u);
        Ref<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(shared->GetRefCount(), 3u);
        moved = retained; // self-equal target: count unchanged
        EXPECT_EQ(shared->GetRefCount(), 3u);
    }
    EXPECT_EQ(shared->GetRefCount(), 1u);
    {
        Ref<Counted> adopted = Ref<Counted>::Adopt(shared); // takes the test's reference
        EXPECT_EQ(adopted.Get(), shared);
        EXPECT_EQ(shared->GetRefCount(), 1u);
    }
    EXPECT_EQ(gDestroyed, 1);

    // Detach hands the reference back; Reset and reassignment release.
    Ref<Counted> a = Ref<Counted>::Adopt(new Counted);
    Counted* raw = a.Detach();
    EXPECT_FALSE(a);
    EXPECT_EQ(raw->GetRefCount(), 1u);
    a = Ref<Counted>::Adopt(raw);
    a = Ref<Counted>::Adopt(new Counted);
    EXPECT_EQ(gDestroyed, 2);
    a.Reset();
    EXPECT_EQ(gDestroyed, 3);
    Ref<Counted> none = Ref<Counted>::Retain(nullptr);
    EXPECT_FALSE(none);
}

} // namespace
