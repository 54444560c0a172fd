// Parsing a 5 MB document into a DOM: the engine's XMLDoc against pugixml
// (when it is installed). Both build the whole tree from a read-only text and
// free it again; "Raw" keeps references as they are, "Entities" decodes the
// XML 1.0 entities.
// The records of script handles on nodes (XMLWatch) of a document with many
// nodes, beside the same inserts and erases in std::unordered_map.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLWatch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef QOV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

using namespace Halvane::EngineCore;

namespace {

// A catalogue of records with attributes, text, nested lists, comments and
// references: about 5 MB.
const std::string& Document()
{
    static std::string text;
    if (!text.empty())
        return text;
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated catalogue -->\n<catalog version=\"3\">\n";
    char record[1024];
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i)
    {
        std::snprintf(record, sizeof(record),
                      "  <item id=\"%d\" name=\"Item number %d\" price=\"%d.%02d\" flags=\"a b c\">\n"
                      "    <title>Title of item %d</title>\n"
                      "    <description>Some text &amp; more text about item %d, with &lt;markup&gt;</description>\n"
                      "    <tags><tag kind=\"x\">first</tag><tag kind=\"y\">second</tag><tag/></tags>\n"
                      "    <!-- note %d -->\n"
                      "  </item>\n",
                      i, i, i % 1000, i % 100, i, i, i);
        text += record;
    }
    text += "</catalog>\n";
    return text;
}

void Engine(benchmark::State& state, bool entities)
{
    const std::string& text = Document();
    ParseInfo options;
    if (entities)
        options.pEntities = &entityDefault;
    for (auto _ : state)
    {
        XMLDoc doc;
        const char* end = doc.Parse(text.c_str(), &options);
        benchmark::DoNotOptimize(end);
        if (!end)
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void XML_Engine_Raw(benchmark::State& state)
{
    Engine(state, false);
}
void XML_Engine_Entities(benchmark::State& state)
{
    Engine(state, true);
}
BENCHMARK(XML_Engine_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(XML_Engine_Entities)->Unit(benchmark::kMillisecond);

// The tree build alone, its destruction left out of the timing (a parsed
// document gives its arena back in a few blocks).
void XML_Engine_Raw_BuildOnly(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        XMLDoc* doc = new XMLDoc;
        benchmark::DoNotOptimize(doc->Parse(text.c_str(), nullptr));
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(XML_Engine_Raw_BuildOnly)->Unit(benchmark::kMillisecond);

#ifdef QOV_HAVE_PUGIXML
void Pugi(benchmark::State& state, unsigned flags)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        pugi::xml_document doc;
        pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
        benchmark::DoNotOptimize(doc);
        if (!result)
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// The same node kinds as the engine keeps: elements, attributes, text,
// CDATA, comments, processing instructions and declarations.
const unsigned kNodes = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                        pugi::parse_doctype;

void XML_Pugixml_Raw(benchmark::State& state)
{
    Pugi(state, pugi::parse_minimal | kNodes);
}
void XML_Pugixml_Entities(benchmark::State& state)
{
    Pugi(state, pugi::parse_minimal | kNodes | pugi::parse_escapes);
}
BENCHMARK(XML_Pugixml_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(XML_Pugixml_Entities)->Unit(benchmark::kMillisecond);
#endif

// A root with n empty children.
std::string FlatText(int64_t n)
{
    std::string text = "<r>";
    for (int64_t i = 0; i < n; ++i)
        text += "<n/>";
    return text + "</r>";
}

// Its document and the children.
struct FlatDocument
{
    explicit FlatDocument(int64_t n)
    {
        if (document.CreateFromString(FlatText(n).c_str()))
            for (int64_t i = 0; i < n; ++i)
                nodes.push_back(document.RootElement()->GetChild((u32)i));
    }
    XMLObject document;
    std::vector<const XMLNode*> nodes;
};

// What a script's handles cost the records: each node recorded on its first
// handle, and dropped as it is destroyed (called directly here, so the
// nodes stay for the next round).
void XML_Watch_Records(benchmark::State& state)
{
    FlatDocument flat(state.range(0));
    if (flat.nodes.size() != (size_t)state.range(0))
        state.SkipWithError("parse failed");
    u64 refused = 0;
    for (auto _ : state)
    {
        for (const XMLNode* node : flat.nodes)
            refused += XMLWatch::Watch(node) == 0;
        for (const XMLNode* node : flat.nodes)
            XMLWatch::Forget(node);
    }
    if (refused)
        state.SkipWithError("a node was not recorded");
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

// The same inserts and erases in a hash map of its own, made afresh each
// round as the records give their storage back once empty.
void XML_Watch_Records_RawHashMap(benchmark::State& state)
{
    FlatDocument flat(state.range(0));
    u64 serial = 0;
    for (auto _ : state)
    {
        std::unordered_map<const void*, u64> serials;
        for (const XMLNode* node : flat.nodes)
            benchmark::DoNotOptimize(serials.emplace(node, ++serial));
        for (const XMLNode* node : flat.nodes)
            serials.erase(node);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(XML_Watch_Records)->Arg(16000)->Arg(160000)->Unit(benchmark::kMicrosecond);
BENCHMARK(XML_Watch_Records_RawHashMap)->Arg(16000)->Arg(160000)->Unit(benchmark::kMicrosecond);

// The whole of it as a script meets it: every node recorded, then the
// document emptied (its tree then taken apart node by node). The parse is
// left out of the timing.
void XML_Watch_EmptyWatchedDocument(benchmark::State& state)
{
    const std::string text = FlatText(state.range(0));
    XMLObject document;
    std::vector<const XMLNode*> nodes;
    u64 refused = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        nodes.clear();
        if (!document.CreateFromString(text.c_str()))
        {
            state.SkipWithError("parse failed");
            break;
        }
        for (int64_t i = 0; i < state.range(0); ++i)
            nodes.push_back(document.RootElement()->GetChild((u32)i));
        state.ResumeTiming();
        for (const XMLNode* node : nodes)
            refused += XMLWatch::Watch(node) == 0;
        document.Empty();
    }
    if (refused)
        state.SkipWithError("a node was not recorded");
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(XML_Watch_EmptyWatchedDocument)->Arg(16000)->Arg(160000)->Unit(benchmark::kMicrosecond);

} // namespace
