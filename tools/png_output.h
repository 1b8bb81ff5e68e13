#pragma once
// The PNG files the tools write: any picture's bytes, and a thumbnail's with what a file
// manager checks before it trusts a cached one.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/thumbnail.h"

class QImage;

// A picture as the bytes of a PNG file.
std::vector<std::uint8_t> PngBytes(const QImage& image);

namespace thumbnail {

// The PNG of `picture`, made from the file at `original` (a path as bytes): its pixels, and
// the original's URI, modification time and size as the thumbnail standard names them (the
// times and size only when the file can be read).
std::vector<std::uint8_t> ThumbnailPng(const Picture& picture, const std::string& original);

}  // namespace thumbnail
