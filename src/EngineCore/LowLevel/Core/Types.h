// Fixed-size scalar types used throughout the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Halvane {
namespace EngineCore {

typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;
typedef std::uint64_t u64;
typedef std::int8_t i8;
typedef std::int16_t i16;
typedef std::int32_t i32;
typedef std::int64_t i64;
typedef float f32;
typedef double f64;

// The largest u32: "no index" for containers and searches.
static const u32 kInvalidIndex = 0xFFFFFFFFu;

} // namespace EngineCore
} // namespace Halvane
