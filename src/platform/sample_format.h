#pragma once

namespace tolmare::platform {

// The ten sample formats an audio device can deliver, interleaved and in native byte order:
// signed and unsigned integers of 8, 16, 32 and 64 bits, and floats of 32 and 64 bits.
enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

}  // namespace tolmare::platform
