// HUD elements: kinds and their defaults, the coordinate model, the edit
// line, the slider and the list.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "EngineCore/LowLevel/Web/WEBBrowser.h"
#include "HUDTestSupport.h"
#include "Support/KernelFixture.h"
#include "Support/TestClock.h"

#include <cmath>

using namespace Halvane::EngineCore;
using namespace HUDTests;

namespace {

TEST(HUDElementTest, KindsAndTheirDefaultFlags)
{
    const u32 v = HUDElement::kFlagVisible, a = HUDElement::kFlagActive, f = HUDElement::kFlagFocusable;
    struct Row
    {
        u8 type;
        u32 flags;
    };
    const Row rows[] = {
        {HUDElement::kTypeContainer, v | a},     {HUDElement::kTypeButton, v | a | f},
        {HUDElement::kTypeList, v | a | f},      {HUDElement::kTypeLabel, v},
        {HUDElement::kTypePicture, v},           {HUDElement::kTypeEdit, v | a | f},
        {HUDElement::kTypeMovie, v},             {HUDElement::kTypeProgress, v},
        {HUDElement::kTypeVideoCapture, v},      {HUDElement::kTypeSlider, v | a | f},
        {HUDElement::kTypeRenderMap, v},         {HUDElement::kTypeWebView, v},
        {HUDElement::kTypePixelMap, v},          {HUDElement::kTypeCheck, v | a | f},
    };
    HUDTree tree;
    u32 kinds = 0;
    for (u32 t = 0; t < 20; ++t)
        kinds += HUDElement::IsValidType(t) ? 1 : 0;
    EXPECT_EQ(kinds, 14u);
    EXPECT_FALSE(HUDElement::IsValidType(9));
    for (const Row& row : rows)
    {
        SCOPED_TRACE((int)row.type);
        HUDElement* e = tree.CreateElement(row.type, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetType(), row.type);
        EXPECT_EQ(e->GetFlags(), row.flags);
        EXPECT_EQ(e->GetTree(), &tree);
        EXPECT_EQ(e->GetZOrder(), 127);
        EXPECT_EQ(e->GetOpacity(), 255);
        EXPECT_EQ(e->GetBackgroundColor(), GFXColor(0x444444CCu));
        EXPECT_EQ(e->WebViewGetInstance(), 0xFFFF); // no web engine here
        EXPECT_EQ(e->WebViewGetTexture(), nullptr);
        EXPECT_FALSE(e->VideoCaptureHoldsTexture()); // no capture here
        EXPECT_EQ(e->ListGetColumnCount(), row.type == HUDElement::kTypeList ? 1u : 0u);
    }
    HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
    EXPECT_EQ(list->ListGetColumnAt(0).fWidth, 1.0f);
    EXPECT_EQ(list->ListGetColumnAt(0).iHAlign, HUDElement::kAlignCenter);
    EXPECT_EQ(list->ListGetColumnAt(0).iVAlign, HUDElement::kAlignCenter);
}

TEST(HUDElementTest, CoordinatesThroughOriginsAndAspect)
{
    HUDTree tree;
    HUDElement* e = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    e->SetSize(Vector2(1.0f, 0.5f));
    struct Row
    {
        u8 origin;
        f32 left, bottom; // screen corner of local (-1, -1) with position (0, 0)
    };
    const Row rows[] = {{HUDElement::kOriginCenter, -0.5f, -0.25f}, {HUDElement::kOriginLeft, 0.0f, -0.25f},
                        {HUDElement::kOriginRight, -1.0f, -0.25f},  {HUDElement::kOriginTop, -0.5f, -0.5f},
                        {HUDElement::kOriginBottomLeft, 0.0f, 0.0f}, {HUDElement::kOriginTopRight, -1.0f, -0.5f},
                        {99, -0.5f, -0.25f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE((int)row.origin);
        e->SetOrigin(row.origin);
        const Vector2 corner = e->LocalToGlobal(Vector2(-1.0f, -1.0f), 1.0f);
        EXPECT_FLOAT_EQ(corner.x, row.left);
        EXPECT_FLOAT_EQ(corner.y, row.bottom);
        const Vector2 back = e->GlobalToLocal(corner, 1.0f);
        EXPECT_FLOAT_EQ(back.x, -1.0f);
        EXPECT_FLOAT_EQ(back.y, -1.0f);
    }

    // Aspect invariant on 16:9: width 9/16 of the height in screen units.
    const f32 inv = 9.0f / 16.0f;
    HUDElement* square = tree.CreateElement(HUDElement::kTypePicture, nullptr);
    square->SetAspectInvariant(true);
    square->SetSize(Vector2(1.0f, 1.0f));
    const Vector2 hi = square->LocalToGlobal(Vector2(1.0f, 1.0f), inv);
    EXPECT_FLOAT_EQ(hi.x, 0.5f * inv);
    EXPECT_FLOAT_EQ(hi.y, 0.5f);

    // Inside a container the ancestors' height over width multiplies in.
    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    box->SetSize(Vector2(1.0f, 0.5f));
    box->SetPosition(Vector2(0.2f, 0.1f));
    HUDElement* inner = tree.CreateElement(HUDElement::kTypePicture, nullptr);
    inner->SetAspectInvariant(true);
    inner->SetSize(Vector2(1.0f, 1.0f));
    inner->SetPosition(Vector2(0.3f, -0.4f));
    ASSERT_TRUE(box->ContainerAddChild(inner));
    EXPECT_FLOAT_EQ(inner->ComputeParentAspectFactor(inv), 0.5f);
    EXPECT_FLOAT_EQ(inner->GetEffectiveWidth(0.5f, inv), 0.5f * inv);
    const Vector2 a = inner->LocalToGlobal(Vector2(-1.0f, -1.0f), inv);
    const Vector2 b = inner->LocalToGlobal(Vector2(1.0f, 1.0f), inv);
    // Square in pixels: width / height in screen units = inverse aspect.
    EXPECT_FLOAT_EQ((b.x - a.x) / (b.y - a.y), inv);
    f32 factor = 1.0f;
    const Vector2 local = inner->GlobalToLocal(b, inv, factor);
    EXPECT_NEAR(local.x, 1.0f, 1e-5f);
    EXPECT_NEAR(local.y, 1.0f, 1e-5f);

    // Matching another element's screen point and width.
    HUDElement* follower = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    follower->MatchElementScreenSpaceTopRightCorner(box);
    EXPECT_FLOAT_EQ(follower->GetPosition().x, 0.7f);
    EXPECT_FLOAT_EQ(follower->GetPosition().y, 0.35f);
    follower->MatchElementScreenSpaceWidth(box);
    EXPECT_FLOAT_EQ(follower->GetSize().x, 1.0f);
    HUDTree other;
    follower->MatchElementScreenSpaceCenter(other.CreateElement(HUDElement::kTypeLabel, nullptr)); // ignored
    EXPECT_FLOAT_EQ(follower->GetPosition().x, 0.7f);
    // The box spans (-0.3, -0.15) to (0.7, 0.35) on the screen. A follower in
    // a (1, 1) container at the centre takes the points and extents in that
    // container's space, twice the screen's.
    HUDElement* holder = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    holder->SetSize(Vector2(1.0f, 1.0f));
    HUDElement* inside = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    ASSERT_TRUE(holder->ContainerAddChild(inside));
    const struct
    {
        HUDElement* who;
        void (HUDElement::*match)(const HUDElement*);
        Vector2 position, size;
    } matches[] = {
        {follower, &HUDElement::MatchElementScreenSpaceBottomLeftCorner, {-0.3f, -0.15f}, {1.0f, 0.0f}},
        {follower, &HUDElement::MatchElementScreenSpaceHeight, {-0.3f, -0.15f}, {1.0f, 0.5f}},
        {follower, &HUDElement::MatchElementScreenSpaceBottomRightCorner, {0.7f, -0.15f}, {1.0f, 0.5f}},
        {inside, &HUDElement::MatchElementScreenSpaceCenter, {0.4f, 0.2f}, {0.0f, 0.0f}},
        {inside, &HUDElement::MatchElementScreenSpaceTopLeftCorner, {-0.6f, 0.7f}, {0.0f, 0.0f}},
        {inside, &HUDElement::MatchElementScreenSpaceWidth, {-0.6f, 0.7f}, {2.0f, 0.0f}},
        {inside, &HUDElement::MatchElementScreenSpaceHeight, {-0.6f, 0.7f}, {2.0f, 1.0f}},
    };
    for (const auto& m : matches)
    {
        (m.who->*m.match)(box);
        EXPECT_NEAR(m.who->GetPosition().x, m.position.x, 1e-6f);
        EXPECT_NEAR(m.who->GetPosition().y, m.position.y, 1e-6f);
        EXPECT_NEAR(m.who->GetSize().x, m.size.x, 1e-6f);
        EXPECT_NEAR(m.who->GetSize().y, m.size.y, 1e-6f);
    }
}

TEST(HUDElementTest, EditLine)
{
    HUDTree tree;
    HUDElement* e = tree.CreateElement(HUDElement::kTypeEdit, nullptr);
    e->EditSetMaxLength(5);
    for (char c = 'a'; c <= 'e'; ++c)
        ASSERT_TRUE(e->EditAddCharAfterCursor((u8)c));
    EXPECT_FALSE(e->EditAddCharAfterCursor((u8)'f'));
    EXPECT_EQ(e->GetText(), "abcde");
    e->EditSetText(String("abcdefgh"));
    EXPECT_EQ(e->GetText(), "abcde");
    EXPECT_EQ(e->EditGetCursorPos(), 5);
    e->EditSetCursorPos(200);
    EXPECT_EQ(e->EditGetCursorPos(), 5);
    e->EditSetCursorPos(2);
    e->EditRemoveCharBeforeCursor();
    EXPECT_EQ(e->GetText(), "acde");
    EXPECT_EQ(e->EditGetCursorPos(), 1);
    e->EditRemoveCharAfterCursor();
    EXPECT_EQ(e->GetText(), "ade");

    // UTF-8: "a" and a two-byte character; back from 3 to 1, then the
    // whole sequence goes.
    e->EditSetMaxLength(64);
    e->EditSetTextEncoding(HUDElement::kEncodingUTF8);
    e->EditSetText(String("a\xC3\xA9"));
    EXPECT_EQ(e->EditGetCursorPos(), 3);
    e->EditDecreaseCursorPos();
    EXPECT_EQ(e->EditGetCursorPos(), 1);
    e->EditRemoveCharAfterCursor();
    EXPECT_EQ(e->GetText(), "a");
    const u8 euro[] = {0xE2, 0x82, 0xAC};
    ASSERT_TRUE(e->EditAddCharAfterCursor(euro, 3));
    EXPECT_EQ(e->GetText(), "a\xE2\x82\xAC");
    EXPECT_EQ(e->EditGetCursorPos(), 4);
    EXPECT_FALSE(e->EditAddCharAfterCursor(euro, 0));

    // A sequence whose start byte reaches past the text's end: the cursor
    // stops at the end and removal takes only what is there.
    struct Row
    {
        const char* text;
        u16 cursor;
        u16 afterIncrease;
        const char* afterRemove;
    };
    const Row rows[] = {
        {"x\xF0\x9F", 1, 3, "x"},         // four-byte start, two bytes left
        {"\xFC", 0, 1, ""},               // six-byte start alone
        {"x\x80y", 1, 1, "x\x80y"},       // continuation byte: nothing moves or goes
        {"ab", 2, 2, "ab"},               // at the end
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        e->EditSetText(String(row.text));
        e->EditSetCursorPos(row.cursor);
        e->EditIncreaseCursorPos();
        EXPECT_EQ(e->EditGetCursorPos(), row.afterIncrease);
        EXPECT_LE(e->EditGetCursorPos(), e->GetText().GetTextLength());
        e->EditSetCursorPos(row.cursor);
        e->EditRemoveCharAfterCursor();
        EXPECT_EQ(e->GetText(), row.afterRemove);
    }
}

TEST(HUDElementTest, SliderValueAndThumb)
{
    HUDTree tree;
    HUDElement* s = tree.CreateElement(HUDElement::kTypeSlider, nullptr);
    s->SliderSetValue(300);
    EXPECT_EQ(s->SliderGetValue(), 255);
    s->SliderSetRange(0, 100);
    EXPECT_EQ(s->SliderGetValue(), 255); // a new range does not re-limit
    s->SliderSetValue(-5);
    EXPECT_EQ(s->SliderGetValue(), 0);
    s->SliderSetRange(10, 5); // upside down: limited to 5, then raised to 10
    s->SliderSetValue(7);
    EXPECT_EQ(s->SliderGetValue(), 10);

    struct Row
    {
        u8 direction;
        i16 minimum, maximum, value;
        f32 k;
        Vector2 lo, hi;
    };
    const Row rows[] = {
        {0, 0, 100, 50, 0.2f, {0.4f, 0.0f}, {0.6f, 1.0f}},
        {1, 0, 100, 25, 0.2f, {0.6f, 0.0f}, {0.8f, 1.0f}},
        {2, 0, 100, 100, 4.0f, {0.0f, 0.75f}, {1.0f, 1.0f}},
        {3, 0, 100, 100, 4.0f, {0.0f, 0.0f}, {1.0f, 0.25f}},
        {0, 7, 7, 7, 0.2f, {0.0f, 0.0f}, {0.2f, 1.0f}}, // empty range: at the start
        {9, 0, 100, 50, 0.2f, {0.0f, 0.0f}, {1.0f, 1.0f}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE((int)row.direction);
        s->SetDirection(row.direction);
        s->SliderSetRange(row.minimum, row.maximum);
        s->SliderSetValue(row.value);
        const Vector2 lo = s->SliderGetThumbMin(row.k), hi = s->SliderGetThumbMax(row.k);
        EXPECT_NEAR(lo.x, row.lo.x, 1e-6f);
        EXPECT_NEAR(lo.y, row.lo.y, 1e-6f);
        EXPECT_NEAR(hi.x, row.hi.x, 1e-6f);
        EXPECT_NEAR(hi.y, row.hi.y, 1e-6f);
    }
}

TEST(HUDElementTest, ListRowsAndSelection)
{
    HUDTree tree;
    HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
    // Columns: a new one has width 1 and alignments 0; the setters reach
    // their column and ignore one out of range.
    EXPECT_EQ(list->ListAddColumn(), 1u);
    list->ListSetColumnWidth(1, 0.3f);
    list->ListSetColumnTextHorizontalAlignmentAt(1, HUDElement::kAlignRight);
    list->ListSetColumnTextVerticalAlignmentAt(1, HUDElement::kAlignTop);
    list->ListSetColumnWidth(2, 0.9f);
    list->ListSetColumnTextHorizontalAlignmentAt(2, HUDElement::kAlignLeft);
    list->ListSetColumnTextVerticalAlignmentAt(2, HUDElement::kAlignLeft);
    ASSERT_EQ(list->ListGetColumnCount(), 2u);
    EXPECT_EQ(list->ListGetColumnAt(0).fWidth, 1.0f);
    EXPECT_EQ(list->ListGetColumnAt(0).iHAlign, HUDElement::kAlignCenter);
    EXPECT_EQ(list->ListGetColumnAt(1).fWidth, 0.3f);
    EXPECT_EQ(list->ListGetColumnAt(1).iHAlign, HUDElement::kAlignRight);
    EXPECT_EQ(list->ListGetColumnAt(1).iVAlign, HUDElement::kAlignTop);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->ListAddItem(String("row"), nullptr), (u32)i);
    EXPECT_EQ(list->ListGetItemAt(0).aTexts.GetCount(), 1u);
    EXPECT_TRUE(list->ListSetItemTextAt(0, 2, String("third")));
    EXPECT_EQ(list->ListGetItemAt(0).aTexts.GetCount(), 3u);
    EXPECT_EQ(list->ListGetItemTextAt(0, 1), "");
    EXPECT_EQ(list->ListGetItemTextAt(0, 2), "third");
    EXPECT_FALSE(list->ListSetItemTextAt(7, 0, String("x")));
    // Cells grow to any column the allocator can hold; beyond, the write is
    // refused and the row keeps what it had.
    EXPECT_TRUE(list->ListSetItemTextAt(1, 300, String("x")));
    EXPECT_EQ(list->ListGetItemAt(1).aTexts.GetCount(), 301u);
    EXPECT_EQ(list->ListGetItemTextAt(1, 256), "");
    EXPECT_EQ(list->ListGetItemTextAt(1, 300), "x");
    EXPECT_TRUE(list->ListSetItemIconAt(1, 299, nullptr));
    EXPECT_EQ(list->ListGetItemAt(1).aIcons.GetCount(), 300u);
    for (u32 far : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x40000000u})
    {
        EXPECT_FALSE(list->ListSetItemTextAt(1, far, String("y"))) << far;
        EXPECT_FALSE(list->ListSetItemIconAt(1, far, nullptr)) << far;
    }
    EXPECT_EQ(list->ListGetItemAt(1).aTexts.GetCount(), 301u);
    EXPECT_EQ(list->ListGetItemAt(1).aIcons.GetCount(), 300u);

    // Multiple selection.
    EXPECT_TRUE(list->ListSelectItemAt(0, true));
    EXPECT_FALSE(list->ListSelectItemAt(0, true));
    EXPECT_TRUE(list->ListSelectItemAt(2, true));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 2u);
    EXPECT_EQ(list->ListGetSelectedItemAt(1), 2);
    EXPECT_EQ(list->ListGetSelectedItemAt(2), -1);

    // Single selection: selecting clears the others; a row already selected
    // is refused without clearing the others.
    list->ListEnableSingleSelection(true);
    EXPECT_FALSE(list->ListSelectItemAt(2, true));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 2u);
    EXPECT_TRUE(list->ListSelectItemAt(1, true));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 1u);
    list->ListEnableSingleSelectionToggling(false);
    EXPECT_FALSE(list->ListToggleSelectItemAt(1));
    list->ListEnableSelection(false); // the selected row stays
    EXPECT_TRUE(list->ListIsItemSelected(1));
    EXPECT_FALSE(list->ListIsSelectionEnabled());
    list->ListEnableSingleSelectionToggling(true);
    EXPECT_TRUE(list->ListToggleSelectItemAt(1));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 0u);
    list->ListSelectAllItems(true); // single selection: the last one stays
    EXPECT_EQ(list->ListGetSelectedItemAt(0), 2);
    // Also when rows before it were selected under multiple selection.
    list->ListEnableSingleSelection(false);
    EXPECT_TRUE(list->ListSelectItemAt(0, true));
    EXPECT_TRUE(list->ListSelectItemAt(1, true));
    list->ListEnableSingleSelection(true);
    list->ListSelectAllItems(true); // every row selected already: none changes
    EXPECT_EQ(list->ListGetSelectedItemCount(), 3u);
    list->ListEnableSingleSelection(false);
    EXPECT_TRUE(list->ListSelectItemAt(2, false));
    list->ListEnableSingleSelection(true);
    list->ListSelectAllItems(true);
    EXPECT_EQ(list->ListGetSelectedItemCount(), 1u);
    EXPECT_EQ(list->ListGetSelectedItemAt(0), 2);
    list->ListRemoveItemAt(2);
    EXPECT_EQ(list->ListGetItemCount(), 2u);
    list->ListRemoveAllItems();
    EXPECT_EQ(list->ListGetItemCount(), 0u);
}

TEST(HUDElementTest, ListScrolling)
{
    HUDTree tree;
    HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
    struct Row
    {
        u32 rows;
        f32 range;
    };
    const Row ranges[] = {{0, 0.0f}, {4, 0.0f}, {8, 0.0f}, {9, 1.0f - 1.0f / 1.125f}, {16, 0.5f}};
    for (const Row& row : ranges)
    {
        list->ListRemoveAllItems();
        for (u32 i = 0; i < row.rows; ++i)
            list->ListAddItem(String("r"), nullptr);
        EXPECT_FLOAT_EQ(list->ListGetVScrollRange(), row.range) << row.rows;
    }

    // 16 rows: one step down moves both positions to 1/16 and makes row 1
    // the first visible one, nothing of it hidden.
    f32 hidden = -1.0f;
    EXPECT_EQ(list->ListGetFirstVisibleItem(hidden), 0);
    // The row just below the bottom edge counts, wholly hidden.
    EXPECT_EQ(list->ListGetLastVisibleItem(hidden), 8);
    EXPECT_FLOAT_EQ(hidden, 1.0f);
    list->ListScrollDown();
    EXPECT_FLOAT_EQ(list->ListGetVScrollTargetPos(), 0.0625f);
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.0625f);
    EXPECT_EQ(list->ListGetFirstVisibleItem(hidden), 1);
    EXPECT_FLOAT_EQ(hidden, 0.0f);
    EXPECT_EQ(list->ListGetLastVisibleItem(hidden), 9);
    list->ListSetVScrollPos(10.0f);
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.5f);
    EXPECT_EQ(list->ListGetLastVisibleItem(hidden), 15);
    EXPECT_EQ(list->ListGetFirstVisibleItem(hidden), 8);
    list->ListSetVScrollPos(-1.0f);
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.0f);
    // The thumb is the visible share of the track.
    const f32 a = list->ListGetVScrollBarArrowsHeight();
    EXPECT_FLOAT_EQ(list->ListGetVScrollBarForegroundMax().y - list->ListGetVScrollBarForegroundMin().y,
                    0.5f * (1.0f - 2.0f * a));

    // Up by one row again, and not past the top.
    list->ListScrollDown();
    list->ListScrollDown();
    list->ListScrollUp();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.0625f);
    list->ListScrollUp();
    list->ListScrollUp();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.0f);

    // The layout in the unit square for a bar 0.1 wide with arrows 0.2 high,
    // at half the range (0.25 of 0.5): the thumb, 0.5 of the 0.6 track,
    // runs from 0.8 - 0.3 - 0.15 to 0.8 - 0.15.
    list->ListSetVScrollBarWidth(0.1f);
    list->ListSetVScrollBarArrowsHeight(0.2f);
    list->ListSetVScrollPos(0.25f);
    const struct
    {
        const char* what;
        Vector2 corner, want;
    } corners[] = {
        {"items min", list->ListGetItemsMin(), {0.0f, 0.0f}},
        {"items max", list->ListGetItemsMax(), {0.9f, 1.0f}},
        {"track min", list->ListGetVScrollBarBackgroundMin(), {0.9f, 0.2f}},
        {"track max", list->ListGetVScrollBarBackgroundMax(), {1.0f, 0.8f}},
        {"top arrow min", list->ListGetVScrollBarTopArrowMin(), {0.9f, 0.8f}},
        {"top arrow max", list->ListGetVScrollBarTopArrowMax(), {1.0f, 1.0f}},
        {"bottom arrow min", list->ListGetVScrollBarBottomArrowMin(), {0.9f, 0.0f}},
        {"bottom arrow max", list->ListGetVScrollBarBottomArrowMax(), {1.0f, 0.2f}},
        {"thumb min", list->ListGetVScrollBarForegroundMin(), {0.9f, 0.35f}},
        {"thumb max", list->ListGetVScrollBarForegroundMax(), {1.0f, 0.65f}},
    };
    for (const auto& c : corners)
    {
        EXPECT_NEAR(c.corner.x, c.want.x, 1e-6f) << c.what;
        EXPECT_NEAR(c.corner.y, c.want.y, 1e-6f) << c.what;
    }
}

TEST(HUDElementTest, ListSmoothScrollingStep)
{
    QovTest::TestClock clock(0);
    struct Row
    {
        i64 frameMicroseconds;
        f32 share; // of the remaining distance per step
    };
    const Row rows[] = {{50000, 0.25f}, {100000, 0.5f}, {400000, 0.5f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.frameMicroseconds);
        clock.Set(1000000);
        HUDTree tree;
        HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
        for (int i = 0; i < 16; ++i)
            list->ListAddItem(String("r"), nullptr);
        list->ListEnableSmoothScrolling(true);
        list->ListSetVScrollPos(0.4f);
        EXPECT_EQ(list->ListGetVScrollPos(), 0.0f);
        f32 expected = 0.0f;
        for (int step = 0; step < 3; ++step)
        {
            clock.Advance(row.frameMicroseconds);
            list->ListUpdateVScrollPos();
            expected += (0.4f - expected) * row.share;
            EXPECT_NEAR(list->ListGetVScrollPos(), expected, 1e-5f);
        }
    }
}

// A capture source that starts when allowed and a web engine that makes
// instances when allowed, recording what they are asked.
class TestCapture : public VIDCaptureSource
{
public:
    bool Start(u8, u16, u16, u8) override { return started = allowed; }
    void Stop() override { started = false; }
    bool GetImageSize(u16& w, u16& h) override
    {
        w = h = 0;
        return false;
    }
    bool GetImageData(u8*, u32, u32, bool) override { return false; }
    bool allowed = true, started = false;
};

class TestWeb : public WEBBrowserEngine
{
public:
    bool CreateInstance(u16& id, u16 w, u16 h) override
    {
        sizes.push_back({w, h});
        if (!allowed)
            return false;
        id = next++;
        return true;
    }
    void DestroyInstance(u16 id) override { destroyed.push_back(id); }
    bool OpenURL(u16 id, const String& url) override
    {
        opened.push_back(std::to_string(id) + " " + url.CStr());
        return true;
    }
    bool GoBack(u16) override { return false; }
    bool GoForward(u16) override { return false; }
    bool GoHome(u16) override { return false; }
    bool Refresh(u16) override { return false; }
    GFXTexture* GetTexture(u16 id) override
    {
        textures.push_back(id);
        return id == 7 ? page : nullptr;
    }
    bool allowed = true;
    u16 next = 7;
    std::vector<std::vector<u16>> sizes;
    std::vector<u16> destroyed;
    std::vector<std::string> opened;
    std::vector<u16> textures;
    GFXTexture* page = reinterpret_cast<GFXTexture*>(&next); // only compared
};

class HUDMediaTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        video = Kernel::GetInstance()->GetVIDDevice();
        web = Kernel::GetInstance()->GetWEBBrowser();
        ASSERT_NE(video, nullptr);
        ASSERT_NE(web, nullptr);
        video->GetThread().SetCaptureSource(&capture);
        web->SetEngine(&engine);
    }
    void TearDown() override
    {
        web->SetEngine(nullptr);
        KernelFixture::TearDown(); // stops the capture through the source
    }
    TestCapture capture;
    TestWeb engine;
    VIDDevice* video = nullptr;
    WEBBrowser* web = nullptr;
};

// Each capture picture holds one use of the capture texture from its
// creation until its kind changes or it is destroyed; the last use going
// stops the capture. One whose use was refused gives nothing back.
TEST_F(HUDMediaTest, CapturePicturesHoldTheCaptureWhileTheyLast)
{
    HUDTree tree;
    capture.allowed = false;
    HUDElement* refused = tree.CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    EXPECT_FALSE(refused->VideoCaptureHoldsTexture());
    EXPECT_EQ(video->GetTextureUserCount(), 0u);

    capture.allowed = true;
    HUDElement* a = tree.CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    HUDElement* b = tree.CreateElement(HUDElement::kTypeVideoCapture, nullptr);
    EXPECT_TRUE(a->VideoCaptureHoldsTexture());
    EXPECT_EQ(video->GetTextureUserCount(), 2u);
    EXPECT_TRUE(capture.started);
    tree.DestroyElement(refused);
    EXPECT_EQ(video->GetTextureUserCount(), 2u);
    a->SetType(HUDElement::kTypePicture);
    EXPECT_FALSE(a->VideoCaptureHoldsTexture());
    EXPECT_EQ(video->GetTextureUserCount(), 1u);
    EXPECT_TRUE(capture.started);
    tree.DestroyElement(b);
    EXPECT_EQ(video->GetTextureUserCount(), 0u);
    EXPECT_FALSE(video->IsCapturing());
    EXPECT_FALSE(capture.started);
}

// A web view asks for a 512 x 512 instance and opens the start page in it;
// its texture is the instance's page; the instance is destroyed when the
// kind changes or the element goes. A refused instance leaves 0xFFFF, and
// the element's end still gives that back.
TEST_F(HUDMediaTest, WebViewsHoldAnInstanceWhileTheyLast)
{
    HUDTree tree;
    HUDElement* view = tree.CreateElement(HUDElement::kTypeWebView, nullptr);
    EXPECT_EQ(engine.sizes, (std::vector<std::vector<u16>>{{512, 512}}));
    EXPECT_EQ(view->WebViewGetInstance(), 7);
    EXPECT_EQ(engine.opened, std::vector<std::string>({"7 about:blank"}));
    EXPECT_EQ(view->WebViewGetTexture(), engine.page);
    HUDElement* other = tree.CreateElement(HUDElement::kTypeWebView, nullptr);
    EXPECT_EQ(other->WebViewGetInstance(), 8);
    EXPECT_EQ(other->WebViewGetTexture(), nullptr);

    view->SetType(HUDElement::kTypeLabel);
    EXPECT_EQ(engine.destroyed, std::vector<u16>({7}));
    EXPECT_EQ(view->WebViewGetInstance(), 0xFFFF);
    EXPECT_EQ(view->WebViewGetTexture(), nullptr);
    tree.DestroyElement(other);
    EXPECT_EQ(engine.destroyed, std::vector<u16>({7, 8}));

    engine.allowed = false;
    HUDElement* refused = tree.CreateElement(HUDElement::kTypeWebView, nullptr);
    EXPECT_EQ(refused->WebViewGetInstance(), 0xFFFF);
    EXPECT_EQ(engine.opened.size(), 2u);
    // Its texture is the engine's answer for 0xFFFF.
    EXPECT_EQ(refused->WebViewGetTexture(), nullptr);
    EXPECT_EQ(engine.textures.back(), 0xFFFF);
    tree.DestroyElement(refused);
    EXPECT_EQ(engine.destroyed, std::vector<u16>({7, 8, 0xFFFF}));
}

// Every way a list's rows all go (removing them all, the element turning
// into another kind, the element destroyed) releases each icon once for
// every cell that holds it, as removing the rows one by one would; a list
// without rows releases nothing.
class HUDListIconsTest : public QovTest::KernelFixture
{
};

TEST_F(HUDListIconsTest, EveryRowGoingReleasesEachCellsIcon)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXTexture* a = static_cast<GFXTexture*>(factory->CreatePersistantResource(Resource::kTypeTexture, String("IconA")));
    GFXTexture* b = static_cast<GFXTexture*>(factory->CreatePersistantResource(Resource::kTypeTexture, String("IconB")));
    ASSERT_TRUE(a && b);
    const u32 baseA = a->GetRefCount(), baseB = b->GetRefCount();
    struct Row
    {
        const char* name;
        void (*end)(HUDTree&, HUDElement*);
    };
    const Row rows[] = {
        {"all rows removed", [](HUDTree&, HUDElement* e) { e->ListRemoveAllItems(); }},
        {"another kind", [](HUDTree&, HUDElement* e) { e->SetType(HUDElement::kTypeLabel); }},
        {"destroyed", [](HUDTree& t, HUDElement* e) { t.DestroyElement(e); }},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        HUDTree tree;
        HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
        list->ListRemoveAllItems(); // no rows: nothing to release
        EXPECT_EQ(list->ListGetItemCount(), 0u);
        // a in row 0's first cell and row 1's third; b in row 2's first and
        // fourth; row 1's first cell has none.
        ASSERT_EQ(list->ListAddItem(String("r0"), a), 0u);
        ASSERT_EQ(list->ListAddItem(String("r1"), nullptr), 1u);
        ASSERT_EQ(list->ListAddItem(String("r2"), b), 2u);
        ASSERT_TRUE(list->ListSetItemIconAt(1, 2, a));
        ASSERT_TRUE(list->ListSetItemIconAt(2, 3, b));
        EXPECT_EQ(a->GetRefCount(), baseA + 2);
        EXPECT_EQ(b->GetRefCount(), baseB + 2);
        r.end(tree, list);
        EXPECT_EQ(a->GetRefCount(), baseA);
        EXPECT_EQ(b->GetRefCount(), baseB);
    }
    a->Release();
    b->Release();
}

} // namespace
