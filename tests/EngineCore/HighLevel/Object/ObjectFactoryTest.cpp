// The object factory: its pool of 1,024 objects, the heap beyond it, reuse
// of freed slots and identifiers over a group's subtree.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "ObjectFixture.h"

#include <vector>

using namespace Halvane::EngineCore;

namespace ObjectTests {

class ObjectFactoryTest : public ObjectFixture
{
};

TEST_F(ObjectFactoryTest, PoolThenHeapWithLastInFirstOutReuse)
{
    ASSERT_EQ(factory->GetPoolCapacity(), 1024u);
    ASSERT_EQ(factory->GetPoolUsedCount(), 0u);
    std::vector<Object*> objects;
    for (u32 i = 0; i < 1025; ++i)
    {
        objects.push_back(factory->CreateObject(Object::kTypeDummy, 0));
        ASSERT_NE(objects.back(), nullptr);
    }
    EXPECT_EQ(factory->GetPoolUsedCount(), 1024u);
    for (u32 i = 0; i < 1024; ++i)
        ASSERT_TRUE(factory->IsPoolObject(objects[i])) << i;
    Object* heap = objects[1024];
    EXPECT_FALSE(factory->IsPoolObject(heap));
    const i32 blocks = Memory::GetAllocCount();
    heap->Release(); // freed
    EXPECT_EQ(Memory::GetAllocCount(), blocks - 1);

    // The most recently freed slot comes back first.
    Object* a = objects[100];
    Object* b = objects[500];
    a->AddFlags(Object::kFlagTemporary);
    a->Release();
    b->Release();
    EXPECT_EQ(factory->GetPoolUsedCount(), 1022u);
    Object* first = factory->CreateObject(Object::kTypeShape, 0);
    Object* second = factory->CreateObject(Object::kTypeDummy, 0);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    // A reused slot holds a freshly constructed object.
    EXPECT_EQ(second->GetFlags(), 0u);
    EXPECT_EQ(second->GetRefCount(), 1u);
    EXPECT_EQ(first->GetTypeMask(), (u32)Object::kTypeShape);
    // With the pool full again, the next object is a heap object.
    Object* again = factory->CreateObject(Object::kTypeDummy, 0);
    EXPECT_FALSE(factory->IsPoolObject(again));
    again->Release();

    objects[100] = second;
    objects[500] = first;
    for (u32 i = 0; i < 1024; ++i)
        objects[i]->Release();
    EXPECT_EQ(factory->GetPoolUsedCount(), 0u);
}

TEST_F(ObjectFactoryTest, RecursiveIdentifiersAreDepthFirst)
{
    // group (A (A1), B): 10, 11, 12, 13; the next free identifier is 14.
    Object* group = factory->CreateObject(Object::kTypeGroup, 0);
    Object* a = factory->CreateObject(Object::kTypeGroup, 0);
    Object* a1 = factory->CreateObject(Object::kTypeShape, 0);
    Object* b = factory->CreateObject(Object::kTypeLight, 0);
    ASSERT_TRUE(a->AddSubObject(a1));
    ASSERT_TRUE(group->AddSubObject(a));
    ASSERT_TRUE(group->AddSubObject(b));
    EXPECT_EQ(factory->RecursivelyAssignID(group, 10), 14u);
    EXPECT_EQ(group->GetID(), 10u);
    EXPECT_EQ(a->GetID(), 11u);
    EXPECT_EQ(a1->GetID(), 12u);
    EXPECT_EQ(b->GetID(), 13u);
    a1->Release();
    a->Release();
    b->Release();

    // A copy made with an identifier numbers only its root: the children
    // the copy makes keep 0 until the subtree is numbered.
    Object* copy = factory->CreateObject(group, 20);
    ASSERT_EQ(copy->GetSubObjectCount(), 2u);
    EXPECT_EQ(copy->GetID(), 20u);
    EXPECT_EQ(copy->GetSubObjectAt(0)->GetID(), 0u);
    EXPECT_EQ(factory->RecursivelyAssignID(copy, 20), 24u);
    EXPECT_EQ(copy->GetSubObjectAt(1)->GetID(), 23u);
    copy->Release();
    group->Release();
    EXPECT_EQ(factory->GetPoolUsedCount(), 0u);
}

TEST_F(ObjectFactoryTest, DumpListsThePoolObjectsInUse)
{
    RecordMessages();
    factory->DumpContent();
    const std::vector<std::string> empty = {"========================", "Dumping Object Factory :",
                                            "========================", "0 Objects :", "========================"};
    EXPECT_EQ(Messages(), empty);

    Object* older = factory->CreateObject(Object::kTypeDummy, 0);
    Object* newer = factory->CreateObject(Object::kTypeDummy, 0);
    newer->AddRef();
    Messages().clear();
    factory->DumpContent();
    ASSERT_EQ(Messages().size(), 7u);
    EXPECT_EQ(Messages()[3], "2 Objects :");
    EXPECT_EQ(Messages()[4], "    -> '' (2)"); // most recent first
    EXPECT_EQ(Messages()[5], "    -> '' (1)");
    newer->Release();
    newer->Release();
    older->Release();
}

TEST_F(ObjectFactoryTest, NullSourceGivesNoObject)
{
    EXPECT_EQ(factory->CreateObject((const Object*)nullptr, 3), nullptr);
    EXPECT_TRUE(factory->RemoveObject(nullptr));
}

} // namespace ObjectTests
