// MD5 (RFC 1321), SHA-1 (RFC 3174) and MD5-crypt against the reference
// suites and the system's md5sum, sha1sum and openssl tools.
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/Sha1.h"
#include "EngineCore/LowLevel/Core/String.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Runs the command through the shell and collects its standard output. A failed start gives an
// empty string and the exit status is dropped, so callers have to judge success by the text.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// "digest  path" lines of md5sum / sha1sum, keyed by path.
std::map<std::string, std::string> SumLines(const std::string& text)
{
    std::map<std::string, std::string> sums;
    std::istringstream in(text);
    std::string digest, path;
    // Extraction splits at white space, so this works only for paths without blanks. The files
    // summed here are named by plain numbers.
    while (in >> digest >> path)
        sums[path] = digest;
    return sums;
}

} // namespace

TEST(DigestTest, Md5ReferenceSuite)
{
    struct Case
    {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Md5::Compute(String(c.text)).CStr(), c.digest) << c.text;
    // A String of length 0 has no buffer and counts as the empty text.
    EXPECT_STREQ(Md5::Compute(String()).CStr(), "d41d8cd98f00b204e9800998ecf8427e");

    // Two bytes make four hex digits plus the terminator; the leading zero byte must appear as
    // "00".
    char hex[5];
    const u8 bytes[2] = {0x00, 0xAB};
    Md5::MD5make_digest_ex(hex, bytes, 2);
    EXPECT_STREQ(hex, "00ab");
}

// Each TEST_P below runs twice, once with the processor's SHA extensions allowed and once with the
// portable code. TearDown also runs after a fatal assertion, so the portable setting cannot leak
// into later tests.
class Sha1PathTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { Sha1::UseProcessorExtensions(GetParam()); }
    void TearDown() override { Sha1::UseProcessorExtensions(true); }
};

INSTANTIATE_TEST_SUITE_P(ProcessorAndPortable, Sha1PathTest, ::testing::Values(true, false));

TEST_P(Sha1PathTest, Sha1ReferenceSuite)
{
    struct Case
    {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {[] {
             // Ten times 64 characters make 640 bytes, exactly ten SHA-1 blocks, so the padding
             // needs a block of its own.
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "0123456701234567012345670123456701234567012345670123456701234567";
             return s;
         }(),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(Sha1::Compute((u32)c.text.size(), c.text.data()).CStr(), c.digest);
        // Only the short texts also go through the String overload.
        if (c.text.size() < 100)
        {
            EXPECT_STREQ(Sha1::Compute(String(c.text.c_str())).CStr(), c.digest);
        }
    }

    // Feeding the message in uneven pieces gives the same digest.
    const std::string& big = cases[3].text;
    SHA1Context ctx;
    SHA1Reset(&ctx);
    size_t at = 0;
    // The pieces run 1, 4, 13, 40, 24, 73 and so on, so they end at shifting places within the
    // 64-byte blocks and some span more than a block. The + 1 keeps a piece from ever being 0,
    // which would stall the loop.
    for (size_t piece = 1; at < big.size(); piece = piece * 3 % 97 + 1)
    {
        const size_t n = std::min(piece, big.size() - at);
        SHA1Input(&ctx, reinterpret_cast<const u8*>(big.data() + at), (u32)n);
        at += n;
    }
    ASSERT_EQ(SHA1Result(&ctx), 1);
    // The first hash word holds the first eight hex digits of the digest expected for this text.
    EXPECT_EQ(ctx.Intermediate_Hash[0], 0xdea356a2u);
    // Input after the result corrupts the context.
    SHA1Input(&ctx, reinterpret_cast<const u8*>("x"), 1);
    EXPECT_EQ(SHA1Result(&ctx), 0);
}

TEST_P(Sha1PathTest, AgreesWithMd5sumAndSha1sumAtEveryLengthUpTo200)
{
    QovTest::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::mt19937 rng(1234);
    std::vector<std::string> data(201);
    // These lengths cross the padding limits: 55 bytes still fit one block with the 0x80 byte and
    // the eight-byte length, while 56 need a second.
    for (size_t len = 0; len <= 200; ++len)
    {
        data[len].resize(len);
        // The contents may include zero bytes, so the digests below are taken with explicit
        // lengths.
        for (char& c : data[len])
            c = (char)(rng() & 0xFF);
        ASSERT_TRUE(QovTest::WriteFile(dir.File(std::to_string(len)), data[len]));
    }
    // Changing into the folder first makes the tool print bare names such as "17", which are the
    // keys looked up below.
    const auto md5 = SumLines(RunCommand("cd '" + dir.Path() + "' && md5sum *"));
    const auto sha1 = SumLines(RunCommand("cd '" + dir.Path() + "' && sha1sum *"));
    // A tool that is absent yields an empty map and stops here, before at() could throw on a
    // missing key.
    ASSERT_EQ(md5.size(), 201u);
    ASSERT_EQ(sha1.size(), 201u);
    for (size_t len = 0; len <= 200; ++len)
    {
        char hex[33];
        Md5::ComputeHex((u32)len, data[len].data(), hex);
        EXPECT_EQ(hex, md5.at(std::to_string(len))) << len;
        EXPECT_EQ(Sha1::Compute((u32)len, data[len].data()).CStr(), sha1.at(std::to_string(len))) << len;
    }
}

TEST(DigestTest, Md5CryptAgreesWithOpenssl)
{
    // Without the tool there is nothing to compare with, so the test is skipped rather than
    // failed.
    if (RunCommand("openssl version 2>/dev/null").empty())
        GTEST_SKIP() << "the openssl tool is not installed";
    struct Case
    {
        const char* password;
        // The salts stay within eight characters, the most that MD5-crypt uses.
        const char* salt;
    } cases[] = {{"P", "S"},
                 {"password", "saltsalt"},
                 {"", "abc"},
                 {"a much longer password of more than sixteen characters", "x1y2"},
                 {"0123456789abcdef", "12345678"}};
    for (const Case& c : cases)
    {
        // The -1 option selects MD5-crypt. Salt and password stand in single quotes for the shell,
        // so blanks and an empty password work, but a new case must not contain a single quote.
        std::string expect = RunCommand(std::string("openssl passwd -1 -salt '") + c.salt + "' '" + c.password + "'");
        // The tool ends its output with a line break that is not part of the hash.
        while (!expect.empty() && (expect.back() == '\n' || expect.back() == '\r'))
            expect.pop_back();
        ASSERT_FALSE(expect.empty());
        EXPECT_EQ(Md5::MD5Crypt(c.password, (std::string("$1$") + c.salt).c_str()), expect) << c.password;
        // Without the "$1$" prefix the salt starts at the beginning.
        EXPECT_EQ(Md5::MD5Crypt(c.password, c.salt), expect) << c.password;
    }
    // Twelve characters and no "$": only the first eight are the salt.
    const std::string r = Md5::MD5Crypt("pw", "$1$abcdefghijkl");
    // Three characters of "$1$", eight of salt and the closing "$" make 12.
    EXPECT_EQ(r.substr(0, 12), "$1$abcdefgh$");
    // The 16-byte digest is written at six bits per character, so its 128 bits take 22 characters.
    EXPECT_EQ(r.size(), 12u + 22u);
    // A "$" also ends the salt, so "ignored" has no effect and both calls use "abcdefgh".
    EXPECT_EQ(r, std::string(Md5::MD5Crypt("pw", "abcdefgh$ignored")));
}
