/*
 * Stores translated texts and finds them again by language, category and reference text. Language
 * 0 is a single reference table without categories; languages from 1 up each have a table of
 * categories, which in turn hold the texts. Keys are CRC-32 values, not the strings themselves.
 * Load fills the tables from XML, and lookups fall back to the reference text when nothing is
 * stored. The current language is found by comparing the platform's short description with
 * descriptions kept in the reference table, so those must be loaded first.
 */
#include "EngineCore/Kernel/Localization.h"

#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemUtils.h"

#include <cstdio>

namespace Halvane {
namespace EngineCore {

namespace {

u8 PlatformLanguage()
{
    return SystemUtils::GetLanguage();
}

// Shared by all Localization objects, and kept non-null by SetLanguageFunction, so FindLanguage
// calls it without a test.
Localization::LanguageFunction pLanguageFunction = &PlatformLanguage;

// Must give the same key as the overload below for the same text, since Load hashes raw attributes
// and lookups hash String objects. Null and empty text share one key in both.
u32 KeyOf(const String& text)
{
    return Crc32::Compute(text.CStr() ? text.CStr() : "");
}

u32 KeyOf(const char* text)
{
    return Crc32::Compute(text ? text : "");
}

// Short descriptions by platform language code; any other code is "Unknown".
const char* const kShortDescriptions[] = {
    "Unknown", "ALB", "ARA", "BAH", "BUL", "CAT", "CHI", "CZE", "DAN", "DUT", "US",  "FIN",
    "FR",      "GER", "GRE", "HEB", "HUN", "ICE", "ITA", "JAP", "KOR", "NOR", "POL", "POR",
    "RHA",     "ROM", "RUS", "SER", "SLO", "SPA", "SWE", "THA", "TUR", "URD"};
const u32 kShortDescriptionCount = sizeof(kShortDescriptions) / sizeof(kShortDescriptions[0]);

} // namespace

void Localization::SetLanguageFunction(LanguageFunction fn)
{
    pLanguageFunction = fn ? fn : &PlatformLanguage;
}

// Code 12 gives "FR"; the table has 34 entries, so codes from 34 up give "Unknown".
const char* Localization::GetShortDescriptionOfLanguageCode(u32 code)
{
    return code < kShortDescriptionCount ? kShortDescriptions[code] : "Unknown";
}

Localization::Localization() {}

// The tables are freed first, because the list holds plain pointers; the last call then releases
// the list's own storage.
Localization::~Localization()
{
    ResetAllCategory();
    m_aLanguages.RemoveAll(true);
}

bool Localization::AppendLanguageTable()
{
    CategoryTable* table = nullptr;
    if (!QOV_ALLOC(CategoryTable, table, 0))
        return false;
    // The list takes over the table only when Add succeeds; otherwise it is freed here or it would
    // leak.
    if (m_aLanguages.Add(table) == kInvalidIndex)
    {
        QOV_FREE(CategoryTable, table);
        return false;
    }
    return true;
}

// Languages count from 1 while the list counts from 0: language 2 is m_aLanguages[1]. Zero gives
// null because the reference texts live elsewhere.
Localization::CategoryTable* Localization::GetLanguageTable(u32 language) const
{
    if (language == 0 || language > m_aLanguages.GetCount())
        return nullptr;
    return m_aLanguages[language - 1];
}

// Overwrites an existing text even with an empty one. A new key adds at most one language table,
// and just while there are fewer tables than GetLanguageCount() reports.
void Localization::SetReference(u32 key, const String& text)
{
    if (String* existing = m_oReference.Get(key))
    {
        *existing = text;
        return;
    }
    if (!m_oReference.Add(key, text))
        return;
    if (m_aLanguages.GetCount() < GetLanguageCount())
        AppendLanguageTable();
}

void Localization::SetTranslationFor(u32 language, const String& category, const String& reference,
                                     const String& text)
{
    if (language == 0)
    {
        SetReference(KeyOf(reference), text);
        return;
    }
    if (language > GetLanguageCount())
        return;
    CategoryTable* table = GetLanguageTable(language);
    if (!table)
        return;
    const u32 categoryKey = KeyOf(category);
    TextTable* texts = table->Get(categoryKey);
    if (!texts)
    {
        if (!table->AddEmpty(categoryKey))
            return;
        // AddEmpty reports just success, so the new table has to be looked up.
        texts = table->Get(categoryKey);
    }
    const u32 key = KeyOf(reference);
    if (String* existing = texts->Get(key))
    {
        // An empty text does not erase an existing translation. A key seen for the first time is
        // stored as given, even if empty.
        if (!text.IsEmpty())
            *existing = text;
        return;
    }
    texts->Add(key, text);
}

// The result may be the reference argument itself, so do not keep it beyond that string's
// lifetime: with a temporary argument it is valid just to the end of the full expression.
const String& Localization::GetTranslationFor(u32 language, const String& category, const String& reference) const
{
    if (language == 0)
    {
        const String* found = m_oReference.Get(KeyOf(reference));
        return found ? *found : reference;
    }
    const CategoryTable* table = GetLanguageTable(language);
    if (!table)
        return reference;
    const TextTable* texts = table->Get(KeyOf(category));
    if (!texts)
        return reference;
    const String* found = texts->Get(KeyOf(reference));
    return found ? *found : reference;
}

const String& Localization::GetTranslationFor(const String& category, const String& reference) const
{
    const u32 language = FindLanguage();
    const CategoryTable* table = GetLanguageTable(language);
    if (language != 0 && (!table || table->IsEmpty()))
        return reference;
    return GetTranslationFor(language, category, reference);
}

// Removes the category from all languages; the reference texts have no categories and stay.
void Localization::ResetCategory(const String& category)
{
    const u32 key = KeyOf(category);
    for (u32 i = 0; i < m_aLanguages.GetCount(); ++i)
        m_aLanguages[i]->Remove(key);
}

void Localization::ResetAllCategory()
{
    for (u32 i = 0; i < m_aLanguages.GetCount(); ++i)
    {
        CategoryTable* table = m_aLanguages[i];
        QOV_FREE(CategoryTable, table);
    }
    // The storage of the list stays for the tables added later.
    m_aLanguages.RemoveAll(false);
}

// With fewer than three reference texts it settles on language 1 without asking the platform.
u32 Localization::FindLanguage() const
{
    if (m_oReference.GetCount() < 3)
        return 1;
    const String text(GetShortDescriptionOfLanguageCode(pLanguageFunction()));
    return GetLanguageFromShortDescription(text);
}

// Tries numbers from 1 up and returns the first whose stored description equals the text. If
// "Short_Language_Description_2" holds "FR", then "FR" gives 2. With no match the result is 1 when
// any language table exists, else 0, the reference table.
u32 Localization::FindDescription(const char* format, const String& text) const
{
    const u32 count = GetLanguageCount();
    for (u32 n = 1; n <= count; ++n)
    {
        // Large enough for both formats: the short one has 27 characters before a number of at
        // most ten digits.
        char name[64];
        snprintf(name, sizeof(name), format, (int)n);
        const String* found = m_oReference.Get(KeyOf(name));
        if (found && *found == text)
            return n;
    }
    return m_aLanguages.GetCount() ? 1 : 0;
}

u32 Localization::GetLanguageFromShortDescription(const String& text) const
{
    return FindDescription("Short_Language_Description_%i", text);
}

u32 Localization::GetLanguageFromLongDescription(const String& text) const
{
    return FindDescription("Long_Language_Description_%i", text);
}

// Merges into what is already held: nothing is cleared first, and equal keys are overwritten. The
// file name is remembered even when it is empty or cannot be read.
void Localization::Load(const String& fileName)
{
    m_sFileName = fileName;
    if (fileName.IsEmpty())
        return;
    XMLObject xml;
    if (!xml.CreateFromFile(fileName.CStr()))
        return;
    const XMLNode* root = xml.GetDocumentNode()->FirstChildElement(nullptr);
    while (root && root->GetKind() != XMLNode::kElement)
        root = root->NextSiblingElement(nullptr);
    if (!root)
        return;

    // The number comes from the order of the "L" elements, not from an attribute: the second one
    // is language 2. Reordering them in the file changes what each number means.
    u32 language = 0;
    for (u32 i = 0; i < root->GetChildCount(); ++i)
    {
        const XMLNode* child = root->GetChild(i);
        if (child->GetKind() != XMLNode::kElement)
            continue;
        if (child->GetName() == "S")
        {
            SetReference(KeyOf(child->Attribute("Ref")), child->GetValue());
            continue;
        }
        if (!(child->GetName() == "L"))
            continue;
        ++language;
        // Reference texts read earlier may already have added this table through SetReference, so
        // one is appended just when it is lacking.
        if (m_aLanguages.GetCount() < language && !AppendLanguageTable())
            return;
        CategoryTable* table = GetLanguageTable(language);
        if (!table)
            continue; // earlier tables missing: nothing of this language can be kept
        for (u32 c = 0; c < child->GetChildCount(); ++c)
        {
            const XMLNode* cat = child->GetChild(c);
            if (cat->GetKind() != XMLNode::kElement || !(cat->GetName() == "C"))
                continue;
            const u32 categoryKey = KeyOf(cat->Attribute("Cat"));
            // A category that appears twice in one language is merged into the same table.
            if (!table->Contains(categoryKey) && !table->AddEmpty(categoryKey))
                continue;
            TextTable* texts = table->Get(categoryKey);
            for (u32 s = 0; s < cat->GetChildCount(); ++s)
            {
                const XMLNode* entry = cat->GetChild(s);
                if (entry->GetKind() != XMLNode::kElement || !(entry->GetName() == "S"))
                    continue;
                const char* ref = entry->Attribute("Ref");
                // An entry without text stores its own reference, so a reference "Play" with no
                // value translates to "Play". Unlike SetTranslationFor, this replaces an earlier
                // text of the same key.
                const String text = entry->GetValue().IsEmpty() ? String(ref ? ref : "") : entry->GetValue();
                const u32 key = KeyOf(ref);
                if (String* existing = texts->Get(key))
                    *existing = text;
                else
                    texts->Add(key, text);
            }
        }
    }
}

} // namespace EngineCore
} // namespace Halvane
