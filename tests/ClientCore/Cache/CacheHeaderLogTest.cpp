// What the cache writes to the log about a cache file's header bytes.
#include "ClientCore/Cache/CacheEntry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane;

namespace {

std::vector<std::string> gMessages;
void RecordMessage(int, const char* text)
{
    gMessages.push_back(text);
}

} // namespace

// A cache file whose first bytes are not the magic number: the line that
// names them shows control bytes as \xNN, never raw.
TEST(CacheHeaderLog, AForeignMagicNumberIsLoggedPrintable)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("entry.bin");
    ASSERT_TRUE(QovTest::WriteFile(path, std::string("\x01\x02\nZ", 4) + std::string(40, 'x')));
    gMessages.clear();
    EngineCore::Log::SetMessageCallback(&RecordMessage);
    ClientCore::CacheEntry entry;
    EXPECT_FALSE(entry.LoadCacheHTTPHeader(EngineCore::String(path.c_str())));
    EngineCore::Log::SetMessageCallback(nullptr);
    ASSERT_FALSE(gMessages.empty());
    EXPECT_EQ(gMessages.back(), "Load cache header failed : check Magic Number End : \\x01\\x02\\x0AZ");
}

namespace {

// A "ZRC2" header: day 7, the four texts with their one-byte lengths, `pad`
// bytes before the final line feed, the length field as given (0: the
// header's own length).
std::string Header(const std::string& name, const std::string& lastModified, const std::string& etag,
                   const std::string& length, unsigned pad = 0, unsigned h = 0)
{
    std::string out = "ZRC2";
    out += std::string("\x07\0\0\0", 4);
    const unsigned own = 15 + (unsigned)(name.size() + lastModified.size() + etag.size() + length.size()) + pad;
    h = h ? h : own;
    out += (char)(h & 0xFF);
    out += (char)(h >> 8);
    for (const std::string* s : {&name, &lastModified, &etag, &length})
    {
        out += (char)s->size();
        out += *s;
    }
    out += std::string(pad, '.');
    out += '\n';
    return out;
}

} // namespace

// Header bytes against the reader's checks: the result, the last line
// logged, and the stamp and header length of an accepted header.
TEST(CacheHeaderLog, EachCheckLogsItsOwnLine)
{
    // Twelve bytes: length 12, friendly name length 0, and the line feed as
    // the last-modified length (10, more than the one byte left).
    std::string twelve = std::string("ZRC2\x07\0\0\0\x0C\0\0\n", 12);
    // Length 20 whose friendly name length 9 leaves the last-modified length
    // byte at the header's end.
    std::string nameToTheEnd = std::string("ZRC2\x07\0\0\0\x14\0\x09", 11) + std::string(8, 'n') + "\n";
    // Length 20: name "n", last-modified "lm", and an entity tag length of
    // 6 where 5 bytes are left.
    std::string tagTooLong = std::string("ZRC2\x07\0\0\0\x14\0\x01n\x02lm\x06", 16) + "abc\n";
    const std::string sixty(60, 'v');
    const struct
    {
        const char* what;
        std::string bytes;
        bool ok;
        const char* last;
        const char* before; // the line before the last, when it matters
    } rows[] = {
        {"six bytes", "ZRC2ab", false, "Load cache header failed : check DataOffset", nullptr},
        // A refused length still logs the value read, the one kept.
        {"twelve bytes", twelve, false, "Load cache header LastModified :  10 - ",
         "Load cache header failed : check LastModifiedLength"},
        {"name up to the end", nameToTheEnd, false, "Load cache header LastModified :  0 - ",
         "Load cache header failed : check LastModifiedLength"},
        {"entity tag longer than the header", tagTooLong, false, "Load cache header Etag :  6 - ",
         "Load cache header failed : check EtagLength"},
        {"four texts of 60", Header(sixty, sixty, sixty, sixty) + "body", false,
         "Load cache header failed : check DataOffset"},
        {"no content length, a byte before the line feed", Header("n", "lm", "", "", 1), true,
         "Load cache header Etag :  0 - "},
        {"content length 4 and 4 bytes", Header("n", "", "\"e\"", "4") + "abcd", true,
         "Load cache header ContentLength :  1 - 4"},
        {"content length 4 and 3 bytes", Header("n", "", "\"e\"", "4") + "abc", false,
         "Load cache header failed : check ContentLength"},
        {"content length running into the line feed", std::string("ZRC2\x07\0\0\0\x10\0\x01n\0\0\x02\n", 16) + "ab", false,
         "Load cache header failed : check ContentLength"},
    };
    QovTest::TempDir dir;
    const std::string path = dir.File("entry.bin");
    EngineCore::Log::SetMessageCallback(&RecordMessage);
    for (const auto& r : rows)
    {
        ASSERT_TRUE(QovTest::WriteFile(path, r.bytes)) << r.what;
        gMessages.clear();
        ClientCore::CacheEntry entry;
        EXPECT_EQ(entry.LoadCacheHTTPHeader(EngineCore::String(path.c_str())), r.ok) << r.what;
        ASSERT_FALSE(gMessages.empty()) << r.what;
        EXPECT_EQ(gMessages.back(), r.last) << r.what;
        if (r.before)
        {
            ASSERT_GE(gMessages.size(), 2u) << r.what;
            EXPECT_EQ(gMessages[gMessages.size() - 2], r.before) << r.what;
        }
        if (r.ok)
        {
            EXPECT_EQ(entry.m_iDayStamp, 7u) << r.what;
            EXPECT_EQ(entry.m_iHeaderLength, (unsigned)((unsigned char)r.bytes[8] | (unsigned char)r.bytes[9] << 8))
                << r.what;
        }
    }
    EngineCore::Log::SetMessageCallback(nullptr);
}
