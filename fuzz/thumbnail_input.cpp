/*
 * Converts between a flat fuzz input and a set of named map files with a thumbnail size and the
 * index of the file asked for, reading leniently so that most mutated bytes still yield files.
 */
#include "fuzz/thumbnail_input.h"

#include <algorithm>

ThumbnailInput ReadThumbnailInput(const std::uint8_t* data, std::size_t size) {
    ThumbnailInput input;
    if (size < kThumbnailHeaderBytes) return input;
    // Stored less one, so 255 and 0 mean 256; larger values wrap into 1 to 1024.
    input.size = 1 + (data[0] | (data[1] << 8)) % 1024;
    input.asked = data[2];
    for (std::size_t at = kThumbnailHeaderBytes;
         at + kThumbnailFileHeaderBytes <= size && input.files.size() < kMaxThumbnailFiles;) {
        ThumbnailFile file;
        file.name = data[at];
        const std::uint32_t length = std::uint32_t(data[at + 1]) | (std::uint32_t(data[at + 2]) << 8) |
                                     (std::uint32_t(data[at + 3]) << 16) | (std::uint32_t(data[at + 4]) << 24);
        at += kThumbnailFileHeaderBytes;
        // A length past the end takes what is left; the loop condition keeps size - at from
        // wrapping.
        const std::size_t taken = std::min<std::size_t>(length, size - at);
        file.bytes.assign(data + at, data + at + taken);
        at += taken;
        input.files.push_back(std::move(file));
    }
    // Keeps the index within the files read: 7 with three files becomes 1.
    if (!input.files.empty()) input.asked %= input.files.size();
    return input;
}

std::vector<std::uint8_t> WriteThumbnailInput(const ThumbnailInput& input) {
    const unsigned size = unsigned(std::clamp(input.size, 1, 1024) - 1);
    std::vector<std::uint8_t> out{std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(input.asked)};
    for (const ThumbnailFile& file : input.files) {
        const auto length = std::uint32_t(file.bytes.size());
        out.insert(out.end(), {file.name, std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                               std::uint8_t(length >> 24)});
        out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    }
    return out;
}

// 7 gives map07.dat; all values from 100 up share map.dat, so files in one input can collide.
std::string ThumbnailFileName(std::uint8_t name) {
    if (name >= 100) return "map.dat";
    return "map" + std::string{char('0' + name / 10), char('0' + name % 10)} + ".dat";
}
