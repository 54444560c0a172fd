// The native key table is one list: every key belongs to a row (or a native
// entry) of a built package or is marked not yet built, never both, every
// keyed row is found by its key, and no key repeats. (That a row carries a
// key exactly when its native form is handed to plug-ins is checked when the
// row list is compiled.) Its slots hold, in order, the functions of the
// plug-in interface's list below, typed in from that list.
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Checks the native key table against the registry the running kernel holds, in three passes. The
// first walks the table and indexes it by package and name, the second goes from the registry's
// rows to the table through that index, and the third goes from the table back to the registry.
// Both directions are needed: the second pass finds a keyed row the table lacks or describes
// differently, and the third finds an entry still marked as not built although its row exists.
TEST(ScriptNativeKeysTest, EveryKeyHasARowOrIsNotYetBuiltAndEveryRowItsKey)
{
    // The registry is fetched from the kernel, so Init has to succeed first. ASSERT ends the test
    // here on failure, because none of the later checks would mean anything without a kernel.
    ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
    // A borrowed pointer: the test reads through it and never deletes it. It and the package and
    // row pointers taken from it are used only between Init and the Shutdown at the end.
    const ScriptAPI* registry = Kernel::GetInstance()->GetAIScriptAPI();
    ASSERT_NE(registry, nullptr);

    // The whole table: as many keys as the plug-in interface has slots,
    // none 0, none twice, each found at its own position.
    const u32 count = ScriptNativeKeys::GetCount();
    // EXPECT rather than ASSERT, so that a wrong size is reported together with the entries that
    // cause it. The loops below run to the table's own count and so stay within it even when the
    // two numbers differ.
    EXPECT_EQ(count, AINativeAPI::kSlotCount);
    std::set<u32> keys;
    // Maps package and name to the position in the table. The package has to be part of the key
    // because function names recur across packages: getName, for one, is listed under application,
    // scene, server, session and sound. Holding std::string rather than the char pointers makes
    // the lookup compare text, not addresses.
    std::map<std::pair<std::string, std::string>, u32> byName;
    // The first pass also fills byName, which the second pass relies on, so it must run over the
    // whole table before any row is looked up.
    for (u32 i = 0; i < count; ++i)
    {
        const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(i);
        // Zero is reserved: a registry row uses iNativeKey 0 to say that it has no key. An entry
        // with key 0 could not be told apart from that case.
        EXPECT_NE(e.iKey, 0u) << e.pPackage << "." << e.pName;
        // insert returns a pair whose second member is false when the value was already in the
        // set, so the message names the later of two entries that share a key.
        EXPECT_TRUE(keys.insert(e.iKey).second) << "key repeats: " << e.pPackage << "." << e.pName;
        // emplace leaves the first position in place when the name is already there. A repeated
        // name is therefore reported here, and the passes below go on with the earlier of the two
        // entries.
        EXPECT_TRUE(byName.emplace(std::make_pair(std::string(e.pPackage), std::string(e.pName)), i).second)
            << "listed twice: " << e.pPackage << "." << e.pName;
        // Find must give back the very position the entry was read from. Two entries with one key
        // would fail here as well, since a single answer cannot equal both positions.
        EXPECT_EQ(ScriptNativeKeys::Find(e.iKey), i);
        // Slot 0 has no predecessor, and i is unsigned, so i - 1 would wrap around to a huge index
        // instead of becoming -1.
        if (i > 0)
        {
            // Less or equal, because neighbours within one package have the same package name.
            // Slots 23 and 24 are both animation, while slots 24 and 25 step from animation to
            // application. As each neighbouring pair is checked, the whole table is in ascending
            // order and the entries of a package form one unbroken run. The comparison is by
            // character code, so hashtable comes before hud and server before session.
            EXPECT_LE(std::string(ScriptNativeKeys::GetAt(i - 1).pPackage), std::string(e.pPackage));
        }
    }

    // Every row of a built package: a keyed row is the entry of its key,
    // with its own native form; a row without a key has none in the table.
    u32 keyedRows = 0;
    // The second pass starts from the registry: every function row of every package is looked up
    // by name in byName. Names are used rather than keys so that a wrong key shows up as a
    // difference between two values instead of as a missing entry.
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            // The braces build the pair of strings that byName is keyed by. The result may be the
            // end iterator, and what that means depends on the row: it is right for a row without
            // a key and an error for a row with one.
            const auto found = byName.find({package->GetName(), row->pName});
            // A row without a key must have no entry of the same package and name, not even one
            // marked as not yet built. Nothing else about such a row can be compared, so the loop
            // moves on without counting it.
            if (row->iNativeKey == 0)
            {
                EXPECT_TRUE(found == byName.end()) << package->GetName() << "." << row->pName;
                continue;
            }
            ++keyedRows;
            // Without this check a keyed row with no native form could match an entry with no
            // function, since the comparison of the two pointers below holds when both are null.
            ASSERT_NE(row->pNative, nullptr) << package->GetName() << "." << row->pName;
            // ASSERT, not EXPECT, because the next line reads found->second, and dereferencing the
            // end iterator is undefined.
            ASSERT_TRUE(found != byName.end()) << "no entry: " << package->GetName() << "." << row->pName;
            // byName stores the position, so the entry is reached by its name here. The key
            // comparison that follows is then a real check and not a repeat of the lookup.
            const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(found->second);
            // Together with the first pass this proves that the row can be found by its key: Find
            // on e.iKey gave this entry's position, and the row carries the same key.
            EXPECT_EQ(e.iKey, row->iNativeKey) << package->GetName() << "." << row->pName;
            // Compares the addresses of the functions, so an entry with the right name and key
            // that points to another function fails here.
            EXPECT_EQ(e.pFunction, row->pNative) << package->GetName() << "." << row->pName;
        }
    }
    // The log package has 3 functions and debug has 2 in the slot list below, which gives the 5.
    // The lower bound keeps the test from passing with nothing checked: if no row had a key, the
    // loop above would take the early continue each time and report no error about keyed rows. It
    // is a minimum, so building more packages does not require changing it.
    EXPECT_GE(keyedRows, 5u); // log and debug at least

    // An entry without a function is a function not built yet: its package
    // has no row of that name. One with a function belongs to a built package.
    for (u32 i = 0; i < count; ++i)
    {
        const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(i);
        // The result may be null: an entry can belong to a package that is not in the registry
        // yet. Whether that is allowed depends on the entry having a function, so both cases below
        // deal with it.
        const ScriptAPIPackage* package = registry->FindPackage(e.pPackage);
        // For an entry with a function only the package is required, not a row of the same name,
        // because a native entry may stand in the table without a script row. Where a keyed row
        // does exist, the second pass has already compared the two.
        if (e.pFunction)
        {
            EXPECT_NE(package, nullptr) << e.pPackage << "." << e.pName;
            continue;
        }
        // The test of package is part of the loop condition, so a package that does not exist
        // gives no iterations and the entry passes. A package that does exist may be partly built,
        // and then none of its rows may have the entry's name. EXPECT_STRNE compares the
        // characters; a plain != would compare the pointers and hold even for equal names.
        for (u32 f = 0; package && f < package->GetFunctionsCount(); ++f)
            EXPECT_STRNE(package->GetFunctionAt(f)->pName, e.pName)
                << e.pPackage << "." << e.pName << " is built and still marked not yet built";
    }
    // Comes last because the registry, its packages and its rows were all obtained through the
    // kernel and are read up to the end of the loop above.
    Kernel::GetInstance()->Shutdown();
}

// The plug-in interface's functions by package, in slot order: the packages
// in name order, each with its functions in the order of its slots.
const struct
{
    // Must be spelled as the table spells it, since it is compared with pPackage and passed to
    // FindKey. The order of the rows matters as much as their text: a package's first slot is the
    // sum of the counts before it. Application starts at 25, cache at 25 + 58 = 83 and camera at
    // 83 + 10 = 93.
    const char* package;
    // Typed in separately from the names so that the two check each other: the test counts the
    // names it splits out and compares the result with this number. Adding or removing a function
    // means changing both, and it moves the slots of all packages further down.
    u32 count;
    // Each list is written as several string literals that the compiler joins with nothing in
    // between, so every piece but the last has to end in a blank. Without it the last name of one
    // line and the first of the next would fuse: getPlaybackLevel and setPlaybackKeyFrameBegin
    // would become one unknown name, and animation would count 24 names instead of 25.
    const char* functions; // separated by blanks
} kSlotList[] = {
    {"animation", 25,
     "setCurrentClip getCurrentClip setPlaybackSpeed getPlaybackSpeed setPlaybackLevel getPlaybackLevel "
     "setPlaybackKeyFrameBegin getPlaybackKeyFrameBegin setPlaybackKeyFrameEnd getPlaybackKeyFrameEnd "
     "setPlaybackMode getPlaybackMode setPlaybackCursor getPlaybackCursor matchPlaybackCursor "
     "setSkeletonScale getSkeletonScale setObjectChannel getClipKeyFrameRangeMin getClipKeyFrameRangeMax "
     "getClipName setPlaybackIgnoreNotAnimatedChannels getPlaybackIgnoreNotAnimatedChannels "
     "setPlaybackIgnoreIfCursorOutOfRange getPlaybackIgnoreIfCursorOutOfRange"},
    {"application", 58,
     "getName getPackDirectory getUserCount getUserAt getUser getCurrentUser getCurrentUserScene "
     "getCurrentUserSceneName setCurrentUserScene getCurrentUserSceneTaggedObject "
     "playOverlayExternalMovie playOverlayMovie stopOverlayMovie isOverlayMoviePlaying "
     "startCurrentUserScenePreloading getCurrentUserScenePreloadingStatus forceModelToStayLoaded "
     "forceResourceToStayLoaded getCurrentUserMainCamera getCurrentUserActiveCamera "
     "setCurrentUserActiveCamera resetCurrentUserActiveCamera getCurrentUserViewportAspectRatio "
     "getCurrentUserViewportWidth getCurrentUserViewportHeight saveCurrentUserViewportToTexture "
     "getCurrentUserEnvironmentVariableCount getCurrentUserEnvironmentVariableNameAt "
     "setCurrentUserEnvironmentVariable getCurrentUserEnvironmentVariable "
     "unsetCurrentUserEnvironmentVariable clearCurrentUserEnvironment saveCurrentUserEnvironment "
     "setCurrentUserEnvironmentName setCurrentUserEnvironmentTitle setCurrentUserEnvironmentDescription "
     "loadCurrentUserEnvironment getCurrentUserEnvironmentVariableStatus "
     "saveCurrentUserEnvironmentVariable loadCurrentUserEnvironmentVariable setCurrentUserEnvironmentURL "
     "getCurrentUserEnvironmentURL checkCurrentUserEnvironmentLocalStorageDevice "
     "checkCurrentUserEnvironmentLocalStorageSpace checkCurrentUserEnvironmentLocalStorageWriteAccess "
     "checkCurrentUserEnvironmentLocalStorageExistence checkCurrentUserEnvironmentLocalStorageValidity "
     "getLastFrameTime getAverageFrameTime setMinFrameTime setMaxFrameTime getTotalFrameTime "
     "resetTotalFrameTime resetAverageFrameTime setOption getOption restart quit"},
    {"cache", 10,
     "addFile addStreamFile getFileStatus pauseFileReceiving resumeFileReceiving sendFile "
     "getFileSendStatus removeFile getFileProperty empty"},
    {"camera", 30,
     "setFieldOfView getFieldOfView setMinViewDistance getMinViewDistance setMaxViewDistance "
     "getMaxViewDistance projectPoint unprojectPoint isPointInFrustum isSphereInFrustum "
     "setAspectRatioScale getAspectRatioScale setMotionBlurFactor getMotionBlurFactor "
     "setVelocityBlurFactor getVelocityBlurFactor setDepthBlurFactor getDepthBlurFactor "
     "setDepthBlurFocusRangeMin getDepthBlurFocusRangeMin setDepthBlurFocusRangeMax "
     "getDepthBlurFocusRangeMax setDistortionFactor getDistortionFactor setDistortionAmplitude "
     "getDistortionAmplitude setDistortionFrequency getDistortionFrequency setDistortionTiling "
     "getDistortionTiling"},
    {"debug", 2,
     "drawLine getTotalMemoryUsed"},
    {"dynamics", 89,
     "getBodyType createSphereBody createBoxBody createCapsuleBody createCompositeBody "
     "addCompositeBodySphereGeometry addCompositeBodyBoxGeometry addCompositeBodyCapsuleGeometry "
     "finalizeCompositeBody destroyBody setOffset getOffset setMass getMass setFriction getFriction "
     "setBounce getBounce setBounceThreshold getBounceThreshold setLinearDamping setLinearDampingEx "
     "getLinearDamping setAngularDamping setAngularDampingEx getAngularDamping addForce addTorque "
     "addLinearImpulse addAngularImpulse getAngularVelocity setAngularVelocity setAngularSpeedLimit "
     "getLinearVelocity setLinearVelocity getLinearSpeed setLinearSpeedLimit setGuardBox enableDynamics "
     "enableCollisions enableRotations enableGuardBox enableGravity enableAutoIdle "
     "setAutoIdleLinearThreshold setAutoIdleAngularThreshold setAutoIdleTime setIdle isIdle "
     "getLastCollisionTime getLastCollisionContactCount getLastCollisionContactPositionAt "
     "getLastCollisionContactNormalAt createBallJoint createSliderJoint createHingeJoint "
     "createHinge2Joint createUniversalJoint destroyJoint setBallJointAnchor setSliderJointAxis "
     "setHingeJointAnchor setHingeJointAxis setHingeJointAxisAngleLimitMin setHingeJointAxisAngleLimitMax "
     "setHingeJointAxisAngleLimitERP setHingeJointAxisAngleLimitCFM setHinge2JointAnchor "
     "setHinge2JointAxis1 setHinge2JointAxis2 setHinge2JointAxis1AngleLimitMin "
     "setHinge2JointAxis1AngleLimitMax setHinge2JointAxis1AngleLimitERP setHinge2JointAxis1AngleLimitCFM "
     "setHinge2JointAxis2MotorSpeedLimit setHinge2JointAxis2MotorAcceleration "
     "setHinge2JointAxis1SuspensionERP setHinge2JointAxis1SuspensionCFM setUniversalJointAnchor "
     "setUniversalJointAxis1 setUniversalJointAxis2 setUniversalJointAxis1AngleLimitMin "
     "setUniversalJointAxis1AngleLimitMax setUniversalJointAxis1AngleLimitERP "
     "setUniversalJointAxis1AngleLimitCFM setUniversalJointAxis2AngleLimitMin "
     "setUniversalJointAxis2AngleLimitMax setUniversalJointAxis2AngleLimitERP "
     "setUniversalJointAxis2AngleLimitCFM"},
    {"group", 2,
     "getSubObjectCount getSubObjectAt"},
    {"hashtable", 11,
     "isEmpty getSize get getIndex getAt getKeyAt set empty add remove contains"},
    {"hud", 302,
     "checkValidity newTemplateInstance destroyTemplateInstance newComponent newAction newTimer "
     "destroyComponent destroyAction destroyTimer getComponentCount getActionCount getTimerCount "
     "getComponentAt getActionAt getTimerAt setInitialAction setDefaultFont getDefaultFontName "
     "setDefaultTextShadowColor getDefaultTextShadowColor getComponent getAction setFocus setSoundBank "
     "getSoundBankName playSound pauseSound resumeSound stopSound stopAllSounds setSoundVolume "
     "getSoundPlaybackProgress isSoundPlaying isSoundPaused setCursorVisible setCursorPosition "
     "getCursorPosition forceCursorShape getComponentType setComponentZOrder getComponentZOrder "
     "setComponentContainer getComponentContainer setComponentOrigin getComponentOrigin "
     "setComponentOffscreenOutput setComponentPosition getComponentPosition setComponentSize "
     "getComponentSize setComponentRotation getComponentRotation setComponentOpacity getComponentOpacity "
     "setComponentVisible setComponentActive setComponentBackgroundImage getComponentBackgroundImageName "
     "setComponentBackgroundColor getComponentBackgroundColor setComponentForegroundColor "
     "getComponentForegroundColor setComponentBorderColor getComponentBorderColor setComponentFillMode "
     "getComponentFillMode setComponentBlendMode getComponentBlendMode setComponentShapeType "
     "getComponentShapeType setComponentShapeRoundRectangleCornerRadius "
     "getComponentShapeRoundRectangleCornerRadius setComponentOpacityWaveModifier "
     "setComponentAspectInvariant setComponentIgnoredByMouse setComponentAdjustedToNearestPixels "
     "addComponentEventHandler getComponentScreenSpaceCenter getComponentScreenSpaceBottomLeftCorner "
     "getComponentScreenSpaceTopLeftCorner getComponentScreenSpaceBottomRightCorner "
     "getComponentScreenSpaceTopRightCorner matchComponentScreenSpaceCenter "
     "matchComponentScreenSpaceBottomLeftCorner matchComponentScreenSpaceTopLeftCorner "
     "matchComponentScreenSpaceBottomRightCorner matchComponentScreenSpaceTopRightCorner "
     "setComponentBackgroundImageUVOffset getComponentBackgroundImageUVOffset "
     "setComponentBackgroundImageUVScale getComponentBackgroundImageUVScale "
     "setComponentBackgroundImageAddressingMode getComponentBackgroundImageAddressingMode "
     "isComponentVisible isComponentActive getComponentTag setLabelText getLabelText setLabelTextHeight "
     "getLabelTextHeight setLabelTextLetterSpacing getLabelTextLetterSpacing setLabelTextLineSpacing "
     "getLabelTextLineSpacing setLabelTextAlignment getLabelTextAlignment setLabelTextCase "
     "getLabelTextCase setLabelTextEncoding getLabelTextEncoding setLabelTextDirection "
     "getLabelTextDirection setLabelFont getLabelFontName enableLabelTextAntialiasing "
     "isLabelTextAntialiasingEnabled setEditText getEditText setEditTextHeight getEditTextHeight "
     "setEditTextLetterSpacing getEditTextLetterSpacing setEditTextLineSpacing getEditTextLineSpacing "
     "setEditTextAlignment getEditTextAlignment setEditTextCase getEditTextCase setEditTextEncoding "
     "getEditTextEncoding setEditTextDirection getEditTextDirection setEditTextMaxLength "
     "getEditTextMaxLength setEditFont getEditFontName setEditOnChangedAction setEditSecure isEditSecure "
     "enableEditTextAntialiasing isEditTextAntialiasingEnabled setCheckText getCheckText "
     "setCheckTextHeight getCheckTextHeight setCheckTextLetterSpacing getCheckTextLetterSpacing "
     "setCheckTextLineSpacing getCheckTextLineSpacing setCheckTextAlignment getCheckTextAlignment "
     "setCheckTextCase getCheckTextCase setCheckTextEncoding getCheckTextEncoding setCheckTextDirection "
     "getCheckTextDirection setCheckIcons setCheckFont getCheckFontName setCheckOnCheckedAction "
     "setCheckOnUncheckedAction getCheckState setCheckState enableCheckTextAntialiasing "
     "isCheckTextAntialiasingEnabled setButtonText getButtonText setButtonTextHeight getButtonTextHeight "
     "setButtonTextLetterSpacing getButtonTextLetterSpacing setButtonTextLineSpacing "
     "getButtonTextLineSpacing setButtonTextAlignment getButtonTextAlignment setButtonTextCase "
     "getButtonTextCase setButtonTextEncoding getButtonTextEncoding setButtonTextDirection "
     "getButtonTextDirection setButtonFont getButtonFontName setButtonOnClickAction "
     "setButtonOnClickedAction enableButtonTextAntialiasing isButtonTextAntialiasingEnabled setMovieClip "
     "setMovieExternalClip getMovieBufferingProgress getMoviePlaybackProgress getMoviePlaybackCursor "
     "setMovieTransparentColor playMovie pauseMovie stopMovie setRenderMap getRenderMapName setPixelMap "
     "getPixelMapName getPixelMap setProgressValue getProgressValue setProgressType getProgressType "
     "getListItemCount addListItem removeListItemAt selectListItemAt removeListAllItems "
     "selectListAllItems getListItemTextAt setListItemTextAt setListItemIconAt setListItemsHeight "
     "getListItemsHeight setListItemsBackgroundImage getListItemsBackgroundImageName "
     "setListItemsBackgroundColor setListItemsBackgroundColorOdd getListItemsBackgroundColorOdd "
     "setListItemsBackgroundColorEven getListItemsBackgroundColorEven setListItemsBackgroundImageSelected "
     "getListItemsBackgroundImageSelectedName setListItemsBackgroundColorSelected "
     "getListItemsBackgroundColorSelected setListItemsForegroundColorSelected "
     "getListItemsForegroundColorSelected setListTextLeftMargin getListTextLeftMargin "
     "setListTextRightMargin getListTextRightMargin setListTextHeight getListTextHeight "
     "setListTextLetterSpacing getListTextLetterSpacing setListTextLineSpacing getListTextLineSpacing "
     "setListTextFont getListTextFontName setListTextCase getListTextCase setListTextEncoding "
     "getListTextEncoding setListTextDirection getListTextDirection enableListTextAntialiasing "
     "isListTextAntialiasingEnabled getListColumnCount addListColumn setListColumnTextAlignmentAt "
     "setListColumnWidthAt enableListSelection enableListSingleSelection "
     "enableListSingleSelectionToggling enableListSmoothScrolling enableListFingerScrolling "
     "enableListMouseWheelHandling getListSelectedItemCount getListSelectedItemAt "
     "setListVerticalScrollPos getListVerticalScrollPos setListVerticalScrollBarWidth "
     "setListVerticalScrollBarArrowHeight setListScrollBarBackgroundColor setListScrollBarForegroundColor "
     "setListScrollBarArrowColor setListScrollBarBackgroundImages setListScrollBarForegroundImages "
     "setListScrollBarArrowImages setListOnSelectionChangedAction setSliderType getSliderType "
     "setSliderRange getSliderRange setSliderValue getSliderValue setSliderThumbImage "
     "setSliderOnChangedAction beginActionCommand pushActionCommandArgument "
     "pushActionCommandRuntimeArgument endActionCommand setTimerOnTickAction setTimerTickTime callAction "
     "stopAction pauseAction resumeAction stopAllActions pauseAllActions resumeAllActions isActionRunning "
     "isActionPaused getUnderCursorComponent getUnderCursorListItem getFocusedComponent enterModalMode "
     "leaveModalMode getComponentAtPoint"},
    {"input", 8,
     "setJoypadVibrationsMagnitude getJoypadType enableJoypadMotionSensors enableJoypadIRMotionSensors "
     "enableMultiTouch enableVirtualMouse setVirtualMousePosition setVirtualMouseButtonDown"},
    {"light", 6,
     "getType isDynamic isActive setActive setColor getColor"},
    {"log", 3,
     "message warning error"},
    {"math", 41,
     "clamp interpolate sin cos tan asin acos atan atan2 min max sqrt resetRandomSeed random "
     "gaussianRandom pow floor trunc roundToNearestInteger roundToNearestPowerOfTwo ceil abs mod log "
     "log10 evaluateBSpline evaluateBezier evaluateCatmullRom computeRayPlaneIntersection "
     "computeRaySphereIntersection computeRayAABoxIntersection vectorAdd vectorSubtract vectorDotProduct "
     "vectorCrossProduct vectorNormalize vectorLength vectorScale vectorInterpolate vectorReflect "
     "vectorSetLength"},
    {"mesh", 24,
     "getSubsetCount getSubsetVertexCount getSubsetIndexCount getSubsetLODCount lockSubsetVertexBuffer "
     "unlockSubsetVertexBuffer lockSubsetIndexBuffer unlockSubsetIndexBuffer setSubsetVertexPosition "
     "getSubsetVertexPosition setSubsetVertexNormal getSubsetVertexNormal setSubsetVertexTexCoord "
     "getSubsetVertexTexCoord setSubsetIndexValue getSubsetIndexValue getResourceHandle "
     "setSubsetVertexBufferDynamic isSubsetVertexBufferDynamic setSubsetIndexBufferDynamic "
     "isSubsetIndexBufferDynamic computeSubsetVertexNormals computeSubsetVertexTangents "
     "updateBoundingVolumes"},
    {"microphone", 18,
     "setRate enable getActivityLevel enableSpectrumAnalyzer setSpectrumWidth getSpectrumWidth "
     "getSpectrumLevels setRecordingQuality startRecordingAsMusic stopRecording startDiffusion "
     "stopDiffusion addUserToDiffusionList removeUserFromDiffusionList isUserInDiffusionList "
     "emptyDiffusionList getDiffusionListUserCount getDiffusionListUserIDAt"},
    {"music", 5,
     "play stop setVolume getPlaybackProgress playAdditional"},
    {"navigation", 23,
     "setTargetNode setAcceleration getAcceleration setSpeedLimit getSpeedLimit setHeightOffset "
     "getHeightOffset getNode getTargetNode getTargetNodeDistance getSpeed getVelocity "
     "setRandomTargetNode setNearestTargetNode setNearestNode setPathMaxLength getPathMaxLength "
     "getPathNodeCount enableNodesInBox enableNode getNodeTranslation isNodeOnBorder isNodeEnabled"},
    {"network", 9,
     "authenticate disconnect getStatus getServerCount getServerNameAt setCurrentServer getCurrentServer "
     "createServer searchForServers"},
    {"object", 62,
     "getHashCode isEqualTo isKindOf hasController getScene getParent setParent getModelName "
     "enableDistanceClipping setDistanceClippingThresholds setDistanceClippingFadeTime setCanBeReflected "
     "setCanBeRefracted canBeReflected canBeRefracted sendEvent postEvent getTranslation getRotation "
     "getScale getDirection getXAxis getYAxis getZAxis resetTranslation matchTranslation setTranslation "
     "translate translateTo resetRotation matchRotation setRotation setRotationYPR rotate rotateYPR "
     "rotateTo rotateToYPR rotateAround lookAt lookAtWithUp setUniformScale setScale isActive setVisible "
     "isVisible getDistanceToObject getBoundingSphereRadius getBoundingSphereCenter getBoundingBoxMin "
     "getBoundingBoxMax addAIModel removeAIModel getAIModelCount getAIModelNameAt hasAIModel "
     "hasAIEventHandler getAIVariable getAIState setSoundBank setAnimBank transformVector transformPoint"},
    {"pixelmap", 28,
     "getResourceHandle getWidth getHeight lock unlock setPixel getPixel setPixels getPixels "
     "createBrushFromTexture createBrushFromRectangle destroyBrush getBrushCount getBrushOrigin "
     "setBrushOrigin getBrushWidth getBrushHeight setPenColor setPenBrush setPenMode setFillColor "
     "setFillBrush setFillMode setBlendMode drawPoint drawLine drawRectangle saveToTexture"},
    {"projector", 14,
     "setColor getColor setOpacity getOpacity setFieldOfView getFieldOfView setMinClipDistance "
     "getMinClipDistance setMaxClipDistance getMaxClipDistance setMap playMapMovie pauseMapMovie "
     "stopMapMovie"},
    {"scene", 121,
     "getName getUserCount getUserAt sendEventToAllUsers sendEventToAllObjects getTaggedObjectCount "
     "getTaggedObjectAt getTaggedObjectTagAt getTaggedObject getObjectTag setRuntimeObjectTag "
     "createRuntimeObject destroyRuntimeObject combineRuntimeObjectsGroup setBackgroundColor "
     "getBackgroundColor setBackgroundTexture setBackgroundTextureUVOffset setBackgroundTextureUVScale "
     "setBackgroundTextureAddressingMode setBackgroundTextureFilteringMode setSkyBoxColor getSkyBoxColor "
     "setSkyBoxFaceMap setAmbientColor getAmbientColor setShadowAmbientColor getShadowAmbientColor "
     "setFogDensity getFogDensity setFogColor getFogColor createOcean destroyOcean setOceanWavesAmplitude "
     "getOceanWavesAmplitude setOceanWavesMeanHeight getOceanWavesMeanHeight setOceanWavesFrequency "
     "getOceanWavesFrequency setOceanUnderwaterFogDensity getOceanUnderwaterFogDensity "
     "setOceanUnderwaterFogColor getOceanUnderwaterFogColor setOceanSurfaceColor getOceanSurfaceColor "
     "setOceanSurfaceColorFactor getOceanSurfaceColorFactor setOceanSurfaceColorMaxDistance "
     "getOceanSurfaceColorMaxDistance getOceanHeight getOceanNormal setOceanFoamMap setOceanFoamMapTiling "
     "getOceanFoamMapTiling setOceanNormalMapTiling getOceanNormalMapTiling setOceanReflectionNoiseScale "
     "getOceanReflectionNoiseScale setOceanRefractionNoiseScale getOceanRefractionNoiseScale "
     "setOceanFresnelPower getOceanFresnelPower setOceanFresnelBias getOceanFresnelBias "
     "setOceanReflectorBias getOceanReflectorBias setColorLevels getColorLevels setColorSaturation "
     "getColorSaturation setColorContrast getColorContrast setMonochromeFilter getMonochromeFilter "
     "setBloomIntensity getBloomIntensity setBloomThreshold getBloomThreshold setBloomColoring "
     "getBloomColoring setBloomMotionBlurFactor getBloomMotionBlurFactor getObjectCount getObjectAt "
     "getFirstHitCollider getFirstHitColliderEx getFirstHitColliderWithID getFirstHitColliderWithIDEx "
     "getFirstHitSensor getFirstHitSensorWithID getFirstHitSensorWithIDInRange getFirstHitTerrainChunk "
     "getTerrainHeight getTerrainNormal getTerrainStatus setTerrainTextureFilteringMode "
     "setTerrainLODSwitchThreshold setTerrainVegetationLayerMaxVisibleInstances "
     "setTerrainVegetationLayerVisible setTerrainVegetationLayerTextureFilteringMode "
     "getTerrainVegetationLayerCount setDynamicsTimeStep getDynamicsTimeStep setDynamicsIterationsPerStep "
     "getDynamicsIterationsPerStep setPaused setPerPixelLightingMinScreenSize "
     "getPerPixelLightingMinScreenSize setNormalMappingMinScreenSize getNormalMappingMinScreenSize "
     "setNormalMappingFadeScreenSize getNormalMappingFadeScreenSize setSpecularLightingMinScreenSize "
     "getSpecularLightingMinScreenSize setSpecularLightingFadeScreenSize "
     "getSpecularLightingFadeScreenSize setDynamicShadowsFadeDistance getDynamicShadowsFadeDistance "
     "setDynamicShadowsMaxDistance getDynamicShadowsMaxDistance"},
    {"sensor", 18,
     "getCount setActiveAt isActiveAt setAllActive removeAll removeAt add getIDAt setIDAt getShapeTypeAt "
     "setSphereCenterAt setSphereRadiusAt getSphereCenterAt getSphereRadiusAt setBoxCenterAt setBoxSizeAt "
     "getBoxCenterAt getBoxSizeAt"},
    {"server", 10,
     "getStatus getName getCurrentPingDelay getAveragePingDelay getSessionCount getSessionNameAt "
     "getSessionUserCountAt setCurrentSession getCurrentSession sendEvent"},
    {"session", 2,
     "getStatus getName"},
    {"sfx", 27,
     "getParticleEmitterCount startParticleEmitterAt startAllParticleEmitters stopParticleEmitterAt "
     "stopAllParticleEmitters pauseParticleEmitterAt pauseAllParticleEmitters "
     "setParticleEmitterTranslationAt setParticleEmitterRotationAt setParticleEmitterUniformScaleAt "
     "setParticleEmitterGenerationRateAt setParticleEmitterLifeTimeFactorAt "
     "setParticleEmitterInitialSpeedFactorAt getParticleEmitterUniformScaleAt "
     "getParticleEmitterGenerationRateAt getParticleEmitterLifeTimeFactorAt "
     "getParticleEmitterInitialSpeedFactorAt getParticleEmitterAliveParticleCountAt getTrailCount "
     "setTrailAnchor0At setTrailAnchor1At startTrailAt pauseTrailAt stopTrailAt startAllTrails "
     "pauseAllTrails stopAllTrails"},
    {"shape", 92,
     "setMeshOpacity getMeshOpacity getMeshSubsetCount setMeshSubsetMaterial getMeshSubsetMaterialName "
     "setMeshMaterial compareMeshSubsetMaterial enableMeshFrustumCulling "
     "overrideMeshSubsetMaterialEmissive overrideMeshSubsetMaterialAmbient "
     "overrideMeshSubsetMaterialDiffuse overrideMeshSubsetMaterialSpecular "
     "overrideMeshSubsetMaterialOpacity overrideMeshSubsetMaterialOpacityThreshold "
     "overrideMeshSubsetMaterialEffectIntensity getMeshSubsetMaterialEmissiveOverride "
     "getMeshSubsetMaterialAmbientOverride getMeshSubsetMaterialDiffuseOverride "
     "getMeshSubsetMaterialSpecularOverride getMeshSubsetMaterialOpacityOverride "
     "getMeshSubsetMaterialOpacityThresholdOverride getMeshSubsetMaterialEffectIntensityOverride "
     "overrideMeshMaterialEmissive overrideMeshMaterialAmbient overrideMeshMaterialDiffuse "
     "overrideMeshMaterialSpecular overrideMeshSubsetMaterialEffectMap0 overrideMeshMaterialEffectMap0 "
     "overrideMeshSubsetMaterialEffectMap1 overrideMeshMaterialEffectMap1 "
     "overrideMeshSubsetMaterialNormalMap overrideMeshMaterialNormalMap "
     "overrideMeshSubsetMaterialSpecularMap overrideMeshMaterialSpecularMap "
     "getMeshSubsetMaterialEffectMap0 getMeshSubsetMaterialEffectMap1 getMeshSubsetMaterialNormalMap "
     "getMeshSubsetMaterialSpecularMap getMeshSubsetMaterialEffectMap0Override "
     "getMeshSubsetMaterialEffectMap1Override getMeshSubsetMaterialNormalMapOverride "
     "getMeshSubsetMaterialSpecularMapOverride setMeshSubsetMaterialEffectMap0AdditionalUVOffset "
     "setMeshSubsetMaterialEffectMap0AdditionalUVScale "
     "setMeshSubsetMaterialEffectMap0AdditionalUVRotation "
     "setMeshSubsetMaterialEffectMap1AdditionalUVOffset setMeshSubsetMaterialEffectMap1AdditionalUVScale "
     "setMeshSubsetMaterialEffectMap1AdditionalUVRotation "
     "getMeshSubsetMaterialEffectMap0AdditionalUVOffset getMeshSubsetMaterialEffectMap0AdditionalUVScale "
     "getMeshSubsetMaterialEffectMap0AdditionalUVRotation "
     "getMeshSubsetMaterialEffectMap1AdditionalUVOffset getMeshSubsetMaterialEffectMap1AdditionalUVScale "
     "getMeshSubsetMaterialEffectMap1AdditionalUVRotation playMeshSubsetMaterialEffectMap0Movie "
     "pauseMeshSubsetMaterialEffectMap0Movie stopMeshSubsetMaterialEffectMap0Movie "
     "getMeshSubsetMaterialEffectMap0MovieBufferingProgress "
     "getMeshSubsetMaterialEffectMap0MoviePlaybackProgress "
     "getMeshSubsetMaterialEffectMap0MoviePlaybackCursor "
     "setMeshSubsetMaterialEffectMap0MovieTransparentColor getMeshName getMeshTriangleCount "
     "getMeshVertexCount getSkeletonName getSkeletonJointCount getSkeletonJointNameAt "
     "overrideSkeletonJointTranslation overrideSkeletonJointRotation setSkeletonJointCustomScale "
     "getSkeletonJointTranslation getSkeletonJointRotation getSkeletonJointXAxis getSkeletonJointYAxis "
     "getSkeletonJointZAxis getSkeletonJointParentJointName addSkeletonCloneModifier addCurve removeCurve "
     "getCurveCount addCurvePoint removeCurvePoint getCurvePointCount getCurvePoint setCurvePoint "
     "setCurveStartColor setCurveEndColor setCurveStartOpacity setCurveEndOpacity getCurveStartColor "
     "getCurveEndColor evaluateCurve"},
    {"sound", 17,
     "play pause resume stop setVolume setPitch isPlaying isPaused getPlaybackProgress "
     "setPlaybackProgress getName enableSpatialization isSpatializationEnabled "
     "setSpatializationRolloffFactor getSpatializationRolloffFactor setSpatializationReferenceDistance "
     "getSpatializationReferenceDistance"},
    {"string", 21,
     "isEmpty getLength getByte format replace contains findFirst explode lower upper toNumber "
     "getSubString crc32 md5 sha1 reverse compare encodeHTML decodeHTML encodeURL decodeURL"},
    {"system", 43,
     "getOSType getOSVersion getOSVersionString getOSLanguage getGPUModelDescription "
     "getGPUDriverDescription getGPUCapability getDeviceUniqueIdentifier getDeviceModel getDeviceName "
     "getSupportedScreenResolutionCount getSupportedScreenResolutionAt getCurrentScreenResolution "
     "getClientType setWakeLock getClipboardText setClipboardText getYear getMonth getDayOfMonth "
     "getDayOfWeek getTimeOfDay areLocationUpdatesSupported areLocationUpdatesEnabled "
     "enableLocationUpdates getLastKnownLocation areHeadingUpdatesSupported areHeadingUpdatesEnabled "
     "enableHeadingUpdates getLastKnownHeading getLastKnownTrueHeading hasPersistentStorageManager "
     "openPersistentStorageManager openURL getHomeDirectory getDocumentsDirectory getPicturesDirectory "
     "findFiles findDirectories install isInstalled getInstallationStatus launch"},
    {"table", 19,
     "isEmpty getSize getAt getLast getFirst setAt empty add removeAt removeLast removeFirst insertAt "
     "contains shuffle reverse swap reserve getRangeAt setRangeAt"},
    {"user", 11,
     "getSceneName isLocal getID sendEvent postEvent setLocalSoundSourceObject getLocalSoundSourceObject "
     "setLocalSoundSourceRolloffFactor getLocalSoundSourceRolloffFactor "
     "setLocalSoundSourceReferenceDistance getLocalSoundSourceReferenceDistance"},
    {"video", 12,
     "getCaptureDeviceCount getCaptureDeviceNameAt setActiveCaptureDevice startCaptureToPixelMap "
     "stopCapture getCaptureWidth getCaptureHeight getCaptureHorizontalFlip setCaptureWidth "
     "setCaptureHeight setCaptureRate setCaptureHorizontalFlip"},
    {"xml", 35,
     "getRootElement getElementName setElementName getElementValue setElementValue getElementChildCount "
     "getElementChildAt getElementAttributeCount getElementAttributeAt getElementAttributeWithName "
     "getElementParent getElementFirstChild getElementNextSibling getElementFirstChildWithName "
     "getElementNextSiblingWithName appendElementChild insertElementChildAt appendElementChildElement "
     "insertElementChildElementAt removeElementChildAt removeElementChild appendElementAttribute "
     "removeElementAttributeAt removeElementAttribute getAttributeName setAttributeName getAttributeValue "
     "setAttributeValue empty toString createFromString send receive getSendStatus getReceiveStatus"},
};

// Keys the plug-in interface fixes, as a plug-in built against it uses them.
const struct
{
    // The package and function pairs repeat names from kSlotList. They are looked up by text, so a
    // misspelt pair shows up as a failed FindKey and not as a wrong key.
    const char* package;
    const char* function;
    // Written as a literal and not computed, which is the point of this table. The other checks
    // compare the keys in the table with one another, and they would still hold if all keys
    // changed together in a consistent way. A plug-in already built with the old values would then
    // no longer match; these rows catch that.
    u32 key;
} kFixedKeys[] = {
    {"animation", "setCurrentClip", 0x0C0B94C3},
    {"animation", "getCurrentClip", 0x731527B4},
    {"hud", "enableLabelTextAntialiasing", 0xF936556B},
    {"hud", "isLabelTextAntialiasingEnabled", 0xEA48594A},
    {"mesh", "getSubsetIndexCount", 0x041A3CB1},
    {"mesh", "getSubsetLODCount", 0xF5692F32},
    {"pixelmap", "setPixels", 0x8F774A62},
    {"pixelmap", "getPixels", 0x7E5B591F},
    {"xml", "getReceiveStatus", 0xD748C5B1},
};

// Turns the typed list into one flat sequence in which the index is the slot, then holds the table
// against it: first the names package by package, then the way from name to key to slot and back,
// and last a few keys against fixed values. The kernel is not started here, as the test reads just
// the key table and the plug-in interface and needs no registry.
TEST(ScriptNativeKeysTest, EachPackageHoldsTheInterfacesFunctionsInItsSlots)
{
    // Pairs of package and function name in slot order. For example, expected[0] is
    // animation.setCurrentClip, expected[25] is application.getName and expected[83] is
    // cache.addFile.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& p : kSlotList)
    {
        // Reading a std::string with >> skips white space and stops at the next, so each read
        // yields one function name and extra blanks do no harm.
        std::istringstream names(p.functions);
        // Declared outside the loop because it is compared with p.count after the loop has ended.
        u32 n = 0;
        // The read is the loop condition, so the failed read at the end of the list ends the loop
        // before ++n and is not counted. A list of two names, such as the one of debug, leaves n
        // at 2.
        for (std::string name; names >> name; ++n)
            expected.emplace_back(p.package, name);
        // Has to stop the test, because the loop further down advances by p.count for each
        // package. A count that is off by one would shift the slots of all later packages and bury
        // the one real mistake under many false ones.
        ASSERT_EQ(n, p.count) << p.package; // the list as typed in
    }
    // The counts in the list add up to 1198, so that is what kSlotCount has to be. Later code
    // indexes expected by slot, which this check and the per-package counts keep within range.
    ASSERT_EQ(expected.size(), (size_t)AINativeAPI::kSlotCount);
    // Also an ASSERT, since GetAt is called below for each slot up to this count. With both sizes
    // equal, one slot number can index the list and the table alike.
    ASSERT_EQ(ScriptNativeKeys::GetCount(), AINativeAPI::kSlotCount);

    // Package by package, so that a difference names its package.
    u32 slot = 0;
    for (const auto& p : kSlotList)
    {
        // Made anew for each package, so the comparison at the end of the round shows the names of
        // one package and not all 1198.
        std::vector<std::string> want, have;
        // i counts within the package and ends the round, while slot moves along with it through
        // the whole table.
        for (u32 i = 0; i < p.count; ++i, ++slot)
        {
            want.push_back(expected[slot].second);
            const ScriptNativeEntry& e = ScriptNativeKeys::GetAt(slot);
            // The bare name is used when the entry is in the expected package, so that it can
            // equal the name in want. Otherwise the package is put in front: if
            // application.getName sat in an animation slot, have would contain
            // "application.getName", which equals no name in want and tells the reader where the
            // stray entry comes from.
            have.push_back(std::string(e.pPackage) == p.package ? e.pName : std::string(e.pPackage) + "." + e.pName);
            // The key of each function leads to its own slot.
            u32 key = 0;
            // Starts from the names in the typed list, not from the table entry just read, so this
            // path is checked on its own. It is an ASSERT because the two checks after it need a
            // key that was really found.
            ASSERT_TRUE(AINativeAPI::FindKey(p.package, expected[slot].second.c_str(), key))
                << p.package << "." << expected[slot].second;
            // From name to key to slot: the key must lead back to the position the name has in the
            // typed list. For log.message that is slot 543.
            EXPECT_EQ(AINativeAPI::FindSlot(key), slot) << p.package << "." << expected[slot].second;
            // The opposite direction, from slot to key. Passing both means that FindKey, FindSlot
            // and GetKeyAt agree on each function, whichever of them a caller begins with.
            EXPECT_EQ(AINativeAPI::GetKeyAt(slot), key) << p.package << "." << expected[slot].second;
        }
        // Compared as whole lists after the round, so that a failure prints both sequences. A
        // function left out near the start of a package moves all names after it, and that is
        // easier to recognise in two full lists than in a string of single mismatches.
        EXPECT_EQ(have, want) << p.package;
    }

    // The rows do not depend on each other, so the checks inside are EXPECTs and one run reports
    // all the keys that differ.
    for (const auto& k : kFixedKeys)
    {
        // Set to 0 for each row, so that a key found for the row before cannot be taken for the
        // result of this one.
        u32 key = 0;
        EXPECT_TRUE(AINativeAPI::FindKey(k.package, k.function, key)) << k.package << "." << k.function;
        EXPECT_EQ(key, k.key) << k.package << "." << k.function;
    }
    // The ends of the table are checked by position, without any lookup by name. Slot 0 must hold
    // the key kFixedKeys gives for animation.setCurrentClip, which ties the fixed keys to the
    // order of the slots.
    EXPECT_EQ(AINativeAPI::GetKeyAt(0), 0x0C0B94C3u);
    // The highest valid index is one less than the count, 1197 here. It belongs to
    // xml.getReceiveStatus, the last name in the list, so a function added or dropped at the end
    // shows up here.
    EXPECT_EQ(AINativeAPI::GetKeyAt(AINativeAPI::kSlotCount - 1), 0xD748C5B1u);
}

} // namespace
