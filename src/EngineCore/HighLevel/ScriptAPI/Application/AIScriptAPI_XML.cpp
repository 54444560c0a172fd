// The "xml" package: scripts build, read and change the document of an XML
// variable (handle kind 12), its nodes (13) and attributes (14), turn nodes
// into text and text into documents, and exchange documents with servers
// through the host's cache. A document travels as the cache file
// "temp/<its address>.xml": send writes the text there and uploads it;
// receive lets the cache download into it, and getReceiveStatus parses it
// once the download is complete.
//
// Addresses go to the host's cache as the script gave them: the cache
// decides which it fetches or sends to. The parser never resolves external
// entities: a DOCTYPE is kept as text and references other than the five
// predefined ones stay as written.
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstdio>
#include <strings.h>

namespace Halvane {
namespace EngineCore {

namespace {

const char* Text(const char* text)
{
    return text ? text : "";
}

// The cache file of a document: the same name for as long as it exists.
String CacheFileName(const XMLObject* document)
{
    char name[64];
    std::snprintf(name, sizeof(name), "temp/%p.xml", (const void*)document);
    return String(name);
}

// The node at index among node's children, or null.
XMLNode* ChildAt(XMLNode* node, u32 index)
{
    return node->GetChild(index);
}

// Where algorithm "insert at index" puts a new child: before child 0 for
// index 0, after child index - 1 otherwise; false when that child does not
// exist.
bool InsertionPlace(XMLNode* node, u32 index, XMLNode*& reference, bool& before)
{
    before = index == 0;
    reference = ChildAt(node, before ? 0 : index - 1);
    return reference != nullptr;
}

// Texts written by the package encode & < > and " as references, so that a
// name, value or attribute can never open markup and what is sent is
// well-formed, and the backslash as "&#92;": the parser takes a backslash
// as an escape, so a value ending in one would hide its closing '<' or
// quotation mark. Texts read back decode the five predefined references and
// "&#92;" (a '&' that starts none of them stays as written, as texts written
// without references read; a backslash read as it stands stays one).
DisplayOptions WrittenTextOptions()
{
    return DisplayOptions(&entityMarkupBackslash);
}

void DecodeReferencesWhenParsing(XMLObject* document)
{
    document->GetParseInfo().pEntities = &entityDefaultBackslash;
}

// The document holds one empty element "xml" at least.
void EnsureRoot(XMLObject* document)
{
    if (document->IsEmpty())
        if (XMLNode* root = XMLNode::CreateNode("xml", nullptr))
            document->GetDocumentNode()->AppendChild(root);
}

// Parses the downloaded cache file into document (emptied first); false with
// the warning when it cannot. A parse error the document already holds stays
// until a parse replaces it (a file that does not open or holds nothing
// parses nothing).
bool LoadReceived(XMLObject* document, const String& name)
{
    document->Empty();
    File file;
    bool parsed = false;
    if (file.OpenForLoad(name.CStr(), false, " ", true, nullptr, false))
    {
        if (file.GetStream().GetSize() > 0)
        {
            DecodeReferencesWhenParsing(document);
            parsed = document->Load(file);
        }
        file.Close();
    }
    if (parsed)
        return true;
    if (document->HasError())
        Log::WarningF(LogCategory::kXMLTransfer, "Parse XML failed : %s", document->GetParseInfo().sErrorText.CStr());
    else
        Log::Warning(LogCategory::kXMLTransfer, "Parse XML failed : unknown error");
    document->Empty();
    return false;
}

} // namespace

// --- Documents -------------------------------------------------------------------------

bool XMLGetRootElement(ScriptCall&, XMLObject* document, XMLNode*& r)
{
    r = document->RootElement();
    return true;
}

void XMLEmpty(ScriptCall&, XMLObject* document)
{
    document->Empty();
    EnsureRoot(document);
}

// After a failed parse the document holds one empty element "xml" and keeps
// the parse error.
bool XMLCreateFromString(ScriptCall&, XMLObject* document, const char* text, bool& ok)
{
    if (!text || !*text)
        return true;
    DecodeReferencesWhenParsing(document);
    ok = document->CreateFromString(text);
    EnsureRoot(document);
    return true;
}

bool XMLToString(ScriptCall&, XMLNode* node, String& r)
{
    DisplayOptions options = WrittenTextOptions();
    // A tree whose text cannot be held reads as "", said: an empty text
    // alone looks like an empty element written whole.
    if (!node->WriteXML(r, &options))
        Log::WarningF(LogCategory::kLoadSave, "Could not write XML document : more than %u bytes of text or no memory",
                      (u32)XMLNode::kMaxWrittenText);
    return true;
}

bool XMLSend(ScriptCall&, XMLObject* document, const char* url, bool& ok)
{
    Buffer text;
    DisplayOptions options = WrittenTextOptions();
    // A document in the parse-error state sends an empty file; one whose
    // text could not be written is not sent (an empty upload would be
    // reported as the document sent).
    if (!document->DumpToBuffer(text, options) && !document->HasError())
        return true;
    Kernel* kernel = Kernel::GetInstance();
    const String name = CacheFileName(document);
    if (!kernel->CreateCacheFile(name, text))
        return true;
    ok = kernel->SendCacheFile(name, String(Text(url)));
    return true;
}

// The document stays as it is until getReceiveStatus finds the download
// complete. A non-empty header makes the request a POST carrying it.
bool XMLReceive(ScriptCall&, XMLObject* document, const char* url, const char* header, bool& ok)
{
    Kernel* kernel = Kernel::GetInstance();
    const String name = CacheFileName(document);
    if (!kernel->CreateCacheFile(name, Buffer()))
        return true;
    kernel->AddCacheFile(name, String(Text(url)), String(Text(header)), false);
    ok = true;
    return true;
}

bool XMLGetSendStatus(ScriptCall&, XMLObject* document, f32& status)
{
    status = Kernel::GetInstance()->GetCacheFileSendStatus(CacheFileName(document));
    return true;
}

// Every call that finds the download complete parses the file again.
bool XMLGetReceiveStatus(ScriptCall&, XMLObject* document, f32& status)
{
    const String name = CacheFileName(document);
    status = Kernel::GetInstance()->GetCacheFileStatus(name);
    if (status == 1.0f && !LoadReceived(document, name))
        status = -3.0f;
    return true;
}

// --- Nodes -----------------------------------------------------------------------------

bool XMLGetElementName(ScriptCall&, XMLNode* node, String& r)
{
    r = node->GetName();
    return true;
}

void XMLSetElementName(ScriptCall&, XMLNode* node, const char* name)
{
    node->SetName(Text(name));
}

bool XMLGetElementValue(ScriptCall&, XMLNode* node, String& r)
{
    r = node->GetValue();
    return true;
}

void XMLSetElementValue(ScriptCall&, XMLNode* node, const char* value)
{
    node->SetValue(Text(value));
}

bool XMLGetElementChildCount(ScriptCall&, XMLNode* node, f32& r)
{
    r = (f32)node->GetChildCount();
    return true;
}

bool XMLGetElementChildAt(ScriptCall&, XMLNode* node, u32 index, XMLNode*& r)
{
    r = ChildAt(node, index);
    return true;
}

// The parent only when it is an element: a top-level node has none.
bool XMLGetElementParent(ScriptCall&, XMLNode* node, XMLNode*& r)
{
    XMLNode* parent = node->Parent();
    r = (parent && parent->GetKind() == XMLNode::kElement) ? parent : nullptr;
    return true;
}

bool XMLGetElementFirstChild(ScriptCall&, XMLNode* node, XMLNode*& r)
{
    r = ChildAt(node, 0);
    return true;
}

bool XMLGetElementNextSibling(ScriptCall&, XMLNode* node, XMLNode*& r)
{
    r = node->NextSiblingElement(nullptr);
    return true;
}

bool XMLGetElementFirstChildWithName(ScriptCall&, XMLNode* node, const char* name, XMLNode*& r)
{
    r = node->GetChild(Text(name));
    return true;
}

bool XMLGetElementNextSiblingWithName(ScriptCall&, XMLNode* node, const char* name, XMLNode*& r)
{
    r = node->NextSiblingElement(Text(name));
    return true;
}

bool XMLAppendElementChild(ScriptCall&, XMLNode* node, const char* name, const char* value, XMLNode*& r)
{
    r = node->AppendChild(Text(name), Text(value));
    return true;
}

// An element with a value, or without the child the index needs, takes
// nothing.
bool XMLInsertElementChildAt(ScriptCall&, XMLNode* node, u32 index, const char* name, const char* value,
                             XMLNode*& r)
{
    XMLNode* reference;
    bool before;
    if (!node->GetValue().IsEmpty() || !InsertionPlace(node, index, reference, before))
        return true;
    XMLNode* child = XMLNode::CreateNode(Text(name), Text(value));
    if (!child)
        return true;
    r = before ? node->InsertBeforeChild(reference, child) : node->InsertAfterChild(reference, child);
    if (r != child)
    {
        XMLNode::DestroyNode(child);
        r = nullptr;
    }
    return true;
}

// A deep copy of child as it is now (child may be node itself or one of its
// ancestors); child stays where it is.
bool XMLAppendElementChildElement(ScriptCall&, XMLNode* node, XMLNode* child, XMLNode*& r)
{
    if (!node->GetValue().IsEmpty())
        return true;
    r = node->AppendChildBranch(child);
    return true;
}

bool XMLInsertElementChildElementAt(ScriptCall&, XMLNode* node, u32 index, XMLNode* child, XMLNode*& r)
{
    XMLNode* reference;
    bool before;
    if (!node->GetValue().IsEmpty() || !InsertionPlace(node, index, reference, before))
        return true;
    r = before ? node->InsertBeforeChild(reference, *child) : node->InsertAfterChild(reference, *child);
    return true;
}

void XMLRemoveElementChildAt(ScriptCall&, XMLNode* node, u32 index)
{
    node->RemoveChildAt(index);
}

void XMLRemoveElementChild(ScriptCall&, XMLNode* node, XMLNode* child)
{
    node->RemoveChild(child);
}

// --- Attributes ------------------------------------------------------------------------

bool XMLGetElementAttributeCount(ScriptCall&, XMLNode* node, f32& r)
{
    r = (f32)node->GetAttrCount();
    return true;
}

bool XMLGetElementAttributeAt(ScriptCall&, XMLNode* node, u32 index, XMLAttr*& r)
{
    r = node->GetAttr(index);
    return true;
}

bool XMLGetElementAttributeWithName(ScriptCall&, XMLNode* node, const char* name, XMLAttr*& r)
{
    r = node->GetAttr(Text(name));
    return true;
}

bool XMLAppendElementAttribute(ScriptCall&, XMLNode* node, const char* name, const char* value, XMLAttr*& r)
{
    r = node->AppendAttr(Text(name), Text(value));
    return true;
}

void XMLRemoveElementAttributeAt(ScriptCall&, XMLNode* node, u32 index)
{
    node->RemoveAttrAt(index);
}

void XMLRemoveElementAttribute(ScriptCall&, XMLNode* node, XMLAttr* attribute)
{
    node->RemoveAttr(attribute);
}

bool XMLGetAttributeName(ScriptCall&, XMLAttr* attribute, String& r)
{
    r = attribute->GetName();
    return true;
}

void XMLSetAttributeName(ScriptCall&, XMLAttr* attribute, const char* name)
{
    attribute->SetName(Text(name));
}

bool XMLGetAttributeValue(ScriptCall&, XMLAttr* attribute, String& r)
{
    r = attribute->GetValue();
    return true;
}

void XMLSetAttributeValue(ScriptCall&, XMLAttr* attribute, const char* value)
{
    attribute->SetValue(Text(value));
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE xml
#define QOV_PACKAGE_CLASS AIScriptAPI_XML
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/XMLRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
