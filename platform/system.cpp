// Bell and clock of the desktop.
#include "platform/system.h"

#include <array>
#include <chrono>

#include "platform/seams.h"

namespace {

// Beeps are tallied by type before an optional sink hears them, and ticks come from a steady clock
// unless a fixed value replaces it. The setters and counters at the end work on these same
// globals.
std::function<void(std::uint32_t)> g_beepSink;
std::optional<std::uint32_t> g_fixedTicks;

struct BeepTally {
    int all = 0;
    std::array<int, 2> byType{};  // MB_OK, MB_ICONWARNING
    int other = 0;
};
BeepTally g_beeps;

const auto g_start = std::chrono::steady_clock::now();

}  // namespace

void MessageBeep(std::uint32_t type) {
    ++g_beeps.all;
    if (type == MB_OK)
        ++g_beeps.byType[0];
    else if (type == MB_ICONWARNING)
        ++g_beeps.byType[1];
    else
        ++g_beeps.other;
    if (g_beepSink) g_beepSink(type);
}

std::uint32_t GetTickCount() {
    // Presence decides, not the value, so a fixed time of 0 counts.
    if (g_fixedTicks) return *g_fixedTicks;
    const auto elapsed = std::chrono::steady_clock::now() - g_start;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Keeps the low 32 bits: 4,294,967,301 ms reads as 5.
    return std::uint32_t(std::uint64_t(ms));  // wraps like the desktop's counter
}

namespace platform {

void SetBeepSink(std::function<void(std::uint32_t)> sink) {
    // An empty function silences the bell while the tally goes on.
    g_beepSink = std::move(sink);
}

namespace seams {

void ResetBeeps() {
    g_beeps = {};
}
int BeepCount(std::uint32_t type) {
    if (type == MB_OK) return g_beeps.byType[0];
    if (type == MB_ICONWARNING) return g_beeps.byType[1];
    // Other types share one count: after 0x10 and 0x20, asking for either gives 2.
    return g_beeps.other;
}
int BeepCountAll() {
    return g_beeps.all;
}
void SetTickCount(std::optional<std::uint32_t> ticks) {
    g_fixedTicks = ticks;
}

}  // namespace seams
}  // namespace platform
