// Reading helpers shared by the particle system and polygon trail files.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;

namespace GFXEffectFiles {

// A String whose stored length fits in what remains; false (cursor kept)
// for a length field past the end or a length longer than the rest.
bool ReadCheckedString(File& file, String& out);
// The texture stored under the current pack's name + storedName, with the
// factory's reference (the caller releases it); null and a warning
// "Could not load texture" when the factory has none.
GFXTexture* FindTexture(const String& storedName);
// Appends the texture's reference unless the filter, the modified test or
// a duplicate excludes it; true when appended.
bool AddTextureReference(const GFXTexture* texture, u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified);

// Instance blocks inside object records: opens the block's section, reads
// its version byte and the definition's name, and checks that at least
// trailing bytes follow in the section. False (section closed, nothing
// logged: the caller drops the instance) for a block that does not fit.
bool BeginInstanceBlock(File& file, String& name, u32 trailing);
// The resource of the type stored under the current pack's name + name,
// with the factory's reference; null for an empty name or none found.
Resource* FindPackResource(u32 type, const String& name);
// Appends a reference to the resource unless the filter, the modified test
// or a duplicate excludes it; true when appended.
bool AddReference(const Resource* resource, u32 refType, u32 typeFilter, Array<ResourceRef, 0>& out,
                  bool onlyModified);

} // namespace GFXEffectFiles

} // namespace EngineCore
} // namespace Halvane
