// A frame fixture with a scene of box shapes, a camera and lights, and a
// recording test device: the Mesa device with the occlusion-query and
// shadow-map capabilities switched on and a recorder that lists the shadow,
// query, render-to-texture and draw operations as they run (and answers the
// queries from a table the test fills). Log messages are kept.
#pragma once

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "FrameFixture.h"

#include <GLES2/gl2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace QovTest {

// One recorded device operation with what the device held at that moment.
struct DeviceCall
{
    // Only the call's name is kept, as a copy, so an entry stays valid after the device's own text
    // is gone.
    std::string call;
    unsigned value;
    // Matrices are copied by value, so the next change of the device's input leaves earlier
    // entries as they were.
    Halvane::EngineCore::Matrix44 view, projection, model;
    // Borrowed pointer, good for telling materials apart. Those from MakeMaterial stay alive until
    // TearDown releases them.
    Halvane::EngineCore::GFXMaterial* material;
    bool invertedCulling;
    unsigned subsetFlags;
};

// Works once the device's pRecorder points at it. The list of calls grows over all frames: a test
// that wants a single frame's operations has to clear it before drawing that frame.
class RecordingDevice : public Halvane::EngineCore::GFXDeviceRecorder
{
public:
    void Record(Halvane::EngineCore::GFXDevice& device, const char* call, unsigned value) override
    {
        DeviceCall c;
        c.call = call;
        c.value = value;
        c.view = device.oInput.mView;
        c.projection = device.oInput.mProjection;
        c.model = device.oInput.mModel;
        c.material = device.oInput.pMaterial;
        c.invertedCulling = device.bInvertedCulling;
        c.subsetFlags = device.iSubsetFlags;
        calls.push_back(c);
        // The hook runs after the entry is stored and gets the local copy, not the element in the
        // list. It may therefore clear the list, or cause further recorded calls that make the
        // vector reallocate, without losing its argument.
        if (onCall)
            onCall(device, c);
    }
    bool CreateOcclusionQuery(unsigned& id) override
    {
        // Identifiers count up from 1 in order of creation and are not reused when the list of
        // calls is cleared: the third query of a test is 3, which is the key its answer needs in
        // samplesByQuery.
        id = ++lastQuery;
        return true;
    }
    // The answer is the samples table's entry for the query's id (none: not
    // ready).
    bool CheckOcclusionQuery(unsigned id, unsigned& samples) override
    {
        // Looked up with find because operator[] would insert a zero. An entry of 0 means "ready,
        // no samples passed", which differs from having no entry.
        auto it = samplesByQuery.find(id);
        if (it == samplesByQuery.end())
            return false;
        samples = it->second;
        return true;
    }
    // This GL makes no depth textures: the stand-in makes them itself.
    bool CreateDepthTexture(unsigned& id, unsigned format, unsigned width, unsigned height) override
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // OpenGL ES 2 wants the internal format equal to the format, so the depth size is chosen
        // by the component type alone: 16 gives unsigned short, any other value unsigned int. The
        // null data only reserves storage.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, (GLsizei)width, (GLsizei)height, 0, GL_DEPTH_COMPONENT,
                     format == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        // The default minification filter expects mipmaps. With level 0 alone the texture would be
        // incomplete and could not be sampled, so a filter without mipmaps is set.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // glGetError also reports an error still pending from an earlier GL call, so the error
        // state has to be clear on entry. On failure the texture is deleted and id is left
        // unwritten.
        if (glGetError() != GL_NO_ERROR)
        {
            glDeleteTextures(1, &name);
            return false;
        }
        id = name;
        return true;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const DeviceCall& c : calls)
            names.push_back(c.call);
        return names;
    }
    unsigned Count(const std::string& name) const
    {
        unsigned n = 0;
        // The whole name has to match; each equal name adds 1.
        for (const DeviceCall& c : calls)
            n += c.call == name;
        return n;
    }

    std::vector<DeviceCall> calls;
    std::map<unsigned, unsigned> samplesByQuery;
    unsigned lastQuery = 0;
    // Optional; an empty function is skipped. Lets a test look at or change the device in the
    // middle of a frame.
    std::function<void(Halvane::EngineCore::GFXDevice&, const DeviceCall&)> onCall;
};

class ShadowFixture : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so its failure is checked
        // here before the kernel is used.
        if (HasFatalFailure())
            return;
        scene = Halvane::EngineCore::Kernel::GetInstance()->GetSceneFactory()->GetScene(
            Halvane::EngineCore::String("Shadows"));
        ASSERT_NE(scene, nullptr);
        // The list is static and outlives each test, so the previous test's messages are removed
        // first. The callbacks are set after the scene is made, hence messages from the set-up so
        // far are not in it.
        Messages().clear();
        // The lambdas capture nothing and reach the list through the static Messages(). All three
        // kinds land in one list in the order logged, without a mark of their level.
        Halvane::EngineCore::Log::SetMessageCallback([](int, const char* t) { Messages().push_back(t); });
        Halvane::EngineCore::Log::SetWarningCallback([](int, const char* t) { Messages().push_back(t); });
        Halvane::EngineCore::Log::SetErrorCallback([](int, const char* t) { Messages().push_back(t); });
    }
    void TearDown() override
    {
        using namespace Halvane::EngineCore;
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        // The recorder is a member of the fixture, so the device must let go of it before the
        // fixture is destroyed. Googletest runs TearDown even after a failed SetUp, hence the null
        // checks on device and scene.
        if (device)
            device->pRecorder = nullptr;
        // Cleared before the release below, so that the kernel is not left pointing at a scene
        // that may be gone.
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        // Gives back the fixture's own references, after the scene whose mesh instances use these
        // meshes and materials, and before the base TearDown.
        for (Resource* r : resources)
            r->Release();
        FrameFixture::TearDown();
    }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }
    static std::string AllMessages()
    {
        std::string all;
        for (const std::string& m : Messages())
            all += m + "\n";
        return all;
    }
    unsigned CountMessages(const std::string& text) const
    {
        unsigned n = 0;
        // Counts messages, not occurrences: one that holds the text twice adds 1.
        for (const std::string& m : Messages())
            n += m.find(text) != std::string::npos;
        return n;
    }

    // The recording test device: occlusion queries, shadow maps, rectangle
    // and depth textures reported, the recorder attached.
    void UseRecordingDevice()
    {
        // These switches only claim the capabilities; the recorder supplies the query answers and
        // the depth textures. SetUp does not call this, so without it nothing is recorded.
        device->oCaps.bOcclusionQueries = true;
        device->oCaps.bShadowMaps = true;
        device->oCaps.bDepthTextures = true;
        device->pRecorder = &recorder;
    }

    Halvane::EngineCore::GFXMaterial* MakeMaterial(bool casts, bool receives)
    {
        using namespace Halvane::EngineCore;
        GFXMaterial* m =
            static_cast<GFXMaterial*>(Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(
                Resource::kTypeMaterial));
        EXPECT_NE(m, nullptr);
        // The fixture owns the reference and releases it in TearDown; callers must not. Every call
        // makes a new material, so its pointer identifies the box it is given to.
        resources.push_back(m);
        m->SetEmissive(0x808080FFu);
        m->SetDynLightingShadowCaster(casts);
        m->SetDynLightingShadowReceiver(receives);
        return m;
    }
    Halvane::EngineCore::Object* AddBox(const Halvane::EngineCore::Vector3& size,
                                        const Halvane::EngineCore::Vector3& position,
                                        Halvane::EngineCore::GFXMaterial* material)
    {
        using namespace Halvane::EngineCore;
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        EXPECT_NE(mesh, nullptr);
        resources.push_back(mesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        EXPECT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(subset, size, Vector3()));
        // Has to follow GenerateBox, since the bounds are computed from the vertices it makes.
        mesh->ComputeBoundingVolumes();
        Object* o = scene->CreateObject(Object::kTypeShape);
        EXPECT_NE(o, nullptr);
        o->AddFlags(Object::kFlagVisible);
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        // Set on the instance's slot 0, which belongs to the mesh's single subset.
        o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
        o->GetTransform().SetTranslation(position, Transform::kParentSpace);
        return o;
    }
    Halvane::EngineCore::Object* AddCamera(const Halvane::EngineCore::Vector3& position, float pitch)
    {
        using namespace Halvane::EngineCore;
        Object* c = scene->CreateObject(Object::kTypeCamera);
        EXPECT_NE(c, nullptr);
        c->GetTransform().SetTranslation(position, Transform::kParentSpace);
        Quaternion q;
        q.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), pitch);
        c->GetTransform().SetRotation(q, Transform::kParentSpace);
        c->GetCameraAttributes()->SetMinViewDistance(0.5f);
        c->GetCameraAttributes()->SetMaxViewDistance(100.0f);
        // The camera added last is the active one. The camera field is not set here, only in
        // BuildCasterScene.
        scene->SetActiveCamera(c);
        return c;
    }
    // A light casting shadows (flag 0x2) turned by the Euler angles.
    Halvane::EngineCore::Object* AddShadowLight(Halvane::EngineCore::ObjectLightAttributes::LightType type,
                                                const Halvane::EngineCore::Vector3& position, float ax, float ay)
    {
        using namespace Halvane::EngineCore;
        Object* light = scene->CreateObject(Object::kTypeLight);
        EXPECT_NE(light, nullptr);
        light->AddFlags(Object::kFlagVisible);
        ObjectLightAttributes* a = light->GetLightAttributes();
        a->SetType(type);
        a->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive | 0x2);
        a->SetColor(0xFFFFFFFFu);
        a->SetRange(30.0f);
        light->GetTransform().SetTranslation(position, Transform::kParentSpace);
        Quaternion q;
        q.SetAngles(ax, ay, 0.0f);
        light->GetTransform().SetRotation(q, Transform::kParentSpace);
        return light;
    }
    // The scene of the shadow tests: a receiving floor, two casting boxes on
    // it, a camera looking down at them.
    void BuildCasterScene()
    {
        using namespace Halvane::EngineCore;
        scene->GetSettings().iBackgroundColor = 0x304060FFu;
        // A pitch of 0.35 drops the line of sight by about 3.65 over the 10 units to z = 0, so it
        // passes there at a height of about 0.35, between the two boxes.
        camera = AddCamera(Vector3(0.0f, 4.0f, 10.0f), 0.35f);
        // The floor's top lies at y = 0: centre -0.1 plus half of 0.2. It receives without casting
        // and the boxes cast without receiving, so the shadows to be seen are those of the boxes
        // on the floor.
        floor = AddBox(Vector3(12.0f, 0.2f, 12.0f), Vector3(0.0f, -0.1f, 0.0f), MakeMaterial(false, true));
        casterA = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(-1.5f, 0.5f, 0.0f), MakeMaterial(true, false));
        // Twice as high as casterA, so its centre is at 1.0 to stand on the same floor. In x the
        // boxes span -2 to -1 and 1 to 2, which leaves a gap of 2 units.
        casterB = AddBox(Vector3(1.0f, 2.0f, 1.0f), Vector3(1.5f, 1.0f, -1.0f), MakeMaterial(true, false));
        // One update after all objects are placed, as the helpers only set transforms relative to
        // the parent.
        scene->UpdateAllObjects();
    }
    // Hides the base method of the same name, so the call has to be qualified.
    std::vector<RGB> RenderFrames(unsigned n) { return FrameFixture::RenderFrames(scene, n); }

    Halvane::EngineCore::Scene* scene = nullptr;
    // Null until BuildCasterScene runs, like the three below. They belong to the scene and are not
    // released separately.
    Halvane::EngineCore::Object* camera = nullptr;
    Halvane::EngineCore::Object* floor = nullptr;
    Halvane::EngineCore::Object* casterA = nullptr;
    Halvane::EngineCore::Object* casterB = nullptr;
    std::vector<Halvane::EngineCore::Resource*> resources;
    RecordingDevice recorder;
};

} // namespace QovTest
