// Real documents that nobody here wrote: every .xml and XML .conf file under
// /usr/share and /etc that xmllint accepts (without internal DTD subsets)
// is parsed, written, parsed again, and the two trees must match.
#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Keeps the run short under the sanitizers.
const size_t kMaxFileSize = 4 * 1024 * 1024;
const size_t kMaxTotalSize = 24 * 1024 * 1024;
const size_t kMaxFiles = 2500;

std::vector<std::string> RunLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe))
    {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// Candidates: XML by name or by content, no internal DTD subset, no NUL.
bool LooksUsable(const std::string& path, std::string& bytes)
{
    if (!QovTest::ReadFile(path, bytes) || bytes.empty() || bytes.size() > kMaxFileSize)
        return false;
    if (bytes.find('\0') != std::string::npos)
        return false;
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || bytes[first] != '<')
        return false;
    const size_t doctype = bytes.find("<!DOCTYPE");
    if (doctype != std::string::npos)
    {
        const size_t close = bytes.find('>', doctype);
        const size_t subset = bytes.find('[', doctype);
        if (close == std::string::npos || (subset != std::string::npos && subset < close))
            return false;
    }
    return bytes.find("<!ENTITY") == std::string::npos;
}

struct Sample
{
    std::string path;
    std::string bytes;
};

std::vector<Sample> CollectSamples()
{
    std::vector<Sample> samples;
    const std::vector<std::string> paths = RunLines(
        "find /usr/share /etc -type f \\( -name '*.xml' -o -name '*.conf' \\) -readable 2>/dev/null | sort");
    QovTest::TempDir dir;
    const std::string list = dir.File("list");
    std::string listText;
    size_t total = 0;
    for (const std::string& path : paths)
    {
        if (samples.size() >= kMaxFiles || total >= kMaxTotalSize)
            break;
        if (path.find('\n') != std::string::npos)
            continue;
        Sample sample{path, std::string()};
        if (!LooksUsable(path, sample.bytes))
            continue;
        total += sample.bytes.size();
        listText += path + "\n";
        samples.push_back(std::move(sample));
    }
    QovTest::WriteFile(list, listText);
    // xmllint names each file it rejects at the start of its error lines.
    std::set<std::string> rejected;
    const std::vector<std::string> errors =
        RunLines("xargs -d '\\n' -a '" + list + "' xmllint --noout --nonet 2>&1 >/dev/null");
    for (const std::string& line : errors)
    {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.find("error", colon) != std::string::npos)
            rejected.insert(line.substr(0, colon));
    }
    std::vector<Sample> accepted;
    for (Sample& sample : samples)
        if (!rejected.count(sample.path))
            accepted.push_back(std::move(sample));
    return accepted;
}

// Empty when the trees match, otherwise where they first differ.
std::string Compare(const XMLNode* a, const XMLNode* b, const std::string& where)
{
    const std::string here = where + "/" + a->GetName().CStr();
    if (a->GetKind() != b->GetKind() || !(a->GetName() == b->GetName()))
        return here + ": kind or name";
    if (!(a->GetValue() == b->GetValue()))
        return here + ": value '" + a->GetValue().CStr() + "' vs '" + b->GetValue().CStr() + "'";
    if (a->GetAttrCount() != b->GetAttrCount())
        return here + ": attribute count";
    for (u32 i = 0; i < a->GetAttrCount(); ++i)
        if (!(a->GetAttr(i)->GetName() == b->GetAttr(i)->GetName()) ||
            !(a->GetAttr(i)->GetValue() == b->GetAttr(i)->GetValue()))
            return here + ": attribute " + a->GetAttr(i)->GetName().CStr();
    if (a->GetChildCount() != b->GetChildCount())
        return here + ": child count";
    for (u32 i = 0; i < a->GetChildCount(); ++i)
    {
        const std::string difference = Compare(a->GetChild(i), b->GetChild(i), here);
        if (!difference.empty())
            return difference;
    }
    return std::string();
}

// Parse, write, parse again and compare; empty on success.
std::string RoundTrip(const std::string& bytes, ParseInfo& parse, DisplayOptions& display)
{
    XMLDoc first;
    if (!first.Parse(bytes.c_str(), &parse))
        return std::string("first parse: ") + parse.sErrorText.CStr();
    const String text = first.GetDocumentNode()->GetXML(&display);
    XMLDoc second;
    if (!second.Parse(text.CStr(), &parse))
        return std::string("second parse: ") + parse.sErrorText.CStr();
    if (!first.RootElement() || first.GetDocumentNode()->GetChildCount() != second.GetDocumentNode()->GetChildCount())
        return "top-level nodes";
    return Compare(first.GetDocumentNode(), second.GetDocumentNode(), "");
}

} // namespace

TEST(XMLRoundTrip, SystemDocuments)
{
    const std::vector<Sample> samples = CollectSamples();
    // The images this runs on hold hundreds of MIME and schema documents.
    ASSERT_GT(samples.size(), 50u);
    size_t checked = 0, bytes = 0;
    for (const Sample& sample : samples)
    {
        bytes += sample.bytes.size();
        // The engine's defaults: no entity conversion, backslash escapes.
        ParseInfo parse;
        DisplayOptions display;
        const std::string raw = RoundTrip(sample.bytes, parse, display);
        EXPECT_TRUE(raw.empty()) << sample.path << ": " << raw;
        // With the XML 1.0 entities in both directions.
        ParseInfo parseEntities;
        parseEntities.pEntities = &entityDefault;
        DisplayOptions displayEntities(&entityDefault);
        const std::string entities = RoundTrip(sample.bytes, parseEntities, displayEntities);
        EXPECT_TRUE(entities.empty()) << sample.path << " (entities): " << entities;
        ++checked;
    }
    std::printf("round trip of %zu documents, %zu bytes\n", checked, bytes);
}
