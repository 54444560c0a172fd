// Rewrites the ARB program texts of the device (generated or canned) as
// GLSL ES 1.00 shaders, statement by statement and purely textually. There is
// no parser: what is not recognised is dropped, and the GLSL compiler reports
// whatever is left wrong.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXProgramText.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// A run of characters inside the input text (not terminated).
struct Span
{
    const char* p;
    u32 n;

    // The length test comes first, so memcmp stays inside the statement, which has no terminator
    // to stop it. A span shorter than the prefix is simply no match.
    bool StartsWith(const char* prefix) const
    {
        const u32 k = (u32)std::strlen(prefix);
        return n >= k && std::memcmp(p, prefix, k) == 0;
    }
    bool Contains(const char* needle) const
    {
        const u32 k = (u32)std::strlen(needle);
        if (k > n)
            return false;
        for (u32 i = 0; i + k <= n; ++i)
            if (std::memcmp(p + i, needle, k) == 0)
                return true;
        return false;
    }
    // Compares the whole span, so "result.position" does not match the longer "result.position.x".
    bool Equals(const char* text) const { return std::strlen(text) == n && std::memcmp(p, text, n) == 0; }
};

bool IsLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Statements end at ";", a line break or the end; " ", line breaks and ";"
// between them are skipped. Tabs are ordinary characters.
class Statements
{
public:
    // A null text is read as an empty one, so the first Next already returns false.
    explicit Statements(const char* text) : m_pCursor(text ? text : "") {}
    // False at the end of the text (the empty statement).
    bool Next(Span& out)
    {
        // Skipping whole runs of separators means a blank line or ";" followed by a line break
        // never gives an empty statement in mid-text. That is why a length of zero can stand for
        // the end.
        while (*m_pCursor == ' ' || *m_pCursor == ';' || IsLineBreak(*m_pCursor))
            ++m_pCursor;
        const char* start = m_pCursor;
        // The cursor stops on the separator or the terminating NUL without passing it. Further
        // calls at the end therefore keep returning false instead of reading beyond the text.
        while (*m_pCursor && *m_pCursor != ';' && !IsLineBreak(*m_pCursor))
            ++m_pCursor;
        out.p = start;
        out.n = (u32)(m_pCursor - start);
        return out.n != 0;
    }

private:
    const char* m_pCursor;
};

// The declared name after the statement's keyword: spaces skipped, then up
// to " ", "=", ";" (and "[" for parameters).
Span DeclaredName(const Span& s, u32 keywordLength, bool stopAtBracket, u32* end = nullptr)
{
    u32 i = keywordLength;
    while (i < s.n && s.p[i] == ' ')
        ++i;
    const u32 start = i;
    while (i < s.n && s.p[i] != ' ' && s.p[i] != '=' && s.p[i] != ';' && !(stopAtBracket && s.p[i] == '['))
        ++i;
    // Index in s just behind the name, from which the caller can go on to read the value.
    if (end)
        *end = i;
    return Span{s.p + start, i - start};
}

void AppendSpan(GFXProgramText& out, const Span& s)
{
    out.Append(s.p, s.n);
}

// Lowest n of the "<prefix>n]" (n = 0 to 7) that s contains, or -1: the
// first found when testing 0 to 7 in order.
int FirstIndexed(const Span& s, const char* prefix)
{
    const u32 k = (u32)std::strlen(prefix);
    int best = -1;
    // The bound keeps both the digit and the "]" after the prefix inside the span. The scan goes
    // on after a hit to find the lowest index: "texture[3] texture[1]" gives 1. "texture[12]"
    // gives no hit, as the character after the 1 is not "]".
    for (u32 i = 0; i + k + 2 <= s.n; ++i)
    {
        if (std::memcmp(s.p + i, prefix, k) != 0)
            continue;
        const char digit = s.p[i + k];
        if (digit >= '0' && digit <= '7' && s.p[i + k + 1] == ']' && (best < 0 || digit - '0' < best))
            best = digit - '0';
    }
    return best;
}

// Operand texts replaced by their GLSL form; every other operand is copied.
struct Replacement
{
    const char* sFrom;
    const char* sTo;
};
// Rows are compared with the whole operand, so their order does not matter, and a component form
// such as result.position.x needs a row of its own. The vTexCoord and uFPTexture names must stay
// the same as those declared by TranslateProgramString_ARB_to_GLSL.
const Replacement kReplacements[] = {
    {"result.position", "gl_Position"},
    {"result.position.x", "gl_Position.x"},
    {"result.position.y", "gl_Position.y"},
    {"result.position.z", "gl_Position.z"},
    {"result.position.w", "gl_Position.w"},
    {"result.color", "gl_FragColor"},
    {"result.color.rgb", "gl_FragColor.rgb"},
    {"result.color.a", "gl_FragColor.a"},
    {"fragment.texcoord[0]", "vTexCoord0"},
    {"fragment.texcoord[1]", "vTexCoord1"},
    {"fragment.texcoord[2]", "vTexCoord2"},
    {"fragment.texcoord[3]", "vTexCoord3"},
    {"fragment.texcoord[4]", "vTexCoord4"},
    {"fragment.texcoord[5]", "vTexCoord5"},
    {"fragment.texcoord[6]", "vTexCoord6"},
    {"fragment.texcoord[7]", "vTexCoord7"},
    {"texture[0]", "uFPTexture0"},
    {"texture[1]", "uFPTexture1"},
    {"texture[2]", "uFPTexture2"},
    {"texture[3]", "uFPTexture3"},
    {"texture[4]", "uFPTexture4"},
    {"texture[5]", "uFPTexture5"},
    {"texture[6]", "uFPTexture6"},
    {"texture[7]", "uFPTexture7"},
};

// The result points either at a string literal or into the input text, so the input must stay
// alive until the operand has been appended.
Span Replace(const Span& operand)
{
    for (const Replacement& r : kReplacements)
        if (operand.Equals(r.sFrom))
            return Span{r.sTo, (u32)std::strlen(r.sTo)};
    return operand;
}

// Up to four operands after the opcode: spaces skipped, then up to " ", ","
// or ";", and that one separator skipped. A missing operand is empty.
void ReadOperands(const Span& s, u32 start, Span (&ops)[4])
{
    u32 i = start;
    for (Span& op : ops)
    {
        // Once the statement is used up neither loop advances, and the remaining entries become
        // empty spans. All four are therefore set, however few operands there are.
        while (i < s.n && s.p[i] == ' ')
            ++i;
        const u32 first = i;
        while (i < s.n && s.p[i] != ' ' && s.p[i] != ',' && s.p[i] != ';')
            ++i;
        op = Replace(Span{s.p + first, i - first});
        if (i < s.n)
            ++i;
    }
}

// The constructor that wraps a value written to dst, from its write mask.
const char* Constructor(const Span& dst)
{
    // Counts the characters behind the first dot: "R0.xyz" has three and gives vec3, and a name
    // without a mask gives vec4. GLSL does not convert between vector sizes on assignment. The
    // constructor cuts a wider value down, or spreads a scalar such as a dot product over all
    // components.
    for (u32 i = 0; i < dst.n; ++i)
        if (dst.p[i] == '.')
        {
            switch (dst.n - i - 1)
            {
            case 1: return "float(";
            case 2: return "vec2(";
            case 3: return "vec3(";
            default: return "vec4(";
            }
        }
    return "vec4(";
}

// The values are indices into kOpcodeNames, so both lists must be kept in the same order and
// changed together.
enum Opcode
{
    kMOV,
    kADD,
    kSUB,
    kMUL,
    kMAD,
    kDP3,
    kDP4,
    kABS,
    kMAX,
    kMIN,
    kFRC,
    kPOW,
    kRSQ,
    kRCP,
    kEX2,
    kXPD,
    kLRP,
    kSGE,
    kSLT,
    kTEX,
    kTXP,
    kNRM,
    kKIL,
    kDSC
};

const char* const kOpcodeNames[] = {"MOV", "ADD", "SUB", "MUL", "MAD", "DP3", "DP4", "ABS",
                                    "MAX", "MIN", "FRC", "POW", "RSQ", "RCP", "EX2", "XPD",
                                    "LRP", "SGE", "SLT", "TEX", "TXP", "NRM", "KIL", "DSC"};

// The expression of an arithmetic instruction (without constructor or clamp).
void AppendExpression(GFXProgramText& out, int op, const Span& a, const Span& b, const Span& c)
{
    // a, b and c are the source operands in ARB order, already in GLSL form. An operand the
    // statement lacks is empty and leaves a gap in the expression.
    switch (op)
    {
    case kMOV: AppendSpan(out, a); break;
    case kADD: AppendSpan(out, a), out.Append(" + "), AppendSpan(out, b); break;
    case kSUB: AppendSpan(out, a), out.Append(" - "), AppendSpan(out, b); break;
    case kMUL: AppendSpan(out, a), out.Append(" * "), AppendSpan(out, b); break;
    case kMAD:
        AppendSpan(out, a), out.Append(" * "), AppendSpan(out, b), out.Append(" + "), AppendSpan(out, c);
        break;
    // vec3() drops the fourth component, which keeps w out of the sum; DP4 takes the operands
    // whole.
    case kDP3:
        out.Append("dot(vec3("), AppendSpan(out, a), out.Append("), vec3("), AppendSpan(out, b), out.Append("))");
        break;
    case kDP4: out.Append("dot("), AppendSpan(out, a), out.Append(", "), AppendSpan(out, b), out.Append(")"); break;
    case kABS: out.Append("abs("), AppendSpan(out, a), out.Append(")"); break;
    case kMAX: out.Append("max("), AppendSpan(out, a), out.Append(", "), AppendSpan(out, b), out.Append(")"); break;
    case kMIN: out.Append("min("), AppendSpan(out, a), out.Append(", "), AppendSpan(out, b), out.Append(")"); break;
    case kFRC: out.Append("fract("), AppendSpan(out, a), out.Append(")"); break;
    case kPOW: out.Append("pow("), AppendSpan(out, a), out.Append(", "), AppendSpan(out, b), out.Append(")"); break;
    case kRSQ: out.Append("inversesqrt("), AppendSpan(out, a), out.Append(")"); break;
    case kRCP: out.Append("1.0 / "), AppendSpan(out, a); break;
    case kEX2: out.Append("exp2("), AppendSpan(out, a), out.Append(")"); break;
    // cross() exists only for vec3, so the operands are cut to three components and the result is
    // padded with 0.0 to a vec4. The destination's constructor can then shorten it like any other
    // value.
    case kXPD:
        out.Append("vec4(cross(vec3("), AppendSpan(out, a), out.Append("), vec3("), AppendSpan(out, b),
            out.Append(")), 0.0)");
        break;
    // LRP weights b by a and c by 1 - a, while mix() takes the weight last and applies it to its
    // second argument, hence the reversed order. With a = 0.25, b = 8 and c = 4, mix(4, 8, 0.25)
    // is 3 + 2 = 5.
    case kLRP:
        out.Append("mix("), AppendSpan(out, c), out.Append(", "), AppendSpan(out, b), out.Append(", "),
            AppendSpan(out, a), out.Append(")");
        break;
    // step(edge, x) is 1.0 when x is not below edge, so b has to be the edge to get a >= b. Equal
    // operands give 1.0.
    case kSGE: out.Append("step("), AppendSpan(out, b), out.Append(", "), AppendSpan(out, a), out.Append(")"); break;
    // The < operator of GLSL takes scalars only, so this form needs single-component operands.
    case kSLT: out.Append("("), AppendSpan(out, a), out.Append("<"), AppendSpan(out, b), out.Append(")?1.0:0.0"); break;
    case kTEX:
    case kTXP:
    {
        // The third source operand is the texture target; anything other than exactly "2D" selects
        // the rectangle functions.
        const bool flat = c.Equals("2D");
        if (op == kTEX)
            out.Append(flat ? "texture2D(" : "texture2DRect(");
        else
            out.Append(flat ? "texture2DProj(" : "texture2DRectProj(");
        // GLSL wants the sampler before the coordinate, the reverse of the ARB order. "TEX R0,
        // fragment.texcoord[0], texture[0], 2D" becomes "R0 = vec4(texture2D(uFPTexture0,
        // vec2(vTexCoord0)));". TXP passes all four components, because the projection divides by
        // the last one.
        AppendSpan(out, b);
        out.Append(op == kTEX ? ", vec2(" : ", vec4(");
        AppendSpan(out, a);
        out.Append("))");
        break;
    }
    default: break;
    }
}

// Appends one GLSL line for a statement that begins with a known opcode, and nothing for others.
// Declarations and the program header can thus be passed in along with the instructions.
void TranslateInstruction(GFXProgramText& out, const Span& s)
{
    for (int op = 0; op < (int)(sizeof(kOpcodeNames) / sizeof(kOpcodeNames[0])); ++op)
    {
        // "OP " or, except for the three without one, "OP_SAT ".
        const u32 k = (u32)std::strlen(kOpcodeNames[op]);
        // A statement must be longer than the name, which makes reading s.p[k] below valid.
        if (s.n <= k || std::memcmp(s.p, kOpcodeNames[op], k) != 0)
            continue;
        bool sat = false;
        u32 start;
        if (s.p[k] == ' ')
            start = k + 1;
        else if (op != kNRM && op != kKIL && op != kDSC && Span{s.p + k, s.n - k}.StartsWith("_SAT "))
        {
            // Skips the five characters of "_SAT ": for "MUL_SAT R0, R1, R2" the operands start at
            // index 8.
            start = k + 5;
            sat = true;
        }
        else
            continue;

        Span ops[4];
        ReadOperands(s, start, ops);
        // The destination has been through Replace too, so its mask is counted on the GLSL name:
        // "gl_FragColor.rgb" gives vec3.
        const Span& d = ops[0];
        switch (op)
        {
        // These three return early because they do not fit the pattern of a constructor around an
        // expression. NRM assigns without a constructor, so source and destination must have the
        // same size.
        case kNRM:
            AppendSpan(out, d), out.Append(" = normalize("), AppendSpan(out, ops[1]), out.Append(");\n");
            return;
        case kKIL: out.Append("if("), AppendSpan(out, d), out.Append("<0.0) discard;\n"); return;
        case kDSC:
            out.Append("if("), AppendSpan(out, d), out.Append("<="), AppendSpan(out, ops[1]),
                out.Append(") discard;\n");
            return;
        default: break;
        }
        AppendSpan(out, d);
        out.Append(" = ");
        out.Append(Constructor(d));
        // Step and set-on-less-than already give 0 or 1.
        const bool clamp = sat && op != kSGE && op != kSLT;
        // The clamp goes inside the constructor. "MAD_SAT R0.xyz, R1, R2, R3" becomes "R0.xyz =
        // vec3(clamp(R1 * R2 + R3, 0.0, 1.0));".
        if (clamp)
            out.Append("clamp(");
        AppendExpression(out, op, ops[1], ops[2], ops[3]);
        if (clamp)
            out.Append(", 0.0, 1.0)");
        out.Append(");\n");
        return;
    }
}

} // namespace

// GLSL needs declarations before use, so the text is scanned again for each kind of declaration,
// and the instructions come last. The result lives in a static buffer: it is valid until the next
// call, calls must not overlap, and an earlier result must not be passed in as text, since
// clearing the buffer would erase it.
const char* GFXDevice::TranslateProgramString_ARB_to_GLSL(const char* text) const
{
    static GFXProgramText out;
    out.Clear();

    Span s;
    Statements first(text);
    const bool fragment = first.Next(s) && s.Contains("!!ARBfp1.0");
    // GLSL ES fragment shaders have no default precision for float, so this must precede the first
    // vec4 declaration. Vertex shaders do have one.
    if (fragment)
        out.Append("precision highp float;\n");

    // Attributes (vertex inputs, or fragment inputs as varyings).
    Statements attributes(text);
    // Only the name is kept and the binding after "=" is dropped: "ATTRIB pos = vertex.position"
    // gives "attribute vec4 pos;" in a vertex program.
    while (attributes.Next(s))
        if (s.StartsWith("ATTRIB "))
        {
            out.Append(fragment ? "varying " : "attribute ");
            out.Append("vec4 ");
            AppendSpan(out, DeclaredName(s, 7, false));
            out.Append(";\n");
        }

    // Parameters and, in fragment programs, the samplers in order of use.
    bool samplerSeen[8] = {};
    Statements parameters(text);
    while (parameters.Next(s))
    {
        if (s.StartsWith("PARAM "))
        {
            u32 end = 0;
            const Span name = DeclaredName(s, 6, true, &end);
            // These names mark parameters whose value is written in the program. "PARAM
            // uFPConstant0 = {1.0, 0.5, 0.0, 2.0}" becomes "const vec4 uFPConstant0 = vec4( 1.0,
            // 0.5, 0.0, 2.0);". Other parameters become uniforms and lose their binding.
            if (s.Contains("uVPConstant") || s.Contains("uFPConstant"))
            {
                out.Append("const vec4 ");
                AppendSpan(out, name);
                out.Append(" = vec4( ");
                u32 i = end;
                while (i < s.n && (s.p[i] == '=' || s.p[i] == ' ' || s.p[i] == '{'))
                    ++i;
                const u32 first = i;
                while (i < s.n && s.p[i] != '}' && s.p[i] != ';')
                    ++i;
                out.Append(s.p + first, i - first);
                out.Append(");\n");
            }
            else
            {
                out.Append("uniform vec4 ");
                AppendSpan(out, name);
                out.Append(";\n");
            }
        }
        else if (fragment && s.Contains("texture"))
        {
            const int unit = FirstIndexed(s, "texture[");
            // A unit may be declared only once, so the first statement found for it settles its
            // sampler type.
            if (unit >= 0 && !samplerSeen[unit])
            {
                samplerSeen[unit] = true;
                out.AppendF(s.Contains("RECT") ? "uniform lowp sampler2DRect uFPTexture%d;\n"
                                               : "uniform lowp sampler2D uFPTexture%d;\n",
                            unit);
            }
        }
    }

    // Varyings: texture-coordinate sets read by a fragment program, outputs
    // of a vertex program.
    bool setSeen[8] = {};
    Statements varyings(text);
    while (varyings.Next(s))
    {
        if (fragment)
        {
            // Only statements sorting after "ATTRIB" by their first six
            // characters (so neither ATTRIB, ABS nor ADD statements).
            char head[7] = {};
            // Copies at most six characters into the zeroed seven, so a shorter statement stays
            // terminated for the comparison.
            std::memcpy(head, s.p, s.n < 6 ? s.n : 6);
            if (std::strncmp(head, "ATTRIB", 6) <= 0)
                continue;
            const int set = FirstIndexed(s, "fragment.texcoord[");
            if (set >= 0 && !setSeen[set])
            {
                setSeen[set] = true;
                out.AppendF("varying vec4 vTexCoord%d;\n", set);
            }
        }
        else if (s.StartsWith("OUTPUT "))
        {
            out.Append("varying vec4 ");
            AppendSpan(out, DeclaredName(s, 7, false));
            out.Append(";\n");
        }
    }

    out.Append("void main()\n{\n");
    Statements temporaries(text);
    // Temporaries become locals of main, declared ahead of all instructions wherever their TEMP
    // statement stood.
    while (temporaries.Next(s))
        if (s.StartsWith("TEMP "))
        {
            out.Append("vec4 ");
            AppendSpan(out, DeclaredName(s, 5, false));
            out.Append(";\n");
        }
    Statements instructions(text);
    while (instructions.Next(s))
        TranslateInstruction(out, s);
    out.Append("}\n");
    return out.CStr();
}

} // namespace EngineCore
} // namespace Halvane
