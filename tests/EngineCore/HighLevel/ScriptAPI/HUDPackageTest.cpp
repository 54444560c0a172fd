// The hud package's tree objects, templates, defaults, cursor, component
// geometry and appearance and text components, driven by scripts in the
// game's Lua state and read back from the user's HUD tree; handles on
// objects destroyed meanwhile; users that do not count; names completed
// with a running model's namespace; and both forms of every one of these
// rows answering alike.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstdio>

namespace ScriptAPITests {
namespace {

class HUDPackageTest : public PackageFixture
{
protected:
    HUDPackageTest() : PackageFixture({"hud", "log"}) {}

    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        tree = User()->GetHUDTree();
        ASSERT_NE(tree, nullptr);
        SetHandle("U", Handle::kUser, User());
        // Every result of a call as one text: numbers with %g, nil, true,
        // false, strings as they are, handles as "handle".
        Run("function J ( ... ) local s = '' for i = 1, select ( '#', ... ) do local v = ( select ( i, ... ) ) "
            "if i > 1 then s = s .. ' ' end "
            "if type ( v ) == 'userdata' then v = 'handle' elseif type ( v ) == 'number' then v = Fmt ( v ) end "
            "s = s .. tostring ( v ) end return s end");
        lua_pushcfunction(L, [](lua_State* l) -> int {
            char text[32];
            std::snprintf(text, sizeof(text), "%g", (double)(float)lua_tonumber(l, 1));
            lua_pushstring(l, text);
            return 1;
        });
        lua_setglobal(L, "Fmt");
    }
    void TearDown() override
    {
        for (Resource* r : made)
            r->Release();
        if (instance)
        {
            AIInstance::PopRunningInstance();
            Memory::Free(instance, true);
        }
        if (model)
            model->Release();
        PackageFixture::TearDown();
    }

    // Every result of each expression ("|" between them; Lua keeps only the
    // first result of a call that is not last in a list), as one text.
    std::string All(const std::string& expressions)
    {
        std::string out;
        for (size_t p = 0; p <= expressions.size();)
        {
            size_t end = expressions.find('|', p);
            if (end == std::string::npos)
                end = expressions.size();
            out += (p ? " " : "") + Eval("J ( " + expressions.substr(p, end - p) + " )");
            p = end + 1;
        }
        return out;
    }
    struct Case
    {
        const char* script;
        const char* results;
        const char* expected;
    };
    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            Run(c.script);
            EXPECT_EQ(All(c.results), c.expected) << c.script << " / " << c.results;
        }
    }
    // A number global as the float the engine handed over.
    float Number(const char* global)
    {
        lua_getglobal(L, global);
        const float f = (float)lua_tonumber(L, -1);
        lua_pop(L, 1);
        return f;
    }
    Resource* MakeResource(u32 type, const char* name)
    {
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(type, String(name));
        EXPECT_NE(r, nullptr) << name;
        if (r)
            made.push_back(r); // the maker's reference, given back at the end
        return r;
    }
    // Scripts run from here on as if from a model of that name (its
    // namespace is what precedes the last "/").
    void RunAsModel(const char* name)
    {
        ASSERT_TRUE(AIModel::Create(model));
        model->SetName(String(name));
        ASSERT_TRUE(Memory::Alloc<AIInstance>(instance, true, __FILE__, __LINE__, 0));
        instance->SetModel(model);
        ASSERT_TRUE(AIInstance::PushRunningInstance(instance));
    }
    // What a handle a Lua expression gives resolves to (handles are new
    // entries on every call, so scripts cannot compare them).
    template <class T> T* Target(const std::string& expression)
    {
        Run("R = " + expression);
        lua_getglobal(L, "R");
        const u32 h = (u32)(uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return ScriptCall(stack, false).Resolve<T>(ScriptHandle{h});
    }
    HUDElement* Element(const char* expression) { return Target<HUDElement>(expression); }

    HUDTree* tree = nullptr;
    AIModel* model = nullptr;
    AIInstance* instance = nullptr;
    std::vector<Resource*> made;
};

TEST_F(HUDPackageTest, ThePackageHoldsItsRowsAndConstantsInOrder)
{
    const ScriptAPIPackage* hud = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("hud");
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->GetFunctionsCount(), 322u);
    ASSERT_EQ(hud->GetConstantsCount(), 172u);
    EXPECT_STREQ(hud->GetFunctionAt(0)->pName, "checkValidity");
    EXPECT_STREQ(hud->GetFunctionAt(188)->pName, "isButtonTextAntialiasingEnabled");
    EXPECT_STREQ(hud->GetConstantAt(0)->pName, "kComponentTypeContainer");
    EXPECT_STREQ(hud->GetConstantAt(171)->pName, "kCursorShapeIBeam");
    // Names that share a number, a deprecated one that reads like any other,
    // kinds that are not contiguous.
    Check({{"", "hud.kCommandTypeSendEventToObject | hud.kCommandTypeSendMetaEventToObject | "
                "hud.kCommandTypeSendMetaEvent | hud.kCommandTypeSendMetaEventToUser",
            "3 3 3 23"},
           {"", "hud.kEventTypeKeyUp | hud.kCursorShapeNone | hud.kCursorShapeDefault", "1 1 0"},
           {"b = hud.newComponent ( U, hud.kComponentTypeButton ) s = hud.newComponent ( U, hud.kComponentTypeSlider )",
            "hud.getComponentType ( b ) | hud.getComponentType ( s )", "2 11"}});
    u32 deprecated = 0;
    for (u32 i = 0; i < hud->GetConstantsCount(); ++i)
        deprecated += hud->GetConstantAt(i)->iFlags & 1;
    EXPECT_EQ(deprecated, 20u);
}

TEST_F(HUDPackageTest, TreeObjectsAreMadeFoundCountedAndDestroyed)
{
    Check({
        // Current-user rows do not read the user; counting ones do.
        {"a = hud.newComponent ( nil, hud.kComponentTypeLabel, 'a' )", "hud.getComponentCount ( nil ) | "
                                                                        "hud.getComponentCount ( U ) | "
                                                                        "hud.getComponentType ( a )",
         "0 1 4"},
        {"b = hud.newComponent ( U, 4, 'a' )", "b | hud.getComponentTag ( hud.getComponent ( U, 'a' ) )", "nil a"},
        {"c = hud.newComponent ( U, 11 )", "hud.getComponentTag ( c ) | hud.getComponentTag ( a ) | "
                                           "hud.getComponentType ( c )",
         "nil a 11"},
        {"", "hud.getComponentAt ( U, 2 ) | hud.getComponentType ( hud.getComponentAt ( U, -1 ) ) | "
             "hud.getComponentType ( hud.getComponentAt ( U, 1.9 ) )",
         "nil 4 11"},
        // A tag only with exactly two arguments.
        {"x = hud.newAction ( U, 'x' ) y = hud.newAction ( U, 'y', 1 ) z = hud.newAction ( U )",
         "hud.getAction ( U, 'x' ) | hud.getAction ( U, 'y' ) | hud.getActionCount ( U )", "handle nil 3"},
        {"t = hud.newTimer ( U ) t2 = hud.newTimer ( nil )", "hud.getTimerCount ( U ) | hud.getTimerAt ( U, 1 )",
         "2 handle"},
        // A handle of another kind destroys nothing.
        {"hud.destroyComponent ( x ) hud.destroyTimer ( a )", "hud.getComponentCount ( U ) | hud.getTimerCount ( U )",
         "2 2"},
        {"hud.destroyAction ( x )", "hud.getAction ( U, 'x' ) | hud.getActionCount ( U )", "nil 2"},
        {"", "hud.checkValidity ( U ) | hud.checkValidity ( nil )", "true false"},
    });
    EXPECT_TRUE(HasWarning("Could not create component : tag 'a' already in use"));
    EXPECT_EQ(tree->GetElementCount(), 2u);
    EXPECT_EQ(Target<HUDTimer>("hud.getTimerAt ( U, 1 )"), Target<HUDTimer>("t2"));
    EXPECT_EQ(tree->GetActionFromTag("y"), nullptr);
    // Each action and timer once, in the tree's order.
    for (u32 i = 0; i < 2; ++i)
    {
        const std::string at = std::to_string(i);
        EXPECT_EQ(Target<HUDAction>("hud.getActionAt ( U, " + at + " )"), tree->GetActionAt(i)) << i;
        EXPECT_EQ(Target<HUDTimer>("hud.getTimerAt ( U, " + at + " )"), tree->GetTimerAt(i)) << i;
    }
    EXPECT_NE(tree->GetActionAt(0), tree->GetActionAt(1));
    EXPECT_EQ(Target<HUDElement>("hud.getComponentAt ( U, 0 )"), Target<HUDElement>("a"));
}

// log prints a HUD handle as the address of its own object, not its tree's.
TEST_F(HUDPackageTest, LogPrintsTheAddressOfAHUDHandlesObject)
{
    Run("a = hud.newComponent ( U, hud.kComponentTypeLabel, 'a' ) x = hud.newAction ( U, 'x' ) t = hud.newTimer ( U )");
    const void* targets[] = {Element("a"), Target<HUDAction>("x"), Target<HUDTimer>("t")};
    const char* names[] = {"a", "x", "t"};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(targets[i], nullptr) << names[i];
        Messages().clear();
        Run(std::string("log.message ( ") + names[i] + " )");
        char expected[32];
        std::snprintf(expected, sizeof(expected), "%p", targets[i]);
        ASSERT_EQ(Messages().size(), 1u) << names[i];
        EXPECT_NE(Messages()[0].find(expected), std::string::npos) << Messages()[0];
        EXPECT_NE((const void*)tree, targets[i]);
    }
}

TEST_F(HUDPackageTest, TemplateInstancesGoByTheirPrefix)
{
    for (const char* tag : {"menu.ok", "menu.list", "menu2.ok", "menuok"})
        ASSERT_NE(tree->CreateElement(HUDElement::kTypeLabel, tag), nullptr);
    ASSERT_NE(tree->CreateAction("menu.show"), nullptr);
    ASSERT_NE(tree->CreateTimer("menu.tick"), nullptr);
    Run("hud.destroyTemplateInstance ( U, 'menu' )");
    EXPECT_EQ(tree->GetElementFromTag("menu.ok"), nullptr);
    EXPECT_EQ(tree->GetElementFromTag("menu.list"), nullptr);
    EXPECT_NE(tree->GetElementFromTag("menu2.ok"), nullptr);
    EXPECT_NE(tree->GetElementFromTag("menuok"), nullptr);
    EXPECT_EQ(tree->GetActionCount(), 0u);
    EXPECT_EQ(tree->GetTimerCount(), 0u);
    // No template looked up without a name or an instance name.
    EXPECT_EQ(All("hud.newTemplateInstance ( U, '', 'm' ) | hud.newTemplateInstance ( U, 'Missing', 'm' )"),
              "false false");

    // From a model in the namespace ui/menus, "main" is ui/menus/main.
    MakeResource(Resource::kTypeHUD, "ui/menus/main");
    RunAsModel("ui/menus/Probe");
    EXPECT_EQ(All("hud.newTemplateInstance ( U, 'main', 'm' ) | hud.newTemplateInstance ( U, 'main' ) | "
                   "hud.newTemplateInstance ( nil, 'main', 'm' )"),
              "true false false");
}

TEST_F(HUDPackageTest, HandlesOfObjectsDestroyedInTheSameCallResolveToNothing)
{
    // The new objects may take the freed addresses: the old handles must not
    // reach them.
    Run("a = hud.newComponent ( U, 4 ) hud.destroyComponent ( a ) b = hud.newComponent ( U, 2 ) "
        "hud.setComponentPosition ( a, 0, 0 ) ta = hud.getComponentType ( a ) tb = hud.getComponentType ( b ) "
        "x = hud.newAction ( U ) hud.destroyAction ( x ) y = hud.newAction ( U ) hud.setInitialAction ( U, x ) "
        "t = hud.newTimer ( U ) hud.destroyTimer ( t ) t2 = hud.newTimer ( U ) hud.destroyTimer ( t ) "
        "m = hud.newComponent ( U, 4, 'm.label' ) hud.destroyTemplateInstance ( U, 'm' ) "
        "tm = hud.getComponentType ( m )");
    EXPECT_EQ(All("ta, tb, tm, hud.getComponentPosition ( b )"), "nil 2 nil 50 50");
    EXPECT_EQ(tree->GetRunningActionCount(), 0u);
    EXPECT_EQ(tree->GetTimerCount(), 1u);

    // A user that leaves the game takes its tree: handles on it resolve to
    // nothing (and are never dereferenced).
    Run("c = hud.newComponent ( U, 4 )");
    ASSERT_TRUE(game->DestroyPlayer(game->GetCurrentPlayerID()));
    EXPECT_EQ(All("hud.getComponentType ( c ) | hud.getComponentPosition ( c )"), "nil 50 50");
}

TEST_F(HUDPackageTest, AHandleUsedManyTimesStopsWhenItsObjectOrItsUserGoes)
{
    // Each row resolves the same handle again; what goes in between (in
    // this call or from outside it) is seen by the next resolution.
    Run("c = hud.newComponent ( U, 4 ) d = hud.newComponent ( U, 4 ) a = hud.newAction ( U ) "
        "for i = 1, 3 do hud.setComponentPosition ( c, 10 * i, 0 ) hud.setComponentPosition ( d, 5, 5 ) end "
        "hud.destroyComponent ( d ) p1 = hud.getComponentPosition ( c ) t1 = hud.getComponentType ( d ) "
        "hud.setComponentPosition ( d, 1, 1 )");
    EXPECT_EQ(All("p1, t1, hud.getActionCount ( U )"), "30 nil 1");

    // The user leaves while something else still holds its tree: the tree
    // and its objects live on, but handles on them no longer resolve.
    HUDElement* c = Element("c");
    ASSERT_NE(c, nullptr);
    tree->AddRef();
    ASSERT_TRUE(game->DestroyPlayer(game->GetCurrentPlayerID()));
    EXPECT_EQ(All("hud.getComponentType ( c ) | hud.getComponentPosition ( c )"), "nil 50 50");
    Run("hud.setComponentPosition ( c, 90, 90 )");
    EXPECT_EQ(tree->GetElementCount(), 1u);
    EXPECT_FLOAT_EQ(c->GetPosition().x, -0.4f);
    tree->Release();
}

TEST_F(HUDPackageTest, RemoteUsersAndAGameWithoutCurrentUserGetNoResults)
{
    User()->SetLocal(false);
    Check({
        {"", "hud.getComponentCount ( U ) | hud.checkValidity ( U ) | hud.getCursorPosition ( U )", "0 false 50 50"},
        {"", "hud.newTemplateInstance ( U, 'main', 'm' ) | hud.isSoundPlaying ( U, 0 )", "false 0"},
    });
    User()->SetLocal(true);
    ASSERT_TRUE(game->DestroyPlayer(game->GetCurrentPlayerID()));
    ASSERT_EQ(game->GetCurrentPlayer(), nullptr);
    Check({
        {"", "hud.newComponent ( nil, 4 ) | hud.newAction ( nil, 'a' ) | hud.newTimer ( nil )", "nil nil nil"},
        {"", "hud.setDefaultFont ( nil, '' ) | hud.getDefaultFontName ( nil ) | hud.getComponent ( nil, 'a' )",
         "false  nil"},
        {"", "hud.getDefaultTextShadowColor ( nil ) | hud.setSoundBank ( nil, '' )", "0 0 0 0 false"},
    });
}

TEST_F(HUDPackageTest, NumbersCrossTheScriptBoundaryAsDeclared)
{
    Run("c = hud.newComponent ( U, hud.kComponentTypeLabel ) p = hud.newComponent ( U, 1 )");
    // A new component as scripts see it.
    EXPECT_EQ(All("hud.getComponentPosition ( c ) | hud.getComponentSize ( c ) | hud.getComponentRotation ( c ) | "
                   "hud.getComponentOpacity ( c ) | hud.getComponentZOrder ( c ) | hud.getComponentOrigin ( c ) | "
                   "hud.getComponentShapeRoundRectangleCornerRadius ( c )"),
              "50 50 0 0 0 255 127 0 5");
    EXPECT_EQ(All("hud.getComponentBackgroundColor ( c ) | hud.getComponentForegroundColor ( c ) | "
                   "hud.getComponentBorderColor ( c )"),
              "68 68 68 204 255 255 255 255 0 0 0 255");
    EXPECT_EQ(All("hud.getComponentBackgroundImageUVOffset ( c ) | hud.getComponentBackgroundImageUVScale ( c ) | "
                   "hud.getComponentBackgroundImageAddressingMode ( c ) | hud.getComponentBackgroundImageName ( c ) | "
                   "hud.getComponentTag ( c ) | hud.isComponentVisible ( c ) | hud.isComponentActive ( c )"),
              "0 0 1 1 1 1  nil true false");
    Check({
        {"hud.setComponentPosition ( c, 0, 100 )", "hud.getComponentPosition ( c )", "0 100"},
        {"hud.setComponentSize ( c, 100, 50 )", "hud.getComponentSize ( c )", "100 50"},
        {"hud.setComponentRotation ( c, 90 )", "hud.getComponentRotation ( c )", "90"},
        // Bytes keep their low 8 bits; -1 and NaN give 0.
        {"hud.setComponentOpacity ( c, 256 )", "hud.getComponentOpacity ( c )", "0"},
        {"hud.setComponentOpacity ( c, -1 )", "hud.getComponentOpacity ( c )", "0"},
        {"hud.setComponentOpacity ( c, 255.9 )", "hud.getComponentOpacity ( c )", "255"},
        {"hud.setComponentZOrder ( c, 300 )", "hud.getComponentZOrder ( c )", "44"},
        {"hud.setComponentOrigin ( c, 263 ) hud.setComponentFillMode ( c, 258 ) hud.setComponentBlendMode ( c, 1 )",
         "hud.getComponentOrigin ( c ) | hud.getComponentFillMode ( c ) | hud.getComponentBlendMode ( c )", "7 2 1"},
        // The corner radius wraps before it is held to 50.
        {"hud.setComponentShapeRoundRectangleCornerRadius ( c, 12.7 )",
         "hud.getComponentShapeRoundRectangleCornerRadius ( c )", "12"},
        {"hud.setComponentShapeRoundRectangleCornerRadius ( c, 80 )",
         "hud.getComponentShapeRoundRectangleCornerRadius ( c )", "50"},
        {"hud.setComponentShapeRoundRectangleCornerRadius ( c, 300 )",
         "hud.getComponentShapeRoundRectangleCornerRadius ( c )", "44"},
        {"hud.setComponentBackgroundColor ( c, 255, 0, 0, 128 ) hud.setComponentBorderColor ( c, 256, 257, -1, 511 )",
         "hud.getComponentBackgroundColor ( c ) | hud.getComponentBorderColor ( c )", "255 0 0 128 0 1 0 255"},
        {"hud.setDefaultTextShadowColor ( U, 255, 128, 0, 300 )", "hud.getDefaultTextShadowColor ( nil )",
         "255 128 0 44"},
        {"hud.setComponentBackgroundImageUVOffset ( c, -0.5, 3 ) "
         "hud.setComponentBackgroundImageAddressingMode ( c, 0, 257 )",
         "hud.getComponentBackgroundImageUVOffset ( c ) | hud.getComponentBackgroundImageAddressingMode ( c )",
         "-0.5 3 0 1"},
        {"hud.setLabelTextCase ( c, 256 ) hud.setLabelTextAlignment ( c, 2.9, 4 ) hud.setLabelTextDirection ( c, -3 )",
         "hud.getLabelTextCase ( c ) | hud.getLabelTextAlignment ( c ) | hud.getLabelTextDirection ( c )", "0 2 4 0"},
        {"hud.setEditTextMaxLength ( c, 70000 )", "hud.getEditTextMaxLength ( c )", "4464"},
        {"hud.setLabelTextLetterSpacing ( c, 12.5 ) hud.setCheckTextLineSpacing ( c, 0 )",
         "hud.getButtonTextLetterSpacing ( c ) | hud.getEditTextLineSpacing ( c )", "12.5 0"},
        {"hud.forceCursorShape ( U, 263 ) hud.setCursorVisible ( U, false )", "hud.isSoundPaused ( U, 3 )", "0"},
    });
    // The engine's values behind the percents.
    HUDElement* c = Element("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPosition().x, -1.0f);
    EXPECT_EQ(c->GetPosition().y, 1.0f);
    EXPECT_EQ(c->GetSize().x, 2.0f);
    EXPECT_EQ(c->GetSize().y, 1.0f);
    EXPECT_NEAR(c->GetRotation(), 1.5707963f, 1e-6f);
    EXPECT_EQ(c->GetCornerRadius(), 0.44f);
    EXPECT_EQ(tree->GetForcedCursorShape(), 7);
    EXPECT_FALSE(tree->IsCursorVisible());
    // Text percents go through single precision both ways.
    Run("hud.setCheckTextHeight ( c, 30 ) h30 = hud.getLabelTextHeight ( c ) "
        "hud.setButtonTextHeight ( c, 12.5 ) h12 = hud.getLabelTextHeight ( c )");
    EXPECT_EQ(Number("h30"), 29.999998f);
    EXPECT_EQ(Number("h12"), 12.5f);
    EXPECT_EQ(c->GetTextHeight(), 0.125f);
}

TEST_F(HUDPackageTest, ContainersEventsAndScreenSpace)
{
    Run("p = hud.newComponent ( U, hud.kComponentTypeContainer ) q = hud.newComponent ( U, 1 ) "
        "c = hud.newComponent ( U, 4 ) l = hud.newComponent ( U, 4 ) a = hud.newAction ( U, 'a' )");
    Check({
        {"", "hud.setComponentContainer ( c, l ) | hud.getComponentContainer ( c )", "false nil"},
        {"", "hud.setComponentContainer ( q, p ) | hud.setComponentContainer ( c, q ) | "
             "hud.getComponentType ( hud.getComponentContainer ( c ) )",
         "true true 1"},
        // Neither the component itself nor a descendant can hold it.
        {"", "hud.setComponentContainer ( p, p ) | hud.setComponentContainer ( p, q ) | hud.getComponentContainer ( p )",
         "false false nil"},
        {"", "hud.setComponentOffscreenOutput ( c, 'Map' ) | hud.setComponentOffscreenOutput ( p, '' )",
         "false false"},
        // A top-level component at the centre, 100 x 100 percent of the screen.
        {"hud.setComponentSize ( p, 100, 100 )",
         "hud.getComponentScreenSpaceCenter ( p ) | hud.getComponentScreenSpaceBottomLeftCorner ( p ) | "
         "hud.getComponentScreenSpaceTopRightCorner ( p )",
         "50 50 0 0 100 100"},
        {"hud.setComponentSize ( l, 20, 20 ) hud.setComponentOrigin ( l, hud.kOriginBottomLeft ) "
         "hud.matchComponentScreenSpaceTopLeftCorner ( l, p )",
         "hud.getComponentPosition ( l ) | hud.getComponentScreenSpaceBottomLeftCorner ( l )", "0 100 0 100"},
    });
    EXPECT_EQ(tree->GetTopLevelElementCount(), 2u);
    EXPECT_EQ(HasWarning("Trying to add a child to an element that is not a container"), false);

    // A container of another user's HUD is refused, and the component stays
    // where it was: that user's tree frees its elements when it goes.
    GamePlayer* other = game->CreatePlayer(7, 0x80000000u, 0x80000000u);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->GetHUDTree(), nullptr);
    SetHandle("V", Handle::kUser, other);
    HUDElement* far = other->GetHUDTree()->CreateElement(HUDElement::kTypeContainer, "far");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(All("hud.getComponentType ( hud.getComponentAt ( V, 0 ) ) | "
                  "hud.setComponentContainer ( c, hud.getComponentAt ( V, 0 ) )"),
              "1 false");
    EXPECT_EQ(Element("c")->GetParent(), Element("q"));
    EXPECT_EQ(far->GetChildCount(), 0u);
    EXPECT_FALSE(HasWarning("Trying to add a child that is the container itself, one of its parents or an element "
                            "of another HUD"));

    // Event numbers 1 to 8 name the element's slots; nil clears one.
    HUDElement* c = Element("c");
    HUDAction* a = tree->GetActionFromTag("a");
    Run("hud.addComponentEventHandler ( c, hud.kEventTypeMouseEnter, a ) "
        "hud.addComponentEventHandler ( c, hud.kEventTypeLooseFocus, a ) hud.addComponentEventHandler ( c, 9, a )");
    EXPECT_EQ(c->GetEventAction(HUDElement::kEventMouseEnter), a);
    EXPECT_EQ(c->GetEventAction(HUDElement::kEventLoseFocus), a);
    for (u32 slot : {HUDElement::kEventKeyUp, HUDElement::kEventGainFocus, HUDElement::kEventMouseLeave})
        EXPECT_EQ(c->GetEventAction(slot), nullptr) << slot;
    Run("hud.addComponentEventHandler ( c, 5, nil )");
    EXPECT_EQ(c->GetEventAction(HUDElement::kEventMouseEnter), nullptr);
    EXPECT_EQ(c->GetEventAction(HUDElement::kEventLoseFocus), a);

    // The focus goes only to a visible, active, focusable component.
    Run("b = hud.newComponent ( U, hud.kComponentTypeButton ) e = hud.newComponent ( U, 6 )");
    EXPECT_EQ(All("hud.setFocus ( b ) | hud.setFocus ( c )"), "true false");
    EXPECT_EQ(tree->GetFocusedElement(), Element("b"));
    Run("hud.setComponentActive ( e, false )");
    EXPECT_EQ(All("hud.setFocus ( e ) | hud.isComponentActive ( e )"), "false false");
    EXPECT_EQ(tree->GetFocusedElement(), Element("b"));
}

TEST_F(HUDPackageTest, TextComponentsShareOneSetOfTextAttributes)
{
    MakeResource(Resource::kTypeFont, "Fonts/Big");
    MakeResource(Resource::kTypeTexture, "Icons/Off");
    Run("l = hud.newComponent ( U, hud.kComponentTypeLabel ) e = hud.newComponent ( U, 6 ) "
        "k = hud.newComponent ( U, 15 ) b = hud.newComponent ( U, 2 ) a = hud.newAction ( U )");
    Check({
        {"hud.setLabelText ( l, 'Hello' ) hud.setButtonText ( b, 12 )", "hud.getCheckText ( l ) | hud.getButtonText ( b )",
         "Hello 12"},
        // An edit's text is held to its maximum length; the cursor goes to its end.
        {"hud.setEditTextMaxLength ( e, 0 ) hud.setEditText ( e, 'abc' )", "hud.getEditText ( e )", ""},
        {"hud.setEditTextMaxLength ( e, 3 ) hud.setEditText ( e, 'abcdef' )", "hud.getEditText ( e )", "abc"},
        {"hud.setEditTextMaxLength ( e, 8 ) hud.setEditText ( e, 'abcdef' ) hud.setEditTextMaxLength ( e, 2 )",
         "hud.getEditText ( e )", "abcdef"},
        // One state bit: secure display and checked state.
        {"hud.setCheckState ( e, true )", "hud.isEditSecure ( e ) | hud.getCheckState ( e ) | hud.getCheckState ( k )",
         "true true false"},
        {"", "hud.setLabelFont ( l, 'Fonts/Big' ) | hud.getButtonFontName ( l )", "true Fonts/Big"},
        {"", "hud.setLabelFont ( l, 'Missing' ) | hud.getLabelFontName ( l )", "false Fonts/Big"},
        {"", "hud.setEditFont ( l, '' ) | hud.getLabelFontName ( l )", "true "},
        {"", "hud.setDefaultFont ( U, 'Fonts/Big' ) | hud.setDefaultFont ( U, 'Missing' ) | hud.getDefaultFontName ( U )",
         "true false Fonts/Big"},
        {"hud.enableLabelTextAntialiasing ( l, true )",
         "hud.isButtonTextAntialiasingEnabled ( l ) | hud.isLabelTextAntialiasingEnabled ( b )", "true false"},
        {"", "hud.setLabelIcon ( l, 'Icons/Off' ) | hud.setLabelIcon ( l, 'Missing' )", "true false"},
    });
    EXPECT_EQ(Element("e")->EditGetCursorPos(), 6u);
    EXPECT_NE(Element("l")->GetImage(), nullptr);

    // Check icons: at least one found and set gives true.
    HUDElement* k = Element("k");
    Run("ok = hud.setCheckIcons ( k, 'Missing', 'Icons/Off' )");
    EXPECT_EQ(Eval("ok"), "true");
    EXPECT_EQ(k->GetImage(), nullptr);
    ASSERT_NE(k->GetSecondImage(), nullptr);
    EXPECT_EQ(k->GetSecondImage()->GetName(), String("Icons/Off"));
    Run("ok = hud.setCheckIcons ( k, '', '' )");
    EXPECT_EQ(Eval("ok"), "false");
    EXPECT_EQ(k->GetSecondImage(), nullptr);

    // Actions are replaced, never removed through these rows.
    HUDElement* b = Element("b");
    Run("hud.setButtonOnClickAction ( b, a ) hud.setButtonOnClickedAction ( b, a ) "
        "hud.setButtonOnClickAction ( b, nil ) hud.setEditOnChangedAction ( e, a )");
    EXPECT_NE(b->GetFirstAction(), nullptr);
    EXPECT_EQ(b->GetFirstAction(), b->GetSecondAction());
    EXPECT_EQ(Element("e")->GetSecondAction(), b->GetFirstAction());
}

TEST_F(HUDPackageTest, NamesAreCompletedWithTheRunningModelsNamespace)
{
    MakeResource(Resource::kTypeFont, "Menus/Main/Title");
    MakeResource(Resource::kTypeTexture, "Menus/Main/Back");
    MakeResource(Resource::kTypeFont, "Title");
    RunAsModel("Menus/Main/Probe");
    Run("l = hud.newComponent ( U, 4 )");
    EXPECT_EQ(All("hud.setLabelFont ( l, 'Title' ) | hud.getLabelFontName ( l ) | "
                   "hud.setComponentBackgroundImage ( l, 'Back' ) | hud.getComponentBackgroundImageName ( l ) | "
                   "hud.setDefaultFont ( U, 'Title' ) | hud.getDefaultFontName ( U )"),
              "true Menus/Main/Title true Menus/Main/Back true Menus/Main/Title");
    EXPECT_EQ(All("hud.setComponentBackgroundImage ( l, '' ) | hud.getComponentBackgroundImageName ( l )"),
              "true ");
    // The application and HUD packages complete names this way, an empty
    // one staying empty (the factory then calls it a bad name); the world
    // packages complete every name, the empty one to the folder.
    EXPECT_STREQ(AIScriptAPICompleteResourceName(String("Intro")).CStr(), "Menus/Main/Intro");
    EXPECT_STREQ(AIScriptAPICompleteResourceName(String("")).CStr(), "");
    EXPECT_STREQ(AIScriptAPIBuildFullResourceName(String("")).CStr(), "Menus/Main/");
}

// The native forms, as a plug-in calls them: arguments at or past argc are
// nil, and every row of these Parts answers as its Lua form does.
TEST_F(HUDPackageTest, NativeFormsReadOnlyTheirArgumentsAndAnswerLikeLua)
{
    const ScriptAPIFunction* newComponent = Row("hud", "newComponent");
    const ScriptAPIFunction* newAction = Row("hud", "newAction");
    ASSERT_TRUE(newComponent && newAction && newComponent->pNative && newAction->pNative);
    {
        ScriptNativeCallScope scope(stack);
        QovX::AIVariable args[3], out[4];
        args[0].SetNil();
        args[1].SetNumberValue(4.0f);
        args[2].SetStringValue("past");
        // The tag lies past argc: not read.
        EXPECT_EQ(newComponent->pNative(2, args, out), 1);
        EXPECT_EQ(newAction->pNative(1, &args[1], out), 1);
        EXPECT_EQ(tree->GetElementFromTag("past"), nullptr);
        EXPECT_EQ(tree->GetActionFromTag("past"), nullptr);
        EXPECT_EQ(newComponent->pNative(3, args, out), 1);
        EXPECT_EQ(newAction->pNative(2, &args[1], out), 1);
    }
    EXPECT_EQ(tree->GetElementCount(), 2u);
    EXPECT_NE(tree->GetElementFromTag("past"), nullptr);
    EXPECT_NE(tree->GetActionFromTag("past"), nullptr);
    EXPECT_EQ(tree->GetActionCount(), 2u);

    // Both forms of every row, on fresh objects and the same arguments.
    MakeResource(Resource::kTypeFont, "Fonts/Big");
    const ScriptAPIPackage* hud = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("hud");
    ASSERT_NE(hud, nullptr);
    tree->Reset();
    u32 compared = 0;
    for (u32 f = 0; f < hud->GetFunctionsCount(); ++f)
    {
        const ScriptAPIFunction* row = hud->GetFunctionAt(f);
        if (std::string(row->pName) == "setMovieClip")
            break; // the rows of the media components on are tested with them
        if (!row->pNative)
            continue;
        std::vector<std::string> names;
        std::string doc = row->pArguments;
        for (size_t p = 0; p < doc.size();)
        {
            size_t end = doc.find(", ", p);
            names.push_back(doc.substr(p, end == std::string::npos ? std::string::npos : end - p));
            p = end == std::string::npos ? doc.size() : end + 2;
        }
        std::string results[2];
        for (int form = 0; form < 2; ++form)
        {
            Run("c = hud.newComponent ( U, 1 ) d = hud.newComponent ( U, 1 ) hud.setComponentContainer ( d, c ) "
                "a = hud.newAction ( U ) t = hud.newTimer ( U )");
            std::string lua;
            std::vector<QovX::AIVariable> native;
            for (const std::string& n : names)
            {
                const char* global = n == "hUser" ? "U" : n == "hAction" ? "a" : n == "hTimer" ? "t"
                                                   : n == "hContainer" || n == "hOtherComponent" ? "c" : "d";
                if (n[0] == 'h')
                {
                    lua += std::string(lua.empty() ? "" : ", ") + global;
                    lua_getglobal(L, global);
                    native.push_back(Hnd((u32)(uintptr_t)lua_touserdata(L, -1)));
                    lua_pop(L, 1);
                }
                else if (n[0] == 's')
                {
                    lua += std::string(lua.empty() ? "" : ", ") + "'Fonts/Big'";
                    native.push_back(Str("Fonts/Big"));
                }
                else if (n[0] == 'b')
                {
                    lua += std::string(lua.empty() ? "" : ", ") + "true";
                    native.push_back(Bool(true));
                }
                else
                {
                    lua += std::string(lua.empty() ? "" : ", ") + "3";
                    native.push_back(Num(3));
                }
            }
            const std::string getters = "hud.getComponentCount ( U ) | hud.getComponentPosition ( d ) | "
                                        "hud.getLabelFontName ( d ) | hud.getComponentContainer ( d ) ~= nil";
            if (form == 0)
            {
                const std::string text = Eval(std::string("J ( hud.") + row->pName + " ( " + lua + " ) )");
                results[0] = text + " / " + All(getters);
            }
            else
            {
                std::vector<QovX::AIVariable> out;
                const int n = Native("hud", row->pName, native, &out);
                // The native results as the Lua helper writes them.
                lua_getglobal(L, "J");
                for (const QovX::AIVariable& v : out)
                {
                    switch (v.GetType())
                    {
                    case QovX::AIVariable::eTypeNumber: lua_pushnumber(L, v.GetNumberValue()); break;
                    case QovX::AIVariable::eTypeString: lua_pushstring(L, v.GetStringValue()); break;
                    case QovX::AIVariable::eTypeBoolean: lua_pushboolean(L, v.GetBooleanValue()); break;
                    case QovX::AIVariable::eTypeHandle: lua_pushlightuserdata(L, (void*)1); break;
                    default: lua_pushnil(L); break;
                    }
                }
                lua_call(L, n, 1);
                results[1] = std::string(lua_tostring(L, -1)) + " / " + All(getters);
                lua_pop(L, 1);
            }
            // A fresh tree for the other form.
            tree->Reset();
        }
        EXPECT_EQ(results[0], results[1]) << row->pName;
        ++compared;
    }
    EXPECT_EQ(compared, 189u);
}

} // namespace
} // namespace ScriptAPITests
