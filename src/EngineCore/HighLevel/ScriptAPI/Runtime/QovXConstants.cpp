/*
 * Defines the constant objects that the header declares by expanding each package's row list a
 * second time, with SCRIPT_CONSTANT now yielding a value instead of a member. The header has to
 * come first, since its structs fix the order of the members being filled. Position alone ties a
 * value to its constant.
 */
#include "EngineCore/HighLevel/ScriptAPI/Runtime/QovXConstants.h"

namespace QovX {

// Each object lists its values in the order of its members: the row list
// read again, each constant that is not deprecated giving its value.
#define QOV_XC_VALUE_0(value) (float)(value),
// Must stay empty like QOV_XC_MEMBER_1 in the header: a value without a member would shift every
// later one onto the wrong float.
#define QOV_XC_VALUE_1(value)
// The ## pastes flags unexpanded, so a row has to spell it as a literal 0 or 1.
#define SCRIPT_CONSTANT(name, value, flags) QOV_XC_VALUE_##flags(value)
#include "EngineCore/HighLevel/ScriptAPI/Runtime/QovXConstantRows.inc"

// The extern declaration in the header gives this const object external linkage; a namespace-scope
// const would otherwise be private to this source file.
const animationConstants animation = {
#include "EngineCore/HighLevel/ScriptAPI/World/AnimationRows.inc"
};

const applicationConstants application = {
#include "EngineCore/HighLevel/ScriptAPI/Application/ApplicationRows.inc"
};

const cacheConstants cache = {
#include "EngineCore/HighLevel/ScriptAPI/Application/CacheRows.inc"
};

const dynamicsConstants dynamics = {
#include "EngineCore/HighLevel/ScriptAPI/World/DynamicsRows.inc"
};

const hudConstants hud = {
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDRows.inc"
};

const inputConstants input = {
#include "EngineCore/HighLevel/ScriptAPI/Application/InputRows.inc"
};

const lightConstants light = {
#include "EngineCore/HighLevel/ScriptAPI/World/LightRows.inc"
};

const mathConstants math = {
#include "EngineCore/HighLevel/ScriptAPI/Application/MathRows.inc"
};

const meshConstants mesh = {
#include "EngineCore/HighLevel/ScriptAPI/World/MeshRows.inc"
};

const networkConstants network = {
#include "EngineCore/HighLevel/ScriptAPI/Application/NetworkRows.inc"
};

const objectConstants object = {
#include "EngineCore/HighLevel/ScriptAPI/World/ObjectRows.inc"
};

const pixelmapConstants pixelmap = {
#include "EngineCore/HighLevel/ScriptAPI/World/PixelMapRows.inc"
};

const projectorConstants projector = {
#include "EngineCore/HighLevel/ScriptAPI/World/ProjectorRows.inc"
};

const sceneConstants scene = {
#include "EngineCore/HighLevel/ScriptAPI/World/SceneRows.inc"
};

const sensorConstants sensor = {
#include "EngineCore/HighLevel/ScriptAPI/World/SensorRows.inc"
};

const serverConstants server = {
#include "EngineCore/HighLevel/ScriptAPI/Application/ServerRows.inc"
};

const sessionConstants session = {
#include "EngineCore/HighLevel/ScriptAPI/Application/SessionRows.inc"
};

const shapeConstants shape = {
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRows.inc"
};

// The row file must be the one its struct includes; too short a list would compile and leave the
// remaining members zero.
const systemConstants system = {
#include "EngineCore/HighLevel/ScriptAPI/Application/SystemRows.inc"
};

} // namespace QovX
