// The AI message queue: record bytes, delays, the per-flush limit and the
// checks of records that come from outside.
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// Consumes every record, noting the model name and the first argument (the
// handler name) of each.
struct Delivered
{
    std::vector<std::string> names;
    std::vector<std::string> records; // the bytes of each
    MessageManager* manager = nullptr;
    int resend = 0; // records to send from inside the flush
};

bool Consume(CommandBuffer* queue, void* user)
{
    Delivered* d = static_cast<Delivered*>(user);
    const u8* rec = queue->GetData() + queue->GetReadOffset();
    MessageManager::RecordInfo info;
    EXPECT_EQ(MessageManager::CheckRecord(rec, queue->GetSize() - queue->GetReadOffset(), true, info),
              MessageManager::kRecordValid);
    const char* handler = (const char*)(rec + info.iArgumentsOffset + 5);
    d->names.push_back(handler);
    d->records.push_back(std::string((const char*)rec, info.iSize));
    if (d->resend > 0)
    {
        --d->resend;
        d->manager->PushMessageArgument("again");
        d->manager->SendAIMessage(nullptr, "Self", MessageManager::kTypeUserHandler);
    }
    queue->SetReadOffset(queue->GetReadOffset() + info.iSize);
    return true;
}

class MessageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gWarnings.clear();
        Log::SetWarningCallback(&RecordWarning);
        delivered.manager = &mm;
        mm.SetAIMessageFlushCallback(&Consume, &delivered);
    }
    void TearDown() override { Log::SetWarningCallback(nullptr); }

    void Send(const char* handler)
    {
        mm.PushMessageArgument(handler);
        mm.SendAIMessage(nullptr, "Model", MessageManager::kTypeUserHandler);
    }
    void Post(const char* handler, f32 delay)
    {
        mm.PushMessageArgument(handler);
        mm.PostAIMessage(nullptr, "Model", MessageManager::kTypeUserHandler, delay);
    }

    MessageManager mm;
    Delivered delivered;
};

TEST_F(MessageManagerTest, RecordBytes)
{
    mm.PushMessageArgument("onX");
    mm.PushMessageArgument(1.0f);
    mm.PushMessageArgument(true);
    mm.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler);
    const std::string expected("\x1c\x00"             // length 28
                               "\x11"                 // type 17
                               "\x00\x00\x00\x00"     // user ID
                               "\x02\x00\x00\x00M\x00" // model
                               "\x03"                 // three arguments
                               "\x09\x04\x00\x00\x00onX\x00"
                               "\x08\x00\x00\x80\x3f"
                               "\x01\x01",
                               30);
    const CommandBuffer& q = mm.GetImmediateQueue();
    ASSERT_EQ(q.GetSize(), expected.size());
    EXPECT_EQ(std::string((const char*)q.GetData(), q.GetSize()), expected);
    EXPECT_EQ(mm.GetPendingArgumentCount(), 0);
}

// Names and texts of every length the record build copies differently
// (under 4, 4-7, 8-15, 16-32 and longer bytes), given as C text or as a
// String, make the same records, whose fields read back what was given. A
// text that no record could hold is refused with its length, in both forms.
TEST_F(MessageManagerTest, TextAndStringFormsMakeTheSameRecords)
{
    for (size_t n : {0, 1, 2, 3, 6, 7, 13, 14, 15, 30, 31, 32, 200})
    {
        const std::string name = "on" + std::string(n, 'h'), model(n, 'm'), text(n, 't');
        MessageManager byText, byString;
        byText.PushMessageArgument(name.c_str());
        byText.PushMessageArgument(text.c_str());
        ASSERT_TRUE(byText.SendAIMessage(nullptr, model.c_str(), MessageManager::kTypeUserHandler));
        byText.PushMessageArgument(name.c_str());
        ASSERT_TRUE(byText.PostAIMessage(nullptr, model.c_str(), MessageManager::kTypeUserHandler, 1.0f));
        byString.PushMessageArgument(String(name.c_str()));
        byString.PushMessageArgument(String(text.c_str()));
        ASSERT_TRUE(byString.SendAIMessage(nullptr, String(model.c_str()), MessageManager::kTypeUserHandler));
        byString.PushMessageArgument(String(name.c_str()));
        ASSERT_TRUE(byString.PostAIMessage(nullptr, String(model.c_str()), MessageManager::kTypeUserHandler, 1.0f));
        for (const MessageManager* m : {&byText, &byString})
        {
            const CommandBuffer& q = m->GetImmediateQueue();
            MessageManager::RecordInfo info;
            ASSERT_EQ(MessageManager::CheckRecord(q.GetData(), q.GetSize(), false, info), MessageManager::kRecordValid);
            EXPECT_EQ(info.iSize, q.GetSize());
            ASSERT_EQ(info.iModelLength, n);
            EXPECT_EQ(std::string(info.pModel, n), model);
            ASSERT_EQ(info.iArgumentCount, 2);
            const u8* a = q.GetData() + info.iArgumentsOffset;
            EXPECT_EQ(std::string((const char*)a + 5), name);
            a += 5 + name.size() + 1;
            EXPECT_EQ(a[0], MessageManager::kTagString);
            EXPECT_EQ(a[1], n + 1);
            EXPECT_EQ(std::string((const char*)a + 5), text);
        }
        EXPECT_EQ(std::string((const char*)byText.GetImmediateQueue().GetData(), byText.GetImmediateQueueSize()),
                  std::string((const char*)byString.GetImmediateQueue().GetData(), byString.GetImmediateQueueSize()))
            << n;
        EXPECT_EQ(std::string((const char*)byText.GetDelayedQueue().GetData(), byText.GetDelayedQueueSize()),
                  std::string((const char*)byString.GetDelayedQueue().GetData(), byString.GetDelayedQueueSize()))
            << n;
    }
    const std::string huge(70000, 'x');
    mm.PushMessageArgument(huge.c_str());
    mm.PushMessageArgument(String(huge.c_str()));
    EXPECT_EQ(mm.GetPendingArgumentCount(), 0);
    EXPECT_EQ(gWarnings, std::vector<std::string>(2, "AI message argument too long (70001 bytes), dropped"));
}

TEST_F(MessageManagerTest, DelayedMessagesSortStablyByDelay)
{
    Post("first 0.5", 0.5f);
    Post("0.2", 0.2f);
    Post("second 0.5", 0.5f);
    mm.UpdateAIPendingMessages(0.3f);
    mm.FlushAIMessages();
    EXPECT_EQ(delivered.names, std::vector<std::string>({"0.2"}));
    mm.UpdateAIPendingMessages(0.3f);
    mm.FlushAIMessages();
    EXPECT_EQ(delivered.names, std::vector<std::string>({"0.2", "first 0.5", "second 0.5"}));
    EXPECT_EQ(mm.GetDelayedQueueSize(), 0u);
    EXPECT_EQ(mm.GetLargestDelay(), 0.0f);
}

// A delay that is not a number counts as none: delivered at the next
// update, in its turn among the others due then; a negative one goes in
// front of those due later, as any shorter delay does. An infinite one
// holds its record for good, and the others still fall due in their order.
// Nothing goes unheard and nothing is said.
TEST_F(MessageManagerTest, DelaysThatAreNotANumberNegativeOrInfinite)
{
    const f32 nan = std::nanf(""), inf = std::numeric_limits<f32>::infinity();
    typedef std::vector<std::string> Names;
    const struct
    {
        std::vector<std::pair<const char*, f32>> posts;
        Names afterFirst, afterSecond; // updates of 0.01 s, then 0.05 s
    } rows[] = {
        {{{"a", 0.05f}, {"nan", nan}, {"neg", -1.0f}, {"inf", inf}, {"b", 0.05f}, {"zero", 0.0f}},
         {"neg", "nan", "zero"},
         {"a", "b"}},
        {{{"inf", inf}, {"soon", 0.03f}, {"late", 0.055f}, {"nan", nan}}, {"nan"}, {"soon", "late"}},
        {{{"inf1", inf}, {"x", 0.02f}, {"inf2", inf}, {"neg", -inf}}, {"neg"}, {"x"}},
    };
    for (const auto& row : rows)
    {
        mm.Reset();
        delivered.names.clear();
        u32 heldBytes = 0;
        for (const auto& post : row.posts)
        {
            const u32 before = mm.GetDelayedQueueSize();
            Post(post.first, post.second);
            if (post.second == inf)
                heldBytes += mm.GetDelayedQueueSize() - before;
        }
        mm.UpdateAIPendingMessages(0.01f);
        mm.FlushAIMessages();
        EXPECT_EQ(delivered.names, row.afterFirst) << row.posts[0].first;
        delivered.names.clear();
        mm.UpdateAIPendingMessages(0.05f);
        mm.FlushAIMessages();
        EXPECT_EQ(delivered.names, row.afterSecond) << row.posts[0].first;
        delivered.names.clear();
        for (int i = 0; i < 3; ++i)
        {
            mm.UpdateAIPendingMessages(1e30f);
            mm.FlushAIMessages();
        }
        EXPECT_TRUE(delivered.names.empty()) << row.posts[0].first;
        EXPECT_EQ(mm.GetDelayedQueueSize(), heldBytes) << row.posts[0].first;
        EXPECT_GT(heldBytes, 0u);
    }
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
}

TEST_F(MessageManagerTest, ZeroDelayComesAfterTheQueuedMessages)
{
    Send("queued");
    Post("posted", 0.0f);
    // A delay of exactly the elapsed time is not yet expired.
    Post("exact", 0.25f);
    mm.UpdateAIPendingMessages(0.25f);
    mm.FlushAIMessages();
    EXPECT_EQ(delivered.names, std::vector<std::string>({"queued", "posted"}));
    mm.UpdateAIPendingMessages(0.01f);
    mm.FlushAIMessages();
    EXPECT_EQ(delivered.names.back(), "exact");
}

TEST_F(MessageManagerTest, FlushDeliversAtMost512NewMessages)
{
    delivered.resend = 1000;
    Send("start");
    mm.FlushAIMessages();
    // The first record plus 512 sent during the flush.
    EXPECT_EQ(delivered.names.size(), 513u);
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], "New messages limit per frame reached, delaying some messages to next frame");
    // The next record waits at the front of the queue.
    MessageManager::RecordInfo info;
    ASSERT_EQ(MessageManager::CheckRecord(mm.GetImmediateQueue().GetData(), mm.GetImmediateQueueSize(), true, info),
              MessageManager::kRecordValid);
    EXPECT_EQ(info.iSize, mm.GetImmediateQueueSize());
}

TEST_F(MessageManagerTest, TooManyArgumentsAndTooLongRecords)
{
    for (int i = 0; i < 256; ++i)
        mm.PushMessageArgument(1.0f);
    EXPECT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], "Too many message arguments (max 255)");
    EXPECT_EQ(mm.GetPendingArgumentCount(), 255);
    mm.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler);

    // A record that cannot fit its 16-bit length is refused when built.
    std::string big(30000, 'x');
    mm.PushMessageArgument(big.c_str());
    mm.PushMessageArgument(big.c_str());
    mm.PushMessageArgument(big.c_str());
    const u32 before = mm.GetImmediateQueueSize();
    EXPECT_FALSE(mm.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
    EXPECT_EQ(mm.GetImmediateQueueSize(), before);
    EXPECT_EQ(mm.GetPendingArgumentCount(), 0);
}

// The queue's own records are not walked again at the flush, so a send
// whose record would not frame its name is refused when it is built, with
// the queue unchanged and the pending arguments dropped.
TEST_F(MessageManagerTest, SendsWithoutTheirNameAreRefused)
{
    const struct
    {
        const char* what;
        MessageManager::AIMessageType type;
        void (*push)(MessageManager&);
        bool sent;
    } cases[] = {
        {"handler with its name", MessageManager::kTypeUserHandler,
         [](MessageManager& m) { m.PushMessageArgument("onX"); m.PushMessageArgument(2.0f); }, true},
        {"handler without arguments", MessageManager::kTypeUserHandler, [](MessageManager&) {}, false},
        {"handler named by a number", MessageManager::kTypeUserHandler,
         [](MessageManager& m) { m.PushMessageArgument(1.0f); }, false},
        {"state with an empty name", MessageManager::kTypeUserState,
         [](MessageManager& m) { m.PushMessageArgument(""); }, false},
        {"state with its name", MessageManager::kTypeUserState,
         [](MessageManager& m) { m.PushMessageArgument("Idle"); }, true},
        {"variable without a value", MessageManager::kTypeUserVariable,
         [](MessageManager& m) { m.PushMessageArgument("n"); }, false},
        {"variable with a value", MessageManager::kTypeUserVariable,
         [](MessageManager& m) { m.PushMessageArgument("n"); m.PushMessageArgument(true); }, true},
        {"handler named by an object", MessageManager::kTypeUserHandler,
         [](MessageManager& m) { m.PushMessageArgument((const Object*)nullptr); }, false},
    };
    for (const auto& c : cases)
    {
        gWarnings.clear();
        const u32 before = mm.GetImmediateQueueSize();
        c.push(mm);
        EXPECT_EQ(mm.SendAIMessage(nullptr, "M", c.type), c.sent) << c.what;
        EXPECT_EQ(mm.GetPendingArgumentCount(), 0) << c.what;
        EXPECT_EQ(mm.GetImmediateQueueSize() > before, c.sent) << c.what;
        EXPECT_EQ(gWarnings.size(), c.sent ? 0u : 1u) << c.what;
        // Posted records are held to the same rule.
        c.push(mm);
        EXPECT_EQ(mm.PostAIMessage(nullptr, "M", c.type, 0.5f), c.sent) << c.what;
    }
    // Every record that went in frames and reads back at the flush.
    mm.UpdateAIPendingMessages(1.0f);
    mm.FlushAIMessages();
    EXPECT_EQ(delivered.names, std::vector<std::string>({"onX", "Idle", "n", "onX", "Idle", "n"}));
}

// Builds one record from fields.
std::string Record(u8 type, const std::string& args, u8 count, const char* model = "M")
{
    std::string body;
    body += (char)type;
    body += std::string(type <= 15 ? 8 : 4, '\0');
    const u32 L = (u32)std::strlen(model) + 1;
    body += std::string((const char*)&L, 4);
    body += std::string(model, L);
    body += (char)count;
    body += args;
    const u16 length = (u16)body.size();
    return std::string((const char*)&length, 2) + body;
}

std::string StringArg(const std::string& s)
{
    const u32 n = (u32)s.size() + 1;
    return std::string("\x09", 1) + std::string((const char*)&n, 4) + s + std::string(1, '\0');
}

TEST_F(MessageManagerTest, RecordsFromOutsideAreChecked)
{
    const std::string handler = StringArg("onEvent");
    const std::string pointerArg = std::string("\x0a", 1) + std::string(MessageManager::kPointerSize, '\x5a');
    const struct
    {
        const char* what;
        std::string bytes;
        bool kept;
    } cases[] = {
        {"valid", Record(17, handler + std::string("\x03\x07", 2), 2), true},
        {"unknown tag", Record(17, handler + std::string("\x0b\x07", 2), 2), false},
        {"pointer from outside", Record(17, handler + pointerArg, 2), true},
        {"count beyond the bytes", Record(17, handler, 3), false},
        {"no handler name", Record(17, "", 0), false},
        {"handler name not a string", Record(17, std::string("\x01\x01", 2), 1), false},
        {"unknown target type", Record(40, handler, 1), false},
        {"string without its zero", Record(17, std::string("\x09\x02\x00\x00\x00" "ab", 7), 1), false},
        {"variable record without a value", Record(20, handler, 1), false},
    };
    for (const auto& c : cases)
    {
        MessageManager m;
        CommandBuffer in;
        in.AddData((u32)c.bytes.size(), c.bytes.data());
        // A valid record after it must survive.
        const std::string tail = Record(17, StringArg("after"), 1);
        in.AddData((u32)tail.size(), tail.data());
        m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &in);
        const u32 expected = (c.kept ? (u32)c.bytes.size() : 0) + (u32)tail.size();
        EXPECT_EQ(m.GetImmediateQueueSize(), expected) << c.what;
    }

    // An object address from outside points at nothing here: it is kept as
    // the nil object (address 0).
    {
        MessageManager m;
        CommandBuffer in;
        const std::string r = Record(17, handler + pointerArg, 2);
        in.AddData((u32)r.size(), r.data());
        m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &in);
        ASSERT_EQ(m.GetImmediateQueueSize(), (u32)r.size());
        const std::string kept((const char*)m.GetImmediateQueue().GetData(), r.size());
        EXPECT_EQ(kept, r.substr(0, r.size() - MessageManager::kPointerSize) +
                            std::string(MessageManager::kPointerSize, '\0'));
    }

    // A truncated tail is dropped, what came before is kept.
    MessageManager m;
    CommandBuffer in;
    const std::string good = Record(17, handler, 1);
    in.AddData((u32)good.size(), good.data());
    in.AddData(5, "\x40\x00\x11\x00\x00");
    gWarnings.clear();
    m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &in);
    EXPECT_EQ(m.GetImmediateQueueSize(), (u32)good.size());
    EXPECT_EQ(gWarnings.size(), 1u);
}

TEST_F(MessageManagerTest, ResetEmptiesEverything)
{
    Send("a");
    Post("b", 1.0f);
    mm.PushMessageArgument("pending");
    mm.Reset();
    EXPECT_EQ(mm.GetImmediateQueueSize(), 0u);
    EXPECT_EQ(mm.GetDelayedQueueSize(), 0u);
    EXPECT_EQ(mm.GetPendingArgumentCount(), 0);
    EXPECT_EQ(mm.GetLargestDelay(), 0.0f);
}

std::string FloatArg(float value)
{
    return std::string("\x08", 1) + std::string((const char*)&value, 4);
}

std::string QueueBytes(const CommandBuffer& q)
{
    return std::string((const char*)q.GetData(), q.GetSize());
}

// Arguments are pushed, then something else reaches the queue (or the queue
// grows under them), then more are pushed and the record is sent: it holds
// all of them, behind whatever came in meanwhile.
TEST_F(MessageManagerTest, PendingArgumentsOutliveWhatComesInBetween)
{
    static const std::string in = Record(17, StringArg("in"), 1);
    static const std::string big(3000, 'b');
    const struct
    {
        const char* what;
        void (*before)(MessageManager&); // before the first argument
        void (*between)(MessageManager&);
        std::string incoming;  // what the queue holds in front of the record
        std::string extraArgs; // pushed between, after the first argument
        u8 extraCount;
    } cases[] = {
        {"records handed in", [](MessageManager&) {},
         [](MessageManager& m) {
             CommandBuffer b;
             b.AddData((u32)in.size(), in.data());
             m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &b);
         },
         in, "", 0},
        {"more records handed in than the queue holds", [](MessageManager&) {},
         [](MessageManager& m) {
             CommandBuffer b;
             for (int i = 0; i < 100; ++i)
                 b.AddData((u32)in.size(), in.data());
             m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &b);
         },
         [] { std::string s; for (int i = 0; i < 100; ++i) s += in; return s; }(), "", 0},
        {"a posted record expiring",
         [](MessageManager& m) {
             m.PushMessageArgument("in");
             m.PostAIMessage(nullptr, "M", MessageManager::kTypeUserHandler, 0.0f);
         },
         [](MessageManager& m) { m.UpdateAIPendingMessages(0.1f); }, in, "", 0},
        {"the queue growing under them", [](MessageManager&) {},
         [](MessageManager& m) { m.PushMessageArgument(big.c_str()); }, "", StringArg(big), 1},
        {"a flush of an empty queue", [](MessageManager&) {}, [](MessageManager& m) { m.FlushAIMessages(); }, "",
         "", 0},
        {"a flush delivering the queue",
         [](MessageManager& m) {
             for (int i = 0; i < 20; ++i)
             {
                 m.PushMessageArgument("in");
                 m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler);
             }
         },
         [](MessageManager& m) { m.FlushAIMessages(); }, "", "", 0},
        {"a send with a longer model name before",
         [](MessageManager& m) {
             m.PushMessageArgument("in");
             m.SendAIMessage(nullptr, "LongerModelName", MessageManager::kTypeUserHandler);
         },
         [](MessageManager&) {}, Record(17, StringArg("in"), 1, "LongerModelName"), "", 0},
    };
    for (const auto& c : cases)
    {
        MessageManager m;
        Delivered d;
        d.manager = &m;
        m.SetAIMessageFlushCallback(&Consume, &d);
        c.before(m);
        m.PushMessageArgument("onX");
        c.between(m);
        m.PushMessageArgument(2.0f);
        EXPECT_EQ(m.GetPendingArgumentCount(), 2 + c.extraCount) << c.what;
        ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler)) << c.what;
        EXPECT_EQ(QueueBytes(m.GetImmediateQueue()),
                  c.incoming + Record(17, StringArg("onX") + c.extraArgs + FloatArg(2.0f), 2 + c.extraCount))
            << c.what;
    }
}

// A callback that sends while arguments pushed before the flush are still
// pending takes them into its record; the flush goes on to deliver it.
TEST_F(MessageManagerTest, SendFromTheFlushTakesThePendingArguments)
{
    Send("start");
    mm.PushMessageArgument("outer");
    delivered.resend = 1;
    mm.FlushAIMessages();
    ASSERT_EQ(delivered.records.size(), 2u);
    EXPECT_EQ(delivered.records[1], Record(17, StringArg("outer") + StringArg("again"), 2, "Self"));
    EXPECT_EQ(mm.GetImmediateQueueSize(), 0u);
    EXPECT_EQ(mm.GetPendingArgumentCount(), 0);
    // The queue takes records as before.
    Send("next");
    EXPECT_EQ(QueueBytes(mm.GetImmediateQueue()), Record(17, StringArg("next"), 1, "Model"));
}

// A refused send drops its arguments and leaves the queue's bytes as they
// were; the next send builds its record right behind them.
TEST_F(MessageManagerTest, RefusedSendsLeaveTheQueueAsItWas)
{
    static const std::string part(30000, 'x');
    const struct
    {
        const char* what;
        void (*push)(MessageManager&);
        MessageManager::AIMessageType type;
        const char* model;
    } cases[] = {
        {"too long",
         [](MessageManager& m) {
             for (int i = 0; i < 3; ++i)
                 m.PushMessageArgument(part.c_str());
         },
         MessageManager::kTypeUserHandler, "M"},
        {"too long by its model name", [](MessageManager& m) { m.PushMessageArgument(part.c_str()); },
         MessageManager::kTypeUserHandler, nullptr},
        {"unknown type", [](MessageManager& m) { m.PushMessageArgument("onX"); }, (MessageManager::AIMessageType)40,
         "M"},
        {"no name, other model", [](MessageManager& m) { m.PushMessageArgument(1.0f); },
         MessageManager::kTypeObjectHandler, "AnotherModel"},
    };
    const std::string longModel(40000, 'm');
    for (const auto& c : cases)
    {
        MessageManager m;
        m.PushMessageArgument("first");
        ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
        const std::string before = QueueBytes(m.GetImmediateQueue());
        c.push(m);
        EXPECT_FALSE(m.SendAIMessage(nullptr, c.model ? c.model : longModel.c_str(), c.type)) << c.what;
        EXPECT_EQ(QueueBytes(m.GetImmediateQueue()), before) << c.what;
        EXPECT_EQ(m.GetPendingArgumentCount(), 0) << c.what;
        m.PushMessageArgument("next");
        ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler)) << c.what;
        EXPECT_EQ(QueueBytes(m.GetImmediateQueue()), before + Record(17, StringArg("next"), 1)) << c.what;
    }
}

} // namespace

namespace {

// Notes each record's bytes; a record whose handler name starts with "h"
// has the callback send a follow-up ("re" and its name) with a string
// argument, a long one growing and moving the queue's storage during the
// flush.
struct Replies
{
    MessageManager* manager = nullptr;
    std::vector<std::string> records;
    std::string text; // the follow-ups' string argument
};

bool Reply(CommandBuffer* queue, void* user)
{
    Replies* r = static_cast<Replies*>(user);
    const u8* rec = queue->GetData() + queue->GetReadOffset();
    const u32 size = 2 + (rec[0] | (rec[1] << 8));
    r->records.push_back(std::string((const char*)rec, size));
    // The handler name: the first argument's text, behind the fields of a
    // user record with the model "M" (2 + 1 + 4 + 4 + 2 + 1 bytes) and the
    // argument's tag and length.
    const std::string name = (const char*)rec + 14 + 5;
    if (name[0] == 'h')
    {
        r->manager->PushMessageArgument(("re" + name).c_str());
        r->manager->PushMessageArgument(r->text.c_str());
        r->manager->PushMessageArgument(false);
        r->manager->SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler);
    }
    queue->SetReadOffset(queue->GetReadOffset() + size);
    return true;
}

} // namespace

// Frame after frame the queue reuses its storage: each flush hands over the
// records sent before it, then those its callback sent while it ran, each
// in the order sent and byte for byte as built from its fields here, with
// nothing left of an earlier frame's longer names and texts; a handler
// record whose first argument is not a name is refused though the storage
// under it held a name the frame before.
TEST_F(MessageManagerTest, RecordsKeepTheirOrderAndBytesAsTheStorageIsReused)
{
    const struct
    {
        std::vector<std::string> names;
        std::vector<float> numbers;
        std::string text;
    } frames[] = {
        {{"hLongFirstHandlerName", "hB", "hCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC"}, {1.5f, -2.0f, 1e6f},
         std::string(3000, 't')},
        {{"hX", "hY"}, {0.25f, 7.0f}, "short"},
        {{"hOnly"}, {3.0f}, ""},
    };
    MessageManager m;
    Replies r;
    r.manager = &m;
    m.SetAIMessageFlushCallback(&Reply, &r);
    for (const auto& f : frames)
    {
        r.records.clear();
        r.text = f.text;
        // Refused: a number where the name goes, over the storage that held
        // the previous frame's first name.
        m.PushMessageArgument(4.0f);
        EXPECT_FALSE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
        std::vector<std::string> expected;
        for (size_t i = 0; i < f.names.size(); ++i)
        {
            m.PushMessageArgument(f.names[i].c_str());
            m.PushMessageArgument(f.numbers[i]);
            m.PushMessageArgument(true);
            ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
            expected.push_back(
                Record(17, StringArg(f.names[i]) + FloatArg(f.numbers[i]) + std::string("\x01\x01", 2), 3));
        }
        for (const std::string& name : f.names)
            expected.push_back(Record(17, StringArg("re" + name) + StringArg(f.text) + std::string("\x01\x00", 2), 3));
        m.FlushAIMessages();
        EXPECT_EQ(r.records, expected);
        EXPECT_EQ(m.GetImmediateQueueSize(), 0u);
    }
}

// With no argument pending, records come in another way (or the queue is
// flushed); the arguments pushed after go behind them, and the record sent
// then follows what came in, which stays as it came.
TEST_F(MessageManagerTest, RecordsSentAfterOthersCameInFollowThem)
{
    static const std::string in = Record(17, StringArg("incomingHandler") + FloatArg(5.0f), 2);
    const struct
    {
        const char* what;
        void (*between)(MessageManager&);
        std::string incoming; // what the queue holds behind the first record
        bool flushed;         // the first record was delivered
    } cases[] = {
        {"records handed in",
         [](MessageManager& m) {
             CommandBuffer b;
             for (int i = 0; i < 3; ++i)
                 b.AddData((u32)in.size(), in.data());
             m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &b);
         },
         in + in + in, false},
        {"posted records expiring",
         [](MessageManager& m) {
             for (int i = 0; i < 2; ++i)
             {
                 m.PushMessageArgument("incomingHandler");
                 m.PushMessageArgument(5.0f);
                 m.PostAIMessage(nullptr, "M", MessageManager::kTypeUserHandler, 0.0f);
             }
             m.UpdateAIPendingMessages(0.1f);
         },
         in + in, false},
        {"a flush delivering the queue", [](MessageManager& m) { m.FlushAIMessages(); }, "", true},
        {"a flush, then records handed in",
         [](MessageManager& m) {
             m.FlushAIMessages();
             CommandBuffer b;
             b.AddData((u32)in.size(), in.data());
             m.SendAIMessageBuffer(MessageManager::kTypeUserHandler, &b);
         },
         in, true},
    };
    for (const auto& c : cases)
    {
        MessageManager m;
        Delivered d;
        d.manager = &m;
        m.SetAIMessageFlushCallback(&Consume, &d);
        // A record like the one sent below: the next arguments are placed
        // behind the fields of such a record at the queue's end.
        m.PushMessageArgument("first");
        ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
        const std::string first = c.flushed ? "" : Record(17, StringArg("first"), 1);
        c.between(m);
        m.PushMessageArgument("onX");
        m.PushMessageArgument(true);
        ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler)) << c.what;
        EXPECT_EQ(QueueBytes(m.GetImmediateQueue()),
                  first + c.incoming + Record(17, StringArg("onX") + std::string("\x01\x01", 2), 2))
            << c.what;
    }
}

namespace {

// Notes the handler names it is handed; at the name "switch" it installs
// the next function (null: none).
struct Switching
{
    MessageManager* manager = nullptr;
    std::vector<std::string> first, second;
    MessageManager::FlushCallback next = nullptr;
};

std::string HandlerOf(CommandBuffer* queue)
{
    MessageManager::RecordInfo info;
    const u8* rec = queue->GetData() + queue->GetReadOffset();
    EXPECT_EQ(MessageManager::CheckRecord(rec, queue->GetSize() - queue->GetReadOffset(), true, info),
              MessageManager::kRecordValid);
    queue->SetReadOffset(queue->GetReadOffset() + info.iSize);
    return (const char*)(rec + info.iArgumentsOffset + 5);
}

bool SecondFunction(CommandBuffer* queue, void* user)
{
    static_cast<Switching*>(user)->second.push_back(HandlerOf(queue));
    return true;
}

bool FirstFunction(CommandBuffer* queue, void* user)
{
    Switching* s = static_cast<Switching*>(user);
    const std::string name = HandlerOf(queue);
    s->first.push_back(name);
    if (name == "switch")
        s->manager->SetAIMessageFlushCallback(s->next, s);
    return true;
}

} // namespace

// A function installed while the flush runs takes the records from the next
// one on; with the function removed, they are left to the queue (no game
// here: nothing receives them) and the flush still empties it.
TEST_F(MessageManagerTest, EachRecordGoesToTheFunctionInstalledWhenItsTurnComes)
{
    const struct
    {
        const char* what;
        MessageManager::FlushCallback next;
        std::vector<std::string> second;
    } cases[] = {
        {"another function", &SecondFunction, {"b", "c"}},
        {"no function", nullptr, {}},
    };
    for (const auto& c : cases)
    {
        MessageManager m;
        Switching s;
        s.manager = &m;
        s.next = c.next;
        m.SetAIMessageFlushCallback(&FirstFunction, &s);
        for (const char* name : {"a", "switch", "b", "c"})
        {
            m.PushMessageArgument(name);
            ASSERT_TRUE(m.SendAIMessage(nullptr, "M", MessageManager::kTypeUserHandler));
        }
        m.FlushAIMessages();
        EXPECT_EQ(s.first, std::vector<std::string>({"a", "switch"})) << c.what;
        EXPECT_EQ(s.second, c.second) << c.what;
        EXPECT_EQ(m.GetImmediateQueueSize(), 0u) << c.what;
    }
}
