// Curves of shape objects drawn by the renderer's curve pass, read back as
// pixels of a headless frame.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "FrameFixture.h"

#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

class RendererCurveTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        scene = k->GetSceneFactory()->GetScene(String("Curves"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x000000FFu;
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        scene->SetActiveCamera(camera);

        // A small dark box 10 units ahead carries the curves: the shape is
        // listed by its box.
        ResourceFactory* factory = k->GetResourceFactory();
        mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial));
        ASSERT_TRUE(mesh && material);
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(0.1f, 0.1f, 0.1f),
                                                                Vector3(0.0f, 0.0f, 0.0f)));
        mesh->ComputeBoundingVolumes();
        material->SetEmissive(0x000000FFu);
        material->SetAmbient(0x000000FFu);
        material->SetDiffuse(0x000000FFu);
        material->SetSpecular(0x000000FFu);
        shape = scene->CreateObject(Object::kTypeShape);
        ASSERT_NE(shape, nullptr);
        ASSERT_TRUE(shape->GetShapeAttributes()->CreateMeshInstance(mesh));
        shape->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
        shape->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, -10.0f), Transform::kParentSpace);
        shape->AddFlags(Object::kFlagVisible);
    }
    void TearDown() override
    {
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        if (mesh)
            mesh->Release();
        if (material)
            material->Release();
        FrameFixture::TearDown();
    }
    std::vector<RGB> Frame() { return RenderFrames(scene, 1); }
    // Pixels of a row (top row first) showing colour.
    static unsigned Lit(const std::vector<RGB>& frame, unsigned row, RGB colour)
    {
        unsigned n = 0;
        for (unsigned x = 0; x < kWidth && !frame.empty(); ++x)
            n += frame[row * kWidth + x] == colour ? 1 : 0;
        return n;
    }

    Scene* scene = nullptr;
    Object* shape = nullptr;
    GFXMesh* mesh = nullptr;
    GFXMaterial* material = nullptr;
};

TEST_F(RendererCurveTest, AShapesCurvesAreDrawnInItsSpaceAndGoWhenRemoved)
{
    // A horizontal red line in the shape's space, wider than the view, a
    // little above the box; a second, green one below it.
    ObjectShapeAttributes* attributes = shape->GetShapeAttributes();
    GFXCurve* red = attributes->AddCurve();
    GFXCurve* green = attributes->AddCurve();
    ASSERT_TRUE(red && green);
    EXPECT_TRUE(attributes->GetFlags() & ObjectShapeAttributes::kFlagCurves);
    red->GetCurve().AddPoint(Vector3(-20.0f, 2.0f, 0.0f));
    red->GetCurve().AddPoint(Vector3(20.0f, 2.0f, 0.0f));
    red->SetStartColor(0xFF0000FFu);
    red->SetEndColor(0xFF0000FFu);
    green->GetCurve().AddPoint(Vector3(-20.0f, -2.0f, 0.0f));
    green->GetCurve().AddPoint(Vector3(20.0f, -2.0f, 0.0f));
    green->SetStartColor(0x00FF00FFu);
    green->SetEndColor(0x00FF00FFu);

    std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    unsigned redRows = 0, greenRows = 0, redAbove = 0;
    for (unsigned y = 0; y < kHeight; ++y)
    {
        if (Lit(frame, y, RGB{255, 0, 0}) > kWidth / 2)
        {
            ++redRows;
            redAbove += y < kHeight / 2 ? 1 : 0;
        }
        greenRows += Lit(frame, y, RGB{0, 255, 0}) > kWidth / 2 ? 1 : 0;
    }
    EXPECT_EQ(redRows, 1u);
    EXPECT_EQ(redAbove, 1u); // top row first: above the centre
    EXPECT_EQ(greenRows, 1u);

    // The shape moved up: the lines follow it.
    shape->GetTransform().SetTranslation(Vector3(0.0f, 20.0f, -10.0f), Transform::kParentSpace);
    frame = Frame();
    unsigned lit = 0;
    for (unsigned y = 0; y < kHeight; ++y)
        lit += Lit(frame, y, RGB{255, 0, 0}) + Lit(frame, y, RGB{0, 255, 0});
    EXPECT_EQ(lit, 0u);
    shape->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, -10.0f), Transform::kParentSpace);

    attributes->RemoveCurveAt(0);
    EXPECT_EQ(attributes->GetCurveCount(), 1u);
    EXPECT_EQ(attributes->GetCurveAt(0), green);
    frame = Frame();
    redRows = greenRows = 0;
    for (unsigned y = 0; y < kHeight; ++y)
    {
        redRows += Lit(frame, y, RGB{255, 0, 0}) > 0 ? 1 : 0;
        greenRows += Lit(frame, y, RGB{0, 255, 0}) > kWidth / 2 ? 1 : 0;
    }
    EXPECT_EQ(redRows, 0u);
    EXPECT_EQ(greenRows, 1u);
}

// A shape holding only curves is listed by the box of its curves: its origin
// lies behind the camera, its curve in front of it.
TEST_F(RendererCurveTest, AShapeOfCurvesOnlyIsKeptWhileItsCurvesAreInView)
{
    Object* lines = scene->CreateObject(Object::kTypeShape);
    ASSERT_NE(lines, nullptr);
    lines->AddFlags(Object::kFlagVisible);
    lines->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 30.0f), Transform::kParentSpace);
    GFXCurve* red = lines->GetShapeAttributes()->AddCurve();
    ASSERT_NE(red, nullptr);
    red->GetCurve().AddPoint(Vector3(-20.0f, 2.0f, -40.0f));
    red->GetCurve().AddPoint(Vector3(20.0f, 2.0f, -40.0f));
    red->SetStartColor(0xFF0000FFu);
    red->SetEndColor(0xFF0000FFu);
    lines->Update(true);

    const std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    unsigned redRows = 0;
    for (unsigned y = 0; y < kHeight / 2; ++y)
        redRows += Lit(frame, y, RGB{255, 0, 0}) > kWidth / 2 ? 1 : 0;
    EXPECT_EQ(redRows, 1u);
}

// The curve pass brackets its list with the device's curve drawing even
// when the list is empty: the device is left set up for curves (its
// curve buffer as the vertex source) and out of curve mode.
TEST_F(RendererCurveTest, AnEmptyCurveListStillBeginsAndEndsCurveDrawing)
{
    ASSERT_EQ(renderer->GetCurveList().GetCount(), 0u);
    ASSERT_TRUE(device->BeginScene(true));
    device->SetVertexSource(nullptr);
    renderer->DrawCurves(scene->GetActiveCamera(), true);
    GFXVertexBuffer* source = nullptr;
    device->GetVertexSource(&source);
    EXPECT_NE(source, nullptr);
    EXPECT_FALSE(device->bCurveMode);
    device->EndScene();
}

} // namespace
