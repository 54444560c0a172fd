// HUD template resource: descriptions, their counted references, the file
// reader (versions 1 to 11, bounded by each section) and writer (version 11).
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace Halvane {
namespace EngineCore {

namespace {

// Smallest stored sizes of one entry, to check counts before looping.
const u32 kMinElementBytes = 4 + 1 + 4 + 4 + 8 + 8 + 4 + 4 + 1 + 1 + 1 + 1 + 12 + 4;
// The length prefix of an empty name and the 16-bit line count make 6 bytes. The extra text is
// left out, since files before version 9 do not store it.
const u32 kMinActionBytes = 4 + 2;
// The length prefix of the name, the period and the length prefix of the action name: 12 bytes
// when both texts are empty.
const u32 kMinTimerBytes = 4 + 4 + 4;

// Replaces a counted reference: nothing for the same resource; otherwise
// the old one is released and the new one referenced.
template <class T> void SetReference(T*& slot, T* value)
{
    // Without this return, setting the held resource again would release it first, and if the slot
    // had the last reference it could be gone before AddRef.
    if (slot == value)
        return;
    if (slot)
        slot->Release();
    // The old resource is released before the new one is referenced, so the caller must keep the
    // new one alive during the call.
    slot = value;
    if (value)
        value->AddRef();
}

// One open read section, with checked readers bounded by its end. The
// first failure logs one line and stops every later read.
class SectionReader
{
public:
    // Opens the section and works out where reading must stop. A failure here leaves the reader in
    // the failed state, so the loaders need no separate check: their first read returns false.
    SectionReader(File& file, const String& name, const char* section)
        : m_rFile(file), m_rName(name), m_pSection(section), m_bOpen(false), m_bOk(false), m_bLogged(false),
          m_iEnd(0)
    {
        // With fewer than 4 bytes left nothing is opened, m_bOpen stays false and the destructor
        // has nothing to close.
        if (file.GetRemaining() < 4)
        {
            Fail("missing");
            return;
        }
        m_bOpen = file.BeginReadSection();
        // The end is taken after the section is opened, from the cursor at its first content byte.
        // The sums are 64-bit so a huge stored size cannot wrap, and the smaller one wins. With
        // the cursor at 100, a stored size of 0xFFFFFFFF and 50 bytes remaining, end is 4294967395
        // and limit is 150, so m_iEnd becomes 150.
        const u64 end = (u64)file.GetCursor() + file.GetCurrentSectionSize();
        const u64 limit = (u64)file.GetCursor() + file.GetRemaining();
        m_iEnd = (u32)(end < limit ? end : limit);
        m_bOk = m_bOpen;
        if (!m_bOpen)
            Fail("missing");
    }
    // Closes the section on every way out of a loader, including the early returns after a failed
    // read.
    ~SectionReader()
    {
        if (m_bOpen)
            m_rFile.EndReadSection();
    }
    bool Ok() const { return m_bOk; }
    // A cursor at or past the end gives 0; the plain unsigned subtraction would wrap to a huge
    // count and let every read through.
    u32 Left() const { return m_rFile.GetCursor() < m_iEnd ? m_iEnd - m_rFile.GetCursor() : 0; }

    // Returns false in every case, so it can stand at the end of a condition or directly in a
    // return statement.
    bool Fail(const char* what)
    {
        if (!m_bLogged)
            Log::WarningF(LogCategory::kLoadSave, "HUD template '%s' : %s section %s", LogBytes(m_rName.CStr()).CStr(),
                          m_pSection, what);
        m_bLogged = true;
        m_bOk = false;
        return false;
    }
    // The bytes are checked before the file is touched. After a failure m_bOk ends the test at
    // once, so later calls neither read nor log.
    bool Need(u64 n) { return m_bOk && (n <= Left() || Fail("is cut short")); }
    // A count of entries of at least minBytes each.
    bool Count(u64 count, u32 minBytes) { return m_bOk && (count * minBytes <= Left() || Fail("holds a wrong count")); }

    // The comma drops the stream operator's result and yields true. When Need fails the right side
    // is not run, so v keeps the value it had; the loaders rely on this for defaults set before a
    // read.
    bool U8(u8& v) { return Need(1) && (m_rFile >> v, true); }
    bool U16(u16& v) { return Need(2) && (m_rFile >> v, true); }
    bool U32(u32& v) { return Need(4) && (m_rFile >> v, true); }
    bool I16(i16& v) { return Need(2) && (m_rFile >> v, true); }
    bool F32(f32& v) { return Need(4) && (m_rFile >> v, true); }
    bool Vec2(Vector2& v) { return F32(v.x) && F32(v.y); }
    // A colour is stored as one packed 32-bit value; c changes only when the whole value could be
    // read.
    bool Color(GFXColor& c)
    {
        u32 v = 0;
        if (!U32(v))
            return false;
        c = GFXColor(v);
        return true;
    }
    // Reads a 32-bit byte count and then that many bytes, with no terminator expected in the file.
    bool Str(String& out)
    {
        u32 n = 0;
        if (!U32(n))
            return false;
        // Checked before out is emptied, so a text with a wrong length leaves the caller's string
        // as it was.
        if (n > Left())
            return Fail("holds a text longer than itself");
        // AddData appends, so the old content has to go first. A length of 0 then simply leaves
        // the string empty.
        out.Empty();
        if (n)
            out.AddData(n, reinterpret_cast<const char*>(m_rFile.GetStream().GetData() + m_rFile.GetCursor()));
        // The bytes were taken straight from the stream's memory, which does not move the cursor,
        // so it is moved over them here.
        m_rFile.SetCursor(m_rFile.GetCursor() + n);
        return true;
    }

private:
    File& m_rFile;
    // Held by reference: the string given to the constructor must outlive the reader. The loaders
    // pass the template's own name.
    const String& m_rName;
    const char* m_pSection;
    // Separate from m_bOk, because a section that failed halfway is no longer readable but still
    // has to be closed.
    bool m_bOpen;
    bool m_bOk;
    bool m_bLogged;
    // Cursor position just behind the last readable byte. It stays 0 when no section was opened,
    // which makes Left return 0.
    u32 m_iEnd;
};

// The resource of the pack being read under that name, or null (with a
// warning) when it cannot be had.
template <class T> T* LoadReference(const String& name, u32 type, const char* what)
{
    // An empty name is how a file says that there is no resource, so it gives null without a
    // warning.
    if (name.IsEmpty())
        return nullptr;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    Resource* r = factory ? factory->GetResource(type, kernel->GetPackName() + name) : nullptr;
    if (!r)
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not load %s : '%s'", what, LogBytes(name.CStr()).CStr());
        return nullptr;
    }
    // The cast is unchecked: T and the type code passed by the caller must describe the same kind
    // of resource.
    return static_cast<T*>(r);
}

// Reads a name and takes the resource it names into slot (through setter).
template <class T, class Setter>
bool ReadReference(SectionReader& in, u32 type, const char* what, Setter set)
{
    // Returns false only when the name itself cannot be read. A resource that cannot be found
    // calls the setter with null and still returns true, so one missing texture or font does not
    // stop the rest of the element from loading.
    String name;
    if (!in.Str(name))
        return false;
    T* r = LoadReference<T>(name, type, what);
    set(r);
    if (r)
        r->Release(); // the setter holds its own reference
    return true;
}

// Null becomes an empty name, which LoadReference turns back into null on loading.
String NameOf(const Resource* r)
{
    return r ? r->GetName() : String();
}

// Text fields up to the vertical alignment.
bool ReadText(SectionReader& in, HUDTemplate::TextDesc& t, u8 version)
{
    // The fields are read in the order WriteText writes them; the two that came with later
    // versions get a default first. The font is not part of this block, since the callers read its
    // name afterwards.
    if (!in.Str(t.sText) || !in.F32(t.fHeight) || !in.F32(t.fLetterSpacing))
        return false;
    // Kept for files before version 8, which store no line spacing.
    t.fLineSpacing = 0.05f;
    if (version >= 8 && !in.F32(t.fLineSpacing))
        return false;
    if (!in.U8(t.iCase))
        return false;
    // Files before version 11 have no encoding byte and get 0.
    t.iEncoding = 0;
    if (version >= 11 && !in.U8(t.iEncoding))
        return false;
    return in.U8(t.iHAlign) && in.U8(t.iVAlign);
}

// Writes the layout of the newest version without conditions. A field added here needs a new file
// version and a matching version test at the same place in ReadText.
void WriteText(File& f, const HUDTemplate::TextDesc& t)
{
    f << t.sText << t.fHeight << t.fLetterSpacing << t.fLineSpacing << t.iCase << t.iEncoding << t.iHAlign
      << t.iVAlign;
}

} // namespace

// Descriptions ------------------------------------------------------------------------

void HUDTemplate::ElementDesc::SetBackgroundImage(GFXTexture* t) { SetReference(pBackgroundImage, t); }
// Like the other setters, this one keeps the reference count right, and null clears the slot.
// Assigning the pointer directly would leave the old resource counted and the new one uncounted.
void HUDTemplate::ElementDesc::SetLabelFont(GFXFont* f) { SetReference(oLabel.pFont, f); }
void HUDTemplate::ElementDesc::SetEditFont(GFXFont* f) { SetReference(oEdit.pFont, f); }
void HUDTemplate::ElementDesc::SetCheckFont(GFXFont* f) { SetReference(oCheck.pFont, f); }
void HUDTemplate::ElementDesc::SetButtonFont(GFXFont* f) { SetReference(oButton.pFont, f); }
void HUDTemplate::ElementDesc::SetListFont(GFXFont* f) { SetReference(pListFont, f); }
void HUDTemplate::ElementDesc::SetCheckCheckedIcon(GFXTexture* t) { SetReference(pCheckCheckedIcon, t); }
void HUDTemplate::ElementDesc::SetCheckUncheckedIcon(GFXTexture* t) { SetReference(pCheckUncheckedIcon, t); }
void HUDTemplate::ElementDesc::SetSliderThumbImage(GFXTexture* t) { SetReference(pSliderThumbImage, t); }
void HUDTemplate::ElementDesc::SetMovieClip(MOVMovie* m) { SetReference(pMovie, m); }
void HUDTemplate::ElementDesc::SetRenderMap(GFXRenderMap* m) { SetReference(pRenderMap, m); }
void HUDTemplate::ElementDesc::SetPixelMap(GFXPixelMap* m) { SetReference(pPixelMap, m); }
void HUDTemplate::ElementDesc::SetListItemsBackgroundImage(GFXTexture* t) { SetReference(pListRowImage, t); }
void HUDTemplate::ElementDesc::SetListItemsBackgroundImageSelected(GFXTexture* t)
{
    SetReference(pListSelectedRowImage, t);
}
// The eight scroll bar images share one setter; an index of 8 or more is ignored.
void HUDTemplate::ElementDesc::SetListScrollBarImage(u32 which, GFXTexture* t)
{
    if (which < 8)
        SetReference(aListScrollImages[which], t);
}

// Clears through the setters, so each slot ends null and a second call releases nothing. A new
// counted field has to be added here, in Copy and in SearchReferencedResources.
void HUDTemplate::ElementDesc::ReleaseReferences()
{
    SetBackgroundImage(nullptr);
    SetLabelFont(nullptr);
    SetEditFont(nullptr);
    SetCheckFont(nullptr);
    SetButtonFont(nullptr);
    SetListFont(nullptr);
    SetCheckCheckedIcon(nullptr);
    SetCheckUncheckedIcon(nullptr);
    SetSliderThumbImage(nullptr);
    SetMovieClip(nullptr);
    SetRenderMap(nullptr);
    SetPixelMap(nullptr);
    SetListItemsBackgroundImage(nullptr);
    SetListItemsBackgroundImageSelected(nullptr);
    for (u32 i = 0; i < 8; ++i)
        SetListScrollBarImage(i, nullptr);
}

// Makes this description equal to another while each of the two holds its own references. Every
// new field needs a line here, or copies silently keep the old value.
void HUDTemplate::ElementDesc::Copy(const ElementDesc* o)
{
    // A null source or the description itself leaves everything unchanged.
    if (!o || o == this)
        return;
    // Values first, keeping this description's references, then the
    // references through their setters.
    auto copyText = [](TextDesc& to, const TextDesc& from) {
        // Assigning the whole struct also overwrites pFont without counting, so the held font is
        // put back. Otherwise the old font would never be released, and SetLabelFont would later
        // find the new pointer already in place, return early and never reference it.
        GFXFont* font = to.pFont;
        to = from;
        to.pFont = font;
    };
    sParent = o->sParent;
    iType = o->iType;
    iOrigin = o->iOrigin;
    iFlags = o->iFlags;
    vPosition = o->vPosition;
    vSize = o->vSize;
    fRotation = o->fRotation;
    iOpacity = o->iOpacity;
    iFillMode = o->iFillMode;
    iBlendMode = o->iBlendMode;
    iShapeType = o->iShapeType;
    iZOrder = o->iZOrder;
    fCornerRadius = o->fCornerRadius;
    oBackgroundColor = o->oBackgroundColor;
    oForegroundColor = o->oForegroundColor;
    oBorderColor = o->oBorderColor;
    vUVOffset = o->vUVOffset;
    vUVScale = o->vUVScale;
    iAddressingU = o->iAddressingU;
    iAddressingV = o->iAddressingV;
    sOnGainFocus = o->sOnGainFocus;
    sOnLoseFocus = o->sOnLoseFocus;
    sOnMouseEnter = o->sOnMouseEnter;
    sOnMouseLeave = o->sOnMouseLeave;
    copyText(oLabel, o->oLabel);
    copyText(oEdit, o->oEdit);
    sEditOnChanged = o->sEditOnChanged;
    copyText(oCheck, o->oCheck);
    sCheckOnChecked = o->sCheckOnChecked;
    sCheckOnUnchecked = o->sCheckOnUnchecked;
    copyText(oButton, o->oButton);
    sButtonOnClick = o->sButtonOnClick;
    sButtonOnClicked = o->sButtonOnClicked;
    iProgressValue = o->iProgressValue;
    iProgressDirection = o->iProgressDirection;
    iSliderDirection = o->iSliderDirection;
    iSliderValue = o->iSliderValue;
    iSliderMin = o->iSliderMin;
    iSliderMax = o->iSliderMax;
    sSliderOnChanged = o->sSliderOnChanged;
    fListTextHeight = o->fListTextHeight;
    fListLetterSpacing = o->fListLetterSpacing;
    fListLineSpacing = o->fListLineSpacing;
    iListTextCase = o->iListTextCase;
    iListTextEncoding = o->iListTextEncoding;
    fListLeftMargin = o->fListLeftMargin;
    fListRightMargin = o->fListRightMargin;
    sListOnSelectionChanged = o->sListOnSelectionChanged;
    iListFlags = o->iListFlags;
    fListRowHeight = o->fListRowHeight;
    oListOddColor = o->oListOddColor;
    oListEvenColor = o->oListEvenColor;
    oListSelectedColor = o->oListSelectedColor;
    oListSelectedTextColor = o->oListSelectedTextColor;
    oListTrackColor = o->oListTrackColor;
    oListThumbColor = o->oListThumbColor;
    oListArrowColor = o->oListArrowColor;
    fListScrollBarWidth = o->fListScrollBarWidth;
    fListArrowHeight = o->fListArrowHeight;

    // These slots still hold this description's own resources, so each setter releases the right
    // one before it takes the other's. A resource both descriptions share is left alone.
    SetBackgroundImage(o->pBackgroundImage);
    SetLabelFont(o->oLabel.pFont);
    SetEditFont(o->oEdit.pFont);
    SetCheckFont(o->oCheck.pFont);
    SetButtonFont(o->oButton.pFont);
    SetListFont(o->pListFont);
    SetCheckCheckedIcon(o->pCheckCheckedIcon);
    SetCheckUncheckedIcon(o->pCheckUncheckedIcon);
    SetSliderThumbImage(o->pSliderThumbImage);
    SetMovieClip(o->pMovie);
    SetRenderMap(o->pRenderMap);
    SetPixelMap(o->pPixelMap);
    SetListItemsBackgroundImage(o->pListRowImage);
    SetListItemsBackgroundImageSelected(o->pListSelectedRowImage);
    for (u32 i = 0; i < 8; ++i)
        SetListScrollBarImage(i, o->aListScrollImages[i]);
}

// Command lines ---------------------------------------------------------------------------

HUDTemplate::CommandLine::CommandLine(u32 command)
{
    // Starts a line with the command number in angle brackets: command 12 gives "<12>". The
    // longest u32 has 10 digits, so 13 bytes with the terminator are enough.
    char header[16];
    std::snprintf(header, sizeof(header), "<%u>", command);
    m_sLine = header;
}

// Appends one argument as its kind, its length in bytes and then the raw text. Argument(3, "abc")
// adds "<3,3>abc". Because the length comes first, the text may itself contain brackets or commas
// without being escaped. Returns the line itself so that calls can be chained.
HUDTemplate::CommandLine& HUDTemplate::CommandLine::Argument(u32 kind, const char* value)
{
    // Null is written as an empty text with length 0, so the argument still takes its place in the
    // line.
    const char* text = value ? value : "";
    char header[32];
    std::snprintf(header, sizeof(header), "<%u,%u>", kind, (u32)std::strlen(text));
    m_sLine += header;
    m_sLine += text;
    return *this;
}

HUDTemplate::CommandLine& HUDTemplate::CommandLine::Number(f32 value)
{
    // Six decimals are written, so 1.5 becomes "1.500000" with length 8. The largest f32 has 39
    // digits before the point; with sign, point, decimals and terminator that is 48 bytes, which
    // fits.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", (double)value);
    return Argument(kArgumentNumber, text);
}

HUDTemplate::CommandLine& HUDTemplate::CommandLine::Text(const char* text)
{
    return Argument(kArgumentString, text);
}

HUDTemplate::CommandLine& HUDTemplate::CommandLine::Boolean(bool value)
{
    return Argument(kArgumentBoolean, value ? "1" : "0");
}

// The code is stored as decimal text under a kind of its own, which sets it apart from a plain
// number argument.
HUDTemplate::CommandLine& HUDTemplate::CommandLine::RuntimeValue(u32 code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u", code);
    return Argument(kArgumentRuntimeValue, text);
}

// The resource ------------------------------------------------------------------------------

bool HUDTemplate::Create(HUDTemplate*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate hud template");
    return false;
}

HUDTemplate::HUDTemplate() : Resource(kTypeHUD)
{
    AddFlags(kFlagSaveable);
}

HUDTemplate::~HUDTemplate()
{
    Empty();
}

// The tables hold plain pointers, so each description is freed before its table forgets it. Unlike
// the Remove methods this does not set the modified flag. The destructor and Reload both come
// through here.
void HUDTemplate::Empty()
{
    for (u32 i = 0; i < m_aElements.GetCount(); ++i)
    {
        ElementDesc* d = m_aElements.GetValueAt(i);
        QOV_FREE(ElementDesc, d);
    }
    m_aElements.RemoveAll(true);
    for (u32 i = 0; i < m_aActions.GetCount(); ++i)
    {
        ActionDesc* d = m_aActions.GetValueAt(i);
        QOV_FREE(ActionDesc, d);
    }
    m_aActions.RemoveAll(true);
    for (u32 i = 0; i < m_aTimers.GetCount(); ++i)
    {
        TimerDesc* d = m_aTimers.GetValueAt(i);
        QOV_FREE(TimerDesc, d);
    }
    m_aTimers.RemoveAll(true);
    m_sInitialAction.Empty();
}

// Returns null for an unknown name. The description stays owned by the template, and the pointer
// is valid only until that element is removed or the template is emptied.
HUDTemplate::ElementDesc* HUDTemplate::GetElement(const String& name) const
{
    // The table gives the address of its stored pointer, or null when the name is absent, hence
    // the second step.
    ElementDesc* const* d = m_aElements.Get(name);
    return d ? *d : nullptr;
}

HUDTemplate::ActionDesc* HUDTemplate::GetAction(const String& name) const
{
    ActionDesc* const* d = m_aActions.Get(name);
    return d ? *d : nullptr;
}

HUDTemplate::TimerDesc* HUDTemplate::GetTimer(const String& name) const
{
    TimerDesc* const* d = m_aTimers.Get(name);
    return d ? *d : nullptr;
}

// Returns null for an empty name, a name already taken or a lack of memory. The new description
// belongs to the template, so the caller fills it in but does not free it.
HUDTemplate::ElementDesc* HUDTemplate::CreateElement(const String& name, u8 type)
{
    if (name.IsEmpty() || m_aElements.Contains(name))
        return nullptr;
    ElementDesc* d = nullptr;
    if (!QOV_ALLOC(ElementDesc, d, 0))
        return nullptr;
    d->iType = type;
    // Until the table accepts it nothing else holds the description, so a refusal has to free it
    // here.
    if (!m_aElements.Add(name, d))
    {
        QOV_FREE(ElementDesc, d);
        return nullptr;
    }
    AddFlags(kFlagModified);
    return d;
}

// The same rules as CreateElement. LoadActions depends on the null for a repeated name to leave
// the first action untouched.
HUDTemplate::ActionDesc* HUDTemplate::CreateAction(const String& name)
{
    if (name.IsEmpty() || m_aActions.Contains(name))
        return nullptr;
    ActionDesc* d = nullptr;
    if (!QOV_ALLOC(ActionDesc, d, 0))
        return nullptr;
    if (!m_aActions.Add(name, d))
    {
        QOV_FREE(ActionDesc, d);
        return nullptr;
    }
    AddFlags(kFlagModified);
    return d;
}

// The same rules as CreateElement; LoadTimers skips an entry when this returns null.
HUDTemplate::TimerDesc* HUDTemplate::CreateTimer(const String& name)
{
    if (name.IsEmpty() || m_aTimers.Contains(name))
        return nullptr;
    TimerDesc* d = nullptr;
    if (!QOV_ALLOC(TimerDesc, d, 0))
        return nullptr;
    if (!m_aTimers.Add(name, d))
    {
        QOV_FREE(TimerDesc, d);
        return nullptr;
    }
    AddFlags(kFlagModified);
    return d;
}

// Removes the element together with everything below it. Returns false, with nothing changed, when
// the name is unknown.
bool HUDTemplate::RemoveElement(const String& name)
{
    if (!m_aElements.Contains(name))
        return false;
    // The subtree, collected first: parent names read from a file may form
    // a loop, which must not make the removal endless.
    Array<String, 0> doomed;
    // The list is also the work queue: it grows while k walks it. If B's parent is A and C's
    // parent is B, it starts as A, the first pass adds B and the second adds C. If A in turn names
    // C as its parent, the third pass finds A already listed and the walk ends.
    doomed.Add(name);
    for (u32 k = 0; k < doomed.GetCount(); ++k)
        for (u32 i = 0; i < m_aElements.GetCount(); ++i)
            if (m_aElements.GetValueAt(i)->sParent == doomed[k] && !doomed.Contains(m_aElements.GetKeyAt(i)))
                doomed.Add(m_aElements.GetKeyAt(i));
    // Backwards, so descendants go before the element they were found under. The test reads k
    // before lowering it, which lets the unsigned counter stop at 0 without wrapping.
    for (u32 k = doomed.GetCount(); k-- > 0;)
    {
        // The index is looked up again for each name, because every removal can move the entries
        // behind it.
        u32 index = kInvalidIndex;
        for (u32 i = 0; i < m_aElements.GetCount(); ++i)
            if (m_aElements.GetKeyAt(i) == doomed[k])
                index = i;
        if (index != kInvalidIndex)
            RemoveElementAt(index);
    }
    return true;
}

// Removes this one entry and not its children, which keep the old parent name; SaveElements clears
// such a name if no element has it by then. An index past the end does nothing.
void HUDTemplate::RemoveElementAt(u32 index)
{
    if (index >= m_aElements.GetCount())
        return;
    // Fetched and freed before RemoveAt, since afterwards the index may stand for a different
    // entry.
    ElementDesc* d = m_aElements.GetValueAt(index);
    QOV_FREE(ElementDesc, d);
    m_aElements.RemoveAt(index);
    AddFlags(kFlagModified);
}

void HUDTemplate::RemoveAllElements()
{
    // The key is copied into a string of its own, so that the name handed on does not refer into
    // the table being changed.
    while (m_aElements.GetCount())
        RemoveElement(String(m_aElements.GetKeyAt(0)));
}

// Finds the index and leaves the removal to RemoveActionAt. The initial action and the timers
// refer to actions by name and are not updated, so they can go on naming the removed one.
bool HUDTemplate::RemoveAction(const String& name)
{
    for (u32 i = 0; i < m_aActions.GetCount(); ++i)
        if (m_aActions.GetKeyAt(i) == name)
        {
            RemoveActionAt(i);
            return true;
        }
    return false;
}

void HUDTemplate::RemoveActionAt(u32 index)
{
    if (index >= m_aActions.GetCount())
        return;
    ActionDesc* d = m_aActions.GetValueAt(index);
    QOV_FREE(ActionDesc, d);
    m_aActions.RemoveAt(index);
    AddFlags(kFlagModified);
}

void HUDTemplate::RemoveAllActions()
{
    // Removing index 0 until the table is empty goes through RemoveActionAt, which frees each
    // description and sets the modified flag. An empty table leaves the flag as it was.
    while (m_aActions.GetCount())
        RemoveActionAt(0);
}

// Searches by name like RemoveAction and returns false when no timer has it.
bool HUDTemplate::RemoveTimer(const String& name)
{
    for (u32 i = 0; i < m_aTimers.GetCount(); ++i)
        if (m_aTimers.GetKeyAt(i) == name)
        {
            RemoveTimerAt(i);
            return true;
        }
    return false;
}

void HUDTemplate::RemoveTimerAt(u32 index)
{
    if (index >= m_aTimers.GetCount())
        return;
    TimerDesc* d = m_aTimers.GetValueAt(index);
    QOV_FREE(TimerDesc, d);
    m_aTimers.RemoveAt(index);
    AddFlags(kFlagModified);
}

void HUDTemplate::RemoveAllTimers()
{
    while (m_aTimers.GetCount())
        RemoveTimerAt(0);
}

// Adds the resources that the elements use to out and then asks some of those resources for what
// they use themselves. Returns true only when something new was added, not when everything found
// was listed already. Action lines are not searched.
bool HUDTemplate::SearchReferencedResources(u32 filter, Array<ResourceRef, 0>& out, bool onlyModified,
                                            bool passedOn) const
{
    bool added = false;
    // Applies the tests common to all kinds: null is skipped, the type must match unless the
    // filter is kTypeAll, and with onlyModified an unchanged resource is left out. One resource
    // used by ten elements is listed once.
    auto take = [&](const Resource* r, u32 type) {
        if (!r || (filter != type && filter != (u32)kTypeAll) || (onlyModified && !r->HasBeenModified()))
            return;
        const ResourceRef ref(type, r->GetName());
        if (!out.Contains(ref) && out.Add(ref) != kInvalidIndex)
            added = true;
    };
    for (u32 i = 0; i < m_aElements.GetCount(); ++i)
    {
        const ElementDesc* d = m_aElements.GetValueAt(i);
        const GFXTexture* textures[] = {d->pBackgroundImage, d->pCheckCheckedIcon, d->pCheckUncheckedIcon,
                                        d->pSliderThumbImage, d->pListRowImage, d->pListSelectedRowImage};
        for (const GFXTexture* t : textures)
            take(t, kTypeTexture);
        for (const GFXTexture* t : d->aListScrollImages)
            take(t, kTypeTexture);
        const GFXFont* fonts[] = {d->oLabel.pFont, d->oEdit.pFont, d->oCheck.pFont, d->oButton.pFont, d->pListFont};
        for (const GFXFont* f : fonts)
            take(f, kTypeFont);
        take(d->pMovie, kTypeMovie);
        take(d->pRenderMap, kTypeRenderMap);
        take(d->pPixelMap, kTypePixelMap);
        // The fonts are asked even when the filter excludes fonts, because something they refer to
        // may still be of the wanted type.
        for (const GFXFont* f : fonts)
            if (f && f->SearchReferencedResources(filter, out, onlyModified, passedOn))
                added = true;
        for (const GFXTexture* t : {d->pCheckCheckedIcon, d->pCheckUncheckedIcon})
            if (t && t->SearchReferencedResources(filter, out, onlyModified, passedOn))
                added = true;
        // Held as plain Resource pointers so that one loop serves all three kinds. They are
        // searched with passedOn false, whatever value this call received.
        const Resource* media[] = {d->pMovie, d->pRenderMap, d->pPixelMap};
        for (const Resource* r : media)
            if (r && r->SearchReferencedResources(filter, out, onlyModified, false))
                added = true;
    }
    return added;
}

// Loading -------------------------------------------------------------------------------

bool HUDTemplate::Load()
{
    File file;
    u8 version = 0;
    // A file that cannot be opened or has an unsuitable header ends the load before the template
    // is touched.
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // The result is not passed on: a damaged section has logged its warning, and the template
    // keeps whatever could be read. True from Load therefore means that the file was opened and
    // its header accepted, not that every section was complete.
    LoadBody(file, version);
    // Adding entries during the load sets the modified flag, so it is cleared once they are all
    // in.
    RemoveFlags(kFlagModified);
    file.Close();
    return true;
}

bool HUDTemplate::Reload()
{
    // Load adds to what is there. Without emptying first, the elements would come in again under
    // changed names, and actions and timers with known names would be skipped. If the file then
    // cannot be opened, the template stays empty.
    Empty();
    return Load();
}

bool HUDTemplate::LoadBody(File& file, u8 version)
{
    // Each section is read whatever became of the one before it.
    bool ok = LoadGeneralAttributes(file, version);
    // The call stands to the left of && so that it runs even when ok is already false; the other
    // way round, one damaged section would keep the later ones from being read. The sections come
    // in the order SaveBody writes them.
    ok = LoadElements(file, version) && ok;
    ok = LoadActions(file, version) && ok;
    ok = LoadTimers(file, version) && ok;
    return ok;
}

bool HUDTemplate::LoadGeneralAttributes(File& file, u8)
{
    SectionReader in(file, m_sName, "general");
    String initial;
    if (!in.Str(initial))
        return false;
    m_sInitialAction = initial;
    return true;
}

// Reads the elements one after another. Entries carry no size of their own, so where one starts
// depends on reading the one before it exactly. For that reason a failed read ends the whole
// section, while the elements already added stay.
bool HUDTemplate::LoadElements(File& file, u8 v)
{
    SectionReader in(file, m_sName, "element");
    u32 count = 0;
    // The count is checked against the bytes left before the loop starts. An entry takes at least
    // 57 bytes, so a stored count of 1000 in a section with 5000 bytes left is refused at once, as
    // it would need 57000.
    if (!in.U32(count) || !in.Count(count, kMinElementBytes))
        return false;
    for (u32 n = 0; n < count; ++n)
    {
        String name;
        u8 type = 0;
        if (!in.Str(name) || !in.U8(type))
            return false;
        // The entry is read whole into a description of its own; it joins
        // the table only once complete.
        ElementDesc* d = nullptr;
        if (!QOV_ALLOC(ElementDesc, d, 0))
            return in.Fail("could not be held in memory");
        d->iType = type;
        ElementDesc& e = *d;
        // Both helpers read a resource name and put the resource into the given slot with correct
        // counting. They return false only when the name cannot be read.
        auto image = [&](GFXTexture*& slot) {
            return ReadReference<GFXTexture>(in, kTypeTexture, "texture", [&](GFXTexture* t) { SetReference(slot, t); });
        };
        auto font = [&](GFXFont*& slot) {
            return ReadReference<GFXFont>(in, kTypeFont, "font", [&](GFXFont* f) { SetReference(slot, f); });
        };
        // From here on ok links the reads, and nothing more is read once it is false. The parent
        // name is taken as it stands: it may name a later element, an unknown one or even form a
        // loop.
        bool ok = in.Str(e.sParent) && in.U32(e.iFlags);
        // Version 5 added the origin; for older files the field keeps what the new description
        // started with.
        if (ok && v >= 5)
            ok = in.U8(e.iOrigin);
        // The file has a number between rotation and opacity that no field takes. It must still be
        // read to keep the following fields in step; SaveElements writes 0 in its place.
        f32 unused = 0.0f;
        ok = ok && in.Vec2(e.vPosition) && in.Vec2(e.vSize) && in.F32(e.fRotation) && in.F32(unused) &&
             in.U8(e.iOpacity) && in.U8(e.iFillMode);
        if (ok && v >= 7)
            ok = in.U8(e.iBlendMode);
        ok = ok && in.U8(e.iShapeType) && in.U8(e.iZOrder);
        // The default goes in before the version test, so that files before version 4 keep it and
        // newer ones overwrite it. The same pattern returns below for other late fields.
        e.fCornerRadius = 0.05f;
        if (ok && v >= 4)
            ok = in.F32(e.fCornerRadius);
        ok = ok && in.Color(e.oBackgroundColor) && in.Color(e.oForegroundColor) && in.Color(e.oBorderColor) &&
             image(e.pBackgroundImage);
        // Files before version 11 have no texture placement: offset 0 and scale 1 leave the image
        // coordinates unchanged.
        e.vUVOffset = Vector2(0.0f, 0.0f);
        e.vUVScale = Vector2(1.0f, 1.0f);
        e.iAddressingU = e.iAddressingV = 1;
        if (ok && v >= 11)
            ok = in.Vec2(e.vUVOffset) && in.Vec2(e.vUVScale) && in.U8(e.iAddressingU) && in.U8(e.iAddressingV);
        if (ok && v >= 2)
            ok = in.Str(e.sOnGainFocus) && in.Str(e.sOnLoseFocus) && in.Str(e.sOnMouseEnter) &&
                 in.Str(e.sOnMouseLeave);
        if (ok)
        {
            // The rest of the entry depends on the type byte. Each case has to read exactly what
            // the same case in SaveElements writes, or every later element is read from the wrong
            // place.
            switch (type)
            {
            case HUDElement::kTypeLabel:
                ok = ReadText(in, e.oLabel, v) && (v < 1 || font(e.oLabel.pFont));
                break;
            case HUDElement::kTypeEdit:
                ok = ReadText(in, e.oEdit, v) && (v < 1 || (font(e.oEdit.pFont) && in.Str(e.sEditOnChanged)));
                break;
            case HUDElement::kTypeCheck:
                ok = ReadText(in, e.oCheck, v) && font(e.oCheck.pFont) && in.Str(e.sCheckOnChecked) &&
                     in.Str(e.sCheckOnUnchecked) && image(e.pCheckCheckedIcon) && image(e.pCheckUncheckedIcon);
                break;
            case HUDElement::kTypeButton:
                // Three layouts share this line: the font and sButtonOnClicked come from version 1
                // on, and version 3 put sButtonOnClick between them.
                ok = ReadText(in, e.oButton, v) &&
                     (v < 1 || (font(e.oButton.pFont) && (v < 3 || in.Str(e.sButtonOnClick)) &&
                                in.Str(e.sButtonOnClicked)));
                break;
            case HUDElement::kTypeProgress: ok = in.U8(e.iProgressValue) && in.U8(e.iProgressDirection); break;
            case HUDElement::kTypeSlider:
                // The limits come before the value in the file. They are taken as stored, without
                // checking that the value lies between them.
                ok = in.U8(e.iSliderDirection) && in.I16(e.iSliderMin) && in.I16(e.iSliderMax) &&
                     in.I16(e.iSliderValue) && in.Str(e.sSliderOnChanged) && image(e.pSliderThumbImage);
                break;
            case HUDElement::kTypeMovie:
                ok = ReadReference<MOVMovie>(in, kTypeMovie, "movie", [&](MOVMovie* m) { e.SetMovieClip(m); });
                break;
            case HUDElement::kTypeRenderMap:
                ok = ReadReference<GFXRenderMap>(in, kTypeRenderMap, "rendermap",
                                                 [&](GFXRenderMap* m) { e.SetRenderMap(m); });
                break;
            case HUDElement::kTypePixelMap:
                ok = ReadReference<GFXPixelMap>(in, kTypePixelMap, "pixelmap",
                                                [&](GFXPixelMap* m) { e.SetPixelMap(m); });
                break;
            case HUDElement::kTypeList:
            {
                // The list block grew most often: line spacing came with version 8, the encoding
                // with 11, images and colours with 6 and the scroll bar sizes with 10. Each part
                // is read at its place in the newest layout, not at the end.
                ok = in.U8(e.iListFlags) && in.F32(e.fListTextHeight) && in.F32(e.fListLetterSpacing);
                e.fListLineSpacing = 0.05f;
                if (ok && v >= 8)
                    ok = in.F32(e.fListLineSpacing);
                ok = ok && in.U8(e.iListTextCase);
                if (ok && v >= 11)
                    ok = in.U8(e.iListTextEncoding);
                ok = ok && in.F32(e.fListLeftMargin) && in.F32(e.fListRightMargin) && font(e.pListFont) &&
                     in.Str(e.sListOnSelectionChanged) && in.F32(e.fListRowHeight);
                // Set for every version first; only files from version 10 on replace the two
                // sizes.
                e.fListScrollBarWidth = e.fListArrowHeight = 0.05f;
                if (ok && v >= 6)
                {
                    ok = image(e.pListRowImage) && image(e.pListSelectedRowImage) && in.Color(e.oListOddColor) &&
                         in.Color(e.oListEvenColor) && in.Color(e.oListSelectedColor) &&
                         in.Color(e.oListSelectedTextColor) && in.Color(e.oListTrackColor) &&
                         in.Color(e.oListThumbColor) && in.Color(e.oListArrowColor);
                    // Testing ok in the loop condition stops at the first image name that cannot
                    // be read.
                    for (u32 i = 0; ok && i < 8; ++i)
                        ok = image(e.aListScrollImages[i]);
                    if (ok && v >= 10)
                        ok = in.F32(e.fListScrollBarWidth) && in.F32(e.fListArrowHeight);
                }
                else if (ok)
                {
                    // Lists from before version 6 store no colours, so they get these fixed ones;
                    // their images stay unset.
                    e.oListOddColor = e.oListEvenColor = GFXColor(0x444444CCu);
                    e.oListSelectedColor = GFXColor(0x444444FFu);
                    e.oListSelectedTextColor = GFXColor(0xFFFF00FFu);
                    e.oListTrackColor = GFXColor(0x000000FFu);
                    e.oListThumbColor = GFXColor(0x666666FFu);
                    e.oListArrowColor = GFXColor(0x555555FFu);
                }
                break;
            }
            default: break; // containers, pictures, video captures, web views: no block
            }
        }
        // The description has not joined the table yet, so it is freed here.
        if (!ok)
        {
            QOV_FREE(ElementDesc, d);
            return false;
        }
        // A repeated (or empty) name takes "0" until it is free.
        u32 tries = 0;
        // If "Box" is taken the element becomes "Box0", and if that is taken too, "Box00"; an
        // empty name becomes "0". The number of tries is limited, so a file full of clashing names
        // cannot hold up the load for long. Parent names are not adjusted: a child that names
        // "Box" belongs to the element which kept that name.
        while ((name.IsEmpty() || m_aElements.Contains(name)) && tries < kMaxRenameTries)
        {
            name += "0";
            ++tries;
        }
        // Reached with a name still taken after the last try, or when the table refuses the entry.
        // Only this element is dropped: it was read to its end, so the next one starts at the
        // right place.
        if (m_aElements.Contains(name) || !m_aElements.Add(name, d))
        {
            Log::WarningF(LogCategory::kLoadSave, "HUD template '%s' : element '%s' skipped, its name is taken",
                          LogBytes(m_sName.CStr()).CStr(), LogBytes(name.CStr()).CStr());
            QOV_FREE(ElementDesc, d);
            continue;
        }
        AddFlags(kFlagModified);
    }
    return true;
}

bool HUDTemplate::LoadActions(File& file, u8 v)
{
    SectionReader in(file, m_sName, "action");
    u16 count = 0;
    if (!in.U16(count) || !in.Count(count, kMinActionBytes))
        return false;
    for (u32 n = 0; n < count; ++n)
    {
        String name;
        u16 lines = 0;
        // Each line needs at least its 4-byte length prefix, so a count of 100 lines requires 400
        // bytes left in the section.
        if (!in.Str(name) || !in.U16(lines) || !in.Count(lines, 4))
            return false;
        // Null for an empty or repeated name. The lines are still read in that case, only not
        // stored, because the cursor must get past them to the next action.
        ActionDesc* d = CreateAction(name);
        for (u32 i = 0; i < lines; ++i)
        {
            String line;
            if (!in.Str(line))
                return false;
            // Lines whose GetLength is 1 or less are read but not kept, so an action may hold
            // fewer lines than the file counted.
            if (d && line.GetLength() > 1)
                d->aLines.Add(line);
        }
        // Version 9 added one more text behind the lines. It too is read when the action was
        // refused.
        if (v >= 9)
        {
            String extra;
            if (!in.Str(extra))
                return false;
            if (d)
                d->sExtra = extra;
        }
    }
    return true;
}

bool HUDTemplate::LoadTimers(File& file, u8)
{
    SectionReader in(file, m_sName, "timer");
    u16 count = 0;
    if (!in.U16(count) || !in.Count(count, kMinTimerBytes))
        return false;
    for (u32 n = 0; n < count; ++n)
    {
        String name, action;
        u32 period = 0;
        if (!in.Str(name) || !in.U32(period) || !in.Str(action))
            return false;
        // The three fields are already read at this point, so a timer with an empty or repeated
        // name is passed over without disturbing the next. The action name is not checked against
        // the table.
        if (TimerDesc* d = CreateTimer(name))
        {
            d->iPeriod = period;
            d->sAction = action;
        }
    }
    return true;
}

// Saving -------------------------------------------------------------------------------------

bool HUDTemplate::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    SaveBody(file);
    const bool ok = file.Close();
    // The flag stays set when Close fails, so the template still counts as changed.
    if (ok)
        RemoveFlags(kFlagModified);
    return ok;
}

bool HUDTemplate::SaveBody(File& file)
{
    // Stops at the first section that fails, unlike LoadBody. The order is part of the format,
    // since the loaders take the sections by position.
    const bool ok = SaveGeneralAttributes(file) && SaveElements(file) && SaveActions(file) && SaveTimers(file);
    return ok;
}

bool HUDTemplate::SaveGeneralAttributes(File& file)
{
    file.BeginWriteSection();
    file << m_sInitialAction;
    return file.EndWriteSection();
}

// Writes every element in the newest layout, whichever version it was loaded from. Field order and
// widths have to match what LoadElements reads for that version.
bool HUDTemplate::SaveElements(File& file)
{
    file.BeginWriteSection();
    file << (u32)m_aElements.GetCount();
    for (u32 n = 0; n < m_aElements.GetCount(); ++n)
    {
        ElementDesc& e = *m_aElements.GetValueAt(n);
        // A parent name without an element is cleared in the template itself, not just in the
        // file, so saving can change a description. This happens after RemoveElementAt has taken a
        // parent away from its children.
        if (!e.sParent.IsEmpty() && !m_aElements.Contains(e.sParent))
            e.sParent.Empty();
        // The constant 0.0f fills the number that LoadElements reads and drops. Colours are cast
        // to u32 so that they go out as the packed value Color reads back.
        file << m_aElements.GetKeyAt(n) << e.iType << e.sParent << e.iFlags << e.iOrigin << e.vPosition << e.vSize
             << e.fRotation << 0.0f << e.iOpacity << e.iFillMode << e.iBlendMode << e.iShapeType << e.iZOrder
             << e.fCornerRadius << (u32)e.oBackgroundColor << (u32)e.oForegroundColor << (u32)e.oBorderColor
             << NameOf(e.pBackgroundImage) << e.vUVOffset << e.vUVScale << e.iAddressingU << e.iAddressingV
             << e.sOnGainFocus << e.sOnLoseFocus << e.sOnMouseEnter << e.sOnMouseLeave;
        // Mirrors the switch in LoadElements without the version tests. A type with a block here
        // but none there, or the reverse, would make the file unreadable from that element on.
        switch (e.iType)
        {
        case HUDElement::kTypeLabel:
            WriteText(file, e.oLabel);
            file << NameOf(e.oLabel.pFont);
            break;
        case HUDElement::kTypeEdit:
            WriteText(file, e.oEdit);
            file << NameOf(e.oEdit.pFont) << e.sEditOnChanged;
            break;
        case HUDElement::kTypeCheck:
            WriteText(file, e.oCheck);
            file << NameOf(e.oCheck.pFont) << e.sCheckOnChecked << e.sCheckOnUnchecked << NameOf(e.pCheckCheckedIcon)
                 << NameOf(e.pCheckUncheckedIcon);
            break;
        case HUDElement::kTypeButton:
            WriteText(file, e.oButton);
            file << NameOf(e.oButton.pFont) << e.sButtonOnClick << e.sButtonOnClicked;
            break;
        case HUDElement::kTypeProgress: file << e.iProgressValue << e.iProgressDirection; break;
        case HUDElement::kTypeSlider:
            file << e.iSliderDirection << e.iSliderMin << e.iSliderMax << e.iSliderValue << e.sSliderOnChanged
                 << NameOf(e.pSliderThumbImage);
            break;
        case HUDElement::kTypeMovie: file << NameOf(e.pMovie); break;
        case HUDElement::kTypeRenderMap: file << NameOf(e.pRenderMap); break;
        case HUDElement::kTypePixelMap: file << NameOf(e.pPixelMap); break;
        case HUDElement::kTypeList:
            // The order has to follow the list case of LoadElements, including the parts that came
            // with later versions in the middle of the block.
            file << e.iListFlags << e.fListTextHeight << e.fListLetterSpacing << e.fListLineSpacing << e.iListTextCase
                 << e.iListTextEncoding << e.fListLeftMargin << e.fListRightMargin << NameOf(e.pListFont)
                 << e.sListOnSelectionChanged << e.fListRowHeight << NameOf(e.pListRowImage)
                 << NameOf(e.pListSelectedRowImage) << (u32)e.oListOddColor << (u32)e.oListEvenColor
                 << (u32)e.oListSelectedColor << (u32)e.oListSelectedTextColor << (u32)e.oListTrackColor
                 << (u32)e.oListThumbColor << (u32)e.oListArrowColor;
            // All eight names are written, empty ones for unset images, because the loader always
            // expects eight.
            for (const GFXTexture* t : e.aListScrollImages)
                file << NameOf(t);
            file << e.fListScrollBarWidth << e.fListArrowHeight;
            break;
        default: break;
        }
    }
    return file.EndWriteSection();
}

bool HUDTemplate::SaveActions(File& file)
{
    file.BeginWriteSection();
    // The counts are 16-bit: what is beyond them is not written.
    const u32 count = m_aActions.GetCount() < 0xFFFFu ? m_aActions.GetCount() : 0xFFFFu;
    // With 70000 actions the first 65535 are written. The count is limited before the cast, which
    // alone would store 4464 and no longer match the entries that follow.
    file << (u16)count;
    for (u32 n = 0; n < count; ++n)
    {
        const ActionDesc* d = m_aActions.GetValueAt(n);
        // The lines of one action have the same limit, and the loop below uses the limited number
        // too.
        const u32 lines = d->aLines.GetCount() < 0xFFFFu ? d->aLines.GetCount() : 0xFFFFu;
        file << m_aActions.GetKeyAt(n) << (u16)lines;
        for (u32 i = 0; i < lines; ++i)
            file << d->aLines[i];
        // Written even when empty, since the loader expects this text in each action from version
        // 9 on.
        file << d->sExtra;
    }
    return file.EndWriteSection();
}

bool HUDTemplate::SaveTimers(File& file)
{
    file.BeginWriteSection();
    // Limited like the actions: timers beyond the first 65535 are left out, and count and entries
    // still agree.
    const u32 count = m_aTimers.GetCount() < 0xFFFFu ? m_aTimers.GetCount() : 0xFFFFu;
    file << (u16)count;
    for (u32 n = 0; n < count; ++n)
    {
        const TimerDesc* d = m_aTimers.GetValueAt(n);
        // Name, period, action: the order LoadTimers reads. The action is stored by name, whether
        // or not such an action exists.
        file << m_aTimers.GetKeyAt(n) << d->iPeriod << d->sAction;
    }
    return file.EndWriteSection();
}

} // namespace EngineCore
} // namespace Halvane
