// The scene package driven by AI model scripts in a running game: users,
// tags and runtime objects made, tagged, merged and destroyed, the object
// table, events to every object and to the users, and rays cast at sensors,
// in the Lua form and through the native API table.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "SceneScriptGame.h"

#include <cstring>

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using ScenePackageTest = SceneScriptGame;

// A user model whose handler onRun runs body with s the user's scene, and
// whose further handlers are given.
ModelSource Runner(const std::string& body, std::vector<Handler> more = {})
{
    // onRun's body is passed on as a pointer into this string, so the string has to outlive the
    // call. Being static it is also shared: a second call rewrites it, and a pointer handed out
    // earlier no longer shows the old body.
    static std::string kept;
    kept = "\tlocal s = probe.scene ( )\n" + body;
    more.insert(more.begin(), Handler{"onRun", "", kept.c_str()});
    return {"Runner", more};
}

// Each hexadecimal identifier in the lines replaced by the name given.
std::vector<std::string> Renamed(std::vector<std::string> lines, const std::vector<std::pair<std::string, std::string>>& names)
{
    // The search starts again from the front of the line after each replacement, so a new name
    // must not contain the text it replaces, or the loop would not end. Names such as "r1" for
    // eight-digit identifiers meet this.
    for (std::string& line : lines)
        for (const auto& n : names)
            for (size_t at = line.find(n.first); at != std::string::npos; at = line.find(n.first))
                line.replace(at, n.first.size(), n.second);
    return lines;
}

// The parameter type makes each literal one element. A braced pair of literals given straight to a
// std::string would instead match its constructor from two iterators. The call's parentheses also
// keep the list's commas from splitting the arguments of EXPECT_EQ.
std::vector<std::string> Lines(std::initializer_list<const char*> l)
{
    return std::vector<std::string>(l.begin(), l.end());
}

} // namespace

TEST_F(ScenePackageTest, NameUsersAndTheObjectTableInIdentifierOrder)
{
    // With one user in the scene, n is 1 and index n is one past the end, which gives nil, while
    // -1 answers the first user just as 0 does. Lua's for includes its upper bound, so the object
    // loop also reads one index past the end on purpose. The last line passes nil, a runtime
    // object and a string where a scene is expected.
    Author({Runner("\tlog.message ( \"T:\", probe.show ( scene.getName ( s ), scene.getUserCount ( s ) ) )\n"
                   "\tlocal n = scene.getUserCount ( s )\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.getUserAt ( s, 0 ), scene.getUserAt ( s, n ),\n"
                   "\t\tscene.getUserAt ( s, -1 ) ) )\n"
                   "\tlocal r = scene.createRuntimeObject ( s, \"\" )\n"
                   "\tlocal list = \"\"\n"
                   "\tfor i = 0, scene.getObjectCount ( s ) do\n"
                   "\t\tlist = list .. probe.show ( scene.getObjectAt ( s, i ) ) .. \",\"\n"
                   "\tend\n"
                   "\tlog.message ( \"T:\", list )\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.getName ( nil ), scene.getObjectCount ( r ),\n"
                   "\t\tscene.getObjectAt ( r, 0 ), scene.getUserAt ( \"1\", 0 ) ) )\n")});
    Play("Runner");
    Object* a = AddObject("a", Object::kTypeDummy);
    Object* group = AddObject("g", Object::kTypeGroup);
    Object* child = gScene->CreateObject((u32)Object::kTypeDummy);
    ASSERT_TRUE(a && group && child);
    // The child is made directly on the scene and not through AddObject, so its name is entered by
    // hand; without it the expected list would show its identifier.
    gNamed["c"] = child;
    ASSERT_TRUE(group->AddSubObject(child));
    Run("onRun");
    const std::string user = "user" + std::to_string(game->GetCurrentPlayerID());
    ASSERT_EQ(gLines.size(), 4u);
    EXPECT_EQ(gLines[0], "'Level' 1");
    EXPECT_EQ(gLines[1], user + " nil " + user);
    // Every object of the table, the group's child too, then nil past the
    // end; the scene's own objects come before the runtime one.
    std::string expected;
    // Holds whether the previous key carried the runtime flag. An unflagged key right after a
    // flagged one fails the check below: the flags 0, 0, 1 pass, while 0, 1, 0 fail at the third
    // key.
    bool runtime = false;
    const Scene::ObjectTable& table = gScene->GetObjectTable();
    for (u32 i = 0; i < table.GetCount(); ++i)
    {
        std::string name;
        // Looks the name up backwards, from the object pointer to its entry in gNamed. An object
        // without an entry, such as the one the script creates, is expected as its key in eight
        // hexadecimal digits.
        for (const auto& n : gNamed)
            if (n.second == table.GetValueAt(i))
                name = n.first;
        if (name.empty())
        {
            char id[16];
            std::snprintf(id, sizeof(id), "%08X", table.GetKeyAt(i));
            name = id;
        }
        expected += name + ",";
        EXPECT_TRUE(!runtime || (table.GetKeyAt(i) & Game::kRuntimeIDFlag)) << name;
        runtime = (table.GetKeyAt(i) & Game::kRuntimeIDFlag) != 0;
    }
    // The closing "nil," is the answer to the one index past the end that the script's loop reads.
    EXPECT_EQ(gLines[2], expected + "nil,");
    // The expected text is built from the same table the script reads, so an object absent from
    // the table would be absent from both and the comparison would still pass. These three
    // searches rule that out. Identifiers are printed with upper-case digits, so "a," cannot match
    // one that ends in A.
    EXPECT_NE(expected.find("a,"), std::string::npos);
    EXPECT_NE(expected.find("c,"), std::string::npos);
    EXPECT_NE(expected.find("g,"), std::string::npos);
    // Wrong-kind and missing handles give the failure results.
    EXPECT_EQ(gLines[3], "'' 0 nil nil");
}

TEST_F(ScenePackageTest, TagsOfRuntimeObjects)
{
    // Of the first seven calls, three give r1, r2 and r3 their tags. The other four fail: r3
    // already has "ab", "bb" belongs to r1, a is the scene's own object, and nil is no scene. The
    // local function tags lists the table in index order and reads one index past its end, which
    // shows as an empty tag and nil.
    Author({Runner("\tlocal r1 = scene.createRuntimeObject ( s, \"\" )\n"
                   "\tlocal r2 = scene.createRuntimeObject ( s, \"\" )\n"
                   "\tlocal r3 = scene.createRuntimeObject ( s, \"\" )\n"
                   "\tlocal a = probe.object ( \"a\" )\n"
                   "\tlog.message ( \"T:\", probe.show ( r1, r2, r3 ) )\n"
                   "\tlocal function tags ( )\n"
                   "\t\tlocal t = \"\"\n"
                   "\t\tfor i = 0, scene.getTaggedObjectCount ( s ) do\n"
                   "\t\t\tt = t .. probe.show ( scene.getTaggedObjectTagAt ( s, i ), scene.getTaggedObjectAt ( s, i ) ) .. \",\"\n"
                   "\t\tend\n"
                   "\t\tlog.message ( \"T:\", scene.getTaggedObjectCount ( s ), \" \", t )\n"
                   "\tend\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.setRuntimeObjectTag ( s, r1, \"bb\" ),\n"
                   "\t\tscene.setRuntimeObjectTag ( s, r2, \"b\" ), scene.setRuntimeObjectTag ( s, r3, \"ab\" ),\n"
                   "\t\tscene.setRuntimeObjectTag ( s, r3, \"ab\" ), scene.setRuntimeObjectTag ( s, r2, \"bb\" ),\n"
                   "\t\tscene.setRuntimeObjectTag ( s, a, \"a\" ), scene.setRuntimeObjectTag ( nil, r1, \"n\" ) ) )\n"
                   "\ttags ( )\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.getTaggedObject ( s, \"b\" ) == nil,\n"
                   "\t\tscene.getTaggedObject ( s, \"B\" ), scene.getObjectTag ( s, r1 ), scene.getObjectTag ( s, a ),\n"
                   "\t\tscene.getTaggedObjectTagAt ( s, -1 ) ) )\n"
                   "\t-- A new tag replaces the old one; no tag or an empty one takes it away.\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.setRuntimeObjectTag ( s, r3, \"c\" ),\n"
                   "\t\tscene.getObjectTag ( s, r3 ), scene.getTaggedObject ( s, \"ab\" ),\n"
                   "\t\tscene.setRuntimeObjectTag ( s, r1 ), scene.setRuntimeObjectTag ( s, r1, \"\" ),\n"
                   "\t\tscene.getObjectTag ( s, r1 ), scene.setRuntimeObjectTag ( s, r1, 5 ) ) )\n"
                   "\ttags ( )\n"
                   "\tscene.destroyRuntimeObject ( s, r2 )\n"
                   "\tscene.destroyRuntimeObject ( s, a )\n"
                   "\ttags ( )\n"
                   "\tlog.message ( \"T:\", probe.show ( probe.call ( \"scene\", \"getTaggedObject\", s, \"c\" ),\n"
                   "\t\tprobe.call ( \"scene\", \"getTaggedObjectTagAt\", s, 1 ),\n"
                   "\t\tprobe.call ( \"scene\", \"setRuntimeObjectTag\", s, r3, \"5\" ) ) )\n")});
    Play("Runner");
    ASSERT_NE(AddObject("a", Object::kTypeDummy), nullptr);
    Run("onRun");
    ASSERT_FALSE(gLines.empty());
    const std::string ids = gLines[0];
    // Three identifiers of eight digits and two spaces make 26 characters, so they start at 0, 9
    // and 18. Stopping here on another length keeps the substr and stoul calls below from working
    // on something that is not an identifier.
    ASSERT_EQ(ids.size(), 26u) << ids;
    const u32 r2 = (u32)std::stoul(ids.substr(9, 8), nullptr, 16);
    // The table is ordered by tag length first and by characters second: "b" comes before "ab",
    // and "ab" before "bb". Lookup is case-sensitive, so "B" finds nothing. Taking the tag from r1
    // succeeds even when it has none left, and the number 5 becomes the tag "5", which is why the
    // last call, giving "5" to r3, fails. Destroying r2 takes its tag out of the table at once, so
    // the count drops from 3 to 2 within the same script.
    EXPECT_EQ(Renamed(gLines, {{ids.substr(0, 8), "r1"}, {ids.substr(9, 8), "r2"}, {ids.substr(18, 8), "r3"}}),
              Lines({"r1 r2 r3", "true true true false false false false", "3 'b' r2,'ab' r3,'bb' r1,'' nil,",
                     "false nil 'bb' '' 'b'", "true 'c' nil true true '' true", "3 '5' r1,'b' r2,'c' r3,'' nil,",
                     "2 '5' r1,'c' r3,'' nil,", "r3 'c' false"}));
    // The destroyed object stays in the scene until the frame ends; the
    // scene's own object is not destroyed.
    const u32 before = gScene->GetObjectCount();
    EXPECT_NE(gScene->GetObjectWithID(r2), nullptr);
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gScene->GetObjectWithID(r2), nullptr);
    EXPECT_EQ(gScene->GetObjectCount(), before - 1);
    EXPECT_EQ(gScene->GetObjectWithID(gNamed["a"]->GetID()), gNamed["a"]);
}

TEST_F(ScenePackageTest, RuntimeObjectsFromModelsAndGroups)
{
    Author({Runner("\tlocal e = scene.createRuntimeObject ( s, \"\" )\n"
                   "\tlocal m = scene.createRuntimeObject ( s, \"Crate\" )\n"
                   "\tlocal x = scene.createRuntimeObject ( s, \"Missing\" )\n"
                   "\tlog.message ( \"T:\", probe.show ( e, m, x, scene.createRuntimeObject ( nil, \"\" ) ) )\n"
                   "\tscene.destroyRuntimeObject ( s, probe.object ( \"child\" ) )\n"
                   "\tlog.message ( \"T:\", probe.show ( scene.combineRuntimeObjectsGroup ( s, probe.object ( \"shapes\" ) ) ~= nil,\n"
                   "\t\tscene.combineRuntimeObjectsGroup ( s, probe.object ( \"mixed\" ) ),\n"
                   "\t\tscene.combineRuntimeObjectsGroup ( s, probe.object ( \"fileGroup\" ) ) ) )\n")});
    Play("Runner");
    // An object model registered by name, with a sensor block and hidden.
    ObjectModelFactory* models = Kernel::GetInstance()->GetObjectModelFactory();
    ObjectModel* crate = models->CreateObjectModel(Object::kTypeSensor);
    ASSERT_NE(crate, nullptr);
    crate->SetName(String("Crate"));
    // Hidden on purpose: an object made from no model is visible, so a hidden result shows that
    // the flag came from the model.
    crate->GetDefaultObject()->RemoveFlags(Object::kFlagVisible);

    // A runtime group with one runtime child.
    Object* group = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* child = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    // The child is not added to the scene by a call of its own. It comes in with its group when
    // the group is added, and the lookup by identifier after the script relies on that.
    ASSERT_TRUE(group && child && group->CreateAttributes(Object::kTypeGroup) && group->AddSubObject(child));
    ASSERT_TRUE(gScene->AddObject(group));
    gNamed["group"] = group;
    gNamed["child"] = child;

    // A group of one runtime shape, which merges; a group with a scene
    // object as member, and a scene object as group, which do not.
    GFXMesh* mesh = nullptr;
    ASSERT_TRUE(GFXMesh::Create(mesh));
    GFXVertexBuffer* vb = nullptr;
    // A single triangle is enough geometry for a shape that can be merged. Only the positions are
    // written.
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 3, &vb));
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // 12 bytes are the three floats of one position.
    for (u32 i = 0; i < 3; ++i)
        std::memcpy(vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition), p[i], 12);
    vb->Unlock();
    GFXMeshSubset* subset = mesh->CreateSubset();
    subset->SetVB(vb);
    // Gives up the test's own reference once the subset has the buffer; the subset goes on using
    // it to build its indices.
    vb->Release();
    ASSERT_TRUE(subset->BuildIB());
    // Two shapes on the same mesh: shape goes into the runtime group that merges, shape2 into
    // fileGroup. Since both groups hold a runtime shape of the same kind, the refusal of fileGroup
    // comes from the group being a scene object and not from its content.
    Object* shape = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* shape2 = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    for (Object* o : {shape, shape2})
        ASSERT_TRUE(o && o->CreateAttributes(Object::kTypeShape) && o->GetShapeAttributes()->CreateMeshInstance(mesh));
    // Released only after both shapes have made their mesh instances from it.
    mesh->Release();
    Object* shapes = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_TRUE(shapes && shapes->CreateAttributes(Object::kTypeGroup) && shapes->AddSubObject(shape));
    ASSERT_TRUE(gScene->AddObject(shapes));
    gNamed["shapes"] = shapes;
    Object* mixed = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_TRUE(mixed && mixed->CreateAttributes(Object::kTypeGroup) && gScene->AddObject(mixed));
    gNamed["mixed"] = mixed;
    Object* plain = AddObject("plain", Object::kTypeDummy);
    ASSERT_TRUE(plain && mixed->AddSubObject(plain));
    Object* fileGroup = AddObject("fileGroup", Object::kTypeGroup);
    ASSERT_TRUE(fileGroup && fileGroup->AddSubObject(shape2));

    // Counted once all objects are in place, so the differences checked below come from the script
    // alone.
    const u32 objects = gScene->GetObjectCount();
    Run("onRun");
    ASSERT_EQ(gLines.size(), 3u);
    EXPECT_EQ(gLines[0], "W:Cannot load object model 'Missing'");
    EXPECT_EQ(gLines[2], "true nil nil");
    // The empty object is visible and bare; the model's object keeps the
    // model's blocks and visibility; both are in the scene under runtime
    // identifiers.
    const std::string& made = gLines[1];
    // Guards the substr calls: two eight-digit identifiers, at 0 and 9, followed by two nils for
    // the missing model and the missing scene.
    ASSERT_EQ(made.size(), std::string("XXXXXXXX XXXXXXXX nil nil").size()) << made;
    const u32 emptyID = (u32)std::stoul(made.substr(0, 8), nullptr, 16);
    const u32 modelID = (u32)std::stoul(made.substr(9, 8), nullptr, 16);
    EXPECT_GE(emptyID, Game::kFirstRuntimeID);
    Object* empty = gScene->GetObjectWithID(emptyID);
    Object* fromModel = gScene->GetObjectWithID(modelID);
    ASSERT_TRUE(empty && fromModel);
    EXPECT_EQ(empty->GetTypeMask(), 0u);
    EXPECT_TRUE(empty->GetFlags() & Object::kFlagVisible);
    EXPECT_EQ(fromModel->GetTypeMask(), (u32)Object::kTypeSensor);
    EXPECT_FALSE(fromModel->GetFlags() & Object::kFlagVisible);
    // The last child left its group, which lost its group block; the child
    // stays listed until the frame ends.
    EXPECT_FALSE(group->GetTypeMask() & Object::kTypeGroup);
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(gScene->GetObjectWithID(child->GetID()), child);
    // Made: the empty object, the model's and the merged shape.
    EXPECT_EQ(gScene->GetObjectCount(), objects + 3);
    ASSERT_TRUE(game->RunOneFrame());
    // Of the three objects gained, none is lost; the drop by one is the destroyed child, which
    // leaves the scene with the end of the frame.
    EXPECT_EQ(gScene->GetObjectCount(), objects + 2);
    // Gives back the reference the test got when it created the model.
    crate->Release();
}

TEST_F(ScenePackageTest, EventsToEveryObjectByModelOrHandler)
{
    // The shared handler body shows the receiving object first and then its four parameters, so a
    // dropped or shifted argument can be seen in the line.
    const char* const show = "\tlog.message ( \"T:\", probe.show ( this.getObject ( ), n, o, s, b ) )\n";
    // The first call passes six values, of which the scene handle s and the table are unsupported.
    // These two are left out and the rest close up, so true arrives as the fourth parameter b,
    // while nil keeps its place as o. The calls numbered 3 reach nobody: "*x" is taken as a model
    // name and not as a pattern, nil names no model, and d1 is not a scene.
    Author({{"Door", {{"onOpen", "n, o, s, b", show}}},
            {"Lamp", {{"onOpen", "n, o, s, b", show}}},
            {"Fan", {{"onSpin", "", "\tlog.message ( \"T:Fan\" )\n"}}},
            Runner("\tscene.sendEventToAllObjects ( s, \"*\", \"onOpen\", 1, nil, \"x\", s, true, { } )\n"
                   "\tlog.message ( \"T:--\" )\n"
                   "\tscene.sendEventToAllObjects ( s, \"Door\", \"onOpen\", 2, probe.object ( \"d1\" ) )\n"
                   "\tscene.sendEventToAllObjects ( s, \"*x\", \"onOpen\", 3 )\n"
                   "\tscene.sendEventToAllObjects ( s, nil, \"onOpen\", 3 )\n"
                   "\tscene.sendEventToAllObjects ( probe.object ( \"d1\" ), \"*\", \"onOpen\", 3 )\n"
                   "\tprobe.call ( \"scene\", \"sendEventToAllObjects\", s, \"Lamp\", \"onOpen\", 4, \"y\" )\n"
                   "\tprobe.call ( \"scene\", \"sendEventToAllObjects\", s, \"*\", \"onSpin\", s )\n")});
    Play("Runner");
    ASSERT_NE(AddObject("d1", Object::kTypeDummy, {"Door"}), nullptr);
    ASSERT_NE(AddObject("plain", Object::kTypeDummy), nullptr);
    // Carries two models, so an event sent to every model reaches this object twice, while one
    // sent to "Door" or "Lamp" reaches it once.
    ASSERT_NE(AddObject("d2", Object::kTypeDummy, {"Lamp", "Door"}), nullptr);
    ASSERT_NE(AddObject("fan", Object::kTypeDummy, {"Fan"}), nullptr);
    ASSERT_TRUE(game->RunOneFrame());
    // Drops whatever the frame before logged, so that the comparison sees only the lines of onRun.
    gLines.clear();
    Run("onRun");
    // Only queued during the call; each of the three messages of the first
    // call reports its unsupported values, as a single event would.
    std::vector<std::string> reports;
    // The three messages go to the Door of d1 and to the Lamp and the Door of d2; Fan has no
    // onOpen and gets none. Each reports the scene handle and then the table, which makes six
    // lines before the "--".
    for (int i = 0; i < 3; ++i)
        reports.insert(reports.end(), {"W:Unsupported handle argument type : only use object handles",
                                       "W:Unsupported argument : please contact support (because it should be)"});
    // The single report after the "--" comes from the last call, which passes the scene handle to
    // Fan's onSpin.
    reports.insert(reports.end(), {"--", "W:Unsupported handle argument type : only use object handles"});
    EXPECT_EQ(gLines, reports);
    // No argument may stay behind after the sends, including those that found no receiver.
    EXPECT_EQ(game->GetMessageManager()->GetPendingArgumentCount(), 0u);
    gLines.clear();
    ASSERT_TRUE(game->RunOneFrame());
    // Objects in identifier order, each one's instances in its order.
    EXPECT_EQ(gLines, Lines({"d1 1 nil 'x' true", "d2 1 nil 'x' true", "d2 1 nil 'x' true", "d1 2 d1 nil nil",
                             "d2 2 d1 nil nil", "d2 4 'y' nil nil", "Fan"}));
}

TEST_F(ScenePackageTest, EventsToTheUsersOfAScene)
{
    // Unlike the sends to objects, "*" is no wildcard here: the call with 8 reaches nobody, and
    // neither does the one with a nil model. So of 7, 8, 9 and 10 only 7 and 9 arrive.
    Author({Runner("\tscene.sendEventToAllUsers ( s, \"Runner\", \"onHello\", 7, \"z\", { } )\n"
                   "\tprobe.call ( \"scene\", \"sendEventToAllUsers\", s, \"*\", \"onHello\", 8 )\n"
                   "\tprobe.call ( \"scene\", \"sendEventToAllUsers\", s, \"Runner\", \"onHello\", 9, true )\n"
                   "\tscene.sendEventToAllUsers ( s, nil, \"onHello\", 10 )\n",
                   {{"onHello", "n, x", "\tlog.message ( \"T:\", probe.show ( n, x ) )\n"}})});
    Play("Runner");
    // The size before the script is kept for comparison: the queue has to grow during the call,
    // while no onHello line appears until the next frame.
    const u32 queued = game->GetMessageManager()->GetImmediateQueueSize();
    Run("onRun");
    EXPECT_EQ(gLines, Lines({"W:Unsupported argument : please contact support (because it should be)"}));
    EXPECT_GT(game->GetMessageManager()->GetImmediateQueueSize(), queued);
    gLines.clear();
    ASSERT_TRUE(game->RunOneFrame());
    EXPECT_EQ(gLines, Lines({"7 'z'", "9 true"}));
    // Sent to a scene the user is not in, nothing reaches the user.
    ASSERT_TRUE(game->AddReferencedScene(String("Other"), 0));
    // Swapping gScene makes the same onRun body send to this scene. The handler still runs for the
    // user, who is not one of the scene's players.
    gScene = game->GetReferencedScene(String("Other"));
    ASSERT_TRUE(gScene && !gScene->HasPlayer(game->GetCurrentPlayerID()));
    Run("onRun");
    // The script logs its warning while it runs; clearing it here leaves only what the frame
    // delivers.
    gLines.clear();
    ASSERT_TRUE(game->RunOneFrame());
    // gLines[0] is evaluated only when the expectation fails, and then there is a first line to
    // show.
    EXPECT_TRUE(gLines.empty()) << gLines[0];
}

struct Ray
{
    // Holds the whole call without the package name, as in "getFirstHitSensor ( s, ... )". The
    // test cuts it apart at the first space and at the outer parentheses, so the space after the
    // name is required.
    const char* pCall; // arguments after the scene handle
    const char* pExpected;
};

// Results are the sensor's object, the distance and, except for the search by a single identifier,
// the sensor's identifier. The direction is normalised and the length counts in world units:
// direction 2 with length 3 misses the sphere that starts at 4, though 2 x 3 would reach it, and
// length 4 just touches it. A ray starting inside a sensor hits at distance 0. A zero direction,
// even inside the sphere, and a zero or negative length hit nothing, and neither does a range
// whose lower end is above its upper one.
TEST_F(ScenePackageTest, RaysHitTheSensorsPlacedForThem)
{
    // Along +x from the origin: a sphere (ID 1) about x = 5, a box (ID 2,
    // half size 1) about x = 10 turned 45 degrees about y, an inactive sensor
    // (ID 3) at 20, a sensor of an inactive object (ID 4) at 30, a sensor
    // without extent (shape 3, ID 5) at 40, and a sphere of radius 1 on an
    // object scaled by 2 (ID 6) at y = -10.
    const Ray rays[] = {
        {"getFirstHitSensor ( s, 0, 0, 0, 1, 0, 0, 100 )", "s1 4 1"},
        {"getFirstHitSensor ( s, 7, 0, 0, 1, 0, 0, 100 )", "s2 1.586 2"},
        {"getFirstHitSensor ( s, 5, 0.5, 0, 1, 0, 0, 100 )", "s1 0 1"},
        {"getFirstHitSensor ( s, 0, 0, 0, 1, 0, 0, 3 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 0, 0, 0, 2, 0, 0, 3 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 0, 0, 0, 2, 0, 0, 4 )", "s1 4 1"},
        {"getFirstHitSensor ( s, 0, 0, 0, 1, 0, 0, 0 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 5, 0, 0, 0, 0, 0, 10 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 7, 0, 0, 1, 0, 0, -100 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 25, 0, 0, 1, 0, 0, 100 )", "nil 0 0"},
        {"getFirstHitSensor ( s, 0, -5, 0, 0, -1, 0, 100 )", "s6 3 6"},
        {"getFirstHitSensor ( nil, 0, 0, 0, 1, 0, 0, 100 )", "nil 0 0"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 100, 2 )", "s2 8.586"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 100, 258 )", "s2 8.586"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 100, 3 )", "nil 0"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 100, 4 )", "nil 0"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 100, 5 )", "nil 0"},
        {"getFirstHitSensorWithID ( s, 0, 0, 0, 1, 0, 0, 5, 2 )", "nil 0"},
        {"getFirstHitSensorWithIDInRange ( s, 0, 0, 0, 1, 0, 0, 100, 2, 6 )", "s2 8.586 2"},
        {"getFirstHitSensorWithIDInRange ( s, 0, 0, 0, 1, 0, 0, 100, 0, 1 )", "s1 4 1"},
        {"getFirstHitSensorWithIDInRange ( s, 0, 0, 0, 1, 0, 0, 100, 2, 1 )", "nil 0 0"},
    };
    std::string body;
    for (const Ray& r : rays)
    {
        // Builds the native form from the Lua form, so each ray is written once. For
        // "getFirstHitSensor ( s, 0 )" the name is the text before the space and args is " s, 0 "
        // with its outer spaces, which is why no space is added around it below.
        const std::string call = r.pCall;
        const std::string name = call.substr(0, call.find(' '));
        const std::string args = call.substr(call.find('(') + 1, call.rfind(')') - call.find('(') - 1);
        body += "\tlog.message ( \"T:\", probe.show ( scene." + call + " ) )\n";
        body += "\tlog.message ( \"T:\", probe.show ( probe.call ( \"scene\", \"" + name + "\"," + args + ") ) )\n";
    }
    Author({Runner(body)});
    Play("Runner");
    struct Placed
    {
        const char* pName;
        Vector3 vAt;
        u8 iID;
        u8 iShape;
    };
    // The identifiers are single bytes, and one given by a script keeps its low 8 bits: the ray
    // that asks for 258 finds sensor 2, since 258 - 256 = 2.
    const Placed placed[] = {{"s1", Vector3(5, 0, 0), 1, kShapeTypeSphere},  {"s2", Vector3(10, 0, 0), 2, kShapeTypeBox},
                             {"s3", Vector3(20, 0, 0), 3, kShapeTypeSphere}, {"s4", Vector3(30, 0, 0), 4, kShapeTypeSphere},
                             {"s5", Vector3(40, 0, 0), 5, 3},                {"s6", Vector3(0, -10, 0), 6, kShapeTypeSphere}};
    for (const Placed& p : placed)
    {
        Object* o = AddObject(p.pName, Object::kTypeDummy);
        ASSERT_TRUE(o && o->CreateAttributes(Object::kTypeSensor));
        ObjectSensorAttributes* sensors = o->GetSensorAttributes();
        u32 i = 0;
        // CreateSensor writes the new sensor's index into i, which the setters below use.
        ASSERT_TRUE(sensors->CreateSensor(i));
        sensors->SetSensorIDAt(i, p.iID);
        sensors->SetSensorShapeTypeAt(i, (ObjectSensorShapeType)p.iShape);
        // Only the box gets an extent here. The spheres keep the one they are created with, a
        // radius of 1, as the first ray shows: it meets the sphere about x = 5 at 4.
        if (p.iShape == kShapeTypeBox)
            sensors->SetSensorLocalBoxAt(i, Box(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
        o->GetTransform().SetTranslation(p.vAt, Transform::kGlobalSpace);
    }
    Quaternion turn;
    // The angle is a quarter of pi, 45 degrees. It turns an edge of the box towards the origin, at
    // half the diagonal of its 2 by 2 section, 1.414, from the centre. The hit is therefore at 10
    // - 1.414 = 8.586 from the origin, and at 1.586 from x = 7; unturned it would be 9 and 2.
    turn.SetAngles(0.0f, 0.785398163f, 0.0f);
    gNamed["s2"]->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    // Two different ways to be passed over: s3 has its sensor switched off, while s4 keeps an
    // active sensor on an object that is not active.
    gNamed["s3"]->GetSensorAttributes()->SetSensorActiveAt(0, false);
    gNamed["s4"]->RemoveState(Object::kStateActive);
    // The scale doubles the radius to 2, so the top of the sphere is at y = -8, and the ray going
    // down from y = -5 meets it at 3.
    gNamed["s6"]->GetTransform().SetScale(Vector3(2, 2, 2));
    // Runs as a loop of its own after the last change of transform, state and sensor. Refreshing
    // each object while it was being placed would leave the turn, the scale and the two
    // deactivations out of the scene's cache.
    for (const Placed& p : placed)
    {
        gNamed[p.pName]->Update(true);
        gScene->UpdateFastAccessCacheForObject(gNamed[p.pName]);
    }
    Run("onRun");
    // Each ray logs two lines, the Lua form at 2 * i and the native form at 2 * i + 1. A wrong
    // count stops the test before the loop indexes past the lines.
    ASSERT_EQ(gLines.size(), 2 * (sizeof(rays) / sizeof(rays[0])));
    for (size_t i = 0; i < sizeof(rays) / sizeof(rays[0]); ++i)
    {
        EXPECT_EQ(gLines[2 * i], rays[i].pExpected) << "Lua: " << rays[i].pCall;
        EXPECT_EQ(gLines[2 * i + 1], rays[i].pExpected) << "native: " << rays[i].pCall;
    }
}
