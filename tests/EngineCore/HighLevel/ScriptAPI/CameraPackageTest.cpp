// The camera package driven by AI model scripts on camera objects of a
// running scene: stored settings with their clamps, projection and
// unprojection of known points (computed here from the camera's placement
// and settings) at every screen rotation, render maps, a screen without a
// target, and the frustum tests on planes that fall on exact values.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

class CameraPackageTest : public QovTest::ScriptedSceneGame
{
protected:
    void TearDown() override
    {
        if (Kernel::GetInstance()->GetGFXDevice())
        {
            Kernel::GetInstance()->GetGFXDevice()->SetRenderTarget(nullptr);
            Kernel::GetInstance()->GetGFXDevice()->iOrientationAngle = 0;
        }
        ScriptedSceneGame::TearDown();
    }
    // The device draws into a target of that size.
    void Screen(u16 width, u16 height)
    {
        GFXRenderTarget* target = nullptr;
        ASSERT_TRUE(GFXRenderTarget::Create(target));
        target->Resize(width, height);
        Kernel::GetInstance()->GetGFXDevice()->SetRenderTarget(target);
        target->Release();
    }
    static std::vector<double> Numbers(const std::string& text)
    {
        std::vector<double> out;
        std::istringstream in(text);
        std::string word;
        while (in >> word)
            out.push_back(std::stod(word));
        return out;
    }
};

// Setter, getter, value set, value read back (as the script sees it).
const struct
{
    const char* setter;
    const char* getter;
    const char* value;
    float expected;
} kSettings[] = {
    {"setFieldOfView", "getFieldOfView", "45", 45.0f},
    {"setFieldOfView", "getFieldOfView", "30", 30.0f * 0.017453292f * 57.29578f},
    {"setFieldOfView", "getFieldOfView", "-400", -400.0f * 0.017453292f * 57.29578f},
    {"setMinViewDistance", "getMinViewDistance", "50", 50.0f},
    {"setMaxViewDistance", "getMaxViewDistance", "2", 2.0f},
    {"setAspectRatioScale", "getAspectRatioScale", "-3", -3.0f},
    {"setMotionBlurFactor", "getMotionBlurFactor", "2", 1.0f},
    {"setMotionBlurFactor", "getMotionBlurFactor", "-1", 0.0f},
    {"setMotionBlurFactor", "getMotionBlurFactor", "0/0", 0.0f},
    {"setVelocityBlurFactor", "getVelocityBlurFactor", "0.25", 0.25f},
    {"setDepthBlurFactor", "getDepthBlurFactor", "'1.5'", 1.0f},
    {"setDepthBlurFocusRangeMin", "getDepthBlurFocusRangeMin", "-5", 0.0f},
    {"setDepthBlurFocusRangeMin", "getDepthBlurFocusRangeMin", "500", 500.0f},
    {"setDepthBlurFocusRangeMax", "getDepthBlurFocusRangeMax", "0/0", 0.0f},
    {"setDepthBlurFocusRangeMax", "getDepthBlurFocusRangeMax", "1e9", 1e9f},
    {"setDistortionFactor", "getDistortionFactor", "0.999", 0.999f},
    {"setDistortionAmplitude", "getDistortionAmplitude", "0.5", 0.5f},
    {"setDistortionAmplitude", "getDistortionAmplitude", "1/0", 1.0f},
    {"setDistortionFrequency", "getDistortionFrequency", "-3", -3.0f},
    {"setDistortionTiling", "getDistortionTiling", "7", 7.0f},
};

const char* const kGetters[] = {
    "getFieldOfView",        "getMinViewDistance",        "getMaxViewDistance",        "getAspectRatioScale",
    "getMotionBlurFactor",   "getVelocityBlurFactor",     "getDepthBlurFactor",        "getDepthBlurFocusRangeMin",
    "getDepthBlurFocusRangeMax", "getDistortionFactor",   "getDistortionAmplitude",    "getDistortionFrequency",
    "getDistortionTiling"};

TEST_F(CameraPackageTest, SettingsStoreTheirValuesWithTheirClamps)
{
    // Each case is set once by the Lua form and once by the native form.
    std::string cases;
    for (const auto& c : kSettings)
        cases += std::string("{ \"") + c.setter + "\", \"" + c.getter + "\", " + c.value + " }, ";
    std::string defaults;
    for (const char* g : kGetters)
        defaults += std::string("\tB ( \"new.") + g + "\", \"camera\", \"" + g + "\", h )\n"
                    "\tB ( \"none." + g + "\", \"camera\", \"" + g + "\", nil )\n";
    Author({{"Eye", "\tlocal h = this.getObject ( )\n" + defaults +
                        "\tfor i, c in ipairs ( { " + cases +
                        "} ) do\n"
                        "\t\tcamera[c[1]] ( h, c[3] )\n"
                        "\t\tB ( \"lua\" .. i, \"camera\", c[2], h )\n"
                        "\t\tcamera[c[1]] ( h, 0 )\n"
                        "\t\tnative.call ( \"camera\", c[1], h, c[3] )\n"
                        "\t\tB ( \"native\" .. i, \"camera\", c[2], h )\n"
                        "\tend\n"
                        "\tT ( \"count\", select ( \"#\", camera.setFieldOfView ( h, 1 ) ) )\n"},
            {"Blind", "\tlocal h = this.getObject ( )\n"
                      "\tB ( \"blind.fov\", \"camera\", \"getFieldOfView\", h )\n"
                      "\tB ( \"blind.scale\", \"camera\", \"getAspectRatioScale\", h )\n"
                      "\tB ( \"blind.project\", \"camera\", \"projectPoint\", h, 1, 2, 3 )\n"
                      "\tB ( \"blind.unproject\", \"camera\", \"unprojectPoint\", h, 1, 2, 3 )\n"
                      "\tB ( \"blind.point\", \"camera\", \"isPointInFrustum\", h, 0, 0, -5 )\n"
                      "\tB ( \"blind.sphere\", \"camera\", \"isSphereInFrustum\", h, 0, 0, -5, 1 )\n"
                      "\tcamera.setFieldOfView ( h, 10 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* eye = Add(Object::kTypeCamera, "Eye");
    Object* blind = Add(Object::kTypeLight, "Blind");
    ASSERT_FALSE(HasFatalFailure());
    Frame();

    const std::string defaults_[] = {"22", "0.1", "1000", "1", "0", "0", "0", "0", "3.4028234663853e+38",
                                     "0", "0.01", "0.15", "1"};
    for (size_t i = 0; i < sizeof(kGetters) / sizeof(kGetters[0]); ++i)
    {
        // Stored floats, read back as the script sees them.
        const std::string expected = i == 1 || i == 10 || i == 11 ? N(std::stof(defaults_[i])) : defaults_[i];
        EXPECT_EQ(Both(std::string("new.") + kGetters[i]), expected) << kGetters[i];
        EXPECT_EQ(Both(std::string("none.") + kGetters[i]), i == 3 ? "1" : "0") << kGetters[i];
    }
    for (size_t i = 0; i < sizeof(kSettings) / sizeof(kSettings[0]); ++i)
    {
        const auto& c = kSettings[i];
        EXPECT_EQ(Both("lua" + std::to_string(i + 1)), N(c.expected)) << c.setter << " " << c.value;
        EXPECT_EQ(Both("native" + std::to_string(i + 1)), N(c.expected)) << c.setter << " " << c.value;
    }
    EXPECT_EQ(Seen("count"), "0");
    // Setters store only: a near distance above the far one stays as set.
    const ObjectCameraAttributes* camera = eye->GetCameraAttributes();
    EXPECT_FLOAT_EQ(camera->GetFov(), 0.017453292f);
    EXPECT_FLOAT_EQ(camera->GetMinViewDistance(), 50.0f);
    EXPECT_FLOAT_EQ(camera->GetMaxViewDistance(), 2.0f);

    // Not a camera: the declared failure results, and nothing is stored.
    EXPECT_EQ(Both("blind.fov"), "0");
    EXPECT_EQ(Both("blind.scale"), "1");
    EXPECT_EQ(Both("blind.project"), "0 0 0");
    EXPECT_EQ(Both("blind.unproject"), "0 0 0");
    EXPECT_EQ(Both("blind.point"), "false");
    EXPECT_EQ(Both("blind.sphere"), "false");
    EXPECT_EQ(blind->GetCameraAttributes(), nullptr);
}

TEST_F(CameraPackageTest, PointsProjectAndUnprojectAtEveryScreenRotation)
{
    // Global points; the camera stands at (1, 2, 3), turned and tilted.
    const float points[][3] = {{-9, 2, 3}, {-20, 5, -1}, {-4, -1, 9}, {-60, 30, 20}};
    std::string table;
    for (const auto& p : points)
        table += "{ " + N(p[0]) + ", " + N(p[1]) + ", " + N(p[2]) + " }, ";
    handler = "onEnterFrame";
    Author({{"Eye", "\tlocal h = this.getObject ( )\n"
                    "\tfor i, p in ipairs ( { " +
                        table +
                        "} ) do\n"
                        "\t\tB ( \"p\" .. i, \"camera\", \"projectPoint\", h, p[1], p[2], p[3] )\n"
                        "\t\tlocal x, y, z = camera.projectPoint ( h, p[1], p[2], p[3] )\n"
                        "\t\tB ( \"u\" .. i, \"camera\", \"unprojectPoint\", h, x, y, z )\n"
                        "\tend\n"
                        "\tB ( \"near\", \"camera\", \"unprojectPoint\", h, 0, 0, -1 )\n"
                        "\tB ( \"far\", \"camera\", \"unprojectPoint\", h, 0, 0, 1 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* eye = Add(Object::kTypeCamera, "Eye");
    ASSERT_FALSE(HasFatalFailure());
    Quaternion turn;
    turn.SetAngles(0.3f, 1.4f, 0.1f);
    eye->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kGlobalSpace);
    eye->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    eye->Update(false);
    ObjectCameraAttributes* camera = eye->GetCameraAttributes();
    const float fov = 0.5f, nearD = 1.0f, farD = 100.0f, scale = 1.5f;
    camera->SetFov(fov);
    camera->SetMinViewDistance(nearD);
    camera->SetMaxViewDistance(farD);
    camera->SetAspectRatioScale(scale);
    Screen(200, 100);
    ASSERT_FALSE(HasFatalFailure());
    Frame(); // the instance starts

    // The camera's axes and position; view coordinates from them.
    const Vector3 t = eye->GetGlobalTranslation(), ax = eye->GetGlobalXAxis(), ay = eye->GetGlobalYAxis(),
                  az = eye->GetGlobalZAxis();
    for (const int rotation : {0, 90, 180, -90})
    {
        Kernel::GetInstance()->GetGFXDevice()->iOrientationAngle = (i16)rotation;
        Frame();
        // Height over width, inverted for a screen on its side.
        const double ratio = (rotation == 90 || rotation == -90) ? 2.0 : 0.5;
        const double sy = 1.0 / std::tan((double)fov), sx = scale * ratio * sy;
        const double a = -(farD + nearD) / (double)(farD - nearD), b = -2.0 * farD * nearD / (farD - nearD);
        for (size_t i = 0; i < sizeof(points) / sizeof(points[0]); ++i)
        {
            const Vector3 d = Vector3(points[i][0], points[i][1], points[i][2]) - t;
            const double lx = d.Dot(ax), ly = d.Dot(ay), lz = d.Dot(az), w = -lz;
            // The projection turns the view about its axis by the screen's
            // rotation and the results are turned back by the same angle: a
            // script sees the view upright whatever the rotation, only the
            // ratio follows the turned screen.
            const double x = sx * lx / w, y = sy * ly / w, z = (a * lz + b) / w;
            const std::string label = "p" + std::to_string(i + 1);
            const std::vector<double> seen = Numbers(Both(label));
            ASSERT_EQ(seen.size(), 3u) << label;
            EXPECT_NEAR(seen[0], x, 1e-4) << label << " at " << rotation;
            EXPECT_NEAR(seen[1], y, 1e-4) << label << " at " << rotation;
            EXPECT_NEAR(seen[2], z, 1e-4) << label << " at " << rotation;
            // And back to the point.
            const std::vector<double> back = Numbers(Both("u" + std::to_string(i + 1)));
            ASSERT_EQ(back.size(), 3u);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(back[k], points[i][k], 2e-3) << label << " at " << rotation;
        }
        // The view axis meets the near and far planes.
        const std::vector<double> nearPoint = Numbers(Both("near")), farPoint = Numbers(Both("far"));
        ASSERT_EQ(nearPoint.size(), 3u);
        ASSERT_EQ(farPoint.size(), 3u);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(nearPoint[k], (&t.x)[k] - (&az.x)[k] * nearD, 1e-4) << rotation;
            EXPECT_NEAR(farPoint[k], (&t.x)[k] - (&az.x)[k] * farD, 2e-2) << rotation;
        }
    }

    // Without a target the matrices of the last refresh stay: a new field
    // of view shows only once a target is back.
    Kernel::GetInstance()->GetGFXDevice()->iOrientationAngle = 0;
    Frame();
    const std::string before = Both("p1");
    Kernel::GetInstance()->GetGFXDevice()->SetRenderTarget(nullptr);
    camera->SetFov(0.9f);
    Frame();
    EXPECT_EQ(Both("p1"), before);
    // A render map: ratio 1, whatever the screen.
    camera->SetFov(fov);
    GFXRenderMap* map = static_cast<GFXRenderMap*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeRenderMap));
    ASSERT_NE(map, nullptr);
    camera->SetRenderMap(map);
    map->Release();
    Frame();
    const Vector3 d = Vector3(points[0][0], points[0][1], points[0][2]) - t;
    const std::vector<double> square = Numbers(Both("p1"));
    ASSERT_EQ(square.size(), 3u);
    EXPECT_NEAR(square[0], scale / std::tan((double)fov) * d.Dot(ax) / -d.Dot(az), 1e-4);
    camera->SetRenderMap(nullptr);
}

// The ratio is the viewport's height over its width in pixels (fractions of
// the target times its size); a viewport narrower than a thousandth of the
// target keeps the matrices of the last rebuild.
TEST_F(CameraPackageTest, TheRatioIsTheViewportsShape)
{
    handler = "onEnterFrame";
    Author({{"Eye", "\tB ( \"p\", \"camera\", \"projectPoint\", this.getObject ( ), 2, 1, -10 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* eye = Add(Object::kTypeCamera, "Eye");
    ASSERT_FALSE(HasFatalFailure());
    const float fov = 0.5f;
    eye->GetCameraAttributes()->SetFov(fov);
    Screen(200, 100);
    ASSERT_FALSE(HasFatalFailure());
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(Kernel::GetInstance()->GetGFXDevice()->GetRenderTarget(target) && target);
    Frame(); // the instance starts
    const struct
    {
        f32 width, height; // viewport fractions
        double ratio;      // height over width in pixels the projection uses
    } cases[] = {
        {1.0f, 1.0f, 0.5}, {0.5f, 1.0f, 1.0}, {1.0f, 0.5f, 0.25}, {0.25f, 0.75f, 1.5},
        {0.0005f, 1.0f, 1.5}, // too narrow: the last matrices stay
        {0.001f, 0.01f, 5.0},
    };
    const double sy = 1.0 / std::tan((double)fov);
    for (const auto& c : cases)
    {
        target->SetViewport(0.0f, 0.0f, c.width, c.height);
        Frame();
        const std::vector<double> seen = Numbers(Both("p"));
        ASSERT_EQ(seen.size(), 3u) << c.width;
        EXPECT_NEAR(seen[0], c.ratio * sy * 2.0 / 10.0, 1e-4) << c.width << " x " << c.height;
        EXPECT_NEAR(seen[1], sy * 1.0 / 10.0, 1e-4) << c.width << " x " << c.height;
    }
}

TEST_F(CameraPackageTest, FrustumTestsCountPlanesAsInside)
{
    // A camera at the origin looking down -Z with clip distances 1 and 3:
    // its near plane is z = -1 and its far plane z = -3, both exact.
    Author({{"Eye", "\tlocal h = this.getObject ( )\n"
                    "\tB ( \"axis\", \"camera\", \"isPointInFrustum\", h, 0, 0, -2 )\n"
                    "\tB ( \"onNear\", \"camera\", \"isPointInFrustum\", h, 0, 0, -1 )\n"
                    "\tB ( \"behind\", \"camera\", \"isPointInFrustum\", h, 0, 0, 1 )\n"
                    "\tB ( \"beyond\", \"camera\", \"isPointInFrustum\", h, 0, 0, -3.5 )\n"
                    "\tB ( \"nan\", \"camera\", \"isPointInFrustum\", h, 0/0, 0, 50 )\n"
                    "\tB ( \"touching\", \"camera\", \"isSphereInFrustum\", h, 0, 0, 1, 2 )\n"
                    "\tB ( \"crossing\", \"camera\", \"isSphereInFrustum\", h, 0, 0, 1, 2.5 )\n"
                    "\tB ( \"inside\", \"camera\", \"isSphereInFrustum\", h, 0, 0, -2, 0.1 )\n"
                    "\tB ( \"negative\", \"camera\", \"isSphereInFrustum\", h, 0, 0, -1.5, -0.4 )\n"
                    "\tB ( \"tooNegative\", \"camera\", \"isSphereInFrustum\", h, 0, 0, -1.5, -0.6 )\n"
                    "\tB ( \"axisZ\", \"camera\", \"projectPoint\", h, 0, 0, -1 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* eye = Add(Object::kTypeCamera, "Eye");
    ASSERT_FALSE(HasFatalFailure());
    eye->GetCameraAttributes()->SetMinViewDistance(1);
    eye->GetCameraAttributes()->SetMaxViewDistance(3);
    Screen(100, 100);
    ASSERT_FALSE(HasFatalFailure());
    Frame();
    EXPECT_EQ(Both("axis"), "true");
    EXPECT_EQ(Both("onNear"), "true");
    EXPECT_EQ(Both("behind"), "false");
    EXPECT_EQ(Both("beyond"), "false");
    EXPECT_EQ(Both("nan"), "true");
    EXPECT_EQ(Both("touching"), "false");
    EXPECT_EQ(Both("crossing"), "true");
    EXPECT_EQ(Both("inside"), "true");
    EXPECT_EQ(Both("negative"), "true");
    EXPECT_EQ(Both("tooNegative"), "false");
    EXPECT_EQ(Both("axisZ"), "0 0 -1");
}

} // namespace
