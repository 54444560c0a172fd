// Dynamic shadows: the settings, the method choice, the split distances and
// light matrices of the three methods (checked with numpy on random cameras
// and lights), the calls a frame makes on the recording test device, and the
// Mesa device, where shadow lights leave the frame as it is.
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "ShadowFixture.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace {

typedef RendererShadowManager::ShadowSource Source;

std::string RunPython(const std::string& script, const std::string& input)
{
    const std::string in = ::testing::TempDir() + "shadow_maps_in_" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(in.c_str(), "w");
    if (!f)
        return "";
    fputs(input.c_str(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen(("/usr/bin/python3 " + script + " < '" + in + "'").c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

Matrix44 Transposed(const Matrix44& m)
{
    Matrix44 t;
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            t.m[4 * r + c] = m.m[4 * c + r];
    return t;
}

bool Near(const Matrix44& a, const Matrix44& b, f32 eps)
{
    for (u32 i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > eps * (1.0f + std::fabs(b.m[i])))
            return false;
    return true;
}

class RendererShadowManagerTest : public QovTest::ShadowFixture
{
protected:
    void SetUp() override
    {
        ShadowFixture::SetUp();
        if (HasFatalFailure())
            return;
        shadows = renderer->GetShadowManager();
    }
    void TearDown() override
    {
        if (shadows)
        {
            shadows->SetCamera(nullptr);
            shadows->Reset();
        }
        ShadowFixture::TearDown();
    }
    // A camera ready for the manager's steps (matrices and frustum made).
    void PrepareCamera(Object* c)
    {
        scene->UpdateAllObjects();
        ASSERT_TRUE(renderer->SetupCamera(c, nullptr));
        shadows->SetCamera(c);
    }
    // Source 0 as a directional light along the light object's direction.
    Source& DirectionalSource(Object* light)
    {
        shadows->ReserveSources(6);
        Source& s = shadows->GetSource(0);
        s.iType = Source::kTypeDirectional;
        s.fRange = 30.0f;
        s.vDirection = light->GetTransform().GetDirection(Transform::kGlobalSpace);
        s.qRotation = light->GetTransform().GetRotation(Transform::kGlobalSpace);
        s.vPosition = light->GetGlobalTranslation();
        s.iSplitCount = 1;
        s.aCasters.RemoveAll(false);
        return s;
    }

    RendererShadowManager* shadows = nullptr;
};

TEST_F(RendererShadowManagerTest, SettingsAreStoredWithinTheirRanges)
{
    RendererShadowManager m;
    EXPECT_TRUE(m.IsEnabled());
    EXPECT_EQ(m.GetRequestedMapSize(), 512u);
    EXPECT_EQ(m.GetRequestedCascadeCount(), 4u);
    EXPECT_EQ(m.GetPCFSampleCount(), 4u);
    EXPECT_EQ(m.fMinCasterScreenSize, 0.03f);
    EXPECT_EQ(m.fMaxDistance, 1000.0f);
    EXPECT_EQ(m.fFadeDistance, 700.0f);
    EXPECT_TRUE(m.AreSoftShadowsInUse());
    const struct
    {
        u16 in, mapSize, cascades, pcf;
    } rows[] = {{100, 128, 4, 8}, {0, 128, 1, 0}, {9, 128, 4, 8}, {5, 128, 4, 4},
                {3, 128, 3, 0},   {128, 128, 4, 8}, {2048, 2048, 4, 8}, {4, 128, 4, 4}};
    for (const auto& r : rows)
    {
        m.SetShadowMapSize(r.in);
        m.SetShadowCascadeCount(r.in);
        m.SetShadowPCFSampleCount(r.in);
        EXPECT_EQ(m.GetRequestedMapSize(), r.mapSize) << r.in;
        EXPECT_EQ(m.GetRequestedCascadeCount(), r.cascades) << r.in;
        EXPECT_EQ(m.GetPCFSampleCount(), r.pcf) << r.in;
    }
    EXPECT_EQ(RendererShadowManager::MakeReceiverKey(2, 3), 2u * 65536u + 3u);
    EXPECT_EQ(RendererShadowManager::MakeReceiverKey(0, 0), 0u);
    // The bias matrix maps [-1, 1] onto [0, 1].
    const Vector3 p = m.GetBiasMatrix().TransformVector34(Vector3(-1.0f, 1.0f, 0.0f));
    EXPECT_EQ(p, Vector3(0.0f, 1.0f, 0.5f));
}

TEST_F(RendererShadowManagerTest, SplitDistancesBlendTheTableWithEvenSplits)
{
    shadows->ReserveSources(1);
    Source& s = shadows->GetSource(0);
    const struct
    {
        u8 cascades;
        f32 from, to;
        f32 expected[4];
    } rows[] = {
        {4, 1.0f, 101.0f, {16.0f, 38.5f, 66.0f, 101.0f}},
        {3, 1.0f, 101.0f, {1.0f + 100.0f * (0.1f + 1.0f / 3.0f) / 2.0f, 1.0f + 100.0f * (0.45f + 2.0f / 3.0f) / 2.0f,
                           101.0f, 0.0f}},
        {4, 5.0f, 7.0f, {6.0f, 7.0f, 8.0f, 9.0f}},  // never closer than i + 1 units
        {4, 3.0f, 3.0f, {4.0f, 5.0f, 6.0f, 7.0f}},  // receivers behind the near plane
        {1, 2.0f, 50.0f, {50.0f, 0.0f, 0.0f, 0.0f}},
        {2, 0.0f, 100.0f, {37.5f, 100.0f, 0.0f, 0.0f}},
    };
    for (const auto& r : rows)
    {
        shadows->SetCascadeCount(r.cascades);
        s.fNear = r.from;
        s.fFar = r.to;
        shadows->CSM_ComputeSplitDistances(0);
        for (u8 i = 0; i < r.cascades; ++i)
            EXPECT_NEAR(s.aSplitDistance[i], r.expected[i], 1e-3f) << (int)r.cascades << " split " << (int)i;
    }
    shadows->SetCascadeCount(4);
}

// Without fixed resolution the cascaded range runs over the receivers'
// distances to the near plane (none below 0), cut at the max distance and at
// the camera's view distance, from the camera's minimum view distance on. A
// camera at the origin looking down -Z with its near plane at 0.5 puts a
// point at depth z at -z - 0.5 from that plane.
TEST_F(RendererShadowManagerTest, TheCascadedRangeFollowsTheReceivers)
{
    Object* eye = AddCamera(Vector3(0.0f, 0.0f, 0.0f), 0.0f);
    eye->GetCameraAttributes()->SetMaxViewDistance(8.0f);
    Object* receiver = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(), MakeMaterial(false, true));
    const struct
    {
        f32 zNear, zFar; // the receiver's depth span
        f32 maxDistance;
        f32 rangeNear, rangeFar;
    } rows[] = {
        {-4.0f, -6.0f, 1000.0f, 4.0f, 6.0f},   // distances 3.5 to 5.5
        {-4.0f, -12.0f, 1000.0f, 4.0f, 8.5f},  // cut at the view distance 8
        {-4.0f, -12.0f, 5.0f, 4.0f, 5.5f},     // cut at the max distance 5
        {-0.2f, -6.0f, 1000.0f, 0.5f, 6.0f},   // its front is nearer than the near plane
        {2.0f, 1.0f, 1000.0f, 0.5f, 0.5f},     // wholly behind: both 0
    };
    shadows->EnableFixedResolution(false);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.zNear << " to " << row.zFar << ", max " << row.maxDistance);
        receiver->GetTransform().SetScale(Vector3(1.0f, 1.0f, row.zNear - row.zFar));
        receiver->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, (row.zNear + row.zFar) * 0.5f),
                                                Transform::kParentSpace);
        PrepareCamera(eye);
        shadows->aReceiverCandidates.RemoveAll(false);
        shadows->aReceiverCandidates.Add(receiver);
        ASSERT_TRUE(shadows->ComputeShadowReceiversBoundingBox());
        shadows->fMaxDistance = row.maxDistance;
        shadows->ReserveSources(1);
        shadows->CSM_ComputeViewFrustumNearFar(0);
        EXPECT_NEAR(shadows->GetSource(0).fNear, row.rangeNear, 1e-4f);
        EXPECT_NEAR(shadows->GetSource(0).fFar, row.rangeFar, 1e-4f);
    }
    shadows->fMaxDistance = 1000.0f;
}

TEST_F(RendererShadowManagerTest, TrapezoidBeyondTwentyFiveDegreesWithItsHalfAngleDoubled)
{
    BuildCasterScene();
    Object* light = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(), 0.0f, 0.0f);
    PrepareCamera(camera);
    const Vector3 w = -camera->GetTransform().GetZAxis(Transform::kParentSpace).GetNormalized();
    // Turn the light about the camera's X axis so that it makes the angle
    // with the viewing direction.
    const Vector3 axis = camera->GetTransform().GetXAxis(Transform::kGlobalSpace).GetNormalized();
    for (f32 degrees : {24.9f, 25.1f, 60.0f})
    {
        Quaternion turn;
        turn.SetAxisAngle(axis, degrees / 57.29578f);
        Source& s = DirectionalSource(light);
        s.vDirection = turn.TransformVector(w).GetNormalized();
        // Any rotation will do for the view: only the angle and projection
        // are checked here.
        s.aCasters.Add(casterA);
        s.aCasters.Add(casterB);
        ASSERT_TRUE(shadows->ComputeShadowCastersBoundingBox(0));
        ASSERT_TRUE(shadows->TSM_ComputeLightMatrices(0));
        const f32 angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, w.Dot(s.vDirection)))) * 57.29578f;
        ASSERT_NEAR(angle, degrees, 0.05f);
        const bool trapezoid = degrees > 25.0f;
        EXPECT_EQ(shadows->IsTrapezoidInUse(), trapezoid) << degrees;
        EXPECT_EQ(s.bTrapezoid, trapezoid) << degrees;
        if (!trapezoid)
        {
            // CreatePersp(b, b): m5 = 1 / tan(b).
            EXPECT_NEAR(s.aLightProjection[0].m[5], 32.0f / 1.1f, 1e-2f) << degrees;
        }
        EXPECT_EQ(s.aShadowMatrix[0], shadows->GetBiasMatrix() * s.aLightProjection[0] * s.aLightView[0]);
    }
}

// A camera under a turned parent measures the 25 degrees with its viewing
// direction in its parent's space: a light along that direction gets no
// trapezoid though it lies more than 25 degrees off the camera's view in the
// world, and a light along the world's view gets one.
TEST_F(RendererShadowManagerTest, TheTrapezoidAngleIsMeasuredInTheCamerasParentSpace)
{
    BuildCasterScene();
    Object* group = scene->CreateObject(Object::kTypeGroup);
    ASSERT_NE(group, nullptr);
    Quaternion turn;
    turn.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 30.0f / 57.29578f);
    group->GetTransform().SetRotation(turn, Transform::kParentSpace);
    camera->SetParent(group, false);
    Object* light = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(), 0.0f, 0.0f);
    PrepareCamera(camera);
    const Vector3 local = -camera->GetTransform().GetZAxis(Transform::kParentSpace).GetNormalized();
    const Vector3 world = -camera->GetTransform().GetZAxis(Transform::kGlobalSpace).GetNormalized();
    // The pitched camera's view turns by a little less than the parent.
    ASSERT_GT(std::acos(std::fmin(1.0f, local.Dot(world))) * 57.29578f, 26.0f);
    const struct
    {
        const char* what;
        Vector3 direction;
        bool trapezoid;
    } rows[] = {{"along the view in the parent's space", local, false}, {"along the view in the world", world, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Source& s = DirectionalSource(light);
        s.vDirection = row.direction;
        s.aCasters.Add(casterA);
        s.aCasters.Add(casterB);
        ASSERT_TRUE(shadows->ComputeShadowCastersBoundingBox(0));
        ASSERT_TRUE(shadows->TSM_ComputeLightMatrices(0));
        EXPECT_EQ(s.bTrapezoid, row.trapezoid);
        EXPECT_EQ(shadows->IsTrapezoidInUse(), row.trapezoid);
    }
}

TEST_F(RendererShadowManagerTest, PointLightFacesAreSquareNinetyDegreeMaps)
{
    BuildCasterScene();
    Object* light = AddShadowLight(ObjectLightAttributes::kTypePoint, Vector3(0.0f, 3.0f, 0.0f), 0.0f, 0.0f);
    PrepareCamera(camera);
    DirectionalSource(light);
    Source& s = shadows->GetSource(0);
    s.iType = Source::kTypePointFace;
    s.aCasters.Add(casterA);
    ASSERT_TRUE(shadows->ComputeShadowCastersBoundingBox(0));
    ASSERT_TRUE(shadows->TSM_ComputeLightMatrices(0));
    EXPECT_FALSE(shadows->IsTrapezoidInUse());
    Matrix44 expected;
    expected.CreatePersp(Math::kPi / 4.0f, Math::kPi / 4.0f, 0.01f, 30.0f);
    EXPECT_EQ(s.aLightProjection[0], expected);
    EXPECT_NEAR(s.aLightProjection[0].m[0], 1.0f, 1e-5f);
    EXPECT_NEAR(s.aLightProjection[0].m[5], 1.0f, 1e-5f);
    // A source of another type has no matrices.
    s.iType = 0;
    EXPECT_FALSE(shadows->TSM_ComputeLightMatrices(0));
}

TEST_F(RendererShadowManagerTest, ParallelSidesWarnAndPutTheApexAtTheOrigin)
{
    const float a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1}, d[2] = {1, 1};
    float r[2] = {5, 5};
    INTERSECT(r, a, b, c, d);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 0.0f);
    EXPECT_EQ(CountMessages("prout"), 1u);
    const float e[2] = {2, -1}, f[2] = {2, 3};
    INTERSECT(r, a, b, e, f);
    EXPECT_FLOAT_EQ(r[0], 2.0f);
    EXPECT_FLOAT_EQ(r[1], 0.0f);
    float x = 0, y = 0;
    Intersect_Lines(0, 0, 2, 2, 1, 0, 1, 5, x, y); // a vertical line
    EXPECT_NEAR(x, 1.0f, 1e-4f);
    EXPECT_NEAR(y, 1.0f, 1e-4f);
}

TEST_F(RendererShadowManagerTest, NumpyChecksTrapezoidsAndFixedResolutionSplits)
{
    BuildCasterScene();
    Object* light = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(), 0.0f, 0.0f);
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::ostringstream trapezoids, splits;
    trapezoids.precision(9);
    splits.precision(9);
    u32 trapezoidCases = 0, splitCases = 0, degenerate = 0;
    shadows->EnableFixedResolution(true);
    shadows->SetMapSize(512);
    shadows->SetCascadeCount(4);
    shadows->SetCascadesInUse(true);
    for (u32 n = 0; n < 40; ++n)
    {
        camera->GetTransform().SetTranslation(Vector3(unit(random) * 3.0f, 2.0f + unit(random), 8.0f + unit(random) * 3.0f),
                                              Transform::kParentSpace);
        Quaternion view;
        view.SetAngles(0.2f + 0.3f * unit(random), 0.4f * unit(random), 0.0f);
        camera->GetTransform().SetRotation(view, Transform::kParentSpace);
        light->GetTransform().SetRotation(Quaternion().SetAngles(-0.4f - 0.9f * (unit(random) + 1.0f) * 0.5f,
                                                                 3.1f * unit(random), 0.0f),
                                          Transform::kParentSpace);
        PrepareCamera(camera);
        Source& s = DirectionalSource(light);
        s.aCasters.Add(casterA);
        s.aCasters.Add(casterB);
        ASSERT_TRUE(shadows->ComputeShadowCastersBoundingBox(0));
        ASSERT_TRUE(shadows->TSM_ComputeLightMatrices(0));
        Vector3 b1, b2, t3, t4;
        if (s.bTrapezoid)
        {
            // The trapezoid is found in the plain projection's space, before
            // the warp joined it.
            const Matrix44 warped = s.aLightProjection[0];
            Matrix44 unwarp = s.mTrapezoid;
            ASSERT_TRUE(unwarp.Invert());
            s.aLightProjection[0] = unwarp * warped;
            ASSERT_TRUE(shadows->TSM_ComputeLightPostPerspectiveTrapezoidal(0, camera, b1, b2, t3, t4));
            s.aLightProjection[0] = warped;
            // Half-widths within their bounds.
            const f32 top = (t4 - t3).Length() * 0.5f, base = (b1 - b2).Length() * 0.5f;
            EXPECT_GE(top, 0.075f - 1e-5f);
            EXPECT_LE(top, 0.3f + 1e-5f);
            EXPECT_GE(base, top + 0.01f - 1e-5f);
            EXPECT_LE(base, 0.51f + 1e-5f);
            const Matrix44& m = s.mTrapezoid;
            trapezoids << "T";
            for (u32 i = 0; i < 16; ++i)
                trapezoids << " " << m.m[i];
            for (const Vector3& p : {b1, b2, t3, t4})
                trapezoids << " " << p.x << " " << p.y;
            trapezoids << "\n";
            ++trapezoidCases;
        }
        else if (shadows->IsTrapezoidInUse() != s.bTrapezoid)
            ++degenerate;

        // The same camera and light cut into fixed-resolution cascades.
        shadows->CSM_ComputeViewFrustumNearFar(0);
        EXPECT_NEAR(s.fFar, camera->GetCameraAttributes()->GetMinViewDistance() + shadows->fMaxDistance, 1e-3f);
        shadows->CSM_ComputeSplitDistances(0);
        for (u8 split = 0; split < 4; ++split)
        {
            ASSERT_TRUE(shadows->CSM_ComputeLightMatrices(0, split));
            const Vector3* p = s.aViewFrustumPoints[split];
            const Vector3 t(s.aLightView[split].m[12], s.aLightView[split].m[13], s.aLightView[split].m[14]);
            splits << "F 512 " << t.x << " " << t.y << " " << t.z << " " << s.aLightProjection[split].m[0] << " "
                   << s.aLightProjection[split].m[5];
            for (u32 k : {0u, 4u, 6u})
                splits << " " << p[k].x << " " << p[k].y << " " << p[k].z;
            splits << "\n";
            ++splitCases;
        }
    }
    shadows->EnableFixedResolution(false);
    EXPECT_GT(trapezoidCases, 10u);
    EXPECT_EQ(degenerate, 0u);

    const std::string out = RunPython(QOV_TEST_DATA_DIR "/shadow_maps.py", trapezoids.str() + splits.str());
    std::istringstream results(out);
    for (u32 i = 0; i < trapezoidCases; ++i)
    {
        double error = 1e9;
        ASSERT_TRUE(results >> error) << "numpy gave no answer";
        EXPECT_LT(error, 2e-3) << "trapezoid " << i;
    }
    for (u32 i = 0; i < splitCases; ++i)
    {
        double width = 1e9, snap = 1e9;
        ASSERT_TRUE(results >> width >> snap) << "numpy gave no answer";
        EXPECT_LT(width, 1e-4) << "split " << i;
        EXPECT_LT(snap, 2e-2) << "split " << i;
    }
}

TEST_F(RendererShadowManagerTest, MesaLeavesTheFrameAsItIsWithShadowLights)
{
    BuildCasterScene();
    scene->GetSettings().fFogDensity = 0.02f;
    Object* sun = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.0f, 0.4f);
    AddShadowLight(ObjectLightAttributes::kTypePoint, Vector3(0.0f, 3.0f, 1.0f), 0.0f, 0.0f);
    // The highest quality of the game option.
    shadows->EnableDynamicShadows(true);
    shadows->EnableCascadedShadows(true);
    shadows->SetShadowMapSize(1024);
    shadows->SetShadowCascadeCount(4);
    shadows->EnableSoftShadows(true);
    shadows->SetShadowPCFSampleCount(8);
    const std::vector<QovTest::RGB> with = RenderFrames(2);
    EXPECT_EQ(shadows->aShadowLights.GetCount(), 2u);
    EXPECT_GT(shadows->aCasterCandidates.GetCount(), 0u);
    EXPECT_GT(shadows->aReceiverCandidates.GetCount(), 0u);
    EXPECT_FALSE(shadows->Draw(camera));
    EXPECT_EQ(shadows->GetSourceCount(), 0u);
    EXPECT_EQ(shadows->GetShadowMap(0), nullptr);
    for (const char* line : {"Switching to TSM shadows", "Switching to CSM shadows", "Switching to hard shadows",
                             "Switching to soft shadows"})
        EXPECT_EQ(CountMessages(line), 0u) << line;
    EXPECT_EQ(device->oInput.iFogColor, scene->GetSettings().iFogColor);
    EXPECT_EQ(device->oInput.fFogDensity, 0.02f);
    // The same frame without any light casting shadows.
    for (Object* light : {sun})
        light->GetLightAttributes()->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
    shadows->EnableDynamicShadows(false);
    const std::vector<QovTest::RGB> without = RenderFrames(2);
    EXPECT_TRUE(with == without);
}

// The client's shadows-off byte is only kept: the frame draws by the
// enabled switch, which the shadow quality option clears.
TEST_F(RendererShadowManagerTest, ShadowsOffByteLeavesDrawingToTheEnabledSwitch)
{
    UseRecordingDevice();
    BuildCasterScene();
    AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    shadows->SetShadowsOff(true);
    RenderFrames(1);
    EXPECT_GT(recorder.Count("DrawShadow"), 0u);
    const unsigned drawn = recorder.Count("DrawShadow");
    shadows->EnableDynamicShadows(false);
    RenderFrames(1);
    EXPECT_EQ(recorder.Count("DrawShadow"), drawn);
}

// The shadow passes run with white fog of density at least 0.001 and no
// device light; afterwards the scene's fog colour and density (0 here) are
// back. A frame without a shadow light, a caster, a receiver, or whose only
// light is neither point nor directional draws nothing and leaves the fog
// and the lights as they were.
TEST_F(RendererShadowManagerTest, ShadowPassesRestoreTheFogAndFramesWithoutASourceTouchNothing)
{
    UseRecordingDevice();
    BuildCasterScene();
    scene->GetSettings().fFogDensity = 0.0f;
    Object* sun = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    shadows->EnableSoftShadows(false);
    f32 density = -1.0f;
    u32 colour = 0, lights = 99;
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        if (c.call != "DrawShadow")
            return;
        density = d.oInput.fFogDensity;
        colour = d.oInput.iFogColor;
        lights = d.oInput.aDirLights.GetCount() + d.oInput.aPntLights.GetCount();
    };
    RenderFrames(1);
    EXPECT_EQ(density, 0.001f);
    EXPECT_EQ(colour, 0xFFFFFFFFu);
    EXPECT_EQ(lights, 0u);
    EXPECT_EQ(device->oInput.fFogDensity, 0.0f);
    EXPECT_EQ(device->oInput.iFogColor, scene->GetSettings().iFogColor);
    recorder.onCall = nullptr;

    const struct
    {
        const char* what;
        std::function<void()> change;
    } rows[] = {
        {"no shadow light", [&] { shadows->aShadowLights.RemoveAll(false); }},
        {"no caster", [&] { shadows->aCasterCandidates.RemoveAll(false); }},
        {"no receiver", [&] { shadows->aReceiverCandidates.RemoveAll(false); }},
        {"a light of no type", [&] { sun->GetLightAttributes()->SetType(ObjectLightAttributes::kTypeNone); }},
    };
    GFXLight marker;
    marker.eType = GFXLight::kTypeDirectional;
    marker.vPosition = Vector3(0.0f, -1.0f, 0.0f);
    marker.iColor = 0xFFFFFFFFu;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        sun->GetLightAttributes()->SetType(ObjectLightAttributes::kTypeDirectional);
        RenderFrames(1);
        ASSERT_EQ(shadows->aShadowLights.GetCount(), 1u);
        ASSERT_GT(shadows->aCasterCandidates.GetCount(), 0u);
        ASSERT_GT(shadows->aReceiverCandidates.GetCount(), 0u);
        row.change();
        device->oInput.fFogDensity = 0.5f;
        device->oInput.iFogColor = 0x12345678u;
        device->RemoveAllLights();
        device->AddLight(&marker);
        recorder.calls.clear();
        EXPECT_FALSE(shadows->Draw(camera));
        EXPECT_EQ(recorder.Count("DrawShadow"), 0u);
        EXPECT_EQ(device->oInput.fFogDensity, 0.5f);
        EXPECT_EQ(device->oInput.iFogColor, 0x12345678u);
        EXPECT_EQ(device->oInput.aDirLights.GetCount(), 1u);
        device->RemoveAllLights();
    }
}

// On a device that cannot do cascades the first frames see no change of
// method, map size or cascade count, so no map is made; each source then
// draws nothing (no caster, no receiver) and still succeeds. A map-size
// change makes the map, and the source draws.
TEST_F(RendererShadowManagerTest, WithoutCascadesOrAChangeNoMapIsMadeAndSourcesDrawNothing)
{
    UseRecordingDevice();
    device->oCaps.iTextureUnits = 3;
    BuildCasterScene();
    AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    RenderFrames(2);
    EXPECT_EQ(CountMessages("Switching to CSM shadows"), 0u);
    EXPECT_EQ(CountMessages("Switching to hard shadows"), 1u);
    EXPECT_EQ(CountMessages("Created Depth Shadow Texture : 512x512"), 0u);
    EXPECT_EQ(shadows->GetShadowMap(0), nullptr);
    EXPECT_EQ(recorder.Count("DrawShadow"), 0u);
    for (const QovTest::DeviceCall& c : recorder.calls)
        EXPECT_FALSE(c.call == "Draw" && c.material == shadows->GetCasterMaterial());
    EXPECT_TRUE(shadows->Draw(camera));
    EXPECT_EQ(shadows->GetSourceCount(), 1u);

    shadows->SetShadowMapSize(256);
    RenderFrames(1);
    EXPECT_EQ(CountMessages("Created Depth Shadow Texture : 256x256"), 1u);
    EXPECT_NE(shadows->GetShadowMap(0), nullptr);
    EXPECT_EQ(recorder.Count("DrawShadow"), 1u);
}

// The map size in use is the request below its limit, else the limit:
// 1024 while cascades are in use, the device's largest texture without.
TEST_F(RendererShadowManagerTest, MapSizeIsTheRequestUpToItsLimit)
{
    UseRecordingDevice();
    BuildCasterScene();
    AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    shadows->EnableSoftShadows(false);
    const u32 deviceLargest = device->oCaps.iMaxTextureSize;
    const struct
    {
        bool cascades;
        u32 largestTexture;
        u16 requested, inUse;
    } rows[] = {{true, 4096, 2048, 1024}, {false, 1024, 2048, 1024}, {false, 4096, 2048, 2048},
                {true, 4096, 512, 512}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.cascades << " " << row.largestTexture << " " << row.requested);
        device->oCaps.iMaxTextureSize = row.largestTexture;
        shadows->EnableCascadedShadows(row.cascades);
        shadows->SetShadowMapSize(row.requested);
        RenderFrames(1);
        EXPECT_EQ(shadows->AreCascadesInUse(), row.cascades);
        EXPECT_EQ(shadows->GetMapSize(), row.inUse);
        ASSERT_NE(shadows->GetShadowMap(0), nullptr);
        EXPECT_EQ(shadows->GetShadowMap(0)->GetWidth(), row.inUse);
    }
    device->oCaps.iMaxTextureSize = deviceLargest;
}

TEST_F(RendererShadowManagerTest, RecordingDeviceDrawsCastersIntoEachSplitThenTheReceiver)
{
    UseRecordingDevice();
    BuildCasterScene();
    Object* sun = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    (void)sun;
    shadows->EnableSoftShadows(false);
    // A mark of its own in each object's subset flag word (a bit nothing
    // reads), which the device holds while that subset draws.
    std::map<const Object*, u32> flagWords;
    u32 mark = 0x100;
    for (Object* o : {floor, casterA, casterB})
    {
        GFXMeshSubset* subset = o->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
        subset->SetFlags(subset->GetFlags() | mark);
        flagWords[o] = subset->GetFlags();
        mark <<= 1;
    }
    auto flagWordOf = [&](const Matrix44& model) {
        for (const auto& f : flagWords)
            if (f.first->GetTransform().GetGlobalMatrix() == model)
                return f.second;
        return 0u;
    };
    Matrix44 receiverMatrices[4];
    u32 receiverDraws = 0;
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        if (c.call == "DrawShadow")
        {
            ++receiverDraws;
            for (u32 i = 0; i < 4; ++i)
                receiverMatrices[i] = d.oInput.aShadowMatrices[i];
        }
    };
    RenderFrames(1);
    EXPECT_EQ(CountMessages("Switching to CSM shadows"), 1u);
    EXPECT_EQ(CountMessages("Switching to hard shadows"), 1u);
    EXPECT_EQ(CountMessages("Created Depth Shadow Texture : 512x512"), 4u) << AllMessages();
    ASSERT_TRUE(shadows->AreCascadesInUse());
    ASSERT_EQ(shadows->GetSourceCount(), 1u);
    const Source& s = shadows->GetSource(0);
    ASSERT_EQ(s.iSplitCount, 4u);
    EXPECT_EQ(s.aCasters.GetCount(), 2u);

    // Per split: into the split's texture, the casters with the caster
    // material, the split's light matrices, depth offset -2 and culling as
    // it is; then out of the texture.
    u32 split = 0, casterDraws = 0;
    bool inside = false;
    size_t receiverPass = 0;
    for (size_t i = 0; i < recorder.calls.size(); ++i)
    {
        const QovTest::DeviceCall& c = recorder.calls[i];
        if (c.call == "EnableRenderToTexture" && split < 4)
        {
            EXPECT_EQ(c.value, shadows->GetShadowMapRTT(split));
            inside = true;
        }
        else if (c.call == "Draw" && inside)
        {
            ++casterDraws;
            EXPECT_EQ(c.material, shadows->GetCasterMaterial());
            EXPECT_EQ(c.view, s.aLightView[split]);
            EXPECT_EQ(c.projection, s.aLightProjection[split]);
            EXPECT_EQ((i32)c.value, -2);
            EXPECT_FALSE(c.invertedCulling);
            EXPECT_EQ(c.subsetFlags, flagWordOf(c.model));
        }
        else if (c.call == "DisableRenderToTexture" && inside)
        {
            inside = false;
            ++split;
        }
        else if (c.call == "DrawShadowBegin")
        {
            receiverPass = i;
            EXPECT_EQ(c.value, 4u); // four maps bound
        }
    }
    EXPECT_EQ(split, 4u);
    EXPECT_GE(casterDraws, 2u);
    ASSERT_GT(receiverPass, 0u);
    const std::vector<std::string> names = recorder.Names();
    ASSERT_GE(names.size(), receiverPass + 3);
    EXPECT_EQ(names[receiverPass + 1], "DrawShadow");
    EXPECT_EQ(names[receiverPass + 2], "DrawShadowEnd");
    // Four splits, four PCF samples by default, scale 0.5 over 512 texels.
    EXPECT_EQ(recorder.calls[receiverPass + 1].value, 35u);
    EXPECT_EQ(recorder.calls[receiverPass + 1].subsetFlags, flagWords[floor]);
    EXPECT_EQ(receiverDraws, 1u);
    // The receiver (the floor, candidate 0, subset 0) with each split's
    // shadow matrix times its world matrix, transposed.
    EXPECT_EQ(s.aReceiverKeys.GetCount(), 1u);
    const Matrix44& world = floor->GetTransform().GetGlobalMatrix();
    for (u32 i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(receiverMatrices[i], Transposed(s.aShadowMatrix[i] * world), 1e-5f)) << i;
    // The maps are unbound after the pass; fog is back to the scene's.
    GFXTexture* bound = nullptr;
    device->GetShadowDepthTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(device->oInput.iFogColor, scene->GetSettings().iFogColor);

    // Without cascades: one trapezoidal map (made at the first draw), casters
    // culled inverted with offset -1 when the light is far off the view.
    recorder.calls.clear();
    Messages().clear();
    shadows->EnableCascadedShadows(false);
    RenderFrames(1);
    EXPECT_EQ(CountMessages("Switching to TSM shadows"), 1u);
    EXPECT_NE(shadows->GetShadowMap(0), nullptr);
    EXPECT_EQ(shadows->GetShadowMap(1), nullptr);
    ASSERT_EQ(shadows->GetSourceCount(), 1u);
    const bool trapezoid = shadows->GetSource(0).bTrapezoid;
    u32 draws = 0;
    for (const QovTest::DeviceCall& c : recorder.calls)
        if (c.call == "Draw" && c.material == shadows->GetCasterMaterial())
        {
            ++draws;
            EXPECT_EQ((i32)c.value, trapezoid ? -1 : -2);
            EXPECT_EQ(c.invertedCulling, trapezoid);
        }
    EXPECT_GE(draws, 2u);
    EXPECT_EQ(recorder.Count("DrawShadow"), 1u);
}

// Casters and receivers draw from the subset's own vertex buffer and the
// index buffer of its level of detail, whatever buffers the instance keeps
// for the camera's own draw (interleaved ones, and a runtime index buffer
// culled to the camera's view, which would cut the shadow of what lies
// outside it). An alpha-tested caster takes its base map from an instance
// override of any kind: here a texture clip, read at the device's time.
TEST_F(RendererShadowManagerTest, CastersAndReceiversDrawTheSubsetsOwnBuffers)
{
    UseRecordingDevice();
    device->oCaps.bInterleavedStreams = true;
    BuildCasterScene();
    AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), -1.1f, 0.3f);
    shadows->EnableSoftShadows(false);

    // The floor casts too, and keeps a colour stream (so an interleaved
    // buffer of its own) and a runtime index buffer.
    GFXMeshInstance* floorInstance = floor->GetShapeAttributes()->GetMeshInstance();
    floorInstance->SetMaterial(0, MakeMaterial(true, true));
    GFXMeshSubset* floorSubset = floorInstance->GetMesh()->GetSubset(0);
    GFXVertexBuffer* colours = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatC1, GFXVertexBuffer::kUsageStatic,
                                        floorSubset->GetVB()->GetVertexCount(), &colours));
    floorInstance->SetColorVB(0, colours);
    colours->Release();
    ASSERT_TRUE(floorInstance->CreateRuntimeDynamicIB(0));

    // Caster A: alpha-tested, its base map a clip of one RGBA texture set on
    // the instance.
    GFXTexture* texture = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(texture));
    resources.push_back(texture);
    const unsigned char pixels[4 * 4 * 4] = {};
    ASSERT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 4, 4, pixels, 1,
                                          false, 0));
    ASSERT_TRUE(GFXTexture::IsAlphaFormat(texture->GetFormat()));
    GFXTextureClip* clip = nullptr;
    ASSERT_TRUE(GFXTextureClip::Create(clip));
    resources.push_back(clip);
    ASSERT_TRUE(clip->AddTexture(texture));
    GFXMeshInstance* instanceA = casterA->GetShapeAttributes()->GetMeshInstance();
    instanceA->GetMaterial(0)->SetAlphaReference(128);
    instanceA->SetOverriddenBaseMap(0, clip);

    struct Seen
    {
        const GFXVertexBuffer* vb;
        const GFXIndexBuffer* ib;
        const GFXTexture* baseMap;
        u8 effect;
    };
    std::vector<Seen> floorCasts, floorReceives, castsA;
    const Matrix44& floorWorld = floor->GetTransform().GetGlobalMatrix();
    const Matrix44& worldA = casterA->GetTransform().GetGlobalMatrix();
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        const Seen seen{d.oInput.pVertexSource, d.oInput.pIndexSource, nullptr, 0};
        if (c.call == "DrawShadow" && c.model == floorWorld)
            floorReceives.push_back(seen);
        if (c.call != "Draw" || c.material != shadows->GetCasterMaterial())
            return;
        if (c.model == floorWorld)
            floorCasts.push_back(seen);
        if (c.model == worldA)
            castsA.push_back(Seen{seen.vb, seen.ib, c.material->GetBaseMap(d.GetTime()),
                                  c.material->GetTextureEffectType()});
    };
    RenderFrames(1);
    device->oCaps.bInterleavedStreams = false;

    // The instance itself would have drawn the floor from its own buffers.
    const f32 floorSize = camera->GetCameraAttributes()->ComputeScreenSize(floor);
    ASSERT_NE(floorInstance->GetRuntimeInterleavedVB(0), floorSubset->GetVB());
    ASSERT_NE(floorInstance->GetRuntimeDynamicIB(0), nullptr);
    ASSERT_EQ(floorInstance->ChooseIB(0, floorSize), floorInstance->GetRuntimeDynamicIB(0));
    ASSERT_FALSE(floorCasts.empty());
    ASSERT_FALSE(floorReceives.empty());
    for (const std::vector<Seen>* draws : {&floorCasts, &floorReceives})
        for (const Seen& s : *draws)
        {
            EXPECT_EQ(s.vb, floorSubset->GetVB());
            EXPECT_EQ(s.ib, floorSubset->ChooseIB(floorSize));
        }
    ASSERT_FALSE(castsA.empty());
    for (const Seen& s : castsA)
    {
        EXPECT_EQ(s.baseMap, texture);
        EXPECT_EQ(s.effect, 1u);
    }
}

TEST_F(RendererShadowManagerTest, PointLightsGiveSixSourcesAndThreeLightsEighteen)
{
    UseRecordingDevice();
    BuildCasterScene();
    shadows->EnableSoftShadows(false);
    shadows->EnableCascadedShadows(false);
    for (f32 x : {-1.0f, 0.0f, 1.0f})
        AddShadowLight(ObjectLightAttributes::kTypePoint, Vector3(x, 4.0f, 0.5f), 0.0f, 0.0f);
    RenderFrames(1);
    EXPECT_EQ(shadows->GetSourceCapacity(), 18u);
    // Faces keep turning: the direction of face k is face k-1's turned.
    Object* light = shadows->aShadowLights[0];
    Vector3 d = light->GetTransform().GetDirection(Transform::kGlobalSpace);
    const Quaternion turns[6] = {Quaternion(), Quaternion().SetAngles(0, Math::kPi / 2, 0),
                                 Quaternion().SetAngles(0, Math::kPi / 2, 0), Quaternion().SetAngles(0, Math::kPi / 2, 0),
                                 Quaternion().SetAngles(Math::kPi / 2, 0, 0), Quaternion().SetAngles(Math::kPi, 0, 0)};
    u32 faces = 0;
    for (u32 k = 0; k < 6; ++k)
    {
        d = turns[k].TransformVector(d);
        for (u32 i = 0; i < shadows->GetSourceCount(); ++i)
        {
            const Source& s = shadows->GetSource(i);
            if (s.iType == Source::kTypePointFace && s.vPosition == light->GetGlobalTranslation() &&
                (s.vDirection - d).Length() < 1e-4f)
            {
                ++faces;
                break;
            }
        }
    }
    // Faces that see no caster are not kept; those kept follow the turns.
    EXPECT_GT(faces, 0u);
    for (u32 i = 0; i < shadows->GetSourceCount(); ++i)
    {
        const Source& s = shadows->GetSource(i);
        EXPECT_EQ(s.iType, Source::kTypePointFace);
        EXPECT_FALSE(s.bTrapezoid);
        EXPECT_NEAR(s.aLightProjection[0].m[5], 1.0f, 1e-5f);
    }
    for (const QovTest::DeviceCall& c : recorder.calls)
        if (c.call == "Draw" && c.material == shadows->GetCasterMaterial())
        {
            EXPECT_EQ((i32)c.value, -1);
        }
}

} // namespace

namespace {

TEST_F(RendererShadowManagerTest, EveryCasterFollowsTheTrapezoidFlagOfTheLastComputedSource)
{
    UseRecordingDevice();
    BuildCasterScene();
    shadows->EnableSoftShadows(false);
    shadows->EnableCascadedShadows(false);
    // A size change, which makes the single map (without a change none is
    // made).
    shadows->SetShadowMapSize(256);
    // One light straight down (far off the view: trapezoid), one along the
    // viewing direction (no trapezoid), in that order.
    Object* down = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), 0.0f, 0.0f);
    Quaternion q;
    q.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), -Math::kPi / 2.0f);
    down->GetTransform().SetRotation(q, Transform::kParentSpace);
    Object* along = AddShadowLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), 0.0f, 0.0f);
    along->GetTransform().SetRotation(camera->GetTransform().GetRotation(Transform::kParentSpace),
                                      Transform::kParentSpace);
    RenderFrames(1);
    ASSERT_EQ(shadows->GetSourceCount(), 2u) << AllMessages();
    const Source& first = shadows->GetSource(0);
    const Source& second = shadows->GetSource(1);
    ASSERT_TRUE(first.bTrapezoid);
    ASSERT_FALSE(second.bTrapezoid);
    // The manager's flag is the last computed source's, and every caster of
    // both sources is drawn by it: offset -2, culling as it is.
    EXPECT_FALSE(shadows->IsTrapezoidInUse());
    u32 perSource[2] = {0, 0};
    for (const QovTest::DeviceCall& c : recorder.calls)
    {
        if (c.call != "Draw" || c.material != shadows->GetCasterMaterial())
            continue;
        const u32 s = c.view == first.aLightView[0] ? 0u : (c.view == second.aLightView[0] ? 1u : 2u);
        ASSERT_LT(s, 2u);
        ++perSource[s];
        EXPECT_EQ((i32)c.value, -2) << s;
        EXPECT_FALSE(c.invertedCulling) << s;
    }
    EXPECT_GE(perSource[0], 1u);
    EXPECT_GE(perSource[1], 1u);
    EXPECT_EQ(recorder.Count("DrawShadow"), 2u);
}

} // namespace
