// The device's 2D text: a string laid out in a box with a texture font
// (word wrap, alignment, vertical clipping, right-to-left and Arabic
// shaping, a cursor) and drawn as one batch of six-vertex glyph quads.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;

const float kEpsilon = 0.000001f;
const u32 kVerticesPerGlyph = 6;

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// One line of a glyph list: [start, end), end at its terminator (or the
// list's end).
struct Line
{
    u32 start;
    u32 end;
    bool lineFeed; // ended by an explicit line feed
};

// A line ends at a line feed or at a 0 that the line breaking wrote. In a
// digits font glyph 0 is the digit zero and glyph 10 the minus sign, so
// there (unbroken holds the list as it was before the breaking) only a 0
// written over another glyph ends a line: ending at every 0 glyph would
// show "100" as "1".
bool EndsLine(const u8* glyphs, const u8* unbroken, u32 i)
{
    if (unbroken)
        return glyphs[i] == 0 && unbroken[i] != 0;
    return glyphs[i] == 0 || glyphs[i] == 10;
}

Line FindLine(const u8* glyphs, const u8* unbroken, u32 count, u32 start)
{
    Line line = {start, start, false};
    while (line.end < count && !EndsLine(glyphs, unbroken, line.end))
        ++line.end;
    line.lineFeed = line.end < count && !unbroken && glyphs[line.end] == 10;
    return line;
}

} // namespace

void GFXDevice::Draw2DCursor(const Vector2& a, const Vector2& b, u32 color)
{
    Draw2DRectangle(a, b, 0.0f, false, color, 0, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 1);
}

bool GFXDevice::Draw2DText(const Vector2& p1, const Vector2& p2, float angle, const char* text, bool utf8,
                           bool rightToLeft, GFXFont* font, u32 color, u8 blendType, float textHeight,
                           u8 horizontalAlignment, u8 verticalAlignment, bool fixedWidth, float letterSpacing,
                           float lineSpacing, u16 cursor, u32 cursorColor, u16, u16, float, float, float cropTop,
                           float cropBottom, bool mipmapped, bool, GFXVertexBuffer*)
{
    if (pRecorder)
        pRecorder->Record(*this, "Draw2DText", color);
    Flush2DQuads();
    if (!text)
        return true;
    if (!font)
        font = m_pDefaultFont;
    GFXTexture* texture = font ? font->GetTexture() : nullptr;
    if (!texture)
        return false;
    Setup2DColor(color);

    const float W = p2.x - p1.x, H = p2.y - p1.y;
    const float E = fAspect;
    const float G = H * textHeight;
    const float C = G * E;
    const bool hasCursor = cursor != GFXFont::kNoCursor;
    Vector2 cursorA(p1.x, p1.y + (H - G) * 0.5f), cursorB(p1.x, p2.y - (H - G) * 0.5f);

    if (!text[0])
    {
        if (hasCursor)
        {
            const float x = horizontalAlignment == 0 ? (p1.x + p2.x) * 0.5f : (horizontalAlignment == 2 ? p2.x : p1.x);
            Draw2DCursor(Vector2(x, cursorA.y), Vector2(x, cursorB.y), cursorColor);
        }
        return true;
    }
    if (W <= kEpsilon || H <= kEpsilon)
    {
        if (hasCursor)
            Draw2DCursor(cursorA, cursorB, cursorColor);
        return true;
    }

    Setup2DModelMatrix(Vector2((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f), angle, p1);
    // Trilinear sampling only over a texture that has the levels: without
    // them GL treats it as incomplete and every glyph would read black.
    const bool trilinear = mipmapped && !oCaps.bTrilinearFontForbidden && texture->GetMipLevelCount() > 1;
    Setup2DStage(texture, 1, 1, trilinear ? Ctx::kMinLinearMipLinear : Ctx::kMinLinear, Ctx::kMagLinear);
    if (Ctx* ctx = Ctx::GetCurrent())
        ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    GFXDevice_Draw2D_SetupAlphaBlending(blendType);
    if (!Setup2DProgram(texture))
        return false;

    // Layout.
    const u32 length = (u32)std::strlen(text);
    u32 count = 0;
    u16 glyphCursor = cursor;
    // A digits font keeps a copy of its list, before the breaking, behind it.
    const bool digits = font->GetFontType() == GFXFont::kFontTypeDigits;
    const u64 scratch = ((u64)length + 1) * (digits ? 2 : 1);
    const bool converted = scratch <= 0xFFFFFFFFull && m_a2DTextGlyphs.Reserve((u32)scratch) &&
                           font->ConvertTextToGlyphList(m_a2DTextGlyphs.GetData(), count, text, length, glyphCursor,
                                                        utf8);
    if (!converted || !count)
    {
        if (hasCursor)
            Draw2DCursor(cursorA, cursorB, cursorColor);
        return true;
    }
    u8* glyphs = m_a2DTextGlyphs.GetData();
    const u8* unbroken = nullptr;
    if (digits)
    {
        std::memcpy(glyphs + length + 1, glyphs, count);
        unbroken = glyphs + length + 1;
    }
    bool overflow = false;
    const u32 breaks = font->ComputeGlyphListBreaks(glyphs, count, fixedWidth, letterSpacing, lineSpacing, textHeight,
                                                    (W / H) / E, overflow);
    const u32 lines = breaks + 1;
    float T = G * (float)lines + lineSpacing * H * (float)breaks;
    const float P = T / (float)lines;
    u32 linesToProcess = lines;
    if (T > 2.0f)
    {
        // Taller than the screen: keep what fits, and no more than two
        // lines past it.
        u32 fit = 1;
        for (u32 m = lines - 1; m >= 1; --m)
            if (G * (float)m + lineSpacing * H * (float)(m - 1) <= 2.0f)
            {
                fit = m;
                break;
            }
        T = G * (float)fit + lineSpacing * H * (float)(fit - 1);
        if (fit + 2 < lines)
            linesToProcess = fit + 2;
    }
    float S = H - G;
    if (verticalAlignment == 0)
        S -= (H - T) * 0.5f;

    // Lines above the top of the screen are passed over unread; the glyphs
    // of the rest are counted for the reservation.
    u32 firstLine = 0, firstGlyph = 0;
    u32 counted = 0;
    {
        u32 at = 0;
        for (u32 k = 0; k < linesToProcess && at <= count; ++k)
        {
            const Line line = FindLine(glyphs, unbroken, count, at);
            if (k == firstLine && S - (float)k * P + p1.y > 1.0f)
            {
                ++firstLine;
                // A skipped line gives its place to the next one, but no
                // count beyond the lines there are: otherwise the last line
                // would not be the last processed one, and justified text
                // would stretch it whenever a line above is off the screen.
                if (linesToProcess < lines)
                    ++linesToProcess;
                firstGlyph = line.end + 1;
            }
            else
                counted += line.end - line.start + 1;
            at = line.end + 1;
        }
    }
    const GFXVertexBuffer* buffer = m_aDynamicBuffers[kDynamicBuffer2DRendering].pBuffer;
    const u32 capacity = buffer ? buffer->GetVertexCount() / kVerticesPerGlyph : 0;
    u32 budget = counted < capacity ? counted : capacity;
    GFXVertexBuffer* vb = budget ? Begin2DBatch(budget * kVerticesPerGlyph) : nullptr;
    if (!vb)
        budget = 0;

    const Matrix44& model = oInput.mModel;
    auto screen = [&](float x, float y) {
        const Vector3 v = model.TransformVector34(Vector3(x, y, 0.0f));
        return Vector2(v.x, v.y);
    };
    const u32 grid = font->GetGridSize();
    const float X = 1.0f / (float)grid;
    const bool texels = Uses2DTexelCoordinates(texture);
    const float tu = texels ? (float)texture->GetWidth() : 1.0f;
    const float tv = texels ? (float)texture->GetHeight() : 1.0f;
    u32 written = 0;
    u32 at = firstGlyph;
    for (u32 k = firstLine; k < linesToProcess && at <= count && budget; ++k)
    {
        const Line line = FindLine(glyphs, unbroken, count, at);
        at = line.end + 1;
        const u32 n = line.end - line.start;
        const float y = S - (float)k * P;
        // The cursor's place counted from the line's first position, when it
        // stands on this line.
        const bool cursorHere = hasCursor && glyphCursor >= line.start && glyphCursor <= line.end;
        float width = 0.0f;
        if (n)
        {
            font->ConvertGlyphListToCursive(glyphs, line.start, n);
            if (rightToLeft)
                font->ConvertGlyphListToRTL(glyphs, line.start, n);
            width = font->ComputeGlyphListWidth(glyphs, fixedWidth, letterSpacing, line.start, n);
        }
        if (width <= 0.0f)
        {
            if (cursorHere)
            {
                cursorA = screen(0.0f, y);
                cursorB = screen(0.0f, y + G);
            }
            continue;
        }
        const float D = cropTop > kEpsilon ? Clamp01((p2.y - cropTop * H - p1.y - y) / G) : 1.0f;
        const float B = cropBottom > kEpsilon ? Clamp01((cropBottom * H - y) / G) : 0.0f;
        float x0 = 0.0f, c = C;
        switch (horizontalAlignment)
        {
        case 0:
            x0 = (W - width * c) * 0.5f;
            break;
        case 2:
            x0 = W - width * c;
            break;
        case 3:
            if (!digits && (overflow || (k + 1 < linesToProcess && !line.lineFeed)))
                c = W / width;
            break;
        default:
            break;
        }
        i32 local = -1;
        if (cursorHere)
        {
            u32 position = glyphCursor;
            if (rightToLeft)
                position = 2 * line.start + n - glyphCursor;
            local = (i32)(position - line.start);
        }
        float pen = 0.0f;
        u32 drawn = 0;
        for (u32 i = line.start; i < line.end && budget; ++i)
        {
            const u8 g = glyphs[i];
            if (!digits && g == 13)
            {
                // A skipped carriage return takes its place from the
                // positions the cursor counts.
                if (local > 0)
                    --local;
                continue;
            }
            const float w = (float)font->GetGlyphWidth(g) / 255.0f;
            const float u0 = (float)(g % grid) * X;
            const float u1 = u0 + w * X;
            float vTop = 1.0f - (float)(g / grid) * X;
            float vBottom = vTop - X;
            if (D < 1.0f)
                vTop = vBottom + D * X;
            if (B > 0.0f)
                vBottom = vBottom + B * X;
            const float xl = x0 + c * pen, xr = x0 + c * (pen + w);
            const float yb = y + G * B, yt = y + G * D;
            const u32 v = written;
            Put2DVertex(vb, v + 0, xl, yb, u0 * tu, vBottom * tv);
            Put2DVertex(vb, v + 1, xl, yt, u0 * tu, vTop * tv);
            Put2DVertex(vb, v + 2, xr, yt, u1 * tu, vTop * tv);
            Put2DVertex(vb, v + 3, xr, yb, u1 * tu, vBottom * tv);
            Put2DVertex(vb, v + 4, xl, yb, u0 * tu, vBottom * tv);
            Put2DVertex(vb, v + 5, xr, yt, u1 * tu, vTop * tv);
            written += kVerticesPerGlyph;
            if (local == (i32)drawn)
            {
                cursorA = screen(xl, y);
                cursorB = screen(xl, y + G);
            }
            else if (local == (i32)drawn + 1)
            {
                cursorA = screen(xr, y);
                cursorB = screen(xr, y + G);
            }
            pen += (fixedWidth ? 1.0f : w) + letterSpacing;
            ++drawn;
            --budget;
        }
    }
    if (vb)
        End2DBatch(vb, written, kPrimitiveTypeTriangleList);
    if (hasCursor)
        Draw2DCursor(cursorA, cursorB, cursorColor);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
