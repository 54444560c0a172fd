// The shape package's run-time curves driven by AI model scripts in both
// forms: a curve added to an object without a shape block, type bytes,
// points and their bounds, colours and opacities by the byte rule, and
// evaluation of points and colours along the curve.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class ShapeCurvesTest : public QovTest::ScriptedSceneGame
{
};

TEST_F(ShapeCurvesTest, ScriptsBuildEditAndEvaluateCurves)
{
    Author({{"Drafter",
             "\tlocal h = this.getObject ( )\n"
             "\tB ( \"count.none\", \"shape\", \"getCurveCount\", h )\n"
             "\tB ( \"add\", \"shape\", \"addCurve\", h, 257 )\n"
             "\tB ( \"count\", \"shape\", \"getCurveCount\", h )\n"
             "\tB ( \"points.new\", \"shape\", \"getCurvePointCount\", h, 0 )\n"
             "\tB ( \"start.new\", \"shape\", \"getCurveStartColor\", h, 0 )\n"
             "\tB ( \"eval.new\", \"shape\", \"evaluateCurve\", h, 0, 0.3 )\n"
             "\tshape.addCurvePoint ( h, 0, 0, 0, 0 )\n"
             "\tnative.call ( \"shape\", \"addCurvePoint\", h, 0, 4, 8, -4 )\n"
             "\tB ( \"two\", \"shape\", \"evaluateCurve\", h, 0, 0.25 )\n"
             "\tshape.setCurveStartColor ( h, 0, 2, -1, 0.5 )\n"
             "\tshape.setCurveEndColor ( h, 0, 0, 0, 1 )\n"
             "\tshape.setCurveEndOpacity ( h, 0, 0 )\n"
             "\tshape.setCurveStartOpacity ( h, 0, 0.5 )\n"
             "\tB ( \"start\", \"shape\", \"getCurveStartColor\", h, 0 )\n"
             "\tB ( \"low\", \"shape\", \"evaluateCurve\", h, 0, -3 )\n"
             "\tB ( \"high\", \"shape\", \"evaluateCurve\", h, 0, 7 )\n"
             "\tshape.setCurvePoint ( h, 0, 1, 1, 1, 1 )\n"
             "\tB ( \"moved\", \"shape\", \"getCurvePoint\", h, 0, 1 )\n"
             "\tB ( \"past\", \"shape\", \"getCurvePoint\", h, 0, 2 )\n"
             "\tB ( \"past.count\", \"shape\", \"getCurvePointCount\", h, 5 )\n"
             // An unknown type of three points runs along its segments.
             "\tshape.addCurve ( h, 9 )\n"
             "\tfor i, x in ipairs ( { 0, 2, 2 } ) do shape.addCurvePoint ( h, 2, x, i == 3 and 2 or 0, 0 ) end\n"
             "\tB ( \"unknown\", \"shape\", \"evaluateCurve\", h, 2, 0.75 )\n"
             "\tshape.removeCurvePoint ( h, 2, 5 )\n"
             "\tB ( \"kept\", \"shape\", \"getCurvePointCount\", h, 2 )\n"
             "\tshape.removeCurve ( h, 0 )\n"
             "\tB ( \"after.remove\", \"shape\", \"getCurvePointCount\", h, 1 )\n"
             "\tB ( \"nil.add\", \"shape\", \"addCurve\", nil, 0 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    Object* o = Add(Object::kTypeCamera, "Drafter");
    ASSERT_NE(o, nullptr);
    Frame();

    EXPECT_EQ(Both("count.none"), "0");
    EXPECT_EQ(Seen("add"), "true");
    EXPECT_EQ(Both("count"), "2"); // one curve from each form
    EXPECT_EQ(Both("points.new"), "0");
    EXPECT_EQ(Both("start.new"), "1 1 1");
    EXPECT_EQ(Both("eval.new"), "0 0 0 1 1 1 1");
    EXPECT_EQ(Both("two"), "1 2 -1 1 1 1 1");
    const std::string k127 = N(127 * 0.003921569f);
    EXPECT_EQ(Both("start"), "1 0 " + k127);
    // The getters multiply by the constant 1/255; evaluation divides by 255.
    const std::string q127 = N(127.0f / 255.0f);
    ASSERT_NE(q127, k127);
    EXPECT_EQ(Both("low"), "0 0 0 1 0 " + q127 + " " + q127);
    EXPECT_EQ(Both("high"), "4 8 -4 0 0 1 0");
    EXPECT_EQ(Both("moved"), "1 1 1");
    EXPECT_EQ(Both("past"), "0 0 0");
    EXPECT_EQ(Both("past.count"), "0");
    EXPECT_EQ(Both("unknown"), "2 1 0 1 1 1 1");
    EXPECT_EQ(Both("kept"), "3");
    EXPECT_EQ(Both("after.remove"), "3");
    EXPECT_EQ(Seen("nil.add"), "false");

    // The shape block came with the first curve; after the first curve went,
    // the others moved down by one.
    ASSERT_NE(o->GetShapeAttributes(), nullptr);
    EXPECT_EQ(o->GetShapeAttributes()->GetCurveCount(), 2u);
    EXPECT_EQ(o->GetShapeAttributes()->GetCurveAt(0)->GetCurve().GetType(), 1);
    EXPECT_EQ(o->GetShapeAttributes()->GetCurveAt(1)->GetCurve().GetType(), 9);
}

} // namespace
