#pragma once
// Bell and clock of the desktop, with the seams tests use.
#include <cstdint>
#include <functional>

constexpr std::uint32_t MB_OK = 0x00000000;
constexpr std::uint32_t MB_ICONWARNING = 0x00000030;

// Sounds the bell of the given type: counted for tests, then handed to the sink, which the
// viewer points at the desktop's bell. Without a sink (command line, tests) it is silent.
void MessageBeep(std::uint32_t type);

// Milliseconds since the program started, wrapping every 2^32 ms.
std::uint32_t GetTickCount();

namespace platform {

void SetBeepSink(std::function<void(std::uint32_t type)> sink);

}  // namespace platform
