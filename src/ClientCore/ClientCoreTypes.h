// The engine's value types, named in the client shell without their namespace.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace ClientCore {

using EngineCore::Array;
using EngineCore::Buffer;
using EngineCore::CommandBuffer;
using EngineCore::f32;
using EngineCore::f64;
using EngineCore::i16;
using EngineCore::i32;
using EngineCore::String;
using EngineCore::u16;
using EngineCore::u32;
using EngineCore::u64;
using EngineCore::u8;

} // namespace ClientCore
} // namespace Halvane
