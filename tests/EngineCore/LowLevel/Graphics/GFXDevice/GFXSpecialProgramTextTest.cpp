// The special fragment programs that GLES2 cannot run (the shadow receivers,
// the rectangle-texture variants), run here by a small evaluator of the ARB
// fragment program text on one fragment: names must be declared before use,
// samples come from maps the test describes, and KIL discards.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

struct Vec4
{
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

Vec4 V(float x, float y, float z, float w)
{
    Vec4 r;
    r[0] = x;
    r[1] = y;
    r[2] = z;
    r[3] = w;
    return r;
}

// A sample request: the unit, the coordinates used, and whether the target
// was a rectangle texture.
typedef std::function<Vec4(int unit, const Vec4& coords, bool rect)> Sampler;

struct Fragment
{
    Vec4 aLocal[16];
    Vec4 aTexCoord[8];
    Vec4 oColor;
    Sampler fSample;
};

struct Outcome
{
    bool bValid = false; // parsed and ran
    std::string sError;
    bool bKilled = false;
    Vec4 oColor;
};

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t;");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

int Component(char c)
{
    switch (c)
    {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
    }
}

// Evaluates one ARB fragment program for one fragment.
class Evaluator
{
public:
    Evaluator(const Fragment& f) : m_f(f) {}

    Outcome Run(const std::string& text)
    {
        Outcome out;
        std::istringstream in(text);
        std::string line;
        bool first = true;
        while (std::getline(in, line))
        {
            line = Trim(line);
            if (line.empty())
                continue;
            if (first)
            {
                first = false;
                if (line != "!!ARBfp1.0")
                    return Fail(out, "no header");
                continue;
            }
            if (line == "END")
                break;
            if (!Statement(line, out))
                return Fail(out, m_error + " in: " + line);
            if (out.bKilled)
                break;
        }
        out.bValid = true;
        out.oColor = m_result;
        return out;
    }

private:
    Outcome& Fail(Outcome& out, const std::string& why)
    {
        out.bValid = false;
        out.sError = why;
        return out;
    }

    bool Error(const std::string& e)
    {
        m_error = e;
        return false;
    }

    bool Statement(const std::string& line, Outcome& out)
    {
        const size_t space = line.find(' ');
        const std::string op = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space + 1));
        if (op == "OPTION")
            return true;
        if (op == "TEMP")
        {
            m_vars[rest] = Vec4();
            return true;
        }
        if (op == "PARAM" || op == "ATTRIB")
            return Declare(rest);
        std::vector<std::string> args;
        std::string cur;
        int depth = 0;
        for (char c : rest)
        {
            if (c == '{' || c == '[')
                ++depth;
            if (c == '}' || c == ']')
                --depth;
            if (c == ',' && depth == 0)
            {
                args.push_back(Trim(cur));
                cur.clear();
            }
            else
                cur += c;
        }
        if (!cur.empty())
            args.push_back(Trim(cur));
        return Instruction(op, args, out);
    }

    bool Declare(const std::string& rest)
    {
        const size_t eq = rest.find('=');
        if (eq == std::string::npos)
            return Error("declaration without a binding");
        const std::string name = Trim(rest.substr(0, eq));
        const std::string binding = Trim(rest.substr(eq + 1));
        Vec4 value;
        if (binding[0] == '{')
        {
            std::string inner = binding.substr(1, binding.find('}') - 1);
            std::istringstream s(inner);
            std::string item;
            int i = 0;
            while (std::getline(s, item, ',') && i < 4)
                value[i++] = std::strtof(item.c_str(), nullptr);
        }
        else if (!Binding(binding, value))
            return false;
        m_vars[name] = value;
        return true;
    }

    // fragment.texcoord[n], fragment.color, program.local[n]
    bool Binding(const std::string& b, Vec4& value)
    {
        auto index = [&](const char* prefix, int& n) {
            const size_t l = std::strlen(prefix);
            if (b.compare(0, l, prefix) != 0)
                return false;
            n = std::atoi(b.c_str() + l);
            return true;
        };
        int n = 0;
        if (index("fragment.texcoord[", n) && n >= 0 && n < 8)
            value = m_f.aTexCoord[n];
        else if (b == "fragment.color")
            value = m_f.oColor;
        else if (index("program.local[", n) && n >= 0 && n < 16)
            value = m_f.aLocal[n];
        else
            return Error("unknown binding " + b);
        return true;
    }

    // [-]name[.swizzle], where name is declared or a fragment binding.
    bool Source(std::string s, Vec4& out)
    {
        bool negate = false;
        if (!s.empty() && s[0] == '-')
        {
            negate = true;
            s = Trim(s.substr(1));
        }
        std::string base = s, swizzle;
        const size_t close = s.find(']');
        const size_t dot = s.find('.', close == std::string::npos ? (s.compare(0, 9, "fragment.") == 0 ? 9 : 0)
                                                                  : close);
        if (dot != std::string::npos)
        {
            base = s.substr(0, dot);
            swizzle = s.substr(dot + 1);
        }
        Vec4 value;
        auto it = m_vars.find(base);
        if (it != m_vars.end())
            value = it->second;
        else if (!Binding(base, value))
            return false;
        if (!swizzle.empty())
        {
            // One component, or up to four (the last one repeated).
            if (swizzle.size() > 4)
                return Error("bad swizzle " + swizzle);
            Vec4 r;
            for (int i = 0; i < 4; ++i)
            {
                const int c = Component(swizzle[i < (int)swizzle.size() ? i : swizzle.size() - 1]);
                if (c < 0)
                    return Error("bad swizzle " + swizzle);
                r[i] = value[c];
            }
            value = r;
        }
        if (negate)
            for (int i = 0; i < 4; ++i)
                value[i] = -value[i];
        out = value;
        return true;
    }

    bool Instruction(std::string op, const std::vector<std::string>& a, Outcome& out)
    {
        bool saturate = false;
        if (op.size() > 4 && op.compare(op.size() - 4, 4, "_SAT") == 0)
        {
            saturate = true;
            op = op.substr(0, op.size() - 4);
        }
        if (op == "KIL")
        {
            Vec4 s;
            if (a.size() != 1 || !Source(a[0], s))
                return a.size() == 1 ? false : Error("KIL takes one operand");
            for (int i = 0; i < 4; ++i)
                if (s[i] < 0.0f)
                    out.bKilled = true;
            return true;
        }
        if (a.empty())
            return Error("no destination");
        const bool sample = op == "TEX" || op == "TXP";
        const size_t sources = sample ? 1 : a.size() - 1;
        std::vector<Vec4> s(sources);
        for (size_t i = 0; i < sources; ++i)
            if (!Source(a[1 + i], s[i]))
                return false;
        Vec4 r;
        auto each = [&](std::function<float(int)> f) {
            for (int i = 0; i < 4; ++i)
                r[i] = f(i);
        };
        auto need = [&](size_t n) { return sources == n ? true : Error(op + " takes " + std::to_string(n)); };
        if (sample)
        {
            if (a.size() != 4)
                return Error("sample takes a unit and a target");
            const std::string unit = a[2];
            if (unit.compare(0, 8, "texture[") != 0)
                return Error("bad unit " + unit);
            Vec4 c = s[0];
            if (op == "TXP")
                for (int i = 0; i < 3; ++i)
                    c[i] /= s[0][3];
            if (a[3] != "2D" && a[3] != "RECT")
                return Error("bad target " + a[3]);
            r = m_f.fSample(std::atoi(unit.c_str() + 8), c, a[3] == "RECT");
        }
        else if (op == "MOV" && need(1))
            r = s[0];
        else if (op == "ABS" && need(1))
            each([&](int i) { return std::fabs(s[0][i]); });
        else if (op == "FRC" && need(1))
            each([&](int i) { return s[0][i] - std::floor(s[0][i]); });
        else if (op == "ADD" && need(2))
            each([&](int i) { return s[0][i] + s[1][i]; });
        else if (op == "SUB" && need(2))
            each([&](int i) { return s[0][i] - s[1][i]; });
        else if (op == "MUL" && need(2))
            each([&](int i) { return s[0][i] * s[1][i]; });
        else if (op == "MIN" && need(2))
            each([&](int i) { return std::fmin(s[0][i], s[1][i]); });
        else if (op == "MAX" && need(2))
            each([&](int i) { return std::fmax(s[0][i], s[1][i]); });
        else if (op == "SLT" && need(2))
            each([&](int i) { return s[0][i] < s[1][i] ? 1.0f : 0.0f; });
        else if (op == "SGE" && need(2))
            each([&](int i) { return s[0][i] >= s[1][i] ? 1.0f : 0.0f; });
        else if (op == "MAD" && need(3))
            each([&](int i) { return s[0][i] * s[1][i] + s[2][i]; });
        else if (op == "LRP" && need(3))
            each([&](int i) { return s[0][i] * s[1][i] + (1.0f - s[0][i]) * s[2][i]; });
        else if (op == "CMP" && need(3))
            each([&](int i) { return s[0][i] < 0.0f ? s[1][i] : s[2][i]; });
        else if ((op == "DP3" || op == "DP4") && need(2))
        {
            float d = 0.0f;
            for (int i = 0; i < (op == "DP3" ? 3 : 4); ++i)
                d += s[0][i] * s[1][i];
            each([&](int) { return d; });
        }
        else if (op == "NRM" && need(1))
        {
            const float l = std::sqrt(s[0][0] * s[0][0] + s[0][1] * s[0][1] + s[0][2] * s[0][2]);
            each([&](int i) { return i < 3 ? s[0][i] / l : 0.0f; });
        }
        else if (op == "RCP" && need(1))
            each([&](int) { return 1.0f / s[0][0]; });
        else if (op == "RSQ" && need(1))
            each([&](int) { return 1.0f / std::sqrt(std::fabs(s[0][0])); });
        else if (op == "POW" && need(2))
            each([&](int) { return std::pow(s[0][0], s[1][0]); });
        else if (op == "SIN" && need(1))
            each([&](int) { return std::sin(s[0][0]); });
        else if (op == "COS" && need(1))
            each([&](int) { return std::cos(s[0][0]); });
        else
            return m_error.empty() ? Error("unknown instruction " + op) : false;
        if (saturate)
            for (int i = 0; i < 4; ++i)
                r[i] = std::fmin(1.0f, std::fmax(0.0f, r[i]));
        return Write(a[0], r);
    }

    bool Write(const std::string& dst, const Vec4& r)
    {
        std::string base = dst, mask = "xyzw";
        const size_t dot = dst.compare(0, 7, "result.") == 0 ? dst.find('.', 7) : dst.find('.');
        if (dot != std::string::npos)
        {
            base = dst.substr(0, dot);
            mask = dst.substr(dot + 1);
        }
        Vec4* target = nullptr;
        if (base == "result.color")
            target = &m_result;
        else
        {
            auto it = m_vars.find(base);
            if (it == m_vars.end())
                return Error("undeclared destination " + base);
            target = &it->second;
        }
        for (char c : mask)
        {
            const int i = Component(c);
            if (i < 0)
                return Error("bad mask " + mask);
            (*target)[i] = r[i];
        }
        return true;
    }

    const Fragment& m_f;
    std::map<std::string, Vec4> m_vars;
    Vec4 m_result;
    std::string m_error;
};

Outcome Evaluate(const char* text, const Fragment& f)
{
    return Evaluator(f).Run(text ? text : "");
}

// A device whose capability record has rectangle textures and the fragment
// limits of the heaviest programs.
class GFXSpecialPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.oCaps.bRectangleTextures = true;
        device.iFragmentProgramInstructionLimit = 1024;
        device.iFragmentProgramTemporariesLimit = 32;
        device.iFragmentProgramLevel = 14;
    }
    GFXDevice device;
};

TEST_F(GFXSpecialPrograms, EveryArbFragmentTextDeclaresWhatItUsesAndRuns)
{
    Fragment f;
    f.fSample = [](int, const Vec4&, bool) { return V(0.5f, 0.5f, 0.5f, 1.0f); };
    for (u32 id = 0; id < 56; ++id)
    {
        const char* text = device.GenSpecialFragmentProgramString_ARBFP(id);
        if (!*text)
            continue;
        const Outcome o = Evaluate(text, f);
        EXPECT_TRUE(o.bValid) << id << ": " << o.sError;
    }
}

// What the post-effect, 2D and colour programs compute, each written out
// from its formula. Unit 0 holds (0.2, 0.4, 0.6, 0.8) plus the x of the
// coordinates on red, green and blue; unit 1 holds (0.1, 0.3, 0.5, 0.7);
// coordinate set k is (0.01 k, 0, 0, 1).
Vec4 PostSample(int unit, const Vec4& at)
{
    if (unit == 1)
        return V(0.1f, 0.3f, 0.5f, 0.7f);
    return V(0.2f + at[0], 0.4f + at[0], 0.6f + at[0], 0.8f);
}

float Saturate(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

struct FormulaCase
{
    u32 iProgram;
    std::function<Vec4(const Vec4* c, const Vec4& s0, const Vec4& s1, const Vec4& color)> fWant;
};

TEST_F(GFXSpecialPrograms, PostEffectAndColourTextsComputeTheirFormulas)
{
    const Vec4 c[4] = {V(0.35f, 0.25f, 0.75f, 0.6f), V(0.3f, 1.5f, 0.9f, 0.4f), V(0.0f, 0.0f, 0.0f, 0.0f),
                       V(2.0f, 3.0f, 4.0f, 0.0f)};
    const Vec4 color = V(0.5f, 0.25f, 1.0f, 0.5f);
    const FormulaCase cases[] = {
        // Luminance: S.rgb . c0.rgb in every channel, alpha c0.w.
        {0, [](const Vec4* k, const Vec4& s, const Vec4&, const Vec4&) {
             const float l = s[0] * k[0][0] + s[1] * k[0][1] + s[2] * k[0][2];
             return V(l, l, l, k[0][3]);
         }},
        // Monochrome: (S.rgb . (0.299, 0.587, 0.114)) x c0.rgb.
        {2, [](const Vec4* k, const Vec4& s, const Vec4&, const Vec4&) {
             const float l = s[0] * 0.299f + s[1] * 0.587f + s[2] * 0.114f;
             return V(l * k[0][0], l * k[0][1], l * k[0][2], k[0][3]);
         }},
        // Contrast: (S - c0) x c1 + S, alpha 1.
        {4, [](const Vec4* k, const Vec4& s, const Vec4&, const Vec4&) {
             Vec4 r;
             for (int i = 0; i < 3; ++i)
                 r[i] = (s[i] - k[0][i]) * k[1][i] + s[i];
             r[3] = 1.0f;
             return r;
         }},
        // 7-tap blur: sets 0 to 6 weighted c0.w, z, y, x, y, z, w; alpha c1.w.
        {6, [](const Vec4* k, const Vec4&, const Vec4&, const Vec4&) {
             const float w[7] = {k[0][3], k[0][2], k[0][1], k[0][0], k[0][1], k[0][2], k[0][3]};
             Vec4 r;
             for (int t = 0; t < 7; ++t)
             {
                 const Vec4 s = PostSample(0, V(0.01f * t, 0.0f, 0.0f, 1.0f));
                 for (int i = 0; i < 3; ++i)
                     r[i] += s[i] * w[t];
             }
             r[3] = k[1][3];
             return r;
         }},
        // Bypass: S.rgb, alpha c0.w.
        {12, [](const Vec4* k, const Vec4& s, const Vec4&, const Vec4&) { return V(s[0], s[1], s[2], k[0][3]); }},
        // Bright pass: l = S.rgb . c1.rgb, t = c1.w S + (1 - c1.w) l, rgb = t where t >= c0.x.
        {14, [](const Vec4* k, const Vec4& s, const Vec4&, const Vec4&) {
             const float l = s[0] * k[1][0] + s[1] * k[1][1] + s[2] * k[1][2];
             Vec4 r;
             for (int i = 0; i < 3; ++i)
             {
                 const float t = k[1][3] * s[i] + (1.0f - k[1][3]) * l;
                 r[i] = t >= k[0][0] ? t : 0.0f;
             }
             r[3] = k[0][3];
             return r;
         }},
        // Saturation: c0.rgb x S(0) + S(1), alpha c0.w.
        {16, [](const Vec4* k, const Vec4& s, const Vec4& t, const Vec4&) {
             return V(k[0][0] * s[0] + t[0], k[0][1] * s[1] + t[1], k[0][2] * s[2] + t[2], k[0][3]);
         }},
        // Depth blend: z = c3.z / (depth c3.y + c3.x) with the depth from unit 1;
        // alpha = saturate((c1.z - saturate(z c0.x)) + saturate(z - c1.y) c1.x) c0.w.
        {20, [](const Vec4* k, const Vec4& s, const Vec4& t, const Vec4&) {
             const float z = k[3][2] / (t[0] * k[3][1] + k[3][0]);
             const float a =
                 Saturate((k[1][2] - Saturate(z * k[0][0])) + Saturate(z - k[1][1]) * k[1][0]) * k[0][3];
             return V(s[0], s[1], s[2], a);
         }},
        // 2D: 2 S.rgb and S.a, times the colour.
        {49, [](const Vec4*, const Vec4& s, const Vec4&, const Vec4& v) {
             return V(2.0f * s[0] * v[0], 2.0f * s[1] * v[1], 2.0f * s[2] * v[2], s[3] * v[3]);
         }},
        {51, [](const Vec4*, const Vec4&, const Vec4&, const Vec4& v) { return v; }},
        {52, [](const Vec4*, const Vec4&, const Vec4&, const Vec4& v) {
             return V(2.0f * v[0], 2.0f * v[1], 2.0f * v[2], v[3]);
         }},
        {53, [](const Vec4*, const Vec4&, const Vec4&, const Vec4&) { return V(0.0f, 0.0f, 0.0f, 1.0f); }},
    };
    for (const FormulaCase& fc : cases)
    {
        Fragment f;
        for (int i = 0; i < 4; ++i)
            f.aLocal[i] = c[i];
        for (int k = 0; k < 8; ++k)
            f.aTexCoord[k] = V(0.01f * k, 0.0f, 0.0f, 1.0f);
        f.oColor = color;
        f.fSample = [](int unit, const Vec4& at, bool rect) {
            EXPECT_FALSE(rect);
            return PostSample(unit, at);
        };
        const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(fc.iProgram), f);
        ASSERT_TRUE(o.bValid) << fc.iProgram << ": " << o.sError;
        const Vec4 want = fc.fWant(c, PostSample(0, f.aTexCoord[0]), PostSample(1, f.aTexCoord[0]), color);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(o.oColor[i], want[i], 1e-5f) << fc.iProgram << " " << i;
    }
}

// Distortion (28, and 29 reading a rectangle texture at the coordinates
// scaled by c2): with c0 = (tiling, tiling, phase, amount) and p = t tiling
// + phase, the sample is taken at t + (cos p.x + sin p.y, sin p.x + cos p.y)
// x (1 - saturate(|2 t - 1|)) x amount, and its colour and alpha are the
// result.
TEST_F(GFXSpecialPrograms, DistortionSamplesAtTheWaveFadedTowardsTheEdges)
{
    const struct
    {
        float tx, ty;
        Vec4 c0;
    } rows[] = {
        {0.25f, 0.5f, V(3.0f, 3.0f, 0.7f, 0.2f)},
        {0.9f, 0.05f, V(0.1f, 0.1f, 5.0f, 1.0f)},
        {0.0f, 0.5f, V(10.0f, 10.0f, 2.0f, 0.5f)}, // no move along x at the edge
    };
    for (const auto& r : rows)
        for (u32 id : {28u, 29u})
        {
            const float px = r.tx * r.c0[0] + r.c0[2], py = r.ty * r.c0[1] + r.c0[2];
            const float edgeX = 1.0f - Saturate(std::fabs(2.0f * r.tx - 1.0f));
            const float edgeY = 1.0f - Saturate(std::fabs(2.0f * r.ty - 1.0f));
            const float wantX = r.tx + (std::cos(px) + std::sin(py)) * edgeX * r.c0[3];
            const float wantY = r.ty + (std::sin(px) + std::cos(py)) * edgeY * r.c0[3];
            const float scale[2] = {id == 29 ? 64.0f : 1.0f, id == 29 ? 32.0f : 1.0f};
            Fragment f;
            f.aTexCoord[0] = V(r.tx, r.ty, 0.0f, 1.0f);
            f.aLocal[0] = r.c0;
            f.aLocal[1] = V(2.0f, -1.0f, 1.0f, 5.0f);
            f.aLocal[2] = V(64.0f, 32.0f, 0.0f, 0.0f);
            Vec4 at;
            bool rect = false;
            f.fSample = [&](int unit, const Vec4& c, bool isRect) {
                EXPECT_EQ(unit, 0);
                at = c;
                rect = isRect;
                return V(0.1f, 0.2f, 0.3f, 0.4f);
            };
            const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(id), f);
            ASSERT_TRUE(o.bValid) << id << ": " << o.sError;
            EXPECT_EQ(rect, id == 29);
            EXPECT_NEAR(at[0], wantX * scale[0], 1e-4f) << id << " at " << r.tx;
            EXPECT_NEAR(at[1], wantY * scale[1], 1e-4f) << id << " at " << r.tx;
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(o.oColor[i], 0.1f * (i + 1), 1e-6f) << id;
        }
}

// Velocity blur with the device limits (27): a pixel that has not moved
// (previous and inverse current view-projection both the identity) takes its
// eight samples at its own texel, which averaged give that texel; on a flat
// picture any motion gives the picture back (the weights sum to 1).
// Ambient occlusion (45: 16 taps, 47: 8) darkens by the share of taps whose
// depth lies in front of the centre's: none on a flat depth gives 1, a depth
// closer to the right of the centre gives half the taps, 0.5 (the tap
// patterns are symmetric about the centre).
TEST_F(GFXSpecialPrograms, VelocityBlurAndOcclusionAverageTheirTaps)
{
    const Vec4 identity[4] = {V(1, 0, 0, 0), V(0, 1, 0, 0), V(0, 0, 1, 0), V(0, 0, 0, 1)};
    const Vec4 shifted[4] = {V(1, 0, 0, 0.4f), V(0, 1, 0, 0), V(0, 0, 1, 0), V(0, 0, 0, 1)};
    const struct
    {
        const Vec4* previous;
        bool flat;
    } blurs[] = {{identity, false}, {shifted, true}};
    for (const auto& b : blurs)
    {
        Fragment f;
        f.aTexCoord[0] = V(0.25f, 0.5f, 0.0f, 1.0f);
        f.aLocal[0] = V(64.0f, 32.0f, 64.0f, 32.0f);
        f.aLocal[1] = V(0.7f * 0.5f / 7.0f, 0.5f, 1.0f, 2.0f);
        for (int i = 0; i < 4; ++i)
        {
            f.aLocal[2 + i] = b.previous[i];
            f.aLocal[6 + i] = identity[i];
        }
        f.fSample = [&](int unit, const Vec4& at, bool rect) {
            EXPECT_TRUE(rect);
            if (unit == 1)
                return V(0.5f, 0.5f, 0.5f, 1.0f); // depth
            return b.flat ? V(0.3f, 0.6f, 0.9f, 1.0f) : V(at[0] / 64.0f, at[1] / 32.0f, 0.2f, 1.0f);
        };
        const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(27), f);
        ASSERT_TRUE(o.bValid) << o.sError;
        const Vec4 want = b.flat ? V(0.3f, 0.6f, 0.9f, 1.0f) : V(0.25f, 0.5f, 0.2f, 1.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(o.oColor[i], want[i], 1e-5f) << b.flat << " " << i;
    }

    const struct
    {
        u32 program;
        bool closerToTheRight;
        float want;
    } occlusions[] = {{45, false, 1.0f}, {45, true, 0.5f}, {47, false, 1.0f}, {47, true, 0.5f}};
    for (const auto& r : occlusions)
    {
        Fragment f;
        f.aTexCoord[0] = V(0.25f, 0.5f, 0.0f, 1.0f);
        f.aLocal[0] = V(64.0f, 32.0f, 64.0f, 32.0f);
        f.fSample = [&](int, const Vec4& at, bool rect) {
            EXPECT_TRUE(rect);
            const float d = r.closerToTheRight && at[0] > 16.0f ? 0.4f : 0.5f;
            return V(d, d, d, 1.0f);
        };
        const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(r.program), f);
        ASSERT_TRUE(o.bValid) << o.sError;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(o.oColor[i], r.want, 1e-5f) << r.program << " " << r.closerToTheRight;
        EXPECT_NEAR(o.oColor[3], 1.0f, 1e-6f);
    }
}

// Three-tap threshold: t = w.x S(0, set 0 + offset) + w.y S(1, set 0) +
// w.x S(2, set 0 - offset), the offset horizontal for 8 and vertical for 10;
// m = 1 when t . (k, k, k) >= threshold (one k for the three channels), the
// colour 1 - m and the alpha m x weight.
TEST_F(GFXSpecialPrograms, ThreeTapThresholdWeighsTheChannelsAlike)
{
    struct Row
    {
        u32 iProgram;
        float fThreshold;
        float fM;
    };
    // Taps of (0.9, 0, 0): t = (0.9, 0, 0), t . (1/3, 1/3, 1/3) = 0.3.
    const Row rows[] = {{8, 0.28f, 1.0f}, {8, 0.31f, 0.0f}, {10, 0.28f, 1.0f}, {10, 0.31f, 0.0f}};
    for (const Row& r : rows)
    {
        Fragment f;
        f.aLocal[0] = V(0.25f, 0.5f, 0.0f, 0.0f);            // tap weights
        f.aLocal[1] = V(0.125f, 0.0f, 0.0f, 0.0f);           // offset
        f.aLocal[2] = V(r.fThreshold, 0.75f, 0.0f, 0.0f);    // threshold, weight
        f.aTexCoord[0] = V(0.5f, 0.5f, 0.0f, 1.0f);
        std::map<int, Vec4> at;
        f.fSample = [&](int unit, const Vec4& c, bool) {
            at[unit] = c;
            return V(0.9f, 0.0f, 0.0f, 1.0f);
        };
        const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(r.iProgram), f);
        ASSERT_TRUE(o.bValid) << r.iProgram << ": " << o.sError;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(o.oColor[i], 1.0f - r.fM, 1e-5f) << r.iProgram << " " << r.fThreshold;
        EXPECT_NEAR(o.oColor[3], r.fM * 0.75f, 1e-5f) << r.iProgram << " " << r.fThreshold;
        const int axis = r.iProgram == 8 ? 0 : 1;
        EXPECT_FLOAT_EQ(at[0][axis], 0.625f) << r.iProgram;
        EXPECT_FLOAT_EQ(at[0][1 - axis], 0.5f) << r.iProgram;
        EXPECT_FLOAT_EQ(at[1][axis], 0.5f) << r.iProgram;
        EXPECT_FLOAT_EQ(at[2][axis], 0.375f) << r.iProgram;
        EXPECT_FLOAT_EQ(at[2][1 - axis], 0.5f) << r.iProgram;
    }
}

// Ocean: the normal-map sample in x, z, y order as 2 s - 1, plus the vertex
// normal, normalised and pulled towards (0, 1, 0) with the weight
// max(1 - 0.0003 distance, 0.25); the reflection blended with c1 by
// w = saturate(saturate(distance / c2.z) + c1.w); the mix over the
// refraction saturate((1 - |n . v|)^c2.x + c2.y); the foam over it by
// vColor.w x its alpha.
TEST_F(GFXSpecialPrograms, OceanMixesReflectionRefractionAndFoam)
{
    const Vec4 reflection = V(0.2f, 0.4f, 0.6f, 1.0f), refraction = V(0.8f, 0.6f, 0.4f, 1.0f);
    const Vec4 foam = V(1.0f, 0.9f, 0.8f, 0.5f), normalMap = V(0.5f, 0.75f, 0.5f, 1.0f);
    Fragment f;
    f.aLocal[0] = V(0.0f, 300.0f, 400.0f, 1.0f); // the camera, 500 from the fragment
    f.aLocal[1] = V(0.1f, 0.2f, 0.3f, 0.25f);
    f.aLocal[2] = V(2.0f, 0.1f, 1000.0f, 0.0f);
    f.aLocal[3] = V(0.1f, 0.2f, 0.0f, 0.0f);
    f.aTexCoord[0] = V(0.5f, 0.5f, 0.0f, 1.0f);
    f.aTexCoord[1] = V(0.5f, 0.5f, 0.0f, 1.0f);
    f.aTexCoord[4] = V(0.0f, 1.0f, 0.0f, 0.0f); // vNormal
    f.aTexCoord[5] = V(0.0f, 0.0f, 0.0f, 1.0f); // vPos
    f.oColor = V(0.0f, 0.0f, 0.0f, 0.6f);
    f.fSample = [&](int unit, const Vec4&, bool rect) {
        EXPECT_FALSE(rect);
        return unit == 0 ? reflection : unit == 1 ? refraction : unit == 2 ? normalMap : foam;
    };
    const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(48), f);
    ASSERT_TRUE(o.bValid) << o.sError;

    // n = normalise((0, 0, 0.5) + (0, 1, 0)), pulled by 0.85 towards up.
    float n[3] = {0.0f, 1.0f, 0.5f};
    float len = std::sqrt(n[1] * n[1] + n[2] * n[2]);
    for (float& c : n)
        c /= len;
    const float weight = 1.0f - 0.0003f * 500.0f;
    const float up[3] = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 3; ++i)
        n[i] = weight * n[i] + (1.0f - weight) * up[i];
    len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float nv = (n[1] * 0.6f + n[2] * 0.8f) / len;
    const float w = Saturate(Saturate(500.0f / 1000.0f) + 0.25f);
    const float mix = Saturate(std::pow(1.0f - std::fabs(nv), 2.0f) + 0.1f);
    const float over = 0.6f * foam[3];
    for (int i = 0; i < 3; ++i)
    {
        const float r = w * reflection[i] + (1.0f - w) * f.aLocal[1][i];
        const float water = mix * r + (1.0f - mix) * refraction[i];
        EXPECT_NEAR(o.oColor[i], over * foam[i] + (1.0f - over) * water, 1e-4f) << i;
    }
}

// Post-effect variants: which units read a rectangle texture, and at which
// coordinates. The set-0 coordinates are (0.25, 0.5): the one- and
// two-texture combines scale them by their size parameter; the others get
// texel coordinates from the vertex program (its uVPCustom1 is the texture
// size) and sample there as they are. Scale 0 marks those.
TEST_F(GFXSpecialPrograms, RectangleVariantsScaleTheirCoordinatesByTheirParameter)
{
    const struct
    {
        u32 id;
        u32 scaleLocal;
        bool rect0, rect1;
    } rows[] = {
        {1, 0, true, false},  {3, 0, true, false},  {5, 0, true, false},  {7, 0, true, false},
        {13, 0, true, false}, {15, 0, true, false}, {50, 0, true, false}, {17, 1, true, false},
        {18, 1, false, true}, {19, 1, true, true},  {21, 2, true, false}, {22, 2, false, true},
        {23, 2, true, true},  {29, 2, true, false},
    };
    for (const auto& r : rows)
    {
        Fragment f;
        for (u32 k = 0; k < 7; ++k) // the blur's seven sets alike
            f.aTexCoord[k] = V(0.25f, 0.5f, 0.0f, 1.0f);
        // A variant taking texel coordinates finds the size in every
        // parameter it could read, so scaling where it should not shows.
        for (u32 l = 0; l < 4; ++l)
            if (!r.scaleLocal || l == r.scaleLocal)
                f.aLocal[l] = V(64.0f, 32.0f, 128.0f, 16.0f);
        std::map<int, std::pair<bool, Vec4>> seen;
        f.fSample = [&](int unit, const Vec4& c, bool rect) {
            seen[unit] = std::make_pair(rect, c);
            return V(0.5f, 0.5f, 0.5f, 1.0f);
        };
        const Outcome o = Evaluate(device.GenSpecialFragmentProgramString_ARBFP(r.id), f);
        ASSERT_TRUE(o.bValid) << r.id << ": " << o.sError;
        ASSERT_EQ(seen.count(0), 1u) << r.id;
        EXPECT_EQ(seen[0].first, r.rect0) << r.id;
        if (r.rect0)
        {
            EXPECT_FLOAT_EQ(seen[0].second[0], r.scaleLocal ? 16.0f : 0.25f) << r.id;
            EXPECT_FLOAT_EQ(seen[0].second[1], r.scaleLocal ? 16.0f : 0.5f) << r.id;
        }
        if (r.rect1)
        {
            // The second texture by the parameter's zwxy.
            ASSERT_EQ(seen.count(1), 1u) << r.id;
            EXPECT_TRUE(seen[1].first) << r.id;
            EXPECT_FLOAT_EQ(seen[1].second[0], 32.0f) << r.id;
            EXPECT_FLOAT_EQ(seen[1].second[1], 8.0f) << r.id;
        }
        else if (seen.count(1))
        {
            EXPECT_FALSE(seen[1].first) << r.id;
        }
    }
}

// The receivers with the constants the device sets: c0 the shadow colour,
// one map: c1 (fade distance 10, 1 / span 0.05), c2 (light position, range);
// cascades: c1 the split distances 5, 10, 15, 20 and c2 the fade; filtered:
// c3.x the offset 0.1, c4 .. c7 the tap directions. The light direction
// follows them at the local the device gives it.
struct ShadowCase
{
    const char* sName;
    u32 iProgram;
    float fEyeDepth;
    u32 iShadowedUnits; // bit k: unit k's map stores 0.4 (below the 0.5 of the fragment)
    float fW;           // the projected w of set 0 (one map)
    bool bKilled;
    float fShade; // the fade: output = mix(1, c0, fShade)
};

const ShadowCase kShadowCases[] = {
    {"one map, shadowed, half faded", 30, 20.0f, 1, 1.0f, false, 0.5f},
    {"one map, near: the full shadow colour", 30, 5.0f, 1, 1.0f, false, 1.0f},
    {"one map, lit", 30, 5.0f, 0, 1.0f, true, 0.0f},
    {"one map, divided by w", 30, 5.0f, 1, 2.0f, false, 1.0f},
    {"local light: range attenuation 0.75", 31, 20.0f, 1, 1.0f, false, 0.375f},
    {"local light: behind it", 31, 20.0f, 1, 0.0005f, true, 0.0f},
    {"local light: w at the limit", 31, 20.0f, 1, 0.001f, false, 0.375f},
    {"two splits: split 0", 32, 3.0f, 1, 1.0f, false, 1.0f},
    {"two splits: split 1 chosen, split 0 shadows", 32, 7.0f, 1, 1.0f, true, 0.0f},
    {"two splits: split 1 shadows", 32, 7.0f, 2, 1.0f, false, 1.0f},
    {"two splits: split 1 takes every depth on", 32, 14.0f, 2, 1.0f, false, 0.8f},
    {"three splits: split 2", 33, 12.0f, 4, 1.0f, false, 0.9f},
    {"three splits: split 2 lit", 33, 12.0f, 3, 1.0f, true, 0.0f},
    {"three splits: beyond the last", 33, 17.0f, 7, 1.0f, true, 0.0f},
    {"four splits: split 3", 34, 17.0f, 8, 1.0f, false, 0.65f},
    {"four splits: beyond the last", 34, 25.0f, 15, 1.0f, true, 0.0f},
    {"four taps: half of split 1's taps", 35, 7.0f, 2, 1.0f, false, 0.5f},
    {"four taps: nothing shadowed, nothing discarded", 35, 7.0f, 0, 1.0f, false, 0.0f},
    {"eight taps: five of split 2's eight", 36, 12.0f, 4, 1.0f, false, 0.625f * 0.9f},
    {"eight taps: beyond the last", 36, 25.0f, 15, 1.0f, false, 0.0f},
    {"one map, normal attenuation 0.8", 37, 5.0f, 1, 1.0f, false, 0.8f},
    {"local light, normal attenuation", 38, 20.0f, 1, 1.0f, false, 0.375f * 0.8f},
    {"two splits, normal attenuation", 39, 7.0f, 2, 1.0f, false, 0.8f},
    {"three splits, normal attenuation", 40, 12.0f, 4, 1.0f, false, 0.72f},
    {"four splits, normal attenuation", 41, 3.0f, 1, 1.0f, false, 0.8f},
    {"four taps, normal attenuation", 42, 7.0f, 2, 1.0f, false, 0.4f},
    {"eight taps, normal attenuation", 43, 12.0f, 4, 1.0f, false, 0.625f * 0.9f * 0.8f},
};

TEST_F(GFXSpecialPrograms, ShadowReceiversChooseTestFilterAndFade)
{
    const Vec4 shade = V(0.2f, 0.4f, 0.6f, 1.0f);
    for (const ShadowCase& c : kShadowCases)
    {
        const u32 base = c.iProgram >= 37 ? c.iProgram - 7 : c.iProgram;
        Fragment f;
        f.aLocal[0] = shade;
        u32 lightLocal = 3;
        if (base <= 31)
        {
            f.aLocal[1] = V(10.0f, 0.05f, 0.0f, 0.0f);
            f.aLocal[2] = V(0.0f, 0.0f, -10.0f, 20.0f); // 10 from the fragment: 1 - (10 / 20)^2
            lightLocal = base == 30 ? 2 : 3;
        }
        else
        {
            f.aLocal[1] = V(5.0f, 10.0f, 15.0f, 20.0f);
            f.aLocal[2] = V(10.0f, 0.05f, 0.0f, 0.0f);
        }
        if (base >= 35)
        {
            f.aLocal[3] = V(0.1f, 2.0f, -1.0f, 1.0f / 64.0f);
            f.aLocal[4] = V(1.0f, 1.0f, 0.0f, 0.0f);
            f.aLocal[5] = V(-1.0f, 1.0f, 0.0f, 0.0f);
            f.aLocal[6] = V(2.0f, 0.0f, 0.0f, 0.0f);
            f.aLocal[7] = V(0.0f, 2.0f, 0.0f, 0.0f);
            lightLocal = base == 35 ? 6 : 8;
        }
        // A normal of length 2 towards (0, 0, 1); light direction (0, 0.6, 0.8).
        f.aLocal[lightLocal] = V(0.0f, 0.6f, 0.8f, 0.0f);
        f.aTexCoord[4] = V(0.0f, 0.0f, 2.0f, 0.0f);
        f.aTexCoord[5] = V(0.0f, 0.0f, -c.fEyeDepth, 1.0f);
        // Every split projects the fragment to (0.45, 0.5) at depth 0.5;
        // set 0 carries the w of the case.
        for (int k = 0; k < 4; ++k)
            f.aTexCoord[k] = V(0.45f, 0.5f, 0.5f, 1.0f);
        f.aTexCoord[0] = V(0.45f * c.fW, 0.5f * c.fW, 0.5f * c.fW, c.fW);
        // A shadowing map stores 0.4 left of x = 0.5 and 1 elsewhere (so
        // that filtering sees an edge); outside 0..1 nothing is stored.
        f.fSample = [&](int unit, const Vec4& at, bool rect) {
            EXPECT_FALSE(rect);
            const bool shadows = (c.iShadowedUnits >> unit) & 1;
            const float stored = shadows && at[0] >= 0.0f && at[0] < 0.5f ? 0.4f : 1.0f;
            return V(stored, stored, stored, 1.0f);
        };
        const char* text = device.GenSpecialFragmentProgramString_ARBFP(c.iProgram);
        const Outcome o = Evaluate(text, f);
        ASSERT_TRUE(o.bValid) << c.sName << ": " << o.sError;
        EXPECT_EQ(o.bKilled, c.bKilled) << c.sName;
        if (c.bKilled || o.bKilled)
            continue;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(o.oColor[i], c.fShade * shade[i] + (1.0f - c.fShade), 1e-5f) << c.sName << " " << i;
    }
}

} // namespace
