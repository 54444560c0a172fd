// Host events of the game manager: queued records, hooks and their values.
#include "ClientCore/Game/GameManager.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::MessageManager;

namespace {

// What one installed hook has recorded. Each test hands its address to the manager as the user
// pointer, so it must outlive the calls that reach the hook.
struct Seen
{
    int calls = 0;
    std::vector<std::string> values;
    void* user = nullptr;
};

// The user pointer must be a Seen, since it is cast unchecked. Values are turned into tagged
// strings so that type and order can be compared at once: 7.0 gives "n7", "after" gives "safter",
// and a type other than 1, 2 or 3 gives "?".
void Hook(u8 count, const HostValue* values, void* user)
{
    Seen* seen = static_cast<Seen*>(user);
    ++seen->calls;
    seen->user = user;
    for (u8 i = 0; i < count; ++i)
    {
        const HostValue& v = values[i];
        // The cast drops the fraction, so 2.5 would be recorded as "n2".
        if (v.iType == 1)
            seen->values.push_back("n" + std::to_string((int)v.fNumber));
        else if (v.iType == 2)
            seen->values.push_back(std::string("s") + v.pText);
        else if (v.iType == 3)
            seen->values.push_back(v.bBoolean ? "true" : "false");
        else
            seen->values.push_back("?");
    }
}

HostValue Number(float f)
{
    HostValue v;
    // Zeroing the whole value first leaves no indeterminate bytes beside the one member set below.
    memset(&v, 0, sizeof(v));
    v.iType = 1;
    v.fNumber = f;
    return v;
}
HostValue Text(const char* t)
{
    HostValue v;
    memset(&v, 0, sizeof(v));
    v.iType = 2;
    v.pText = t;
    return v;
}
HostValue Boolean(bool b)
{
    HostValue v;
    memset(&v, 0, sizeof(v));
    v.iType = 3;
    v.bBoolean = b ? 1 : 0;
    return v;
}

} // namespace

TEST(GameManagerTest, QueuedEventRecordLayout)
{
    GameManager manager;
    const HostValue values[] = {Number(2.5f), Text("hi"), Boolean(true), HostValue{9, {0, 0, 0}, {0}}};
    ASSERT_TRUE(manager.AddAIMetaMessage("Model", "onEvent", 4, values));
    const CommandBuffer& q = manager.GetExternalQueue(0);
    const u8* p = q.GetData();
    // The length is stored low byte first and leaves out its own two bytes, hence the + 2 below.
    const u32 length = p[0] | (p[1] << 8);
    ASSERT_EQ(length + 2, q.GetSize());
    EXPECT_EQ(p[2], MessageManager::kTypeUserHandler);
    // Skips the two length bytes, the type byte and the four-byte target, to reach the model
    // name's length at offset 7.
    u32 at = 3 + 4;
    EXPECT_EQ(p[at], 6); // "Model" with its zero
    at += 4;
    EXPECT_STREQ((const char*)p + at, "Model");
    at += 6;
    EXPECT_EQ(p[at], 4); // handler name + three values (type 9 is not written)
    ++at;
    EXPECT_EQ(p[at], MessageManager::kTagString);
    // One tag byte, a four-byte length and eight characters with the zero: 18 + 13 puts the
    // float's tag at 31.
    at += 1 + 4 + 8; // "onEvent"
    EXPECT_EQ(p[at], MessageManager::kTagFloat);
    at += 5;
    EXPECT_EQ(p[at], MessageManager::kTagString);
    at += 1 + 4 + 3;
    EXPECT_EQ(p[at], MessageManager::kTagBoolean);
    EXPECT_EQ(p[at + 1], 1);
    // The boolean's tag is at 44 and its value at 45, so a size of 46 shows that the type 9 value
    // left no bytes behind.
    EXPECT_EQ(at + 2, q.GetSize());
}

TEST(GameManagerTest, HooksSeeTheArgumentsAfterAnObjectInPlace)
{
    GameManager manager;
    Seen seen, other;
    ASSERT_TRUE(manager.InstallCurrentUserEventHook("Model", "onEvent", Hook, &seen));
    // A second hook for the same model and event is refused, and the first keeps its user pointer.
    EXPECT_FALSE(manager.InstallCurrentUserEventHook("Model", "onEvent", Hook, &other));

    // A record: handler name, a number, an object, a string, a boolean.
    CommandBuffer args;
    args.Write_uint8(MessageManager::kTagString);
    args.Write_string("onEvent");
    args.Write_uint8(MessageManager::kTagFloat);
    args.Write_float(7.0f);
    // The object sits between readable values: its pointer bytes must be stepped over exactly, or
    // the string and boolean after it would be misread.
    args.Write_uint8(MessageManager::kTagObject);
    const void* object = &seen;
    args.Write_pointer(object);
    args.Write_uint8(MessageManager::kTagString);
    args.Write_string("after");
    args.Write_uint8(MessageManager::kTagBoolean);
    args.Write_uint8(1);
    CommandBuffer record;
    // Type, target, name length, "Model" with its zero, and argument count, then the arguments.
    record.Write_uint16(1 + 4 + 4 + 6 + 1 + args.GetSize());
    record.Write_uint8(MessageManager::kTypeUserHandler);
    record.Write_uint32(0);
    record.Write_string("Model");
    // Five counts the handler name, which the hook does not receive: it sees four values.
    record.Write_uint8(5);
    record.AddData(args.GetSize(), args.GetData());

    EXPECT_FALSE(manager.SendAIMetaMessage(&record)); // still delivered locally
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.user, &seen);
    const std::vector<std::string> expected = {"n7", "?", "safter", "true"};
    EXPECT_EQ(seen.values, expected);
    // The read offset is back at the start, which lets the same record be sent again below.
    EXPECT_EQ(record.GetReadOffset(), 0u);

    // A record cut short reaches no hook.
    CommandBuffer cut;
    // The header still promises the full length, but the string's zero and the whole boolean are
    // missing.
    cut.AddData(record.GetSize() - 3, record.GetData());
    EXPECT_FALSE(manager.SendAIMetaMessage(&cut));
    EXPECT_EQ(seen.calls, 1);

    // Removed and installed again: the new user pointer is handed over.
    manager.RemoveCurrentUserEventHook("Model", "onEvent");
    ASSERT_TRUE(manager.InstallCurrentUserEventHook("Model", "onEvent", Hook, &other));
    manager.SendAIMetaMessage(&record);
    EXPECT_EQ(other.calls, 1);
}

TEST(GameManagerTest, HUDCallsNeedAName)
{
    GameManager manager;
    const char* args[] = {"\"1\"", "true", "2", "x", "y", "z"};
    EXPECT_FALSE(manager.CallHUDAction(nullptr, 0, nullptr));
    EXPECT_FALSE(manager.CallHUDAction("", 0, nullptr));
    EXPECT_TRUE(manager.CallHUDAction("act", 6, args));
    // The two refused calls queued nothing.
    EXPECT_EQ(manager.GetHUDCallQueueSize(), 1u);
}

TEST(GameManagerTest, UsersAreAddedOnceAndRemovedById)
{
    GameManager manager;
    manager.SetLocalUserID(7);
    ASSERT_NE(manager.AddGameUser(7), nullptr);
    EXPECT_EQ(manager.AddGameUser(7), manager.GetGameUser(7));
    // For a user already present this updates the scene and adds no second entry.
    manager.AddNewGameUser(7, 3);
    EXPECT_EQ(manager.GetGameUser(7)->iSceneID, 3u);
    EXPECT_EQ(manager.GetGameUserCount(), 1u);
    // Without a network and a game, removing the local user only forgets it.
    EXPECT_TRUE(manager.RemoveGameUser(7));
    EXPECT_FALSE(manager.RemoveGameUser(7));
    EXPECT_EQ(manager.GetGameUserCount(), 0u);
}
