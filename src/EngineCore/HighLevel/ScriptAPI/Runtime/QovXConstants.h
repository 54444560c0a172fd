// The constant objects of the plug-in SDK: for each script package with
// constants, QovX::<package> holds the package's constants that are not
// deprecated as float members of the same names (QovX::animation.
// kPlaybackModeLoop is 2). Made from the packages' own row lists, so a
// plug-in linked into the program reads the values the scripts see; the
// engine itself never reads them.
#pragma once

namespace QovX {

#define QOV_XC_MEMBER_0(name) float name;
#define QOV_XC_MEMBER_1(name)
#define SCRIPT_CONSTANT(name, value, flags) QOV_XC_MEMBER_##flags(name)
#include "EngineCore/HighLevel/ScriptAPI/Runtime/QovXConstantRows.inc"

struct animationConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/AnimationRows.inc"
};
extern const animationConstants animation;

struct applicationConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/ApplicationRows.inc"
};
extern const applicationConstants application;

struct cacheConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/CacheRows.inc"
};
extern const cacheConstants cache;

struct dynamicsConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/DynamicsRows.inc"
};
extern const dynamicsConstants dynamics;

struct hudConstants
{
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDRows.inc"
};
extern const hudConstants hud;

struct inputConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/InputRows.inc"
};
extern const inputConstants input;

struct lightConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/LightRows.inc"
};
extern const lightConstants light;

struct mathConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/MathRows.inc"
};
extern const mathConstants math;

struct meshConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/MeshRows.inc"
};
extern const meshConstants mesh;

struct networkConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/NetworkRows.inc"
};
extern const networkConstants network;

struct objectConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/ObjectRows.inc"
};
extern const objectConstants object;

struct pixelmapConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/PixelMapRows.inc"
};
extern const pixelmapConstants pixelmap;

struct projectorConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/ProjectorRows.inc"
};
extern const projectorConstants projector;

struct sceneConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/SceneRows.inc"
};
extern const sceneConstants scene;

struct sensorConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/SensorRows.inc"
};
extern const sensorConstants sensor;

struct serverConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/ServerRows.inc"
};
extern const serverConstants server;

struct sessionConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/SessionRows.inc"
};
extern const sessionConstants session;

struct shapeConstants
{
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRows.inc"
};
extern const shapeConstants shape;

struct systemConstants
{
#include "EngineCore/HighLevel/ScriptAPI/Application/SystemRows.inc"
};
extern const systemConstants system;

#undef SCRIPT_CONSTANT
#define QOV_XC_ROWS_DONE
#include "EngineCore/HighLevel/ScriptAPI/Runtime/QovXConstantRows.inc"
#undef QOV_XC_MEMBER_0
#undef QOV_XC_MEMBER_1

} // namespace QovX
