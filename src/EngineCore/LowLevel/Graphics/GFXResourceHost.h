// What the graphics resources ask of the engine around them: the device
// that holds their GPU objects, the name of the pack being read (prefixed
// to the resource names stored in files), the alternative root folder tried
// before the home folder, whether the editor runs, a way to write a file
// into the local cache, and the current texture of a movie. The kernel
// installs its answer at start-up; until then (and after Install(nullptr))
// there is no device, the pack name and the root are empty, the player runs,
// no cache file can be written and movies show no texture.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class Buffer;
class GFXDevice;
class GFXTexture;
class Resource;

class GFXResourceHost
{
public:
    virtual ~GFXResourceHost() {}
    virtual GFXDevice* GetGraphicsDevice() const = 0;
    virtual String GetPackName() const = 0;
    virtual String GetAlternativeRootDirectory() const = 0;
    virtual bool IsEditorMode() const = 0;
    // Writes data as the cache file name (a confined name with a three-letter
    // extension); false when there is no cache or the write fails.
    virtual bool CreateCacheFile(const String& name, const Buffer& data) const
    {
        (void)name;
        (void)data;
        return false;
    }

    // The texture of a movie's current frame (a resource of type
    // kTypeMovie standing in a material map or a map override): the movie
    // layer sits above the graphics resources, so the host answers for it.
    // Asking may upload the movie's newest picture. Null for anything else
    // and while the movie has no picture.
    virtual GFXTexture* GetMovieTexture(Resource* movie) const
    {
        (void)movie;
        return nullptr;
    }

    // Main thread. The host stays the caller's and must outlive its
    // installation.
    static void Install(const GFXResourceHost* host);
    // Never null.
    static const GFXResourceHost* Get();
};

} // namespace EngineCore
} // namespace Halvane
