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
