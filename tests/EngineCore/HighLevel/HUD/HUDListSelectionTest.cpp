// A list's selection through a run of row and selection changes: after
// each, the selected rows read by position (in any order of queries), by
// count and row by row are the ones the rules give.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

enum Op
{
    kAdd,
    kRemove,
    kSelect,
    kDeselect,
    kSingle,
    kSelectAll,
    kRemoveAll
};

struct Step
{
    Op op;
    u32 arg;
    std::vector<i32> selected; // rows selected after the step, in order
};

TEST(HUDListSelectionTest, SelectedRowsFollowEveryChange)
{
    const Step steps[] = {
        {kSelect, 1, {1}},
        {kSelect, 3, {1, 3}},
        {kSelect, 5, {1, 3, 5}},
        {kRemove, 0, {0, 2, 4}},      // the rows behind move up
        {kDeselect, 4, {0, 2}},       // the last one selected
        {kSingle, 1, {0, 2}},         // turning it on keeps what is selected
        {kSelect, 3, {3}},            // clears two rows
        {kSelect, 1, {1}},            // clears the one selected last
        {kRemove, 0, {0}},            // it moves up
        {kSelect, 2, {2}},            // and is still cleared
        {kRemove, 2, {}},             // the selected row goes
        {kSelect, 3, {}},             // no such row now
        {kSelect, 1, {1}},
        {kSingle, 0, {1}},
        {kSelect, 0, {0, 1}},
        {kDeselect, 0, {1}},          // one left that was not selected last
        {kSingle, 1, {1}},
        {kSelect, 2, {2}},            // clears it
        {kAdd, 0, {2}},
        {kSelectAll, 1, {3}},         // one selection: the last row
        {kSingle, 0, {3}},
        {kSelectAll, 1, {0, 1, 2, 3}},
        {kDeselect, 2, {0, 1, 3}},
        {kRemove, 3, {0, 1}},
        {kSelectAll, 0, {}},
        {kSelect, 2, {2}},
        {kRemoveAll, 0, {}},
        {kAdd, 0, {}},
        {kSelect, 0, {0}},
    };
    HUDTree tree;
    HUDElement* list = tree.CreateElement(HUDElement::kTypeList, nullptr);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 6; ++i)
        list->ListAddItem(String("row"), nullptr);
    for (size_t s = 0; s < sizeof(steps) / sizeof(steps[0]); ++s)
    {
        const Step& step = steps[s];
        switch (step.op)
        {
        case kAdd: list->ListAddItem(String("row"), nullptr); break;
        case kRemove: list->ListRemoveItemAt(step.arg); break;
        case kSelect: list->ListSelectItemAt(step.arg, true); break;
        case kDeselect: list->ListSelectItemAt(step.arg, false); break;
        case kSingle: list->ListEnableSingleSelection(step.arg != 0); break;
        case kSelectAll: list->ListSelectAllItems(step.arg != 0); break;
        case kRemoveAll: list->ListRemoveAllItems(); break;
        }
        const u32 count = (u32)step.selected.size();
        SCOPED_TRACE("step " + std::to_string(s));
        EXPECT_EQ(list->ListGetSelectedItemCount(), count);
        for (u32 row = 0, k = 0; row < list->ListGetItemCount(); ++row)
        {
            const bool wanted = k < count && step.selected[k] == (i32)row;
            EXPECT_EQ(list->ListIsItemSelected(row), wanted) << "row " << row;
            k += wanted;
        }
        // Backwards, forwards, then one back from the end: each query gives
        // the same row whatever was asked before it.
        std::vector<u32> queries;
        for (u32 n = count + 2; n-- > 0;)
            queries.push_back(n);
        for (u32 n = 0; n <= count + 1; ++n)
            queries.push_back(n);
        if (count > 1)
            queries.push_back(count - 2);
        for (u32 n : queries)
            EXPECT_EQ(list->ListGetSelectedItemAt(n), n < count ? step.selected[n] : -1) << "n " << n;
    }
}

} // namespace
