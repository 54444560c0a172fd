// The edition display modes of the renderer's shape pass: every listed shape
// drawn flat in its edition layer's colour, as lines (mode 1) or as faces
// lit from the camera (mode 2), a shape in no layer in the modes' own
// colour and one in a layer the scene lacks in that layer's grey.
#include "RendererEditionFixture.h"

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

using namespace Halvane::EngineCore;
using namespace RendererEditionTests;

namespace {

TEST_F(RendererEdition, EditionViewsDrawEachShapeInItsLayersColour)
{
    GFXMesh* mesh = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    resources.push_back(mesh);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1, 1, 1), Vector3()));
    mesh->ComputeBoundingVolumes();
    Object* layered = Add(Object::kTypeShape, Vector3(-2, 0, 0));
    Object* loose = Add(Object::kTypeShape, Vector3(2, 0, 0));
    Object* stray = Add(Object::kTypeShape, Vector3(0, 0, 0));
    for (Object* o : {layered, loose, stray})
    {
        ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->Update(true);
    }
    u16 layer = 0;
    ASSERT_TRUE(edition->AddLayer(layer));
    ASSERT_TRUE(edition->SetLayerColor(layer, 0xC03020FFu));
    ASSERT_TRUE(edition->SetObjectLayer(layered, layer));
    edition->SetObjectLayer(loose, 0xFFFF); // out of every layer
    ASSERT_TRUE(edition->SetObjectLayer(stray, 9)); // a layer the scene does not have: its grey
    const u32 layerColour = edition->GetLayerColor(layer);
    ASSERT_NE(layerColour, 0x808080FFu);

    const struct
    {
        Renderer::DisplayMode mode;
        bool wireframe;
        u32 looseColour, ambient, lights;
    } rows[] = {{Renderer::kDisplayModeEditionWireframe, true, 0x191933FFu, 0x000000FFu, 0u},
                {Renderer::kDisplayModeEditionSolid, false, 0x222222FFu, 0x202020FFu, 1u}};
    RenderFrame(); // a presentation starts the device's clock
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        renderer->SetDisplayMode(row.mode);
        recorder.calls.clear();
        device->pRecorder = &recorder;
        RenderFrame();
        device->pRecorder = nullptr;
        std::vector<Call> draws;
        for (const Call& c : recorder.Named("Draw"))
            if (c.vertices == mesh->GetSubset(0)->GetVB())
                draws.push_back(c);
        ASSERT_EQ(draws.size(), 3u);
        for (const Call& c : draws)
        {
            const bool isLayered = c.model[12] < -1.0f;
            const u32 colour = isLayered ? layerColour : c.model[12] > 1.0f ? row.looseColour : 0x808080FFu;
            // Lines show the colour as emissive; lit faces as diffuse.
            EXPECT_EQ(c.emissive, row.wireframe ? colour : 0x000000FFu) << isLayered;
            EXPECT_EQ(c.diffuse, row.wireframe ? 0x000000FFu : colour) << isLayered;
            EXPECT_EQ(c.wireframe, row.wireframe);
            EXPECT_EQ(c.ambient, row.ambient);
            EXPECT_EQ(c.lights, row.lights);
            if (row.lights) // along the camera's facing: it looks down -Z
            {
                EXPECT_LT((c.lightDirection - Vector3(0.0f, 0.0f, -1.0f)).Length(), 1e-5f) << c.lightDirection.z;
            }
            EXPECT_TRUE(c.depthTest && c.depthWrite);
        }
        // Each drawn instance carries the kernel's frame time as its last
        // rendering (the clock the animation controller reads it by), not
        // the device's.
        const f32 drawTime = GFXFrameClock::Now();
        ASSERT_NE(drawTime, device->GetTime());
        for (Object* o : {layered, loose, stray})
            EXPECT_EQ(o->GetShapeAttributes()->GetMeshInstance()->GetLastRenderingTime(), drawTime);
    }
    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
}

} // namespace
