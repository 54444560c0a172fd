// Translated texts by language, category and reference text, and the choice
// of the language that matches the device.
//
// Texts are keyed by the CRC-32 of their category and of their reference
// text. Language 0 is the reference language: its table holds, among other
// texts, "Short_Language_Description_<n>" and "Long_Language_Description_<n>"
// for each language n, so the number of languages is half the number of
// reference entries. Languages 1..n each have a table of categories.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Localization
{
public:
    typedef IntegerHashTable<String> TextTable;
    typedef IntegerHashTable<TextTable> CategoryTable;

    Localization();
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    // Adds the texts of a translation file (XML: S under the root for the
    // reference language; L, C and S for each further language). Texts
    // already stored stay unless the file replaces them; an unreadable file
    // adds nothing.
    void Load(const String& fileName);
    void Save() {}
    const String& GetFileName() const { return m_sFileName; }

    u32 GetLanguageCount() const { return m_oReference.GetCount() / 2; }
    u32 GetLanguageTableCount() const { return m_aLanguages.GetCount(); }

    void SetTranslationFor(u32 language, const String& category, const String& reference, const String& text);
    // The stored text, else the reference itself.
    const String& GetTranslationFor(u32 language, const String& category, const String& reference) const;
    // The same in the language FindLanguage picks.
    const String& GetTranslationFor(const String& category, const String& reference) const;
    void ResetCategory(const String& category);
    // Drops every language table; the reference table stays.
    void ResetAllCategory();

    // The language whose short description matches the device's language.
    u32 FindLanguage() const;
    u32 GetLanguageFromShortDescription(const String& text) const;
    u32 GetLanguageFromLongDescription(const String& text) const;
    // The short description FindLanguage looks for, for a platform code.
    static const char* GetShortDescriptionOfLanguageCode(u32 code);

    // Where FindLanguage gets the device's language code; replaceable so that
    // a test can pose as a device. Null restores SystemUtils::GetLanguage.
    typedef u8 (*LanguageFunction)();
    static void SetLanguageFunction(LanguageFunction fn);

private:
    void SetReference(u32 key, const String& text);
    u32 FindDescription(const char* format, const String& text) const;
    CategoryTable* GetLanguageTable(u32 language) const;
    bool AppendLanguageTable();

    String m_sFileName;
    TextTable m_oReference;
    // Element n - 1 is language n; tables are owned (allocated through Memory).
    Array<CategoryTable*> m_aLanguages;
};

} // namespace EngineCore
} // namespace Halvane
