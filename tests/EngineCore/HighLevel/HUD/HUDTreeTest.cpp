// The HUD tree: creation and tags, identities, z-order, focus, containers,
// the frame step with its timers and actions, the validity check, template
// instances, reset, the viewport aspect and the off-screen outputs.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HUDTestSupport.h"
#include "Support/KernelFixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

using namespace Halvane::EngineCore;
using namespace HUDTests;

namespace {

// Builds small HUD trees, changes them through their public calls and reads back counts, pointers,
// order and warnings. Whether an action ran is judged by counting "HUDAction::RunOneFrame" in a
// Recorder, which sees just what happens after it is made or cleared, so its place in a test
// matters. Calling an action puts it on the running list, and the frame step then ticks the
// timers, runs the listed actions and drops the finished ones. The tests on HUDTreeKernelTest also
// need a running Kernel, for render targets, games and render maps, and they give back the
// references they take.
TEST(HUDTreeTest, CreationRefusesATagInUseFirst)
{
    struct Row
    {
        const char* kind;
        std::function<bool(HUDTree&, const char*)> create;
        std::function<u32(const HUDTree&)> count;
    };
    const Row rows[] = {
        {"component", [](HUDTree& t, const char* tag) { return t.CreateElement(HUDElement::kTypeLabel, tag) != nullptr; },
         [](const HUDTree& t) { return t.GetElementCount(); }},
        {"action", [](HUDTree& t, const char* tag) { return t.CreateAction(tag) != nullptr; },
         [](const HUDTree& t) { return t.GetActionCount(); }},
        {"timer", [](HUDTree& t, const char* tag) { return t.CreateTimer(tag) != nullptr; },
         [](const HUDTree& t) { return t.GetTimerCount(); }},
    };
    // The empty text is a tag like any other; only null is none.
    for (const Row& row : rows)
        for (const char* tag : {"menu.ok", ""})
        {
            SCOPED_TRACE(std::string(row.kind) + " '" + tag + "'");
            HUDTree tree;
            Recorder rec;
            ASSERT_TRUE(row.create(tree, tag));
            EXPECT_FALSE(row.create(tree, tag));
            EXPECT_EQ(row.count(tree), 1u);
            EXPECT_TRUE(rec.HasWarning(0, std::string("Could not create ") + row.kind + " : tag '" + tag + "' already in use"));
            // Untagged objects never collide.
            EXPECT_TRUE(row.create(tree, nullptr));
            EXPECT_TRUE(row.create(tree, nullptr));
            EXPECT_EQ(row.count(tree), 3u);
            EXPECT_EQ(rec.warnings.size(), 1u);
        }

    HUDTree tree;
    HUDElement* untagged = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* tagged = tree.CreateElement(HUDElement::kTypeLabel, "t");
    EXPECT_EQ(tree.GetElementTag(untagged), nullptr);
    EXPECT_STREQ(tree.GetElementTag(tagged), "t");
    EXPECT_EQ(tree.GetElementFromTag("t"), tagged);
    tree.DestroyElement(tagged);
    EXPECT_EQ(tree.GetElementFromTag("t"), nullptr);
    EXPECT_NE(tree.CreateElement(HUDElement::kTypeLabel, "t"), nullptr); // the tag is free again

    // "" finds the first object given it; an untagged one never takes it over.
    HUDElement* empty = tree.CreateElement(HUDElement::kTypeLabel, "");
    HUDAction* emptyAction = tree.CreateAction("");
    HUDTimer* emptyTimer = tree.CreateTimer("");
    EXPECT_EQ(tree.GetElementFromTag(""), empty);
    EXPECT_EQ(tree.GetActionFromTag(""), emptyAction);
    EXPECT_EQ(tree.GetTimerFromTag(""), emptyTimer);
    EXPECT_STREQ(tree.GetElementTag(empty), "");
    EXPECT_EQ(tree.GetElementTag(untagged), nullptr);
    tree.DestroyElement(untagged);
    tree.DestroyAction(tree.CreateAction(nullptr));
    tree.DestroyTimer(tree.CreateTimer(nullptr));
    EXPECT_EQ(tree.GetElementFromTag(""), empty);
    EXPECT_EQ(tree.GetActionFromTag(""), emptyAction);
    EXPECT_EQ(tree.GetTimerFromTag(""), emptyTimer);
    tree.DestroyElement(empty);
    tree.DestroyAction(emptyAction);
    tree.DestroyTimer(emptyTimer);
    EXPECT_EQ(tree.GetElementFromTag(""), nullptr);
    EXPECT_EQ(tree.GetActionFromTag(""), nullptr);
    EXPECT_EQ(tree.GetTimerFromTag(""), nullptr);
    EXPECT_TRUE(tree.CheckValidity());
}

// What an element or a timer keeps of an action is its identity: once the
// action is destroyed the reference resolves to null, even when a newer
// action takes the same address.
TEST(HUDTreeTest, StaleActionReferencesNeverReachANewerAction)
{
    // The button and the timer share one action, so a single destruction leaves both with a stale
    // reference.
    HUDTree tree;
    HUDElement* button = tree.CreateElement(HUDElement::kTypeButton, nullptr);
    HUDTimer* timer = tree.CreateTimer(nullptr);
    HUDAction* action = tree.CreateAction("a");
    button->ButtonSetOnClickAction(action);
    timer->SetAction(action);
    EXPECT_EQ(button->GetFirstAction(), action);
    EXPECT_EQ(tree.GetTimerAction(timer), action);
    // Identity and address are saved before the destruction, since the action cannot be read
    // afterwards. The address serves for comparison alone and is not dereferenced.
    const u64 oldID = action->GetID();
    const void* oldAddress = action;
    tree.DestroyAction(action);

    // Make newer actions until one reuses the address (the allocator's
    // pools usually give it back at once); identities keep growing.
    HUDAction* reuse = nullptr;
    // At most 64 tries. The checks after the loop hold whether or not an address came back, but
    // reuse is the case in which a kept pointer would wrongly resolve to the newer action.
    for (int i = 0; i < 64 && !reuse; ++i)
    {
        HUDAction* a = tree.CreateAction(nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_GT(a->GetID(), oldID);
        if ((const void*)a == oldAddress)
            reuse = a;
    }
    EXPECT_EQ(button->GetFirstAction(), nullptr);
    EXPECT_EQ(tree.GetTimerAction(timer), nullptr);
    EXPECT_EQ(tree.GetActionFromID(oldID), nullptr);

    // Made only now, so that the warning count at the end covers the validity check and the frame,
    // not the setup.
    Recorder rec;
    timer->Start();
    // Period 0 makes the timer due in the very next frame. The count of 0 runs then comes from the
    // missing action, not from a timer that still had time left.
    timer->SetPeriod(0.0f);
    tree.RunOneFrame(0.1f); // ticks in vain
    EXPECT_EQ(rec.Count("HUDAction::RunOneFrame"), 0u);
    EXPECT_FALSE(tree.CheckValidity());
    // Validity warnings carry category 1, while refused calls such as a tag in use carry 0. The
    // number is the object's place among its kind, here 0 because the tree holds one timer and one
    // element.
    EXPECT_TRUE(rec.HasWarning(1, "Timer 0 is referencing an action that has been destroyed"));
    EXPECT_TRUE(rec.HasWarning(1, "Component 0 is referencing an action that has been destroyed"));
    EXPECT_EQ(rec.warnings.size(), 2u);
}

TEST(HUDTreeTest, ZOrderSortIsStableAndSortsChildren)
{
    HUDTree tree;
    HUDElement* a = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* b = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* c = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    // Reads the list afresh on each call, so each check below sees the order left by the latest
    // SetZOrder without an explicit sort.
    auto order = [&]() {
        std::vector<HUDElement*> v;
        for (u32 i = 0; i < tree.GetTopLevelElementCount(); ++i)
            v.push_back(tree.GetTopLevelElementAt(i));
        return v;
    };
    EXPECT_EQ(order(), (std::vector<HUDElement*>{a, b, c})); // equal z: creation order
    // New elements have z 127, as the step back to 127 below relies on. With 200, a passes b and
    // c, which keep their order between themselves.
    a->SetZOrder(200);
    EXPECT_EQ(order(), (std::vector<HUDElement*>{b, c, a}));
    c->SetZOrder(10);
    EXPECT_EQ(order(), (std::vector<HUDElement*>{c, b, a}));
    // The list is c (10), b (127), a (200) before this call. A stable sort leaves the now equal c
    // and b where they are; sorting by creation order on a tie would put b first.
    c->SetZOrder(127); // equal to b again: keeps its place before b
    EXPECT_EQ(order(), (std::vector<HUDElement*>{c, b, a}));
    tree.SortElementsByZOrder();
    EXPECT_EQ(order(), (std::vector<HUDElement*>{c, b, a}));

    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    ASSERT_TRUE(box->ContainerAddChild(a));
    ASSERT_TRUE(box->ContainerAddChild(b));
    // The child list is sorted by z and not by the order of adding: a went in first with 200, b
    // second with 127, so b comes out at 0. Raising b to 255 below then swaps them without adding
    // anything again.
    EXPECT_EQ(box->GetChildAt(0), b);
    b->SetZOrder(255);
    EXPECT_EQ(box->GetChildAt(0), a);
    EXPECT_EQ(box->GetChildAt(1), b);
}

TEST(HUDTreeTest, ContainersMoveChildrenAndRefuseLoops)
{
    HUDTree tree;
    HUDTree other;
    Recorder rec;
    HUDElement* outer = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* inner = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* label = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* foreign = other.CreateElement(HUDElement::kTypeLabel, nullptr);
    ASSERT_TRUE(outer->ContainerAddChild(inner));
    ASSERT_TRUE(inner->ContainerAddChild(label));
    // A child leaves the top-level list when a container takes it, so of the three elements made
    // in this tree just outer remains there.
    EXPECT_EQ(tree.GetTopLevelElementCount(), 1u);

    // The element itself, an ancestor, an element of another tree and a
    // non-container are refused; nothing changes.
    EXPECT_FALSE(inner->ContainerAddChild(inner));
    // outer already holds inner, so accepting this would close a parent loop, and a walk up or
    // down the tree would not end.
    EXPECT_FALSE(inner->ContainerAddChild(outer));
    EXPECT_FALSE(inner->ContainerAddChild(foreign));
    EXPECT_FALSE(label->ContainerAddChild(outer));
    EXPECT_TRUE(rec.HasWarning(0, "Trying to add a child to an element that is not a container"));
    EXPECT_EQ(outer->GetParent(), nullptr);
    EXPECT_EQ(inner->GetParent(), outer);

    // A child of another container moves.
    ASSERT_TRUE(outer->ContainerAddChild(label));
    // The move must update both sides: label's parent and the child lists of the old and the new
    // container. A label left in inner's list would be reached twice.
    EXPECT_EQ(label->GetParent(), outer);
    EXPECT_EQ(inner->GetChildCount(), 0u);
    EXPECT_EQ(outer->GetChildCount(), 2u);
    ASSERT_TRUE(outer->ContainerRemoveChild(label));
    EXPECT_EQ(label->GetParent(), nullptr);
    // A removed child is not destroyed; it returns to the top level, which now holds outer and
    // label.
    EXPECT_EQ(tree.GetTopLevelElementCount(), 2u);

    // Destroying a child, then its container, then the container again.
    ASSERT_TRUE(inner->ContainerAddChild(label));
    // Destroying a child must also take it out of its container's list, or inner would keep a
    // pointer to a destroyed element.
    tree.DestroyElement(label);
    EXPECT_EQ(inner->GetChildCount(), 0u);
    ASSERT_TRUE(inner->ContainerAddChild(tree.CreateElement(HUDElement::kTypeButton, nullptr)));
    tree.DestroyElement(outer); // takes inner and its button along
    // The pointer is stale here. The tree has to recognise that the element is no longer its own
    // and change nothing; the counts of 0 below cover both calls.
    tree.DestroyElement(outer);
    EXPECT_EQ(tree.GetElementCount(), 0u);
    EXPECT_EQ(tree.GetTopLevelElementCount(), 0u);
    EXPECT_TRUE(tree.CheckValidity());
}

TEST(HUDTreeTest, FocusFollowsTheElementState)
{
    HUDTree tree;
    HUDElement* label = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    EXPECT_FALSE(tree.SetFocusedElement(label)); // not focusable
    EXPECT_EQ(tree.GetFocusedElement(), nullptr);

    struct Row
    {
        const char* what;
        std::function<void(HUDElement*)> change;
    };
    // Each row is one way for an element to stop being fit for the focus. The last one captures
    // the tree, because destruction goes through the tree and not through the element.
    const Row rows[] = {
        {"hide", [](HUDElement* e) { e->SetVisible(false); }},
        {"deactivate", [](HUDElement* e) { e->SetActive(false); }},
        {"opacity 0", [](HUDElement* e) { e->SetOpacity(0); }},
        {"size (0, 0)", [](HUDElement* e) { e->SetSize(Vector2(0.0f, 0.0f)); }},
        {"destroy", [&](HUDElement* e) { tree.DestroyElement(e); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        HUDElement* focused = tree.CreateElement(HUDElement::kTypeEdit, nullptr);
        HUDElement* other = tree.CreateElement(HUDElement::kTypeButton, nullptr);
        focused->SetSize(Vector2(0.5f, 0.5f));
        other->SetSize(Vector2(0.5f, 0.5f));
        ASSERT_TRUE(tree.SetFocusedElement(focused));
        // The same change is first made to an element without the focus. It must leave the focus
        // alone, which rules out code that clears it on a change to just any element.
        row.change(other);
        EXPECT_EQ(tree.GetFocusedElement(), focused);
        row.change(focused);
        EXPECT_EQ(tree.GetFocusedElement(), nullptr);
    }
    HUDElement* edit = tree.CreateElement(HUDElement::kTypeEdit, nullptr);
    ASSERT_TRUE(tree.SetFocusedElement(edit));
    // Null is a valid request that drops the focus, so the answer is true, unlike the refused
    // label above.
    EXPECT_TRUE(tree.SetFocusedElement(nullptr));
    EXPECT_EQ(tree.GetFocusedElement(), nullptr);
    ASSERT_TRUE(tree.SetFocusedElement(edit));
    tree.Reset();
    EXPECT_EQ(tree.GetFocusedElement(), nullptr);
    EXPECT_EQ(tree.GetElementCount(), 0u);
    // Identities go on after a reset.
    EXPECT_GT(tree.CreateElement(HUDElement::kTypeEdit, nullptr)->GetID(), 1u);
}

TEST(HUDTreeTest, RunningActionsWalk)
{
    HUDTree tree;
    Recorder rec;
    // These actions have no commands, so each finishes in the first frame that runs it.
    HUDAction* a = tree.CreateAction(nullptr);
    HUDAction* b = tree.CreateAction(nullptr);
    HUDAction* c = tree.CreateAction(nullptr);
    EXPECT_FALSE(tree.CallAction(nullptr));
    ASSERT_TRUE(tree.CallAction(a));
    ASSERT_TRUE(tree.CallAction(b));
    ASSERT_TRUE(tree.CallAction(c));
    EXPECT_FALSE(tree.CallAction(a)); // running already
    EXPECT_TRUE(a->IsRunning());

    // a and b finish at position 0 one after the other; c still runs.
    EXPECT_TRUE(tree.RunOneFrame(0.016f));
    // Three runs show that dropping a finished action during the walk skips no neighbour. With a,
    // b, c in the list, removing a moves b to position 0; a walk that then went on to position 1
    // would run c, miss b and count 2.
    EXPECT_EQ(rec.Count("HUDAction::RunOneFrame"), 3u);
    EXPECT_EQ(tree.GetRunningActionCount(), 0u);

    // A deferred stop takes effect at the frame step: until then the
    // action is still running and cannot be called again.
    rec.Clear();
    ASSERT_TRUE(tree.CallAction(a));
    ASSERT_TRUE(tree.CallAction(b));
    // True asks for a deferred stop, which marks the action and leaves it on the running list
    // until the next frame step. That step drops it without running it, hence the single run
    // counted below.
    tree.StopAction(a, true);
    EXPECT_FALSE(tree.CallAction(a));
    tree.RunOneFrame(0.016f);
    EXPECT_EQ(rec.Count("HUDAction::RunOneFrame"), 1u); // b only
    EXPECT_EQ(tree.GetRunningActionCount(), 0u);
    EXPECT_TRUE(tree.CallAction(a));
    // Without deferral the action leaves the running state within the call, so no frame step is
    // needed before the next check.
    tree.StopAction(a, false);
    EXPECT_FALSE(a->IsRunning());

    // Paused actions stay without finishing; deferred stop-all ends them.
    // (An empty program ends at once, paused or not: these two sleep.)
    for (HUDAction* sleeper : {a, c})
    {
        sleeper->BeginCommand(HUDAction::kCommandTypeSleep);
        // The float is pushed as its raw 32 bits. 0x447A0000 has exponent 9 and mantissa 1.953125,
        // and 512 x 1.953125 = 1000. That is far longer than a frame of 16 ms, so neither sleeper
        // ends by itself during the two frames below.
        sleeper->PushCommandArgument(HUDAction::kArgumentTypeFloat, 0x447A0000u); // 1000 ms
        sleeper->EndCommand();
    }
    rec.Clear();
    ASSERT_TRUE(tree.CallAction(a));
    ASSERT_TRUE(tree.CallAction(c));
    tree.PauseAllActions();
    tree.RunOneFrame(0.016f);
    EXPECT_EQ(tree.GetRunningActionCount(), 2u);
    tree.StopAllActions(true);
    tree.RunOneFrame(0.016f);
    EXPECT_EQ(tree.GetRunningActionCount(), 0u);
    // Both runs belong to the paused frame: a paused action is still stepped but makes no
    // progress. In the second frame the pending stop removes both before they are stepped,
    // otherwise the count would be 4.
    EXPECT_EQ(rec.Count("HUDAction::RunOneFrame"), 2u);

    // A destroyed action leaves the running list.
    ASSERT_TRUE(tree.CallAction(b));
    tree.DestroyAction(b);
    EXPECT_EQ(tree.GetRunningActionCount(), 0u);
    // b now points to a destroyed action. The call must refuse it and not put it back on the
    // running list.
    EXPECT_FALSE(tree.CallAction(b));
}

TEST(HUDTreeTest, TimersTickAtMostOncePerFrame)
{
    struct Row
    {
        f32 period, dt;
        int steps;
        std::vector<int> ticks; // steps (from 1) that call the action
    };
    // In the first row the time goes 0.4, 0.8, 1.2, tick, then starts again from 0 and ticks at
    // step 6; carrying the 0.2 over would bring the second tick forward to about step 5. In the
    // last row 0.25 is exact in binary, so four steps make exactly 1.0 and the tick at step 4
    // shows that reaching the period is enough.
    const Row rows[] = {
        {1.0f, 0.4f, 6, {3, 6}}, // 1.2 reaches the period; restarts from 0, not 0.2
        {0.0f, 0.1f, 3, {1, 2, 3}},
        {0.05f, 0.5f, 3, {1, 2, 3}}, // shorter than a frame: once a frame
        {1.0f, 0.25f, 8, {4, 8}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.period);
        HUDTree tree;
        Recorder rec;
        HUDTimer* timer = tree.CreateTimer(nullptr);
        EXPECT_FALSE(timer->IsRunning());
        // A new timer is stopped and has a period of one second. The bare timer at the end of this
        // test relies on that default.
        EXPECT_EQ(timer->GetPeriod(), 1.0f);
        timer->SetPeriod(row.period);
        // An action without commands ends in the frame that runs it, so it can be called again by
        // a tick in the next frame. A longer one would still be running then, and the call would
        // be refused.
        timer->SetAction(tree.CreateAction(nullptr));
        timer->Start();
        std::vector<int> ticks;
        for (int step = 1; step <= row.steps; ++step)
        {
            const size_t before = rec.Count("HUDAction::RunOneFrame");
            tree.RunOneFrame(row.dt);
            // The run shows up in the same step as the tick, which holds only while the frame step
            // handles timers before running actions. The other way round, each entry would come
            // one step late.
            if (rec.Count("HUDAction::RunOneFrame") > before)
                ticks.push_back(step);
        }
        EXPECT_EQ(ticks, row.ticks);
    }

    // Pause keeps the elapsed time, stop does not.
    HUDTimer t;
    t.Start();
    EXPECT_FALSE(t.RunOneFrame(0.7f));
    t.Pause();
    EXPECT_FALSE(t.RunOneFrame(5.0f));
    t.Start();
    // The 0.7 from before the pause plus 0.3 reach the period of 1.0; the 5.0 that passed while
    // paused does not count. A true result means the timer ticked.
    EXPECT_TRUE(t.RunOneFrame(0.3f));
    EXPECT_FALSE(t.RunOneFrame(0.7f));
    t.Stop();
    t.Start();
    // Stop has dropped the 0.7 gathered before it. Had it been kept, the time would be 1.4 here
    // and the timer would tick.
    EXPECT_FALSE(t.RunOneFrame(0.7f));
    EXPECT_TRUE(t.RunOneFrame(0.3f));
}

// Timers tick and the validity check counts in the order of the registries,
// which is ascending address, whatever order the objects were made in.
TEST(HUDTreeTest, TimersAndValidityFollowAddressOrder)
{
    HUDTree tree;
    HUDElement* label = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    std::vector<HUDTimer*> timers;
    std::vector<HUDElement*> buttons;
    // Make objects in turn here and on a second thread (whose allocator
    // cache hands out another block) until a newer timer and a newer button
    // sit below older ones.
    auto make = [&] {
        // Runs on the main thread and on the second one. The second is joined at once, so the tree
        // and the two vectors are not used from two threads at the same time.
        timers.push_back(tree.CreateTimer(nullptr));
        buttons.push_back(tree.CreateElement(HUDElement::kTypeButton, nullptr));
    };
    make();
    for (int round = 0; round < 16; ++round)
    {
        std::thread(make).join();
        make();
        // The newest object is compared with the highest of the older ones, so end() - 1 leaves
        // the newest out of the search. Both kinds must be out of order before the loop ends,
        // because the timer check and the element check below each need such a case.
        if (timers.back() < *std::max_element(timers.begin(), timers.end() - 1) &&
            buttons.back() < *std::max_element(buttons.begin(), buttons.end() - 1))
            break;
    }
    HUDTimer* highest = *std::max_element(timers.begin(), timers.end());
    // If the newest timer were also the highest, creation order and address order would name the
    // same last writer and the test could not tell them apart. It therefore stops here.
    ASSERT_NE(highest, timers.back()) << "every newer object sits higher";
    for (size_t i = 0; i < timers.size(); ++i)
    {
        HUDAction* a = tree.CreateAction(nullptr);
        a->BeginCommand(HUDAction::kCommandTypeSetLabelText);
        // All the actions write to the same label, each its own timer's index, so the text left
        // after the frame tells which action ran last.
        a->PushCommandArgument(label);
        a->PushCommandArgumentString(std::to_string(i).c_str());
        a->EndCommand();
        timers[i]->SetAction(a);
        timers[i]->SetPeriod(0.0f);
        timers[i]->Start();
    }
    tree.RunOneFrame(0.1f);
    // Every tick ran in this frame; the last writer is the highest timer.
    const size_t highestIndex = std::find(timers.begin(), timers.end(), highest) - timers.begin();
    // If timers[2] has the highest address, it ticks last, its action is run last and the label
    // reads "2". Ticking in creation order would leave the index of the newest timer instead.
    EXPECT_EQ(label->GetText(), String(std::to_string(highestIndex).c_str()));

    // The newest timer and button lose their action: each is named by its
    // place among the addresses of its kind.
    HUDAction* lost = tree.GetTimerAction(timers.back());
    // The button takes the newest timer's action, so that destroying this one action gives one
    // stale timer and one stale element.
    buttons.back()->ButtonSetOnClickAction(lost);
    tree.DestroyAction(lost);
    std::vector<const void*> timerOrder(timers.begin(), timers.end());
    std::vector<const void*> elementOrder(buttons.begin(), buttons.end());
    // The label is an element too and takes a place in the element order. Without it, the expected
    // number would be one too low whenever the label sits below the button.
    elementOrder.push_back(label);
    std::sort(timerOrder.begin(), timerOrder.end());
    std::sort(elementOrder.begin(), elementOrder.end());
    const size_t timerPlace = std::find(timerOrder.begin(), timerOrder.end(), timers.back()) - timerOrder.begin();
    const size_t buttonPlace =
        std::find(elementOrder.begin(), elementOrder.end(), buttons.back()) - elementOrder.begin();
    Recorder rec;
    EXPECT_FALSE(tree.CheckValidity());
    EXPECT_TRUE(rec.HasWarning(1, "Timer " + std::to_string(timerPlace) +
                                      " is referencing an action that has been destroyed"));
    EXPECT_TRUE(rec.HasWarning(1, "Component " + std::to_string(buttonPlace) +
                                      " is referencing an action that has been destroyed"));
    EXPECT_EQ(rec.warnings.size(), 2u);
    // The timer whose action is gone ticks in vain; the others still call.
    rec.Clear();
    tree.RunOneFrame(0.1f);
    // The actions called in the first frame have ended, so each remaining timer can call its own
    // again. One run is missing, that of the destroyed action.
    EXPECT_EQ(rec.Count("HUDAction::RunOneFrame"), timers.size() - 1);
}

TEST(HUDTreeTest, TemplateInstanceDestructionMatchesThePrefix)
{
    HUDTree tree;
    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, "a.box");
    HUDElement* child = tree.CreateElement(HUDElement::kTypeLabel, "a.box.label");
    ASSERT_TRUE(box->ContainerAddChild(child));
    tree.CreateElement(HUDElement::kTypeLabel, "a.x");
    HUDElement* spared = tree.CreateElement(HUDElement::kTypeLabel, "ab.x");
    HUDElement* plain = tree.CreateElement(HUDElement::kTypeLabel, "a");
    tree.CreateAction("a.go");
    HUDAction* sparedAction = tree.CreateAction("ab.go");
    tree.CreateTimer("a.tick");
    HUDTimer* sparedTimer = tree.CreateTimer("b.tick");

    // The name matches as "a" followed by a dot. So "a.box", "a.box.label" and "a.x" go, while
    // "ab.x" lacks the dot after the a, and "a" itself has nothing after it. Five elements become
    // two. The child both matches the prefix and lies in a matching box, so the walk must cope
    // with its being gone already.
    tree.DestroyTemplateInstance("a");
    EXPECT_EQ(tree.GetElementCount(), 2u);
    EXPECT_TRUE(tree.IsElementValid(spared));
    EXPECT_TRUE(tree.IsElementValid(plain));
    EXPECT_EQ(tree.GetActionCount(), 1u);
    EXPECT_TRUE(tree.IsActionValid(sparedAction));
    EXPECT_EQ(tree.GetTimerCount(), 1u);
    EXPECT_TRUE(tree.IsTimerValid(sparedTimer));
    EXPECT_EQ(tree.GetElementFromTag("a.box.label"), nullptr);
    EXPECT_TRUE(tree.CheckValidity());
}

TEST(HUDTreeTest, ResetEmptiesEverything)
{
    HUDTree tree;
    HUDElement* edit = tree.CreateElement(HUDElement::kTypeEdit, "e");
    HUDAction* action = tree.CreateAction("a");
    tree.CreateTimer("t");
    // From here on the test fills each kind of state that Reset has to clear, so that the zeros
    // and nulls below are not just the values of a new tree.
    ASSERT_TRUE(tree.SetFocusedElement(edit));
    ASSERT_TRUE(tree.EnterModalLoop(edit));
    // An element already in a modal loop cannot enter it again.
    EXPECT_FALSE(tree.EnterModalLoop(edit));
    ASSERT_TRUE(tree.CallAction(action));
    tree.SetDefaultOnClickAction(action);
    tree.ForwardInputEvent(HUDTree::kEventTypeOnKeyboardKeyDown, 1, HUDTree::kTargetUser, String("M"));

    tree.Reset();
    EXPECT_EQ(tree.GetElementCount(), 0u);
    EXPECT_EQ(tree.GetActionCount(), 0u);
    EXPECT_EQ(tree.GetTimerCount(), 0u);
    EXPECT_EQ(tree.GetRunningActionCount(), 0u);
    EXPECT_EQ(tree.GetModalStackSize(), 0u);
    EXPECT_EQ(tree.GetFocusedElement(), nullptr);
    EXPECT_EQ(tree.GetPreviousFocusedElement(), nullptr);
    EXPECT_EQ(tree.GetDefaultOnClickAction(), nullptr);
    EXPECT_EQ(tree.GetInputEventMappingCount(), 0u);
    EXPECT_EQ(tree.GetElementFromTag("e"), nullptr);
    // The tag must be free again as well, or this creation would be refused as a tag in use.
    EXPECT_NE(tree.CreateElement(HUDElement::kTypeEdit, "e"), nullptr);
}

class HUDTreeKernelTest : public QovTest::KernelFixture
{
protected:
    // Also runs when a test stops at a failed assertion, so the shared device angle and the main
    // target are restored here and not at the end of the tests. The target is detached from the
    // Kernel before the test's reference is released, and the base teardown comes last because the
    // steps above still use the Kernel.
    void TearDown() override
    {
        Kernel* k = Kernel::GetInstance();
        if (k->GetGFXDevice())
            k->GetGFXDevice()->iOrientationAngle = 0;
        if (target)
        {
            k->SetMainRenderTarget(nullptr);
            target->Release();
        }
        QovTest::KernelFixture::TearDown();
    }
    // Stays null in the tests that make no render target, and TearDown then skips the release.
    GFXRenderTarget* target = nullptr;
};

TEST_F(HUDTreeKernelTest, ViewportAspectFollowsTheMainTarget)
{
    HUDTree tree;
    EXPECT_EQ(tree.GetViewportAspect(), 1.0f); // no main target yet
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    Kernel* k = Kernel::GetInstance();
    k->SetMainRenderTarget(target);
    ASSERT_NE(k->GetGFXDevice(), nullptr);
    struct Row
    {
        u16 w, h;
        i16 angle;
        f32 aspect;
    };
    // 480 / 320 = 1.5. A quarter turn either way swaps the sides, giving 320 / 480 = 0.6667, and a
    // half turn leaves them as they were. A height of 0 must give 0 and not a division by zero;
    // the inverse is then 0 as well.
    const Row rows[] = {{480, 320, 0, 1.5f}, {480, 320, 90, 0.6667f}, {480, 320, -90, 0.6667f},
                        {480, 320, 180, 1.5f}, {480, 0, 0, 0.0f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.angle);
        target->Resize(row.w, row.h);
        k->GetGFXDevice()->iOrientationAngle = row.angle;
        // The aspect is refreshed by the frame step, so the new size and angle show only after it.
        // A step of 0 lets no time pass.
        tree.RunOneFrame(0.0f);
        EXPECT_NEAR(tree.GetViewportAspect(), row.aspect, 1e-4f);
        EXPECT_NEAR(tree.GetViewportInverseAspect(), row.aspect == 0.0f ? 0.0f : 1.0f / row.aspect, 1e-4f);
    }
}

// The soft keyboard is wanted while an edit has the focus and the first
// game of the game factory asks for it.
TEST_F(HUDTreeKernelTest, VirtualKeyboardFollowsTheFocusedEditAndTheFirstGame)
{
    HUDTree tree;
    HUDElement* edit = tree.CreateElement(HUDElement::kTypeEdit, nullptr);
    HUDElement* button = tree.CreateElement(HUDElement::kTypeButton, nullptr);
    ASSERT_TRUE(tree.SetFocusedElement(edit));
    // An edit has the focus, so this false comes from the lack of a game alone.
    EXPECT_FALSE(tree.IsVirtualKeyboardNeeded()); // no game

    MakeFolder("Games");
    Game* game = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    game->SetName(String("Keys"));
    ASSERT_TRUE(game->Save());
    game->Release();
    GameFactory* factory = Kernel::GetInstance()->GetGameFactory();
    game = factory->GetGame(String("Keys"));
    ASSERT_NE(game, nullptr);
    // The keyboard check reads its option from the game at index 0, so the rows below mean
    // something only if this game is that one.
    ASSERT_EQ(factory->GetGameAt(0), game);
    const struct
    {
        HUDElement* focus;
        u32 option;
        bool needed;
    } rows[] = {{edit, 1, true}, {edit, 0, false}, {button, 1, false}, {nullptr, 1, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << (row.focus ? (int)row.focus->GetType() : 0) << " " << row.option);
        // Set for each row, as the rows share one game and would otherwise inherit the option of
        // the row before.
        game->SetOption(Game::kOptionAutomaticVirtualKeyboard, row.option, false);
        ASSERT_TRUE(tree.SetFocusedElement(row.focus));
        EXPECT_EQ(tree.IsVirtualKeyboardNeeded(), row.needed);
    }
    // Taken out of the factory while the test still holds its own reference, which is released
    // after that.
    factory->RemoveGame(game);
    game->Release();
}

TEST_F(HUDTreeKernelTest, ElementsMoveBetweenScreenAndOutputs)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* first = factory->CreatePersistantResource(Resource::kTypeRenderMap, String("First"));
    Resource* second = factory->CreatePersistantResource(Resource::kTypeRenderMap, String("Second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The count is measured and not assumed, since the factory may hold references of its own.
    const u32 baseRefs = first->GetRefCount();

    HUDTree tree;
    HUDElement* a = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* b = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDElement* box = tree.CreateElement(HUDElement::kTypeContainer, nullptr);
    HUDElement* child = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    ASSERT_TRUE(box->ContainerAddChild(child));

    EXPECT_FALSE(tree.SetElementOffscreenOutput(a, String("Missing"))); // no such render map
    // The refused call must leave no empty output behind.
    EXPECT_EQ(tree.GetOffscreenOutputCount(), 0u);
    EXPECT_FALSE(tree.SetElementOffscreenOutput(child, String("First"))); // only top-level elements
    EXPECT_FALSE(tree.SetElementOffscreenOutput(a, String())); // on screen already

    ASSERT_TRUE(tree.SetElementOffscreenOutput(a, String("First")));
    EXPECT_FALSE(tree.SetElementOffscreenOutput(a, String("First")));
    ASSERT_TRUE(tree.SetElementOffscreenOutput(b, String("First")));
    EXPECT_EQ(tree.GetTopLevelElementCount(), 1u); // box
    HUDOutput* out = tree.GetOffscreenOutput(String("First"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetRenderMap(), first);
    // Two elements went to the same map, yet there is one reference more: the output holds the map
    // once and the elements share that output.
    EXPECT_EQ(first->GetRefCount(), baseRefs + 1);
    EXPECT_EQ(out->GetTopLevelElementCount(), 2u);

    // Into a second output: it leaves the first.
    ASSERT_TRUE(tree.SetElementOffscreenOutput(a, String("Second")));
    EXPECT_EQ(out->GetTopLevelElementCount(), 1u);
    EXPECT_EQ(tree.GetOffscreenOutput(String("Second"))->GetTopLevelElementCount(), 1u);

    // Back on screen: appended on top; the emptied output goes with its map.
    ASSERT_TRUE(tree.SetElementOffscreenOutput(b, String()));
    EXPECT_EQ(tree.GetOffscreenOutput(String("First")), nullptr);
    EXPECT_EQ(first->GetRefCount(), baseRefs);
    // The last position is drawn on top, so b comes after box although it was made earlier.
    EXPECT_EQ(tree.GetTopLevelElementAt(tree.GetTopLevelElementCount() - 1), b);

    // Destroying an element held by an output, then every output.
    tree.DestroyElement(a);
    // a was the only element in the second output, so destroying it empties that output, which
    // then goes just as when its last element moves away.
    EXPECT_EQ(tree.GetOffscreenOutputCount(), 0u);
    ASSERT_TRUE(tree.SetElementOffscreenOutput(b, String("Second")));
    tree.DestroyAllOffscreenOutputs();
    // Destroying the outputs does not destroy what they held: b is back on screen beside box, and
    // child still counts under its container.
    EXPECT_EQ(tree.GetTopLevelElementCount(), 2u);
    EXPECT_TRUE(tree.CheckValidity());
    // These are the test's own references from the creation calls. The outputs have already given
    // up theirs.
    first->Release();
    second->Release();
}

} // namespace
