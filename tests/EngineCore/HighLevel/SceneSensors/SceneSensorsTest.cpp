// Sensor events end to end: AI models with Lua handlers are written and
// compiled, a game runs frames over a scene whose objects carry sensors and
// AI controllers, and the handlers log what reaches them.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gLines;
void RecordMessage(int, const char* text)
{
    if (std::string(text).rfind("T:", 0) == 0)
        gLines.push_back(text + 2);
}

class SceneSensorsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        for (AIModel* m : models)
            m->Release();
        Log::SetMessageCallback(nullptr);
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // Writes models whose sensor handlers log "<model> <event> <own sensor>
    // <other sensor> <other object given>"; the model named custom has its
    // handlers flagged custom.
    void Author(const std::vector<std::string>& names, const std::string& custom)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String(home().c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home() + "Resources/Scripts' '" + home() + "Resources/AIModels'").c_str()),
                  0);
        for (const std::string& name : names)
        {
            AIModel* m = static_cast<AIModel*>(
                k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String(name.c_str())));
            ASSERT_NE(m, nullptr);
            for (const char* event : {"onSensorCollisionBegin", "onSensorCollision", "onSensorCollisionEnd"})
            {
                const std::string body = "\tlog.message ( \"T:" + name + " " + event +
                                         " \", nOwn, \" \", nOther, \" \", hOther ~= nil )\n";
                ASSERT_TRUE(m->AddHandler(String(event), String("nOwn, hOther, nOther"), name == custom,
                                          String("T"), String(body.c_str())));
            }
            m->Optimize();
            String error;
            ASSERT_GE(Halvane::Tools::CompileAIModelScripts(*m, error), 0) << error.CStr();
            ASSERT_TRUE(m->Save());
            m->Release();
        }
        // An empty scene file for the game to load.
        Scene* empty = k->GetSceneFactory()->GetScene(String("Sensors"));
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(empty->Save());
        empty->Release();
        k->Shutdown();
    }

    void Play()
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String(home().c_str()));
        Log::SetMessageCallback(&RecordMessage);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        ASSERT_TRUE(game->AddReferencedScene(String("Sensors"), 0));
        ASSERT_TRUE(game->Run());
        scene = game->GetReferencedScene(String("Sensors"));
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(scene->IsLoaded() || scene->Load());
        game->SetCurrentPlayerScene(scene);
    }

    AIModel* Model(const std::string& name)
    {
        AIModel* m = static_cast<AIModel*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(name.c_str())));
        EXPECT_NE(m, nullptr) << name;
        if (m)
            models.push_back(m);
        return m;
    }

    // An object at x with one sphere sensor of radius 1 and the given ID,
    // running the given models.
    Object* Add(float x, u8 sensorID, const std::vector<AIModel*>& ai)
    {
        Object* o = scene->CreateObject(Object::kTypeSensor);
        EXPECT_NE(o, nullptr);
        u32 index = 0;
        EXPECT_TRUE(o->GetSensorAttributes()->CreateSensor(index));
        o->GetSensorAttributes()->SetSensorIDAt(index, sensorID);
        MoveTo(o, x);
        if (!ai.empty())
        {
            EXPECT_TRUE(o->CreateAIController());
            for (AIModel* m : ai)
                EXPECT_NE(o->GetAIController()->AddAIInstance(m), nullptr);
        }
        return o;
    }
    static void MoveTo(Object* o, float x)
    {
        o->GetTransform().SetTranslation(Vector3(x, 0, 0), Transform::kParentSpace);
        o->Update(false);
    }
    // What the handlers logged during one frame.
    std::vector<std::string> Frame()
    {
        gLines.clear();
        EXPECT_TRUE(game->RunOneFrame());
        return gLines;
    }
    std::string home() const { return dir.Path() + "/"; }

    QovTest::TempDir dir;
    Game* game = nullptr;
    Scene* scene = nullptr; // held by the game
    std::vector<AIModel*> models;
};

typedef std::vector<std::string> Lines;

TEST_F(SceneSensorsTest, ContactBeginsLastsAndEndsInEveryHandler)
{
    Author({"Left", "Right", "Muted"}, "Muted");
    Play();
    AIModel* left = Model("Left");
    AIModel* right = Model("Right");
    AIModel* muted = Model("Muted");
    ASSERT_FALSE(HasFatalFailure());
    // The object nearer the origin is the first of the pair: "Left".
    Add(0, 1, {left, muted});
    Object* b = Add(5, 2, {right, left});
    // The second instance of b is disabled: only its first model hears.
    b->GetAIController()->GetAIInstanceAt(1)->Enable(false);

    EXPECT_EQ(Frame(), Lines());
    MoveTo(b, 1.5f);
    // Events are queued by one frame's sweep and delivered at the start of
    // the next.
    EXPECT_EQ(Frame(), Lines());
    EXPECT_EQ(scene->GetSensorContactCount(), 1u);
    EXPECT_EQ(Frame(), (Lines{"Left onSensorCollisionBegin 1 2 true", "Left onSensorCollision 1 2 true",
                              "Right onSensorCollisionBegin 2 1 true", "Right onSensorCollision 2 1 true"}));
    EXPECT_EQ(Frame(), (Lines{"Left onSensorCollision 1 2 true", "Right onSensorCollision 2 1 true"}));
    MoveTo(b, 5);
    EXPECT_EQ(Frame(), (Lines{"Left onSensorCollision 1 2 true", "Right onSensorCollision 2 1 true"}));
    EXPECT_EQ(scene->GetSensorContactCount(), 0u);
    EXPECT_EQ(Frame(), (Lines{"Left onSensorCollisionEnd 1 2 true", "Right onSensorCollisionEnd 2 1 true"}));
    EXPECT_EQ(Frame(), Lines());
}

TEST_F(SceneSensorsTest, PairsWithoutAIAndClearedScenesKeepNoContact)
{
    Author({"Left"}, "");
    Play();
    AIModel* left = Model("Left");
    ASSERT_FALSE(HasFatalFailure());
    Add(0, 1, {});
    Add(1.5f, 2, {});
    Frame();
    EXPECT_EQ(scene->GetSensorContactCount(), 0u);

    Object* c = Add(0.5f, 3, {left});
    Frame();
    // c touches both others.
    EXPECT_EQ(scene->GetSensorContactCount(), 2u);
    // Clearing the scene forgets its pairs: no end event is ever queued for
    // objects that are gone (and the queued ones are dropped with them).
    scene->Clear();
    EXPECT_EQ(scene->GetSensorContactCount(), 0u);
    EXPECT_EQ(Frame(), Lines());
    EXPECT_EQ(Frame(), Lines());
    EXPECT_EQ(scene->GetSensorContactCount(), 0u);
    (void)c;
}

// Objects filed in sectors that do not overlap (two siblings) are not
// tested; a sector and its descendant, or an object outside every sector,
// overlap.
TEST_F(SceneSensorsTest, OnlyObjectsInOverlappingSectorsArePaired)
{
    Author({"Left"}, "");
    Play();
    AIModel* left = Model("Left");
    ASSERT_FALSE(HasFatalFailure());
    SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_NE(sectors, nullptr);
    // The loaded scene was sectorized: a root and its two children.
    ASSERT_GE(sectors->GetSectorCount(), 3u);
    ASSERT_EQ(sectors->GetSectorAt(1).iParent, 0u);
    ASSERT_EQ(sectors->GetSectorAt(2).iParent, 0u);
    Object* a = Add(0, 1, {left});
    Object* b = Add(1.5f, 2, {left});
    const struct
    {
        i32 a, b;
        u32 contacts;
    } rows[] = {{1, 2, 0}, {1, 1, 1}, {0, 2, 1}, {2, 1, 0}, {-1, 2, 1}};
    for (const auto& row : rows)
    {
        a->SetSectorIndex(row.a);
        b->SetSectorIndex(row.b);
        Frame();
        EXPECT_EQ(scene->GetSensorContactCount(), row.contacts) << row.a << " " << row.b;
        // The next row starts without a contact.
        a->SetSectorIndex(1);
        b->SetSectorIndex(2);
        Frame();
        ASSERT_EQ(scene->GetSensorContactCount(), 0u);
    }
}

TEST_F(SceneSensorsTest, SensorsTouchByTheirShapes)
{
    Author({"Left"}, "");
    Play();
    AIModel* left = Model("Left");
    ASSERT_FALSE(HasFatalFailure());
    // A sensor of half-size 1 (sphere radius 1 or box -1..1) at the origin,
    // another at x, possibly turned about Z, of another type or inactive.
    struct Row
    {
        const char* what;
        u8 shapeA, shapeB;
        float x, turn;
        u8 typeB;
        bool activeB, touch;
    };
    const u8 S = kShapeTypeSphere, B = kShapeTypeBox;
    const Row rows[] = {
        {"spheres apart by the sum of their radii", S, S, 2.0f, 0, 2, true, false},
        {"overlapping spheres", S, S, 1.99f, 0, 2, true, true},
        {"a sphere on a box face", S, B, 2.0f, 0, 2, true, true},
        {"a sphere short of a box face", S, B, 2.01f, 0, 2, true, false},
        {"a box face on a sphere", B, S, 2.0f, 0, 2, true, true},
        {"boxes apart", B, B, 2.5f, 0, 2, true, false},
        {"a turned box's corner in a box", B, B, 2.3f, 0.7853982f, 2, true, true},
        {"the same box not turned", B, B, 2.3f, 0, 2, true, false},
        {"a sensor of another type", S, S, 1.0f, 0, 1, true, false},
        {"an inactive sensor", S, S, 1.0f, 0, 2, false, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        scene->RemoveAllObjects();
        Frame();
        Object* a = Add(0, 1, {left});
        Object* b = Add(0, 2, {});
        for (Object* o : {a, b})
        {
            // The sphere centre and the box minimum share a field.
            ObjectSensorAttributes* s = o->GetSensorAttributes();
            const u8 shape = o == a ? r.shapeA : r.shapeB;
            s->SetSensorShapeTypeAt(0, (ObjectSensorShapeType)shape);
            if (shape == kShapeTypeBox)
                s->SetSensorLocalBoxAt(0, Box(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
            else
                s->SetSensorLocalSphereAt(0, Sphere(Vector3(0, 0, 0), 1.0f));
        }
        b->GetSensorAttributes()->SetSensorTypeAt(0, (ObjectSensorType)r.typeB);
        b->GetSensorAttributes()->SetSensorActiveAt(0, r.activeB);
        Quaternion q;
        q.SetAngles(0.0f, 0.0f, r.turn);
        b->GetTransform().SetRotation(q, Transform::kParentSpace);
        MoveTo(b, r.x);
        Frame();
        EXPECT_EQ(scene->GetSensorContactCount(), r.touch ? 1u : 0u);
    }
}

TEST_F(SceneSensorsTest, ObjectIdentifiersNeverShareAContact)
{
    // Object 0x800001 with sensor 0 and object 1 with sensor 1 agree in the
    // low 23 bits of the identifier with the sensor ID above them; both
    // touch object 2 and each pair is a contact of its own.
    Author({"Left"}, "");
    Play();
    AIModel* left = Model("Left");
    ASSERT_FALSE(HasFatalFailure());
    struct Placed
    {
        u32 id;
        u8 sensor;
        float x;
    };
    for (const Placed& p : {Placed{2, 0, 0.0f}, Placed{1, 1, 1.5f}, Placed{0x800001, 0, -1.5f}})
    {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeSensor, 0);
        o->SetID(p.id);
        u32 index = 0;
        o->GetSensorAttributes()->CreateSensor(index);
        o->GetSensorAttributes()->SetSensorIDAt(index, p.sensor);
        ASSERT_TRUE(scene->RestoreObject(o));
        o->Release();
        MoveTo(o, p.x);
        if (p.id == 2)
        {
            o->CreateAIController();
            o->GetAIController()->AddAIInstance(left);
        }
    }
    Frame();
    EXPECT_EQ(scene->GetSensorContactCount(), 2u);
    const Lines lines = Frame();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Left onSensorCollisionBegin 0 1 true"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Left onSensorCollisionBegin 0 0 true"), 1);
}

} // namespace
