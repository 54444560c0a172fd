// HUD template resource: a stored piece of HUD (named element descriptions
// with their attributes and container links, named actions given as
// command text, named timers, and the name of an initial action) that
// HUDTree::InstanciateTemplate turns into live objects, each time under a
// new instance name.
//
// File (resource folder "HUD/", extension "hud"): the common resource
// header at format version 11, then four sections, each headed by its u32
// size: general (initial action name), elements (u32 count, then each
// element), actions (u16 count, then name, u16 line count, the lines and,
// from version 9, one further string), timers (u16 count, then name, u32
// period in ms, action name). Readers accept versions 1 to 11, older
// versions taking the defaults of the fields they lack. Every count and
// string length is checked against the bytes left in its section first.
//
// Command text: one line per command, "<%d>" (the command type) followed
// by arguments "<%d,%d>" (kind, length of the value text) each directly
// followed by its value text; CommandLine builds them.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXFont;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class MOVMovie;

class HUDTemplate : public Resource
{
public:
    static constexpr u8 kFileVersion = 11;
    // Repeated element names get "0" appended at most this many times: a
    // file repeating one name n times would otherwise hold names of every
    // length up to n, memory growing with the square of its element count.
    static constexpr u32 kMaxRenameTries = 255;

    // Argument kinds of the command text.
    enum ArgumentKind : u8
    {
        kArgumentNumber = 1,
        kArgumentString = 2,
        kArgumentBoolean = 3,
        kArgumentElement = 4,
        kArgumentTimer = 5,
        kArgumentAction = 6,
        kArgumentNumber2 = 7,
        kArgumentRuntimeValue = 8
    };
    // Texts of kind 2 longer than this are cut.
    static constexpr u32 kMaxStringArgument = 1023;

    struct TimerDesc
    {
        u32 iPeriod = 0; // milliseconds
        String sAction;
    };

    struct ActionDesc
    {
        Array<String, 0> aLines;
        String sExtra; // kept and written back, not used at run time
    };

    // The text fields shared by labels, edits, check boxes and buttons.
    struct TextDesc
    {
        String sText;
        f32 fHeight = 0.0f;
        f32 fLetterSpacing = 0.0f;
        f32 fLineSpacing = 0.0f;
        u8 iCase = 0;
        u8 iEncoding = 0;
        u8 iHAlign = 0;
        u8 iVAlign = 0;
        GFXFont* pFont = nullptr; // counted
    };

    // Every counted reference is set through the setters below (each
    // releases what it held and adds a reference to the new resource).
    struct ElementDesc
    {
        String sParent;
        u8 iType = 0;
        u8 iOrigin = 0;
        u32 iFlags = 0;
        Vector2 vPosition;
        Vector2 vSize;
        f32 fRotation = 0.0f;
        u8 iOpacity = 0;
        u8 iFillMode = 0;
        u8 iBlendMode = 0;
        u8 iShapeType = 0;
        u8 iZOrder = 0;
        f32 fCornerRadius = 0.0f;
        GFXColor oBackgroundColor;
        GFXColor oForegroundColor;
        GFXColor oBorderColor;
        GFXTexture* pBackgroundImage = nullptr;
        Vector2 vUVOffset;
        Vector2 vUVScale;
        u8 iAddressingU = 0;
        u8 iAddressingV = 0;
        String sOnGainFocus, sOnLoseFocus, sOnMouseEnter, sOnMouseLeave;

        TextDesc oLabel;
        TextDesc oEdit;
        String sEditOnChanged;
        TextDesc oCheck;
        GFXTexture* pCheckCheckedIcon = nullptr;
        GFXTexture* pCheckUncheckedIcon = nullptr;
        String sCheckOnChecked, sCheckOnUnchecked;
        TextDesc oButton;
        String sButtonOnClick, sButtonOnClicked;

        u8 iProgressValue = 0;
        u8 iProgressDirection = 0;
        u8 iSliderDirection = 0;
        i16 iSliderValue = 0;
        i16 iSliderMin = 0;
        i16 iSliderMax = 0;
        String sSliderOnChanged;
        GFXTexture* pSliderThumbImage = nullptr;

        MOVMovie* pMovie = nullptr;
        GFXRenderMap* pRenderMap = nullptr;
        GFXPixelMap* pPixelMap = nullptr;

        // List (flags: bit 0 single selection, 1 smooth scrolling, 2
        // selection disabled, 3 mouse wheel, 4 single-selection toggling
        // off, 5 finger scrolling).
        f32 fListTextHeight = 0.0f;
        f32 fListLetterSpacing = 0.0f;
        f32 fListLineSpacing = 0.0f;
        u8 iListTextCase = 0;
        u8 iListTextEncoding = 0;
        f32 fListLeftMargin = 0.0f;
        f32 fListRightMargin = 0.0f;
        GFXFont* pListFont = nullptr;
        String sListOnSelectionChanged;
        u8 iListFlags = 0;
        f32 fListRowHeight = 0.0f;
        GFXTexture* pListRowImage = nullptr;
        GFXColor oListOddColor;
        GFXColor oListEvenColor;
        GFXTexture* pListSelectedRowImage = nullptr;
        GFXColor oListSelectedColor;
        GFXColor oListSelectedTextColor;
        GFXColor oListTrackColor;
        GFXColor oListThumbColor;
        GFXColor oListArrowColor;
        // Top arrow, bottom arrow, track top, middle, bottom, thumb top,
        // middle, bottom.
        GFXTexture* aListScrollImages[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        f32 fListScrollBarWidth = 0.0f;
        f32 fListArrowHeight = 0.0f;

        ElementDesc() = default;
        ~ElementDesc() { ReleaseReferences(); }
        ElementDesc(const ElementDesc&) = delete;
        ElementDesc& operator=(const ElementDesc&) = delete;

        // Makes this description equal to other (references counted).
        void Copy(const ElementDesc* other);
        void ReleaseReferences();

        void SetBackgroundImage(GFXTexture* t);
        void SetLabelFont(GFXFont* f);
        void SetEditFont(GFXFont* f);
        void SetCheckFont(GFXFont* f);
        void SetButtonFont(GFXFont* f);
        void SetListFont(GFXFont* f);
        void SetCheckCheckedIcon(GFXTexture* t);
        void SetCheckUncheckedIcon(GFXTexture* t);
        void SetSliderThumbImage(GFXTexture* t);
        void SetMovieClip(MOVMovie* m);
        void SetRenderMap(GFXRenderMap* m);
        void SetPixelMap(GFXPixelMap* m);
        void SetListItemsBackgroundImage(GFXTexture* t);
        void SetListItemsBackgroundImageSelected(GFXTexture* t);
        void SetListScrollBarArrowTopImage(GFXTexture* t) { SetListScrollBarImage(0, t); }
        void SetListScrollBarArrowBottomImage(GFXTexture* t) { SetListScrollBarImage(1, t); }
        void SetListScrollBarBackgroundTopImage(GFXTexture* t) { SetListScrollBarImage(2, t); }
        void SetListScrollBarBackgroundMiddleImage(GFXTexture* t) { SetListScrollBarImage(3, t); }
        void SetListScrollBarBackgroundBottomImage(GFXTexture* t) { SetListScrollBarImage(4, t); }
        void SetListScrollBarForegroundTopImage(GFXTexture* t) { SetListScrollBarImage(5, t); }
        void SetListScrollBarForegroundMiddleImage(GFXTexture* t) { SetListScrollBarImage(6, t); }
        void SetListScrollBarForegroundBottomImage(GFXTexture* t) { SetListScrollBarImage(7, t); }
        void SetListScrollBarImage(u32 which, GFXTexture* t);
    };

    // One line of command text, built argument by argument.
    class CommandLine
    {
    public:
        explicit CommandLine(u32 command);
        CommandLine& Number(f32 value);
        CommandLine& Text(const char* text);
        CommandLine& Boolean(bool value);
        CommandLine& Element(const char* name) { return Argument(kArgumentElement, name); }
        CommandLine& Timer(const char* name) { return Argument(kArgumentTimer, name); }
        CommandLine& Action(const char* name) { return Argument(kArgumentAction, name); }
        CommandLine& RuntimeValue(u32 code);
        // Any kind with its value text as it stands.
        CommandLine& Argument(u32 kind, const char* value);
        const String& GetLine() const { return m_sLine; }

    private:
        String m_sLine;
    };

    // An empty resource with count 1; false and null when memory runs out.
    static bool Create(HUDTemplate*& out);

    HUDTemplate();
    ~HUDTemplate() override;

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool passedOn) const override;
    bool Load() override;
    bool Reload() override;
    bool Save() override;

    // The body after the common header (the four sections), for a file of
    // the given version; false when a section could not be read whole (the
    // entries read before it stay).
    bool LoadBody(File& file, u8 version);
    bool SaveBody(File& file);

    bool LoadGeneralAttributes(File& file, u8 version);
    bool LoadElements(File& file, u8 version);
    bool LoadActions(File& file, u8 version);
    bool LoadTimers(File& file, u8 version);
    bool SaveGeneralAttributes(File& file);
    bool SaveElements(File& file);
    bool SaveActions(File& file);
    bool SaveTimers(File& file);

    // Null for an empty name or one already in the table.
    ElementDesc* CreateElement(const String& name, u8 type);
    ActionDesc* CreateAction(const String& name);
    TimerDesc* CreateTimer(const String& name);
    // Removes the element's children (recursively) first.
    bool RemoveElement(const String& name);
    void RemoveElementAt(u32 index);
    void RemoveAllElements();
    bool RemoveAction(const String& name);
    void RemoveActionAt(u32 index);
    void RemoveAllActions();
    bool RemoveTimer(const String& name);
    void RemoveTimerAt(u32 index);
    void RemoveAllTimers();
    void SetInitialAction(const String& name) { m_sInitialAction = name; }
    const String& GetInitialAction() const { return m_sInitialAction; }

    // Tables in key order: names shorter first, then by byte order.
    u32 GetElementCount() const { return m_aElements.GetCount(); }
    const String& GetElementNameAt(u32 i) const { return m_aElements.GetKeyAt(i); }
    ElementDesc* GetElementAt(u32 i) const { return m_aElements.GetValueAt(i); }
    ElementDesc* GetElement(const String& name) const;
    u32 GetActionCount() const { return m_aActions.GetCount(); }
    const String& GetActionNameAt(u32 i) const { return m_aActions.GetKeyAt(i); }
    ActionDesc* GetActionAt(u32 i) const { return m_aActions.GetValueAt(i); }
    ActionDesc* GetAction(const String& name) const;
    u32 GetTimerCount() const { return m_aTimers.GetCount(); }
    const String& GetTimerNameAt(u32 i) const { return m_aTimers.GetKeyAt(i); }
    TimerDesc* GetTimerAt(u32 i) const { return m_aTimers.GetValueAt(i); }
    TimerDesc* GetTimer(const String& name) const;

private:
    void Empty();

    StringHashTable<ElementDesc*, 0> m_aElements;
    StringHashTable<ActionDesc*, 0> m_aActions;
    StringHashTable<TimerDesc*, 0> m_aTimers;
    String m_sInitialAction;
};

} // namespace EngineCore
} // namespace Halvane
