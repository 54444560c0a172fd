#include "ClientCore/Messaging/NetworkConfiguration.h"

#include "EngineCore/HighLevel/XML/XMLObject.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::XMLObject;

namespace {

// The entries read, one word each: S:name for a game server, L:id for the
// local user, A:id for another user (A:- without an identifier).
std::string Read(const std::string& text)
{
    NetworkConfiguration config;
    XMLObject doc;
    String error;
    if (!config.Parse(text.c_str(), doc, error))
        return "parse error";
    std::string out;
    for (u32 i = 0; i < config.aEntries.GetCount(); ++i)
    {
        const NetworkConfiguration::Entry& e = config.aEntries[i];
        if (!out.empty())
            out += ' ';
        if (e.eKind == NetworkConfiguration::kGameServer)
            out += std::string("S:") + e.sName.CStr();
        else if (e.eKind == NetworkConfiguration::kLocal)
            out += "L:" + std::to_string(e.iUser);
        else if (e.eKind == NetworkConfiguration::kUser)
            out += e.bMissing ? std::string("A:-") : "A:" + std::to_string(e.iUser);
        else
            out += "?";
    }
    return out;
}

} // namespace

// Of the two spellings of each list, the first child in document order is
// read, whichever name it has; user identifiers read alike for the local user
// and the others.
TEST(NetworkConfiguration, ListsInDocumentOrderAndOneReadingOfIdentifiers)
{
    const struct
    {
        const char* text;
        const char* entries;
    } rows[] = {
        {"<R><Network><SS n=\"A\" u=\"h\"/></Network><N/></R>", "S:A"},
        {"<R><N><SS n=\"A\" u=\"h\"/></N><Network><SS n=\"B\" u=\"h\"/></Network></R>", "S:A"},
        {"<R><Users><L idu=\"5\"/></Users><U/></R>", "L:5"},
        {"<R><U><A idu=\"7\"/></U><Users><L idu=\"5\"/></Users></R>", "A:7"},
        {"<R><Users><A idu=\"7\"/></Users><N><SS n=\"A\" u=\"h\"/></N></R>", "S:A A:7"},
        {"<R><U><L idu=\" 12\"/><A idu=\" 12\"/></U></R>", "L:12 A:12"},
        {"<R><U><L idu=\"12abc\"/><A idu=\"12abc\"/></U></R>", "L:12 A:12"},
        {"<R><U><L idu=\"+3\"/><A idu=\"+3\"/></U></R>", "L:3 A:3"},
        {"<R><U><L idu=\"x\"/><A idu=\"x\"/></U></R>", "L:0 A:0"},
        {"<R><U><A idu=\"\"/><A idu=\"invalid\"/><A userId=\"4294967294\"/></U></R>", "A:- A:4294967294"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Read(row.text), row.entries) << row.text;
}
