// HUD template files and instancing: templates written by the engine's
// writer read back the same, hand-made files of an older version take
// their defaults, corrupt sections are refused without losing what was
// read, and instances of a template live side by side in one tree with
// their elements, links, timers, programs and initial action.
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTemplateCommandLine.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HUDTestSupport.h"
#include "Support/KernelFixture.h"
#include "Support/MemoryFile.h"

#include <functional>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace HUDTests;

namespace {

using Desc = HUDTemplate::ElementDesc;
using Line = HUDTemplate::CommandLine;

// Holds the one reference that Create hands out and gives it back at the end of the scope. Pass it
// by reference or use its pointer: the implicit copy would release the same template twice.
struct TemplateRef
{
    HUDTemplate* t = nullptr;
    TemplateRef() { HUDTemplate::Create(t); }
    ~TemplateRef() { t->Release(); }
    HUDTemplate* operator->() const { return t; }
};

// Writes sections with the engine's File, for files of older versions.
struct SectionWriter
{
    QovTest::MemoryFile m;
    // The body runs between the begin and end calls, so the section encloses exactly what the body
    // writes. The sections land in the file in the order of the calls, which has to be the order
    // LoadBody reads them in.
    template <class F> void Section(F body)
    {
        m.file.BeginWriteSection();
        body(m.file);
        m.file.EndWriteSection();
    }
    // To be called after the last section: the cursor goes back to the start for the reader, and a
    // section written later would begin over the first one.
    File& Rewound()
    {
        m.file.SetCursor(0);
        return m.file;
    }
};

TEST(HUDTemplateTest, WriterAndReaderRoundTrip)
{
    TemplateRef t;
    t->SetInitialAction(String("start"));
    Desc* label = t->CreateElement(String("title"), HUDElement::kTypeLabel);
    ASSERT_NE(label, nullptr);
    // A name is the key of its element: a repeated or empty one yields null and adds nothing,
    // which is why five elements are counted after loading.
    EXPECT_EQ(t->CreateElement(String("title"), HUDElement::kTypeLabel), nullptr);
    EXPECT_EQ(t->CreateElement(String(""), HUDElement::kTypeLabel), nullptr);
    label->sParent = "panel";
    label->iFlags = 0x13;
    label->iOrigin = 5;
    label->vPosition = Vector2(0.25f, -0.5f);
    label->vSize = Vector2(1.0f, 0.2f);
    label->iOpacity = 200;
    label->iBlendMode = 2;
    label->fCornerRadius = 0.1f;
    label->oForegroundColor = GFXColor(0x11223344u);
    label->vUVScale = Vector2(2.0f, 3.0f);
    label->iAddressingU = 0;
    label->oLabel.sText = "Hello";
    label->oLabel.fHeight = 0.6f;
    label->oLabel.fLineSpacing = 0.2f;
    label->oLabel.iEncoding = 1;
    label->sOnMouseEnter = "hover";
    Desc* panel = t->CreateElement(String("panel"), HUDElement::kTypeContainer);
    panel->sParent = "nowhere"; // names no element: written empty
    Desc* slider = t->CreateElement(String("s"), HUDElement::kTypeSlider);
    slider->iSliderMin = -5;
    slider->iSliderMax = 300;
    slider->iSliderValue = 7;
    slider->sSliderOnChanged = "moved";
    Desc* list = t->CreateElement(String("list"), HUDElement::kTypeList);
    list->iListFlags = 0x2A;
    list->fListRowHeight = 0.1f;
    list->oListThumbColor = GFXColor(0x01020304u);
    list->fListScrollBarWidth = 0.07f;
    Desc* button = t->CreateElement(String("ok"), HUDElement::kTypeButton);
    button->sButtonOnClick = "start";
    button->sButtonOnClicked = "done";
    HUDTemplate::ActionDesc* start = t->CreateAction(String("start"));
    // The builder puts the command number first and then each argument as a type, a length and its
    // characters. This line becomes <4><4,5>title<3,1>0: command 4, an element name of five
    // characters, and a boolean of one.
    start->aLines.Add(Line(HUDAction::kCommandTypeSetVisible).Element("title").Boolean(false).GetLine());
    start->aLines.Add(Line(HUDAction::kCommandTypeSleep).Number(250.0f).GetLine());
    start->sExtra = "kept";
    HUDTemplate::TimerDesc* timer = t->CreateTimer(String("tick"));
    timer->iPeriod = 250;
    timer->sAction = "start";
    EXPECT_TRUE(t->HasBeenModified());

    QovTest::MemoryFile m;
    ASSERT_TRUE(t->SaveBody(m.file));
    // Saving clears the dangling parent in the template itself and not just in the file. The
    // pointer got from CreateElement before three more elements were added is still good here.
    EXPECT_TRUE(panel->sParent.IsEmpty());
    m.file.SetCursor(0);
    TemplateRef u;
    // The body does not carry its version: the caller passes it, and it decides which fields are
    // expected in each entry.
    ASSERT_TRUE(u->LoadBody(m.file, HUDTemplate::kFileVersion));

    EXPECT_STREQ(u->GetInitialAction().CStr(), "start");
    ASSERT_EQ(u->GetElementCount(), 5u);
    // Key order: shorter names first, then by bytes.
    const char* order[] = {"s", "ok", "list", "panel", "title"};
    // The names have lengths 1, 2, 4, 5 and 5, and the tie between the last two is settled by p
    // coming before t. The order in which the elements were created plays no part.
    for (u32 i = 0; i < 5; ++i)
        EXPECT_STREQ(u->GetElementNameAt(i).CStr(), order[i]);
    const Desc* l = u->GetElement(String("title"));
    EXPECT_STREQ(l->sParent.CStr(), "panel");
    EXPECT_EQ(l->iFlags, 0x13u);
    EXPECT_EQ(l->iOrigin, 5);
    EXPECT_EQ(l->vPosition, Vector2(0.25f, -0.5f));
    EXPECT_EQ(l->iOpacity, 200);
    EXPECT_EQ(l->iBlendMode, 2);
    // Exact comparison of floats holds because both sides come from the same 32-bit constant and
    // the file stores its bits, not a decimal text.
    EXPECT_EQ(l->fCornerRadius, 0.1f);
    EXPECT_EQ(l->oForegroundColor.GetValue(), 0x11223344u);
    EXPECT_EQ(l->vUVScale, Vector2(2.0f, 3.0f));
    EXPECT_EQ(l->iAddressingU, 0);
    EXPECT_STREQ(l->oLabel.sText.CStr(), "Hello");
    EXPECT_EQ(l->oLabel.fHeight, 0.6f);
    EXPECT_EQ(l->oLabel.fLineSpacing, 0.2f);
    EXPECT_EQ(l->oLabel.iEncoding, 1);
    EXPECT_STREQ(l->sOnMouseEnter.CStr(), "hover");
    EXPECT_TRUE(u->GetElement(String("panel"))->sParent.IsEmpty());
    const Desc* s = u->GetElement(String("s"));
    EXPECT_EQ(s->iSliderMin, -5);
    EXPECT_EQ(s->iSliderMax, 300);
    EXPECT_EQ(s->iSliderValue, 7);
    EXPECT_STREQ(s->sSliderOnChanged.CStr(), "moved");
    const Desc* li = u->GetElement(String("list"));
    EXPECT_EQ(li->iListFlags, 0x2A);
    EXPECT_EQ(li->fListRowHeight, 0.1f);
    EXPECT_EQ(li->oListThumbColor.GetValue(), 0x01020304u);
    EXPECT_EQ(li->fListScrollBarWidth, 0.07f);
    const Desc* b = u->GetElement(String("ok"));
    EXPECT_STREQ(b->sButtonOnClick.CStr(), "start");
    EXPECT_STREQ(b->sButtonOnClicked.CStr(), "done");
    const HUDTemplate::ActionDesc* a = u->GetAction(String("start"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->aLines.GetCount(), 2u);
    EXPECT_STREQ(a->aLines[0].CStr(), "<4><4,5>title<3,1>0");
    // The number is written with six decimals, so 250 takes ten characters, and that is the length
    // in front of it.
    EXPECT_STREQ(a->aLines[1].CStr(), "<13><1,10>250.000000");
    EXPECT_STREQ(a->sExtra.CStr(), "kept");
    const HUDTemplate::TimerDesc* td = u->GetTimer(String("tick"));
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->iPeriod, 250u);
    EXPECT_STREQ(td->sAction.CStr(), "start");
}

// One element entry of a version-2 file up to its kind block.
void WriteV2Element(File& f, const char* name, u8 kind, const char* parent, const char* image = "")
{
    // The reader takes the fields by position, so the casts matter: an int in place of a u8 would
    // shift all that follows. The caller must append the block of the kind right after this call,
    // such as two bytes for a progress element. Containers and pictures have none here.
    f << String(name) << kind << String(parent) << (u32)3 << Vector2(0.1f, 0.2f) << Vector2(0.5f, 0.5f) << 0.0f
      << 0.0f << (u8)255 << (u8)0 << (u8)1 << (u8)0 << (u32)0xFF0000FFu << (u32)0 << (u32)0 << String(image)
      << String("") << String("") << String("") << String("");
}

// The file has four sections in this order: initial action, elements, actions, timers. The element
// count is a u32, while the action and timer counts are u16.
TEST(HUDTemplateTest, VersionTwoFileTakesTheDefaults)
{
    SectionWriter w;
    w.Section([](File& f) { f << String("init"); });
    w.Section([](File& f) {
        f << (u32)6;
        WriteV2Element(f, "a", HUDElement::kTypeContainer, "");
        WriteV2Element(f, "a", HUDElement::kTypeContainer, ""); // becomes a0
        WriteV2Element(f, "btn", HUDElement::kTypeButton, "a");
        // The button's own block: its text, two floats, three bytes of which the last two come
        // back as the alignments 1 and 4, then the click and clicked actions. The first name is
        // left empty so that a swap of the two would be seen.
        f << String("Go") << 0.5f << 0.0f << (u8)0 << (u8)1 << (u8)4 << String("") << String("clicked");
        WriteV2Element(f, "lbl", HUDElement::kTypeLabel, "a");
        f << String("Hi") << 0.5f << 0.0f << (u8)0 << (u8)0 << (u8)0 << String("");
        WriteV2Element(f, "lst", HUDElement::kTypeList, "");
        f << (u8)1 << 0.4f << 0.0f << (u8)0 << 0.01f << 0.02f << String("") << String("sel") << 0.1f;
        WriteV2Element(f, "", HUDElement::kTypePicture, ""); // an empty name becomes 0
    });
    w.Section([](File& f) {
        f << (u16)3;
        // The nameless action still has a line behind it, which the reader has to consume, or the
        // next name would be read from the wrong place.
        f << String("") << (u16)1 << String("<13><1,1>5"); // no name: dropped whole
        // The second of the two lines is empty, so one remains. The later action of the same name
        // has no lines, and the count of one checked below shows that it neither replaced nor
        // emptied this one.
        f << String("go") << (u16)2 << String("<13><1,1>5") << String("");
        f << String("go") << (u16)0; // taken
    });
    w.Section([](File& f) { f << (u16)1 << String("t") << (u32)40 << String("go"); });

    TemplateRef t;
    ASSERT_TRUE(t->LoadBody(w.Rewound(), 2));
    EXPECT_STREQ(t->GetInitialAction().CStr(), "init");
    ASSERT_EQ(t->GetElementCount(), 6u);
    // The names after renaming: the second "a" got a number appended and the nameless picture
    // became the number alone. The loop checks fields that WriteV2Element does not write, next to
    // the background colour, which it does.
    for (const char* name : {"0", "a", "a0", "btn", "lbl", "lst"})
    {
        SCOPED_TRACE(name);
        const Desc* d = t->GetElement(String(name));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->iOrigin, 0);
        EXPECT_EQ(d->iBlendMode, 0);
        EXPECT_EQ(d->fCornerRadius, 0.05f);
        EXPECT_EQ(d->vUVOffset, Vector2(0.0f, 0.0f));
        EXPECT_EQ(d->vUVScale, Vector2(1.0f, 1.0f));
        EXPECT_EQ(d->iAddressingU, 1);
        EXPECT_EQ(d->iAddressingV, 1);
        EXPECT_EQ(d->iShapeType, 1);
        EXPECT_EQ(d->oBackgroundColor.GetValue(), 0xFF0000FFu);
    }
    const Desc* btn = t->GetElement(String("btn"));
    EXPECT_STREQ(btn->oButton.sText.CStr(), "Go");
    EXPECT_EQ(btn->oButton.iHAlign, 1);
    EXPECT_EQ(btn->oButton.iVAlign, 4);
    // The empty click action stays empty and the clicked one is filled, so the two names were not
    // taken for each other.
    EXPECT_TRUE(btn->sButtonOnClick.IsEmpty());
    EXPECT_STREQ(btn->sButtonOnClicked.CStr(), "clicked");
    EXPECT_STREQ(btn->sParent.CStr(), "a");
    const Desc* lbl = t->GetElement(String("lbl"));
    EXPECT_EQ(lbl->oLabel.fLineSpacing, 0.05f);
    EXPECT_EQ(lbl->oLabel.iEncoding, 0);
    const Desc* lst = t->GetElement(String("lst"));
    EXPECT_EQ(lst->fListLineSpacing, 0.05f);
    EXPECT_EQ(lst->fListRightMargin, 0.02f);
    EXPECT_STREQ(lst->sListOnSelectionChanged.CStr(), "sel");
    // The version-2 list block ends after its last float, so these colours and the sizes below
    // come from the reader's defaults.
    EXPECT_EQ(lst->oListOddColor.GetValue(), 0x444444CCu);
    EXPECT_EQ(lst->oListSelectedTextColor.GetValue(), 0xFFFF00FFu);
    EXPECT_EQ(lst->oListArrowColor.GetValue(), 0x555555FFu);
    EXPECT_EQ(lst->fListScrollBarWidth, 0.05f);
    EXPECT_EQ(lst->fListArrowHeight, 0.05f);
    ASSERT_EQ(t->GetActionCount(), 1u);
    EXPECT_EQ(t->GetAction(String("go"))->aLines.GetCount(), 1u); // the empty line is dropped
    ASSERT_EQ(t->GetTimerCount(), 1u);
    EXPECT_EQ(t->GetTimer(String("t"))->iPeriod, 40u);

    // Children naming a repeated parent go to the first of that name.
    HUDTree tree;
    ASSERT_TRUE(tree.InstanciateTemplate(t.t, "v"));
    // An instance's tags are the instance name, a dot and the element's name. Both "btn" and "lbl"
    // name "a" as their parent, so the renamed a0 is left without children.
    EXPECT_EQ(tree.GetElementFromTag("v.btn")->GetParent(), tree.GetElementFromTag("v.a"));
    EXPECT_EQ(tree.GetElementFromTag("v.a0")->GetChildCount(), 0u);
}

// Each row spoils the element section at another place. Entries read in full before the damage
// stay in the template although LoadBody returns false.
TEST(HUDTemplateTest, CorruptSectionsAreRefusedKeepingWhatWasRead)
{
    struct Row
    {
        const char* what;
        std::function<void(SectionWriter&)> elements;
        // How many elements remain after the refusal: none when the count or the section size is
        // already wrong, one when the second entry is the broken one.
        u32 kept;
    };
    // A complete progress entry with its two bytes of kind data, so the reader accepts it and
    // meets the damage in what follows.
    auto one = [](File& f, const char* name) {
        WriteV2Element(f, name, HUDElement::kTypeProgress, "");
        f << (u8)5 << (u8)1;
    };
    const Row rows[] = {
        {"count beyond the section", [](SectionWriter& w) { w.Section([](File& f) { f << (u32)1000000000u; }); }, 0},
        {"text longer than the section",
         [&](SectionWriter& w) {
             w.Section([&](File& f) {
                 f << (u32)2;
                 one(f, "first");
                 // A text begins with its length as a u32. This one claims about two billion
                 // characters, while 81 bytes follow; the reader must compare the length with what
                 // is left of the section before it takes the characters.
                 f << (u32)0x7FFFFFF0u << (u8)'x';
                 for (int i = 0; i < 80; ++i)
                     f << (u8)0;
             });
         },
         1},
        {"entry cut by the section's end",
         [&](SectionWriter& w) {
             w.Section([&](File& f) {
                 f << (u32)2;
                 one(f, "first");
                 WriteV2Element(f, "second", HUDElement::kTypeProgress, "");
                 // The entry is sound up to its last byte. It has to be dropped as a whole, so one
                 // element is kept and not two.
                 f << (u8)5; // its direction is missing
             });
         },
         1},
        {"section size beyond the file",
         [](SectionWriter& w) {
             // Written past Section(), which would store the true size: the header claims
             // 0x10000000 bytes and four follow.
             w.m.file << (u32)0x10000000u << (u32)3;
         },
         0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // It has to exist before the load, since it gathers the warnings given during its
        // lifetime. Being made anew for each row, it cannot pass on the warning of an earlier one.
        Recorder rec;
        SectionWriter w;
        // A valid first section, so that the failure comes from the elements and not from the
        // initial action.
        w.Section([](File& f) { f << String(""); });
        row.elements(w);
        TemplateRef t;
        EXPECT_FALSE(t->LoadBody(w.Rewound(), 2));
        EXPECT_EQ(t->GetElementCount(), row.kept);
        EXPECT_FALSE(rec.warnings.empty());
    }
}

TEST(HUDTemplateTest, RepeatedNamesGiveUpAfterTheirTries)
{
    SectionWriter w;
    w.Section([](File& f) { f << String(""); });
    // One entry keeps the plain name, kMaxRenameTries more find a free numbered one, and the last
    // finds each name it may try taken. With a limit of 10 that would be 12 entries, 11 of them
    // kept.
    const u32 count = HUDTemplate::kMaxRenameTries + 2;
    w.Section([&](File& f) {
        f << count;
        for (u32 i = 0; i < count; ++i)
        {
            WriteV2Element(f, "z", HUDElement::kTypeProgress, "");
            f << (u8)0 << (u8)0;
        }
    });
    // The empty action and timer sections are needed for a true result: LoadBody returns false
    // when they are absent.
    w.Section([](File& f) { f << (u16)0; });
    w.Section([](File& f) { f << (u16)0; });
    Recorder rec;
    TemplateRef t;
    // Giving up on a name is no corruption: the entry is dropped with one warning and the load
    // still succeeds.
    EXPECT_TRUE(t->LoadBody(w.Rewound(), 2));
    EXPECT_EQ(t->GetElementCount(), count - 1);
    EXPECT_EQ(rec.warnings.size(), 1u);
}

TEST(HUDTemplateTest, RemovingAnElementTakesItsSubtree)
{
    TemplateRef t;
    t->CreateElement(String("root"), HUDElement::kTypeContainer);
    // The parent is held as a name and not as a pointer, so it may be set before such an element
    // exists, as the pair x and y does below.
    t->CreateElement(String("box"), HUDElement::kTypeContainer)->sParent = "root";
    t->CreateElement(String("leaf"), HUDElement::kTypeLabel)->sParent = "box";
    t->CreateElement(String("other"), HUDElement::kTypeLabel);
    // Parents naming each other (possible in a file) end too.
    t->CreateElement(String("x"), HUDElement::kTypeContainer)->sParent = "y";
    t->CreateElement(String("y"), HUDElement::kTypeContainer)->sParent = "x";
    // Removal follows the names downwards: root takes box, and box takes leaf.
    EXPECT_TRUE(t->RemoveElement(String("root")));
    // From x the search reaches y, whose child is x again. It has to stop there, with both of them
    // gone.
    EXPECT_TRUE(t->RemoveElement(String("x")));
    // The name was freed by the first removal, and removing an unknown name reports false.
    EXPECT_FALSE(t->RemoveElement(String("root")));
    ASSERT_EQ(t->GetElementCount(), 1u);
    EXPECT_STREQ(t->GetElementNameAt(0).CStr(), "other");
    t->RemoveAllElements();
    EXPECT_EQ(t->GetElementCount(), 0u);
}

// Every call the parser makes, as text.
struct RecordingSink : HUDTemplateCommandLine::Sink
{
    // Each call appends to one string, so a single comparison checks the kind, the value and the
    // order of the calls.
    std::string out;
    void Begin(u32 c) override { out += "B" + std::to_string(c); }
    // to_string gives six decimals, hence n-2.500000 for -2.5 in the expected texts.
    void Number(f32 v) override { out += " n" + std::to_string(v); }
    // The length is noted in full but just the first eight characters are kept, so a text of 1023
    // characters stays readable as s1023:qqqqqqqq.
    void Text(const char* t) override { out += " s" + std::to_string(std::string(t).size()) + ":" + std::string(t).substr(0, 8); }
    void Boolean(bool v) override { out += v ? " t" : " f"; }
    void Element(const String& n) override { out += std::string(" e:") + n.CStr(); }
    void Timer(const String& n) override { out += std::string(" m:") + n.CStr(); }
    void Action(const String& n) override { out += std::string(" a:") + n.CStr(); }
    void RuntimeValue(i32 c) override { out += " r" + std::to_string(c); }
    // Marks that the command was closed. The rows with damaged arguments expect it too: a command
    // once begun is ended, whatever follows it.
    void End() override { out += " E"; }
};

TEST(HUDTemplateTest, CommandLineParsing)
{
    // Longer than the parser passes on: the sink gets 1023 characters. The rest is skipped by the
    // stated length of 2000, so the number behind the text is still found.
    const std::string longText(2000, 'q');
    const struct
    {
        // The second row shows that lengths steer the parser: the unknown type 99 with its three
        // characters is stepped over without a call, and <2,0> gives an empty text instead of
        // nothing.
        std::string line;
        // An empty text stands for a line without a readable command header: no call is made and
        // Parse returns false.
        const char* want;
    } rows[] = {
        {"<4><4,3>btn<3,1>0", "B4 e:btn f E"},
        {"<2><6,2>go<3,2>12<1,4>-2.5<7,1>3<8,2>13<5,1>t<99,3>abc<2,0>", "B2 a:go t n-2.500000 n3.000000 r13 m:t s0: E"},
        {"<29><2,2000>" + longText + "<1,1>7", "B29 s1023:qqqqqqqq n7.000000 E"},
        {"<x>", ""},                            // no command header: nothing
        {"4><3,1>1", ""},
        {"<4><4,3>btn<3", "B4 e:btn E"},         // header cut: the line ends, the command is ended
        {"<4><2,99>ab", "B4 s2:ab E"},           // a length past the line is cut at its end
        {"<4><2,-3>abc<3,1>1", "B4 E"},          // a negative length ends the line
        {"<13>", "B13 E"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.line.substr(0, 40));
        RecordingSink sink;
        const bool parsed = HUDTemplateCommandLine::Parse(String(row.line.c_str()), sink);
        // The result tells whether a command was begun, not whether the line was whole: a header
        // cut in the middle of the arguments still gives true.
        EXPECT_EQ(parsed, row.want[0] != 0);
        EXPECT_EQ(sink.out, row.want);
    }
}

// A small menu: a container holding a label and a button, a slider, a
// check box, a timer and the actions that the button and the initial
// action run.
void MakeMenu(HUDTemplate* t)
{
    // The action does not exist yet. Templates link by name, and the names are looked up when an
    // instance is made.
    t->SetInitialAction(String("show"));
    Desc* panel = t->CreateElement(String("panel"), HUDElement::kTypeContainer);
    panel->iFlags = HUDElement::kFlagVisible | HUDElement::kFlagActive;
    panel->vSize = Vector2(1.0f, 1.0f);
    Desc* label = t->CreateElement(String("title"), HUDElement::kTypeLabel);
    label->sParent = "panel";
    // The focusable bit is set on the label and left off the button, the reverse of what the
    // instances are expected to have.
    label->iFlags = HUDElement::kFlagVisible | HUDElement::kFlagActive | HUDElement::kFlagFocusable |
                    HUDElement::kFlagIgnoredByMouse;
    label->oLabel.sText = "Menu";
    Desc* button = t->CreateElement(String("ok"), HUDElement::kTypeButton);
    button->sParent = "panel";
    button->iFlags = HUDElement::kFlagVisible | HUDElement::kFlagActive;
    button->sButtonOnClick = "hide";
    // Names no action of the template; the instance is then left without an action for this event.
    button->sOnMouseEnter = "missing";
    Desc* check = t->CreateElement(String("c"), HUDElement::kTypeCheck);
    check->oCheck.fHeight = 0.75f;
    check->sCheckOnChecked = "hide";
    Desc* slider = t->CreateElement(String("s1"), HUDElement::kTypeSlider);
    slider->iSliderMin = 10;
    slider->iSliderMax = 20;
    // Above the maximum, so the instance is expected to hold 20; the other slider's 5 lies below
    // the minimum and becomes 10. The template itself keeps the values as given.
    slider->iSliderValue = 50;
    Desc* low = t->CreateElement(String("s2"), HUDElement::kTypeSlider);
    low->iSliderMin = 10;
    low->iSliderMax = 20;
    low->iSliderValue = 5;
    t->CreateAction(String("show"))
        ->aLines.Add(Line(HUDAction::kCommandTypeSetLabelText).Element("title").Text("Shown").GetLine());
    HUDTemplate::ActionDesc* hide = t->CreateAction(String("hide"));
    hide->aLines.Add(Line(HUDAction::kCommandTypeSetVisible).Element("panel").Boolean(false).GetLine());
    hide->aLines.Add(Line(HUDAction::kCommandTypeStartTimer).Timer("tick").GetLine());
    HUDTemplate::TimerDesc* timer = t->CreateTimer(String("tick"));
    // In milliseconds here, while the live timer counts in seconds: 250 becomes 0.25.
    timer->iPeriod = 250;
    timer->sAction = "show";
}

TEST(HUDTemplateTest, InstancingBuildsALiveMenu)
{
    TemplateRef t;
    MakeMenu(t.t);
    HUDTree tree;
    // A missing template or instance name is refused with false; the tree stays usable for the
    // call that follows.
    EXPECT_FALSE(tree.InstanciateTemplate(nullptr, "m"));
    EXPECT_FALSE(tree.InstanciateTemplate(t.t, nullptr));
    ASSERT_TRUE(tree.InstanciateTemplate(t.t, "m"));

    HUDElement* panel = tree.GetElementFromTag("m.panel");
    HUDElement* title = tree.GetElementFromTag("m.title");
    HUDElement* ok = tree.GetElementFromTag("m.ok");
    ASSERT_TRUE(panel && title && ok);
    EXPECT_EQ(title->GetParent(), panel);
    EXPECT_EQ(ok->GetParent(), panel);
    EXPECT_STREQ(title->GetText().CStr(), "Menu");
    // The focusable bit is the kind's own choice.
    EXPECT_FALSE(title->HasFlag(HUDElement::kFlagFocusable));
    EXPECT_TRUE(ok->HasFlag(HUDElement::kFlagFocusable));
    EXPECT_TRUE(title->HasFlag(HUDElement::kFlagIgnoredByMouse));
    EXPECT_EQ(tree.GetElementFromTag("m.c")->GetTextHeight(), 0.75f);
    EXPECT_EQ(tree.GetElementFromTag("m.s1")->SliderGetValue(), 20);
    EXPECT_EQ(tree.GetElementFromTag("m.s2")->SliderGetValue(), 10);
    HUDTimer* tick = tree.GetTimerFromTag("m.tick");
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->GetPeriod(), 0.25f);
    // Making the instance links the timer to its action but does not start it. That is left to the
    // command in "hide".
    EXPECT_FALSE(tick->IsRunning());
    HUDAction* show = tree.GetActionFromTag("m.show");
    HUDAction* hide = tree.GetActionFromTag("m.hide");
    EXPECT_EQ(tree.GetTimerAction(tick), show);
    EXPECT_EQ(ok->GetFirstAction(), hide);
    EXPECT_EQ(ok->GetEventAction(HUDElement::kEventMouseEnter), nullptr);
    EXPECT_EQ(tree.GetElementFromTag("m.c")->GetFirstAction(), hide);

    // The initial action runs at the next frame step.
    EXPECT_TRUE(show->IsRunning());
    tree.RunOneFrame(0.01f);
    EXPECT_STREQ(title->GetText().CStr(), "Shown");
    // The button's action, started as a click would.
    ASSERT_TRUE(ok->GetFirstAction()->Start());
    tree.RunOneFrame(0.01f);
    // Both commands of the action ran within the one frame step: the panel is hidden and the timer
    // was started.
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_TRUE(tick->IsRunning());
}

TEST(HUDTemplateTest, InstancesKeepToThemselves)
{
    TemplateRef t;
    MakeMenu(t.t);
    HUDTree tree;
    ASSERT_TRUE(tree.InstanciateTemplate(t.t, "a"));
    ASSERT_TRUE(tree.InstanciateTemplate(t.t, "b"));
    // Lets the initial actions of both instances finish first, so the next step shows the effect
    // of b.hide alone.
    tree.RunOneFrame(0.01f);
    // The names inside the action were bound to the tags of its own instance, so "panel" means
    // b.panel here.
    ASSERT_TRUE(tree.GetActionFromTag("b.hide")->Start());
    tree.RunOneFrame(0.01f);
    EXPECT_TRUE(tree.GetElementFromTag("a.panel")->IsVisible());
    EXPECT_FALSE(tree.GetElementFromTag("b.panel")->IsVisible());

    // Equal z-orders stack in the order of the names: the later on top.
    const u32 n = tree.GetTopLevelElementCount();
    std::vector<std::string> tags;
    for (u32 i = 0; i < n; ++i)
        tags.push_back(tree.GetElementTag(tree.GetTopLevelElementAt(i)));
    // The labels and buttons are missing since they are children of the panels. Within an instance
    // the shorter names come first, and the elements of "b" lie above those of "a".
    const std::vector<std::string> want = {"a.c", "a.s1", "a.s2", "a.panel", "b.c", "b.s1", "b.s2", "b.panel"};
    EXPECT_EQ(tags, want);

    // Again under a name in use: nothing new, the programs grow once more,
    // the initial action is called again.
    Recorder rec;
    const u32 elements = tree.GetElementCount(), actions = tree.GetActionCount();
    const u32 program = tree.GetActionFromTag("a.hide")->GetProgram().GetSize();
    ASSERT_TRUE(tree.InstanciateTemplate(t.t, "a"));
    EXPECT_EQ(tree.GetElementCount(), elements);
    EXPECT_EQ(tree.GetActionCount(), actions);
    // The lines are translated again and appended to the program of the existing action, so the
    // same commands stand in it twice.
    EXPECT_EQ(tree.GetActionFromTag("a.hide")->GetProgram().GetSize(), 2 * program);
    EXPECT_TRUE(rec.HasWarning(0, "Could not create component : tag 'a.panel' already in use"));
    // It had ended in the first frame step, so running now means that the second call started it
    // again.
    EXPECT_TRUE(tree.GetActionFromTag("a.show")->IsRunning());

    // Takes away what carries the instance name in its tags, here "a", and leaves the other
    // instance whole.
    tree.DestroyTemplateInstance("a");
    EXPECT_EQ(tree.GetElementFromTag("a.panel"), nullptr);
    EXPECT_NE(tree.GetElementFromTag("b.panel"), nullptr);
}

// Resources by name: a template saved by the resource's own Save names its
// textures, and loading resolves them again through the factory.
class HUDTemplateFileTest : public QovTest::KernelFixture
{
};

TEST_F(HUDTemplateFileTest, ResourceReferencesByName)
{
    MakeFolder("Resources/HUD");
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* texture = factory->CreatePersistantResource(Resource::kTypeTexture, String("Back"));
    ASSERT_NE(texture, nullptr);
    HUDTemplate* t =
        static_cast<HUDTemplate*>(factory->CreatePersistantResource(Resource::kTypeHUD, String("Menu")));
    ASSERT_NE(t, nullptr);
    Desc* list = t->CreateElement(String("l"), HUDElement::kTypeList);
    list->SetBackgroundImage(static_cast<GFXTexture*>(texture));
    list->SetListScrollBarForegroundBottomImage(static_cast<GFXTexture*>(texture));
    Desc* copy = t->CreateElement(String("copy"), HUDElement::kTypeList);
    copy->Copy(list);
    // Slot 7 of the scroll images is where the foreground bottom image set above is kept.
    EXPECT_EQ(copy->aListScrollImages[7], list->aListScrollImages[7]);
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(t->SearchReferencedResources(Resource::kTypeTexture, refs, false, false));
    // Four fields point to the texture, two in each list, but the search gives each resource once.
    EXPECT_EQ(refs.GetCount(), 1u);
    // Only the modified render map, whatever else the descriptions hold.
    Resource* maps[2] = {factory->CreatePersistantResource(Resource::kTypeRenderMap, String("RM1")),
                         factory->CreatePersistantResource(Resource::kTypeRenderMap, String("RM2"))};
    ASSERT_TRUE(maps[0] && maps[1]);
    // Both flags are set by hand, so the outcome does not depend on the state in which the factory
    // delivers a new resource.
    maps[0]->RemoveFlags(Resource::kFlagModified);
    maps[1]->AddFlags(Resource::kFlagModified);
    for (u32 i = 0; i < 2; ++i)
        t->CreateElement(String((int)i), HUDElement::kTypeRenderMap)->SetRenderMap(static_cast<GFXRenderMap*>(maps[i]));
    // Emptied first, so that the texture found above does not count in the next check.
    refs.RemoveAll(true);
    EXPECT_TRUE(t->SearchReferencedResources(Resource::kTypeRenderMap, refs, true, false));
    ASSERT_EQ(refs.GetCount(), 1u);
    EXPECT_STREQ(refs[0].sName.CStr(), "RM2");
    // The render map elements go before saving, so the file holds the two lists alone and the load
    // below can expect two elements.
    for (u32 i = 0; i < 2; ++i)
        t->RemoveElement(String((int)i));
    for (Resource* map : maps)
        map->Release();
    ASSERT_TRUE(t->Save());
    EXPECT_FALSE(t->HasBeenModified());

    Recorder rec;
    // A second object with the same name: the checks read what Load took from the file and not the
    // descriptions still held by t.
    HUDTemplate* loaded = nullptr;
    ASSERT_TRUE(HUDTemplate::Create(loaded));
    loaded->SetName(String("Menu"));
    ASSERT_TRUE(loaded->Load());
    ASSERT_EQ(loaded->GetElementCount(), 2u);
    // The file stores the name and not the pointer. Getting the same object back shows that the
    // factory found the live texture under that name.
    EXPECT_EQ(loaded->GetElement(String("l"))->pBackgroundImage, texture);
    EXPECT_EQ(loaded->GetElement(String("copy"))->aListScrollImages[7], texture);
    // Checked before the next load, which uses the same recorder and does give a warning.
    EXPECT_TRUE(rec.warnings.empty());
    loaded->Release();

    // A name the pack does not have: a warning, no reference, loading goes on.
    SectionWriter w;
    w.Section([](File& f) { f << String(""); });
    w.Section([](File& f) {
        f << (u32)2;
        WriteV2Element(f, "pic", HUDElement::kTypePicture, "", "Nope");
        WriteV2Element(f, "pic2", HUDElement::kTypePicture, "", "Back");
    });
    TemplateRef u;
    u->LoadBody(w.Rewound(), 2); // no action or timer section: false
    ASSERT_EQ(u->GetElementCount(), 2u);
    EXPECT_EQ(u->GetElement(String("pic"))->pBackgroundImage, nullptr);
    // The entry after the failed one still finds its texture, so the missing name did not disturb
    // the reading position.
    EXPECT_EQ(u->GetElement(String("pic2"))->pBackgroundImage, texture);
    EXPECT_TRUE(rec.HasWarning(3, "Could not load texture : 'Nope'"));
    t->Release();
    // Released last, as the comparisons above need the texture alive under its name.
    texture->Release();
}

} // namespace
