// The HUD tree's hit tests on a 480 x 320 screen and an unset one.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Support/KernelFixture.h"

#include <functional>

using namespace Halvane::EngineCore;

namespace {

HUDElement* Make(HUDTree& tree, u8 type, Vector2 position, Vector2 size, u8 z = 127)
{
    HUDElement* e = tree.CreateElement(type, nullptr);
    e->SetPosition(position);
    e->SetSize(size);
    e->SetZOrder(z);
    return e;
}

TEST(HUDHitTestTest, CandidatesAndTheirOrder)
{
    HUDTree tree; // no main render target: aspect 1
    HUDElement* low = Make(tree, HUDElement::kTypePicture, Vector2(0, 0), Vector2(1, 1), 20);
    HUDElement* high = Make(tree, HUDElement::kTypePicture, Vector2(0.2f, 0), Vector2(1, 1), 10);
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.1f, 0)), low); // z 20 wins though listed first
    high->SetZOrder(20); // equal z-orders keep the list order: high, low
    ASSERT_EQ(tree.GetTopLevelElementAt(1), low);
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.1f, 0)), low); // the later one
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.6f, 0.5f)), high); // bounds included
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.71f, 0)), nullptr);

    // Elements that are never hit, and nothing inside such a container.
    const std::function<void(HUDElement*, bool)> hide[] = {
        [](HUDElement* e, bool on) { e->SetOpacity(on ? 0 : 255); },
        [](HUDElement* e, bool on) { e->SetVisible(!on); },
        [](HUDElement* e, bool on) { e->SetIgnoredByMouse(on); },
    };
    HUDElement* box = Make(tree, HUDElement::kTypeContainer, Vector2(-0.6f, -0.6f), Vector2(0.6f, 0.6f));
    HUDElement* inside = Make(tree, HUDElement::kTypeButton, Vector2(0, 0), Vector2(1, 1));
    ASSERT_TRUE(box->ContainerAddChild(inside));
    for (const auto& h : hide)
    {
        EXPECT_EQ(tree.FindUnderCoordElement(Vector2(-0.6f, -0.6f)), inside);
        h(inside, true);
        EXPECT_EQ(tree.FindUnderCoordElement(Vector2(-0.6f, -0.6f)), box);
        h(inside, false);
        h(box, true);
        EXPECT_EQ(tree.FindUnderCoordElement(Vector2(-0.6f, -0.6f)), nullptr);
        h(box, false);
    }

    // A hit container none of whose children is hit: the caller's values stay.
    u8 sub = 77;
    i32 item = 77;
    EXPECT_EQ(tree.FindUnderCursorElement(Vector2(-0.85f, -0.85f), sub, item), box);
    EXPECT_EQ(sub, 77);
    EXPECT_EQ(item, 77);
    EXPECT_EQ(tree.FindUnderCursorElement(Vector2(0.9f, 0.9f), sub, item), nullptr);

    // An ellipse's box corner misses it; its centre does not.
    HUDElement* ellipse = Make(tree, HUDElement::kTypePicture, Vector2(0.6f, -0.6f), Vector2(0.6f, 0.6f), 200);
    ellipse->SetShapeType(HUDElement::kShapeTypeEllipsoid);
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.6f, -0.6f)), ellipse);
    EXPECT_NE(tree.FindUnderCoordElement(Vector2(0.88f, -0.88f)), ellipse);
    ellipse->SetShapeType(HUDElement::kShapeTypeRoundRectangle); // tested as its box
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.88f, -0.88f)), ellipse);

    // Element space of the pointer through a container.
    f32 factor = 1.0f;
    const Vector2 local = tree.FindElementSpaceMousePos(Vector2(-0.6f, -0.45f), inside, factor);
    EXPECT_NEAR(local.x, 0.0f, 1e-5f);
    EXPECT_NEAR(local.y, 1.0f, 1e-5f);
}

TEST(HUDHitTestTest, ListAndSliderParts)
{
    HUDTree tree;
    // A list filling the screen: rows of 0.125, scroll bar 0.05 wide,
    // arrows 0.05 high, in the unit square.
    HUDElement* list = Make(tree, HUDElement::kTypeList, Vector2(0, 0), Vector2(2, 2));
    for (int i = 0; i < 16; ++i)
        list->ListAddItem(String("row"), nullptr);
    auto at = [](f32 u, f32 v) { return Vector2(u * 2.0f - 1.0f, v * 2.0f - 1.0f); };
    struct Row
    {
        f32 u, v;
        u8 sub;
        i32 item;
    };
    const Row rows[] = {
        {0.5f, 0.99f, HUDTree::kSubElementListItems, 0},
        {0.5f, 0.80f, HUDTree::kSubElementListItems, 1},
        {0.5f, 0.01f, HUDTree::kSubElementListItems, 7},
        {0.97f, 0.98f, HUDTree::kSubElementListScrollTopArrow, -1},
        {0.97f, 0.02f, HUDTree::kSubElementListScrollBottomArrow, -1},
        {0.97f, 0.90f, HUDTree::kSubElementListScrollThumb, -1}, // thumb from 0.5 to 0.95
        {0.97f, 0.30f, HUDTree::kSubElementNone, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.v);
        u8 sub = 99;
        i32 item = 99;
        EXPECT_EQ(tree.FindUnderCursorElement(at(row.u, row.v), sub, item), list);
        EXPECT_EQ(sub, row.sub);
        EXPECT_EQ(item, row.item);
    }
    list->ListScrollDown(); // row 1 is now at the top
    u8 sub = 0;
    i32 item = 0;
    tree.FindUnderCursorElement(at(0.5f, 0.99f), sub, item);
    EXPECT_EQ(item, 1);
    list->ListEnableSelection(false); // no items area, no row
    tree.FindUnderCursorElement(at(0.5f, 0.99f), sub, item);
    EXPECT_EQ(sub, HUDTree::kSubElementNone);
    EXPECT_EQ(item, -1);

    tree.DestroyElement(list);
    HUDElement* slider = Make(tree, HUDElement::kTypeSlider, Vector2(0, 0), Vector2(2, 0.2f));
    slider->SliderSetValue(255); // thumb at the right end, 0.1 wide in unit space
    EXPECT_EQ(tree.FindUnderCursorSubElement(at(0.95f, 0.5f), slider, 1.0f), HUDTree::kSubElementSliderThumb);
    EXPECT_EQ(tree.FindUnderCursorSubElement(at(0.5f, 0.5f), slider, 1.0f), HUDTree::kSubElementNone);
}

TEST(HUDHitTestTest, NextFocusableElement)
{
    HUDTree tree;
    HUDElement* centre = Make(tree, HUDElement::kTypeButton, Vector2(0, 0), Vector2(0.2f, 0.2f));
    HUDElement* above = Make(tree, HUDElement::kTypeButton, Vector2(0.1f, 0.5f), Vector2(0.2f, 0.2f));
    HUDElement* farAbove = Make(tree, HUDElement::kTypeButton, Vector2(0, 0.9f), Vector2(0.2f, 0.2f));
    HUDElement* right = Make(tree, HUDElement::kTypeLabel, Vector2(0.7f, 0), Vector2(0.2f, 0.2f));
    HUDElement* hidden = Make(tree, HUDElement::kTypeButton, Vector2(0.3f, 0), Vector2(0.2f, 0.2f));
    hidden->SetVisible(false);
    EXPECT_EQ(tree.FindNextFocusableElement(centre, HUDTree::kDirectionUp), above);
    EXPECT_EQ(tree.FindNextFocusableElement(above, HUDTree::kDirectionUp), farAbove);
    EXPECT_EQ(tree.FindNextFocusableElement(farAbove, HUDTree::kDirectionUp), nullptr);
    EXPECT_EQ(tree.FindNextFocusableElement(centre, HUDTree::kDirectionRight), above); // nearer than right
    EXPECT_EQ(tree.FindNextFocusableElement(farAbove, HUDTree::kDirectionDown), above);
    EXPECT_EQ(tree.FindNextFocusableElement(right, HUDTree::kDirectionLeft), centre);
    EXPECT_EQ(tree.FindNextFocusableElement(nullptr, HUDTree::kDirectionDown), farAbove); // from (-1, 1)
    for (u8 d = 0; d < 4; ++d)
        EXPECT_NE(tree.FindNextFocusableElement(centre, d), centre);
}

class HUDHitTestKernelTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        Kernel::GetInstance()->SetMainRenderTarget(nullptr);
        if (target)
            target->Release();
        QovTest::KernelFixture::TearDown();
    }
    GFXRenderTarget* target = nullptr;
};

TEST_F(HUDHitTestKernelTest, AspectInvariantElementsOnAWideScreen)
{
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    target->Resize(480, 320);
    Kernel::GetInstance()->SetMainRenderTarget(target);
    HUDTree tree;
    tree.RunOneFrame(0.0f);
    ASSERT_NEAR(tree.GetViewportInverseAspect(), 0.6667f, 1e-4f);
    HUDElement* e = Make(tree, HUDElement::kTypePicture, Vector2(0, 0), Vector2(1, 1));
    e->SetAspectInvariant(true);
    struct Row
    {
        f32 x, y;
        bool hit;
    };
    const Row rows[] = {{0.33f, 0.0f, true},  {0.34f, 0.0f, false}, {-0.33f, 0.0f, true},
                        {-0.34f, 0.0f, false}, {0.0f, 0.5f, true},  {0.0f, 0.51f, false}};
    for (const Row& row : rows)
        EXPECT_EQ(tree.FindUnderCoordElement(Vector2(row.x, row.y)) == e, row.hit) << row.x << " " << row.y;

    // Inside a container, the container's height over width multiplies
    // the factor: a (0.5, 0.5) square in a (1, 0.5) box.
    HUDElement* box = Make(tree, HUDElement::kTypeContainer, Vector2(0, 0), Vector2(1, 0.5f), 200);
    HUDElement* square = Make(tree, HUDElement::kTypeButton, Vector2(0, 0), Vector2(1, 1));
    square->SetAspectInvariant(true);
    ASSERT_TRUE(box->ContainerAddChild(square));
    // Screen half width: 0.5 (box) * 0.5 (factor) * 0.6667 * 0.5 = 0.0833.
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.08f, 0.0f)), square);
    EXPECT_EQ(tree.FindUnderCoordElement(Vector2(0.09f, 0.0f)), box);
}

// A slider's thumb is found where it is drawn: k = screen height over
// screen width times the inverse aspect (2/3 on 480 x 320). A (2, 0.2)
// slider: k = 0.1 * 2/3 = 0.0667. The same slider filling a (1, 0.5)
// container: screen box 1 x 0.5, k = 0.5 * 2/3 = 0.3333. The thumb at value
// 0 spans u from 0 to k; presses right of it hit the track.
TEST_F(HUDHitTestKernelTest, SliderThumbWhereItIsDrawnOnAWideScreen)
{
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    target->Resize(480, 320);
    Kernel::GetInstance()->SetMainRenderTarget(target);
    const struct
    {
        bool contained;
        f32 u;
        bool thumb;
    } rows[] = {{false, 0.06f, true}, {false, 0.08f, false}, {true, 0.30f, true}, {true, 0.36f, false},
                {true, 0.9f, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.contained << " " << row.u);
        HUDTree tree;
        tree.RunOneFrame(0.0f);
        HUDElement* slider = Make(tree, HUDElement::kTypeSlider, Vector2(0, 0), Vector2(2, 0.2f));
        slider->SliderSetValue(0);
        f32 left = -1.0f, width = 2.0f;
        if (row.contained)
        {
            HUDElement* box = Make(tree, HUDElement::kTypeContainer, Vector2(0, 0), Vector2(1, 0.5f));
            slider->SetSize(Vector2(2, 2));
            ASSERT_TRUE(box->ContainerAddChild(slider));
            left = -0.5f, width = 1.0f;
        }
        u8 sub = 99;
        i32 item = 0;
        EXPECT_EQ(tree.FindUnderCursorElement(Vector2(left + row.u * width, 0.0f), sub, item), slider);
        EXPECT_EQ(sub == HUDTree::kSubElementSliderThumb, row.thumb);
    }
}

} // namespace
