// Reader of the ".gam" body into a plain record, checked whole before the
// game takes anything from it: a truncated or inconsistent file changes
// nothing in the game.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;

struct GameFileContent
{
    Array<String> aAIModels;
    bool bHasModels;
    String sMainObjectModel;
    String sMainCameraModel;
    Array<String> aSceneNames;
    Array<u32> aSceneFlags;
    bool bHasResources;
    Array<ResourceRef> aResources;
    bool bHasObjectModels;
    Array<String> aObjectModels;
    bool bHasEnvironment;
    Array<String> aEnvironmentNames;
    Array<AIVariable> aEnvironmentValues;
    u32 iOptionCount;
    u32 aOptionIndexes[15];
    u32 aOptionValues[15];
    bool bHasEditionData;
    u32 iEditionDataOffset; // cursor of the edition section's size field
    bool bHasIdentifier;
    u32 iIdentifier;
    bool bHasStoredText;
    String sStoredText;
    u8 iStoredFlag;
    bool bHasPlugins;
    Array<String> aPlugins;

    GameFileContent()
        : bHasModels(false), bHasResources(false), bHasObjectModels(false), bHasEnvironment(false), iOptionCount(0),
          bHasEditionData(false), iEditionDataOffset(0), bHasIdentifier(false), iIdentifier(0),
          bHasStoredText(false), iStoredFlag(0), bHasPlugins(false)
    {
    }
};

// Reads the body of the given version at the file's cursor. False, with a
// warning naming path, when a count or length runs past the data.
bool ReadGameFileBody(File& file, u8 version, const char* path, GameFileContent& out);

// The option indexes stored in the options section, in file order.
extern const u32 kGameFileOptionIndexes[15];

} // namespace EngineCore
} // namespace Halvane
