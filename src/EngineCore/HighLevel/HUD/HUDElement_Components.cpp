// HUD element: the edit line and the slider. The edit text is edited as
// bytes; in UTF-8 the cursor moves and deletes by whole sequences, never
// past the text's end.
#include "EngineCore/HighLevel/HUD/HUDElement.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

u32 HUDElement::GetUTF8SequenceLength(u8 c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    if ((c & 0xFC) == 0xF8)
        return 5;
    if ((c & 0xFE) == 0xFC)
        return 6;
    return 0;
}

void HUDElement::EditSetText(const String& text)
{
    if (text.GetTextLength() == m_sText.GetTextLength() && text == m_sText)
        return;
    if (text.GetTextLength() >= m_iEditMaxLength)
        m_sText = text.Left(m_iEditMaxLength);
    else
        m_sText = text;
    m_iEditCursor = (u16)m_sText.GetTextLength();
}

void HUDElement::EditSetCursorPos(u16 position)
{
    const u32 length = m_sText.GetTextLength();
    m_iEditCursor = (u16)(position < length ? position : length);
}

void HUDElement::EditIncreaseCursorPos()
{
    const u32 length = m_sText.GetTextLength();
    if (length == 0 || m_iEditCursor == kNone16 || m_iEditCursor >= length)
        return;
    u32 step = 1;
    if (m_iTextEncoding == kEncodingUTF8)
        step = GetUTF8SequenceLength((u8)m_sText.GetAt(m_iEditCursor));
    const u32 next = m_iEditCursor + step;
    m_iEditCursor = (u16)(next < length ? next : length);
}

void HUDElement::EditDecreaseCursorPos()
{
    const u32 length = m_sText.GetTextLength();
    if (length == 0 || m_iEditCursor == 0)
        return;
    if (m_iTextEncoding != kEncodingUTF8)
    {
        const u32 back = m_iEditCursor - 1u;
        m_iEditCursor = (u16)(back < length ? back : length);
        return;
    }
    // Back to the start of the sequence before the cursor (a cursor past
    // the end first comes back to it).
    u32 c = m_iEditCursor < length ? m_iEditCursor : length;
    while (c > 0)
    {
        --c;
        const u8 b = (u8)m_sText.GetAt(c);
        if (b < 0x80 || (b >= 0xC0 && b <= 0xFD))
            break;
    }
    m_iEditCursor = (u16)c;
}

void HUDElement::EditInsertBytes(u32 at, const u8* bytes, u32 count)
{
    const u32 length = m_sText.GetTextLength();
    if (at > length)
        at = length;
    String text = m_sText.Left(at);
    text.AddData(count, reinterpret_cast<const char*>(bytes));
    text += m_sText.Mid(at, length - at);
    m_sText = text;
}

bool HUDElement::EditAddCharAfterCursor(u8 c)
{
    // A zero byte would end the text.
    if (c == 0 || m_sText.GetTextLength() >= m_iEditMaxLength)
        return false;
    EditInsertBytes(m_iEditCursor, &c, 1);
    EditIncreaseCursorPos();
    return true;
}

bool HUDElement::EditAddCharAfterCursor(const u8* bytes, u8 count)
{
    if (!bytes || count == 0 || (u32)m_sText.GetTextLength() + count > m_iEditMaxLength)
        return false;
    for (u8 i = 0; i < count; ++i)
        if (bytes[i] == 0)
            return false;
    EditInsertBytes(m_iEditCursor, bytes, count);
    EditIncreaseCursorPos();
    return true;
}

void HUDElement::EditRemoveCharAfterCursor()
{
    const u32 length = m_sText.GetTextLength();
    if (length == 0 || m_iEditCursor >= length)
        return;
    u32 n = 1;
    if (m_iTextEncoding == kEncodingUTF8)
        n = GetUTF8SequenceLength((u8)m_sText.GetAt(m_iEditCursor));
    if (n == 0)
        return;
    // A sequence cut by the end of the text is removed up to the end.
    if (n > length - m_iEditCursor)
        n = length - m_iEditCursor;
    m_sText.RemoveData(m_iEditCursor, n);
}

void HUDElement::EditRemoveCharBeforeCursor()
{
    if (m_sText.GetTextLength() == 0 || m_iEditCursor == 0)
        return;
    EditDecreaseCursorPos();
    EditRemoveCharAfterCursor();
}

void HUDElement::SliderSetValue(i32 value)
{
    if (value > m_iSliderMax)
        value = m_iSliderMax;
    if (value < m_iSliderMin)
        value = m_iSliderMin;
    m_iSliderValue = (i16)value;
}

namespace {

// The thumb's position along the track, 0 to 1; 0 for an empty range.
f32 SliderRatio(i16 minimum, i16 maximum, i16 value)
{
    if (maximum == minimum)
        return 0.0f;
    return (f32)(value - minimum) / (f32)(maximum - minimum);
}

f32 Inverse(f32 k)
{
    return (k > -1e-6f && k < 1e-6f) ? 0.0f : 1.0f / k;
}

} // namespace

Vector2 HUDElement::SliderGetThumbMin(f32 k) const
{
    const f32 t = SliderRatio(m_iSliderMin, m_iSliderMax, m_iSliderValue);
    switch (m_iDirection)
    {
    case kProgressLeftToRight: return Vector2(t * (1.0f - k), 0.0f);
    case kProgressRightToLeft: return Vector2((1.0f - t) * (1.0f - k), 0.0f);
    case kProgressBottomToTop: return Vector2(0.0f, t * (1.0f - Inverse(k)));
    case kProgressTopToBottom: return Vector2(0.0f, (1.0f - t) * (1.0f - Inverse(k)));
    default: return Vector2(0.0f, 0.0f);
    }
}

Vector2 HUDElement::SliderGetThumbMax(f32 k) const
{
    const Vector2 lo = SliderGetThumbMin(k);
    switch (m_iDirection)
    {
    case kProgressLeftToRight:
    case kProgressRightToLeft: return Vector2(lo.x + k, 1.0f);
    case kProgressBottomToTop:
    case kProgressTopToBottom: return Vector2(1.0f, lo.y + Inverse(k));
    default: return Vector2(1.0f, 1.0f);
    }
}

f32 HUDElement::SliderGetThumbRatio(f32 inverseAspect) const
{
    // H / W in the parent's units would put the thumb that input presses
    // elsewhere than the drawn one on a wide screen or in a scaled container.
    const f32 w = LocalToGlobal(Vector2(1.0f, 0.0f), inverseAspect).x - LocalToGlobal(Vector2(-1.0f, 0.0f), inverseAspect).x;
    const f32 h = LocalToGlobal(Vector2(0.0f, 1.0f), inverseAspect).y - LocalToGlobal(Vector2(0.0f, -1.0f), inverseAspect).y;
    return fabsf(w) < 1e-6f ? 0.0f : h / w * inverseAspect;
}

} // namespace EngineCore
} // namespace Halvane
