// The sensor package driven by AI model scripts in a running game: the
// same sequence of calls made once in the Lua form on one object and once
// through the native API table on another, each line checked.
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using SensorPackageTest = SceneScriptGame;

struct Step
{
    const char* pCall; // F ( "function", arguments ), o the object under test
    const char* pSeen; // its results as probe.show writes them
};

} // namespace

TEST_F(SensorPackageTest, EverySensorRowInBothForms)
{
    // o: scaled by 2, at (1, 2, 3) in a parent at (10, 0, 0).
    const Step steps[] = {
        // Without a sensor block.
        {"F ( \"getCount\", o )", "0"},
        {"F ( \"getSphereCenterAt\", o, 0, 0 )", "nil nil nil"},
        {"F ( \"isActiveAt\", o, 0 )", "false"},
        {"F ( \"add\", nil, 1 )", "false"},
        {"F ( \"add\", probe.scene ( ), 1 )", "false"},
        // A sphere: radius 1 at the object's origin.
        {"F ( \"add\", o, sensor.kShapeTypeSphere )", "true"},
        {"F ( \"getCount\", o )", "1"},
        {"F ( \"getShapeTypeAt\", o, 0 )", "1"},
        {"F ( \"getSphereRadiusAt\", o, 0 )", "1"},
        {"F ( \"getSphereCenterAt\", o, 0, 0 )", "11 2 3"},
        {"F ( \"getSphereCenterAt\", o, 0, 1 )", "1 2 3"},
        {"F ( \"getSphereCenterAt\", o, 0, 2 )", "0 0 0"},
        {"F ( \"setSphereCenterAt\", o, 0, 13, 2, 3, -1 )", ""},
        {"F ( \"getSphereCenterAt\", o, 0, 5 )", "1 0 0"},
        {"F ( \"getSphereCenterAt\", o, 0, 1.7 )", "3 2 3"},
        {"F ( \"setSphereRadiusAt\", o, 0, 3 )", ""},
        {"F ( \"getSphereRadiusAt\", o, 0 )", "3"},
        {"F ( \"getSphereCenterAt\", o, 0, 2 )", "1 0 0"},
        // A box: both corners at the origin until sized.
        {"F ( \"add\", o, sensor.kShapeTypeBox )", "true"},
        {"F ( \"getBoxSizeAt\", o, 1 )", "0 0 0"},
        {"F ( \"setBoxCenterAt\", o, 1, 1, 1, 1, 2 )", ""},
        {"F ( \"setBoxSizeAt\", o, 1, 2, 4, -6 )", ""},
        {"F ( \"getBoxSizeAt\", o, 1 )", "2 4 6"},
        {"F ( \"getSphereCenterAt\", o, 1, 2 )", "0 -1 4"},
        {"F ( \"getBoxCenterAt\", o, 1, 2 )", "1 1 1"},
        {"F ( \"getBoxCenterAt\", o, 1, 0 )", "13 4 5"},
        {"F ( \"setBoxCenterAt\", o, 1, 13, 2, 3, 0 )", ""},
        {"F ( \"getBoxCenterAt\", o, 1, 1 )", "3 2 3"},
        {"F ( \"getBoxSizeAt\", o, 1 )", "2 4 6"},
        // Other shape values are kept.
        {"F ( \"add\", o, 259 )", "true"},
        {"F ( \"getShapeTypeAt\", o, 2 )", "3"},
        // IDs are bytes; indices are truncated, -1 reads 0.
        {"F ( \"setIDAt\", o, 0, 300 )", ""},
        {"F ( \"getIDAt\", o, -1 )", "44"},
        {"F ( \"getIDAt\", o, 2.9 )", "0"},
        {"F ( \"getIDAt\", o, 3 )", "nil"},
        {"F ( \"getBoxSizeAt\", o, 3 )", "nil nil nil"},
        {"F ( \"setActiveAt\", o, 1, false )", ""},
        {"F ( \"isActiveAt\", o, 1 )", "false"},
        {"F ( \"isActiveAt\", o, 0 )", "true"},
        {"F ( \"setAllActive\", o, false )", ""},
        {"F ( \"isActiveAt\", o, 0 )", "false"},
        {"F ( \"setAllActive\", o, true )", ""},
        {"F ( \"isActiveAt\", o, 1 )", "true"},
        {"F ( \"isActiveAt\", o, 9 )", "false"},
        // Removal renumbers; the last removal takes the block away.
        {"F ( \"removeAt\", o, 0 )", ""},
        {"F ( \"getCount\", o )", "2"},
        {"F ( \"getShapeTypeAt\", o, 0 )", "2"},
        {"F ( \"removeAt\", o, 5 )", ""},
        {"F ( \"getCount\", o )", "2"},
        {"F ( \"removeAll\", o )", ""},
        {"F ( \"getCount\", o )", "0"},
        {"F ( \"add\", o, 1 )", "true"},
        {"F ( \"removeAt\", o, 0 )", ""},
        {"F ( \"getCount\", o )", "0"},
    };
    std::string body = "\tlocal function run ( F, o )\n";
    for (const Step& s : steps)
        body += std::string("\t\tlog.message ( \"T:\", probe.show ( ") + s.pCall + " ) )\n";
    body += "\tend\n"
            "\trun ( function ( f, ... ) return sensor[f] ( ... ) end, probe.object ( \"lua\" ) )\n"
            "\trun ( function ( f, ... ) return probe.call ( \"sensor\", f, ... ) end, probe.object ( \"native\" ) )\n";
    Author({{"Runner", {{"onRun", "", body.c_str()}}}});
    Play("Runner");
    Object* parent = AddObject("parent", Object::kTypeGroup);
    ASSERT_NE(parent, nullptr);
    parent->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    std::vector<Object*> tested;
    for (const char* name : {"lua", "native"})
    {
        Object* o = AddObject(name, Object::kTypeDummy);
        ASSERT_TRUE(o && parent->AddSubObject(o));
        o->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
        o->GetTransform().SetScale(Vector3(2, 2, 2));
        o->Update(true);
        tested.push_back(o);
    }
    Run("onRun");
    const size_t n = sizeof(steps) / sizeof(steps[0]);
    ASSERT_EQ(gLines.size(), 2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(gLines[i], steps[i].pSeen) << "Lua: " << steps[i].pCall;
        EXPECT_EQ(gLines[n + i], steps[i].pSeen) << "native: " << steps[i].pCall;
    }
    for (Object* o : tested)
        EXPECT_FALSE(o->GetTypeMask() & Object::kTypeSensor);
}

TEST_F(SensorPackageTest, ASensorAddedByAScriptIsHitByRays)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal o = probe.object ( \"o\" )\n"
               "\tsensor.add ( o, sensor.kShapeTypeBox )\n"
               "\tsensor.setBoxSizeAt ( o, 0, 2, 2, 2 )\n"
               "\tsensor.setIDAt ( o, 0, 9 )\n"
               "\tlocal s = probe.scene ( )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitSensor ( s, 0, 0, 0, 0, 0, 1, 50 ) ) )\n"
               "\tsensor.setBoxCenterAt ( o, 0, 0, 0, 5, 0 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitSensor ( s, 0, 0, 0, 0, 0, 1, 50 ) ) )\n"
               "\tsensor.setActiveAt ( o, 0, false )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitSensor ( s, 0, 0, 0, 0, 0, 1, 50 ) ) )\n"}}}});
    Play("Runner");
    Object* o = AddObject("o", Object::kTypeDummy);
    ASSERT_NE(o, nullptr);
    o->GetTransform().SetTranslation(Vector3(0, 0, 20), Transform::kGlobalSpace);
    o->Update(true);
    Run("onRun");
    // About z = 20 first, then moved to z = 5 in global space; inactive, missed.
    EXPECT_EQ(gLines, std::vector<std::string>({"o 19 9", "o 4 9", "nil 0 0"}));
}
