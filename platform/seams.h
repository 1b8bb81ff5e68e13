#pragma once
// Test seams of the platform layer: count beeps, drive the clock, refuse bitmaps.
#include <cstdint>
#include <optional>

namespace platform::seams {

// Beeps sounded since the last reset, of one type or of all types.
void ResetBeeps();
int BeepCount(std::uint32_t type);
int BeepCountAll();

// With a value, GetTickCount returns it until changed; std::nullopt restores the real clock.
void SetTickCount(std::optional<std::uint32_t> ticks);

// While set, CreateBitmapIndirect refuses every request and returns 0.
void FailBitmapCreation(bool fail);

}  // namespace platform::seams
