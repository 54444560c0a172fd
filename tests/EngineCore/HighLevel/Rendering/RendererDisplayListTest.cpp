// The display lists' rules: the three sort orders of the records, which
// subsets are transparent and which can be batched.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

#include <cstdlib>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Records told apart by their fields only; objects and materials are
// addresses inside two small arrays, so their order is known.
Object* const kObjects = reinterpret_cast<Object*>(0x1000);
// No object or material lives at these addresses, so the records suit only comparisons that look
// at the pointer values and never follow them.
GFXMaterial* const kMaterials = reinterpret_cast<GFXMaterial*>(0x2000);

// The object and material indices become addresses 16 bytes apart: object 3 gives 0x1030 and
// material 1 gives 0x2010. A larger index is therefore a larger address, which the address-order
// rows rely on.
RenderInfo Record(u16 priority, f32 distance, u32 object, u32 subset, u32 material = 0)
{
    // Zeroed first, so that fields the tables don't set are equal in both records and can't sway a
    // comparison.
    RenderInfo r = {};
    r.iPriority = priority;
    r.fSqrDistance = distance;
    // Added as an integer, because arithmetic on the pointer itself would step by the size of the
    // pointed-to type instead of 16 bytes.
    r.pObject = reinterpret_cast<Object*>(reinterpret_cast<uintptr_t>(kObjects) + object * 16);
    r.pMaterial = reinterpret_cast<GFXMaterial*>(reinterpret_cast<uintptr_t>(kMaterials) + material * 16);
    r.iSubset = subset;
    return r;
}

// The results are compared with exact values, so a sort function has to return -1, 0 or 1 and not
// just some negative or positive number.
TEST(RenderInfoSortTest, ThreeOrders)
{
    // Expected results of (a, b) for: opaque, opaque by material, transparent.
    const struct
    {
        const char* what;
        RenderInfo a, b;
        // -1 puts a first, 1 puts b first and 0 is a tie.
        int opaque, byMaterial, alpha;
    } rows[] = {
        {"higher priority first", Record(200, 9.0f, 1, 0), Record(100, 1.0f, 0, 0), -1, -1, -1},
        {"occluders (256) before every material priority", Record(256, 50.0f, 1, 0), Record(255, 1.0f, 0, 0), -1,
         -1, -1},
        {"near first when opaque, far first when transparent", Record(127, 1.0f, 1, 0), Record(127, 4.0f, 0, 0), -1,
         -1, 1},
        {"material before distance in the material-first order", Record(127, 9.0f, 0, 0, 0),
         Record(127, 1.0f, 0, 0, 1), 1, -1, -1},
        {"equal distance: object address order", Record(127, 2.0f, 0, 5), Record(127, 2.0f, 1, 0), -1, -1, -1},
        {"same object: subset order", Record(127, 2.0f, 3, 2), Record(127, 2.0f, 3, 1), 1, 1, 1},
        {"equal keys compare equal", Record(127, 2.0f, 3, 1), Record(127, 2.0f, 3, 1), 0, 0, 0},
    };
    // The fields behind the deciding one often point the other way, to prove which key wins. In
    // the near-first row, a has the higher object address yet goes first at distance 1 against 4.
    // In the equal-distance row, a has subset 5 against 0 but the lower object, so the address
    // must be looked at before the subset.
    for (const auto& r : rows)
    {
        EXPECT_EQ(RenderInfo_SortFunc(&r.a, &r.b), r.opaque) << r.what;
        // Swapping the arguments must flip the sign. A sort is undefined if both records claim to
        // come first; for a tie, -0 is still 0.
        EXPECT_EQ(RenderInfo_SortFunc(&r.b, &r.a), -r.opaque) << r.what;
        EXPECT_EQ(RenderInfo_SortFunc_FirstByMaterial(&r.a, &r.b), r.byMaterial) << r.what;
        EXPECT_EQ(RenderInfoWithAlpha_SortFunc(&r.a, &r.b), r.alpha) << r.what;
        EXPECT_EQ(RenderInfoWithAlpha_SortFunc(&r.b, &r.a), -r.alpha) << r.what;
    }
}

// Emitters and trails: priority descending, then object address; the
// distance plays no part and equal keys compare equal.
TEST(RenderInfoSortTest, EffectOrders)
{
    // Row one gives a the higher object address, so priority has to outrank it. Row two gives a
    // the larger distance and subset, so neither may be what orders it. Row three differs in both
    // and still has to tie.
    const struct
    {
        const char* what;
        RenderInfo a, b;
        int expected;
    } rows[] = {
        {"higher priority first", Record(200, 9.0f, 1, 0), Record(10, 1.0f, 0, 0), -1},
        {"same priority: object address order", Record(127, 9.0f, 0, 1), Record(127, 1.0f, 1, 0), -1},
        {"same object: no distance or index order", Record(127, 9.0f, 3, 1), Record(127, 1.0f, 3, 0), 0},
    };
    // Emitters and trails share one table: both functions must give the same answer for each row,
    // in both directions.
    for (const auto& r : rows)
    {
        EXPECT_EQ(RenderInfo_SortFunc_Particles(&r.a, &r.b), r.expected) << r.what;
        EXPECT_EQ(RenderInfo_SortFunc_Particles(&r.b, &r.a), -r.expected) << r.what;
        EXPECT_EQ(RenderInfo_SortFunc_Trails(&r.a, &r.b), r.expected) << r.what;
        EXPECT_EQ(RenderInfo_SortFunc_Trails(&r.b, &r.a), -r.expected) << r.what;
    }
}

TEST(RenderInfoSortTest, QsortOfAListKeepsTheOrderTotal)
{
    // Scrambled on purpose: the farthest record (90) has the highest priority and the nearest
    // (0.5) the lowest, so sorting by distance alone would reverse them.
    std::vector<RenderInfo> list = {Record(127, 4.0f, 2, 1), Record(127, 4.0f, 2, 0), Record(256, 90.0f, 7, 0),
                                    Record(127, 1.0f, 9, 0), Record(50, 0.5f, 1, 0)};
    // qsort moves records as raw bytes, so RenderInfo has to stay trivially copyable. It isn't
    // stable either, so the result is predictable only because no two of these records tie on all
    // keys.
    std::qsort(list.data(), list.size(), sizeof(RenderInfo), RenderInfo_SortFunc);
    const std::vector<std::pair<u16, u32>> expected = {{256, 0}, {127, 0}, {127, 0}, {127, 1}, {50, 0}};
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].iPriority, expected[i].first) << i;
        EXPECT_EQ(list[i].iSubset, expected[i].second) << i;
    }
    // Entries 1 and 2 both read {127, 0} in the expected pairs; the distance shows that the nearer
    // one, of object 9, came first.
    EXPECT_EQ(list[1].fSqrDistance, 1.0f);
    // The list goes in already sorted the other way. The two records at distance 4 move ahead of
    // the one at distance 1, which lands in slot 3, while priorities 256 and 50 keep the ends.
    std::qsort(list.data(), list.size(), sizeof(RenderInfo), RenderInfoWithAlpha_SortFunc);
    EXPECT_EQ(list[1].fSqrDistance, 4.0f); // far first after the occluder
    EXPECT_EQ(list[3].fSqrDistance, 1.0f);
}

// Opens a device on a headless window because the rules read real texture formats. Whatever the
// helpers create goes into resources, and TearDown gives it back.
class RendererSubsetRulesTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        // A failed assertion ends SetUp and the test body is skipped, but TearDown still runs and
        // releases what was made so far.
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 8, 8));
        renderer = k->GetMainRenderer();
        ASSERT_NE(renderer, nullptr);
        rgb = MakeTexture(GFXTexture::kFormatR8G8B8);
        rgba = MakeTexture(GFXTexture::kFormatR8G8B8A8);
    }
    void TearDown() override
    {
        // Released before the base class tears down its part, and before the window, a member, is
        // destroyed with the fixture.
        for (Resource* r : resources)
            r->Release();
        KernelFixture::TearDown();
    }
    GFXTexture* MakeTexture(GFXTexture::Format format)
    {
        // 64 bytes cover 4 x 4 texels at four bytes each; the three-byte format needs only 48 of
        // them.
        const u8 texels[4 * 4 * 4] = {};
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        EXPECT_TRUE(t->CreateFromMemory(format, GFXTexture::kUsageStatic, 4, 4, texels, 1, false, 0));
        resources.push_back(t);
        return t;
    }
    GFXMaterial* MakeMaterial()
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(m, nullptr);
        resources.push_back(m);
        return m;
    }

    QovTest::HeadlessWindow window;
    Renderer* renderer = nullptr;
    GFXTexture* rgb = nullptr;
    GFXTexture* rgba = nullptr;
    // Each entry stands for one reference that TearDown releases, so a resource must be added once
    // and not released by the test itself.
    std::vector<Resource*> resources;
};

TEST_F(RendererSubsetRulesTest, TransparencyRules)
{
    enum Base { kNoMap, kRGB, kRGBA };
    const struct
    {
        const char* what;
        u8 materialOpacity, instanceOpacity;
        f32 fade;
        Base base;
        u8 alphaMode;
        u32 materialFlags;
        f32 overrideOpacity, overrideFactor; // factor < 0: no override record
        Base overrideBase;
        bool transparent;
    } rows[] = {
        {"plain", 255, 255, 1.0f, kNoMap, 0, 0, 0.0f, -1.0f, kNoMap, false},
        {"material opacity 254", 254, 255, 1.0f, kRGB, 0, 0, 0.0f, -1.0f, kNoMap, true},
        {"instance opacity below 255", 255, 200, 1.0f, kNoMap, 0, 0, 0.0f, -1.0f, kNoMap, true},
        {"fading in by distance", 255, 255, 0.5f, kNoMap, 0, 0, 0.0f, -1.0f, kNoMap, true},
        {"opaque base texture", 255, 255, 1.0f, kRGB, 0, 0, 0.0f, -1.0f, kNoMap, false},
        {"alpha base texture", 255, 255, 1.0f, kRGBA, 0, 0, 0.0f, -1.0f, kNoMap, true},
        {"alpha base texture with an alpha mode", 255, 255, 1.0f, kRGBA, 1, 0, 0.0f, -1.0f, kNoMap, false},
        {"additive blending", 255, 255, 1.0f, kNoMap, 0, GFXMaterial::kFlagAdditiveBlending, 0.0f, -1.0f, kNoMap,
         true},
        {"Fresnel opacity", 255, 255, 1.0f, kNoMap, 0, GFXMaterial::kFlagFresnelOpacity, 0.0f, -1.0f, kNoMap, true},
        {"overridden opacity below 1", 255, 255, 1.0f, kNoMap, 0, 0, 0.5f, 1.0f, kNoMap, true},
        {"overridden opacity without weight", 255, 255, 1.0f, kNoMap, 0, 0, 0.5f, 0.0f, kNoMap, false},
        {"overridden opacity of 1", 255, 255, 1.0f, kNoMap, 0, 0, 1.0f, 1.0f, kNoMap, false},
        {"overridden alpha base texture", 255, 255, 1.0f, kRGB, 0, 0, 0.0f, -1.0f, kRGBA, true},
    };
    // A new material and instance for each row, so no setting carries over to the next.
    for (const auto& r : rows)
    {
        GFXMaterial* m = MakeMaterial();
        m->SetOpacity(r.materialOpacity);
        m->SetBaseMap(r.base == kRGB ? rgb : r.base == kRGBA ? rgba : nullptr);
        m->SetBaseMapAlphaMode((GFXMaterial::TextureAlphaMode)r.alphaMode);
        if (r.materialFlags & GFXMaterial::kFlagAdditiveBlending)
            m->SetUseAdditiveBlending(true);
        if (r.materialFlags & GFXMaterial::kFlagFresnelOpacity)
            m->SetUseFresnelOpacity(true);
        GFXMeshInstance instance;
        instance.SetOpacity(r.instanceOpacity);
        // A factor of 0 still makes an override record, one without weight, which is why a
        // negative factor marks its absence. Opacity 0.5 is transparent at factor 1 and opaque at
        // factor 0.
        if (r.overrideFactor >= 0.0f)
            instance.SetOverriddenOpacity(0, r.overrideOpacity, r.overrideFactor);
        if (r.overrideBase == kRGBA)
            instance.SetOverriddenBaseMap(0, rgba);
        EXPECT_EQ(Renderer::IsSubsetTransparent(m, &instance, 0, r.fade), r.transparent) << r.what;
    }

    // A render-map override is opaque; its texture carries no alpha (its
    // passes write none).
    GFXRenderMap* map = nullptr;
    ASSERT_TRUE(GFXRenderMap::Create(map));
    resources.push_back(map);
    map->SetDesiredWidth(4);
    map->SetDesiredHeight(4);
    // The frame buffer size given equals the desired size; the texture is checked afterwards
    // because the format test below reads it.
    ASSERT_TRUE(map->AdjustSizeToFrameBuffer(4, 4));
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_FALSE(GFXTexture::IsAlphaFormat(map->GetTexture()->GetFormat()));
    GFXMeshInstance instance;
    instance.SetOverriddenBaseMap(0, map);
    // A fresh material at full fade leaves the render map as the one thing that could make the
    // subset transparent.
    EXPECT_FALSE(Renderer::IsSubsetTransparent(MakeMaterial(), &instance, 0, 1.0f));
}

TEST_F(RendererSubsetRulesTest, BatchableSubsets)
{
    GFXMaterial* plain = MakeMaterial();
    GFXMaterial* lit = MakeMaterial();
    lit->SetDynLightingReceiver(true);
    GFXMeshInstance overridden;
    // Set on subset 0, the one the loop asks about.
    overridden.SetOverriddenEmissive(0, 0xFF0000FFu);
    GFXMeshInstance instance;
    // Each refused row breaks a single condition. The limit lies between 32 and 33 vertices, the
    // format rows all use 8 so that size can't decide them, and a fade of 0.99 is already enough
    // to refuse.
    const struct
    {
        const char* what;
        GFXMaterial* material;
        GFXMeshInstance* instance;
        u32 vertices, format;
        f32 fade;
        bool batchable;
    } rows[] = {
        {"small static subset", plain, &instance, 24, GFXVertexBuffer::kVertexFormatV1N1T1, 1.0f, true},
        {"32 vertices", plain, &instance, 32, GFXVertexBuffer::kVertexFormatV1N1T1, 1.0f, true},
        {"33 vertices", plain, &instance, 33, GFXVertexBuffer::kVertexFormatV1N1T1, 1.0f, false},
        {"coloured format", plain, &instance, 8, GFXVertexBuffer::kVertexFormatV1N1C1T1, 1.0f, true},
        {"packed formats", plain, &instance, 8, GFXVertexBuffer::kVertexFormatT1C1N1V1, 1.0f, true},
        {"second texture set", plain, &instance, 8, GFXVertexBuffer::kVertexFormatV1N1T2, 1.0f, false},
        {"lit by dynamic lights", lit, &instance, 8, GFXVertexBuffer::kVertexFormatV1N1T1, 1.0f, false},
        {"per-subset overrides", plain, &overridden, 8, GFXVertexBuffer::kVertexFormatV1N1T1, 1.0f, false},
        {"fading", plain, &instance, 8, GFXVertexBuffer::kVertexFormatV1N1T1, 0.99f, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(renderer->IsSubsetBatchable(r.material, r.instance, 0, r.vertices, r.format, r.fade), r.batchable)
            << r.what;
}

} // namespace
