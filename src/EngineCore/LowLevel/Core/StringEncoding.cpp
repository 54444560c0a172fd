// HTML character references and form URL encoding of a String, in place.
// Texts are single bytes: the upper half reads as Latin-1, except 128 (euro)
// and 150 (dash) as in code page 1252.
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

namespace {

// Reference number of each byte that HTMLEncode replaces; 0 for the others.
struct EncodeTable
{
    u16 ref[256];
    EncodeTable()
    {
        std::memset(ref, 0, sizeof(ref));
        const u8 singles[] = {34, 60, 62, 161, 162, 163, 165, 167, 169, 171, 174, 177, 181, 182, 183, 187, 191, 223, 255};
        for (u8 b : singles)
            ref[b] = b;
        const u8 ranges[][2] = {{192, 207}, {209, 214}, {216, 220}, {224, 239}, {241, 252}};
        for (const auto& r : ranges)
            for (u32 b = r[0]; b <= r[1]; ++b)
                ref[b] = (u16)b;
        ref[128] = 8364;
        ref[150] = 8211;
    }
};

const EncodeTable& Encodable()
{
    static const EncodeTable table;
    return table;
}

struct NamedReference
{
    const char* name;
    u8 byte;
};

// Named references understood by HTMLDecode.
const NamedReference kNamed[] = {
    {"nbsp", 32},    {"quot", 34},    {"amp", 38},     {"lt", 60},      {"gt", 62},      {"euro", 128},
    {"mdash", 150},  {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"yen", 165},    {"sect", 167},
    {"copy", 169},   {"laquo", 171},  {"reg", 174},    {"plusmn", 177}, {"micro", 181},  {"para", 182},
    {"middot", 183}, {"raquo", 187},  {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196},   {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206},
    {"Iuml", 207},   {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},  {"Otilde", 213},
    {"Ouml", 214},   {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},  {"Uuml", 220},
    {"szlig", 223},  {"agrave", 224}, {"aacute", 225}, {"acirc", 226},  {"atilde", 227}, {"auml", 228},
    {"aring", 229},  {"aelig", 230},  {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234},
    {"euml", 235},   {"igrave", 236}, {"iacute", 237}, {"icirc", 238},  {"iuml", 239},   {"ntilde", 241},
    {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},  {"otilde", 245}, {"ouml", 246},   {"divide", 247},
    {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},  {"uuml", 252},   {"yuml", 255},
};

// The longest reference of the decoding table, "&" and ";" included.
const u32 kMaxReference = 8;

// The byte of the reference body (the text between "&" and ";"), or 0 when
// the decoding table does not hold it.
u8 DecodeReference(const char* body, u32 n)
{
    if (n >= 2 && body[0] == '#')
    {
        u32 value = 0;
        for (u32 i = 1; i < n; ++i)
        {
            if (body[i] < '0' || body[i] > '9')
                return 0;
            value = value * 10 + (u32)(body[i] - '0');
        }
        // No leading zeros: only the exact decimal spelling is a reference.
        if (body[1] == '0')
            return 0;
        if (value == 38)
            return 38;
        if (value == 8364)
            return 128;
        if (value == 8211)
            return 150;
        if (value < 256 && value != 128 && value != 150 && Encodable().ref[value] == value)
            return (u8)value;
        return 0;
    }
    for (const NamedReference& r : kNamed)
        if (std::strlen(r.name) == n && std::memcmp(r.name, body, n) == 0)
            return r.byte;
    return 0;
}

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A scratch buffer from Memory for building a converted text.
class Scratch
{
public:
    explicit Scratch(u64 size) : m_pData(nullptr), m_iSize(0)
    {
        if (size > 0 && size <= 0xFFFFFFFFull)
        {
            m_pData = static_cast<char*>(Memory::OptimizedMalloc((u32)size, 21, __FILE__, __LINE__));
            if (m_pData)
                m_iSize = (u32)size;
        }
    }
    ~Scratch()
    {
        if (m_pData)
            Memory::OptimizedFree(m_pData, m_iSize);
    }
    char* Get() { return m_pData; }

private:
    char* m_pData;
    u32 m_iSize;
};

// Replaces the text of s by convert(text, length, out), which writes at most
// growth bytes per input byte to out and returns how many it wrote. Nothing
// happens to an empty string or when the scratch buffer cannot be had.
template <typename Convert> void Rewrite(String& s, u32 growth, Convert convert)
{
    if (s.IsEmpty())
        return;
    const u32 len = s.GetTextLength();
    Scratch out((u64)len * growth + 1);
    if (!out.Get())
        return;
    const u32 n = convert(s.GetBuffer(), len, out.Get());
    String result;
    result.AddData(n, out.Get());
    s = std::move(result);
}

} // namespace

void String::HTMLEncode()
{
    // Every byte becomes at most "&#8364;" (7 bytes).
    Rewrite(*this, 7, [](const char* in, u32 len, char* o) {
        const EncodeTable& table = Encodable();
        u32 n = 0;
        for (u32 i = 0; i < len; ++i)
        {
            const unsigned char c = (unsigned char)in[i];
            if (IsAsciiAlnum(c))
                o[n++] = (char)c;
            else if (c == ' ')
            {
                // The character before, as already converted, decides.
                if (n > 0 && o[n - 1] == ' ')
                {
                    std::memcpy(o + n, "&#160;", 6);
                    n += 6;
                }
                else
                    o[n++] = ' ';
            }
            else if (c == '&' && i + 1 < len && in[i + 1] == '#')
            {
                std::memcpy(o + n, "&#38;", 5);
                n += 5;
            }
            else if (table.ref[c])
                n += (u32)std::snprintf(o + n, 8, "&#%u;", (unsigned)table.ref[c]);
            else
                o[n++] = (char)c;
        }
        return n;
    });
}

void String::HTMLDecode()
{
    Rewrite(*this, 1, [](const char* in, u32 len, char* o) {
        u32 n = 0;
        u32 i = 0;
        while (i < len)
        {
            if (in[i] == '&')
            {
                // The next ";" within the longest reference's reach.
                const u32 reach = std::min<u32>(len - i, kMaxReference);
                const char* semi = static_cast<const char*>(std::memchr(in + i + 1, ';', reach - 1));
                const u32 bodyLength = semi ? (u32)(semi - (in + i + 1)) : 0;
                const u8 byte = semi ? DecodeReference(in + i + 1, bodyLength) : 0;
                if (byte)
                {
                    // Decoded text is never read again.
                    o[n++] = (char)byte;
                    i += bodyLength + 2;
                    continue;
                }
            }
            o[n++] = in[i++];
        }
        return n;
    });
}

void String::URLEncode()
{
    Rewrite(*this, 3, [](const char* in, u32 len, char* o) {
        u32 n = 0;
        for (u32 i = 0; i < len; ++i)
        {
            const unsigned char c = (unsigned char)in[i];
            if (c == ' ')
                o[n++] = '+';
            else if (IsAsciiAlnum(c))
                o[n++] = (char)c;
            else
                n += (u32)std::snprintf(o + n, 4, "%%%.2X", (unsigned)c);
        }
        return n;
    });
}

void String::URLDecode()
{
    Rewrite(*this, 1, [](const char* in, u32 len, char* o) {
        u32 n = 0;
        for (u32 i = 0; i < len; ++i)
        {
            const char c = in[i];
            if (c == '+')
                o[n++] = ' ';
            else if (c == '%' && i + 2 < len && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0)
            {
                const int byte = HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]);
                // A text cannot hold a zero byte: "%00" is dropped.
                if (byte)
                    o[n++] = (char)byte;
                i += 2;
            }
            else
                o[n++] = c;
        }
        return n;
    });
}

} // namespace EngineCore
} // namespace Halvane
