// Tiles as PNG: pictures of few colours come out indexed at the smallest bit depth, others as
// RGB or RGBA, and every one reads back (through Qt's PNG reader) as the same pixels.
#include "tools/tileserver/png_encode.h"

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

namespace {

using namespace tileserver;

// Builds 256 x 256 pictures with a chosen number of colours, encodes them, and compares the kind,
// the bit depth and the pixels read back. The colour changes every 97 pixels, so even 300 colours
// all occur among the 65536 pixels, and they stay distinct because c * 0x0203 differs in the low
// 16 bits. Transparency turns every fifth pixel into one more value, so 2 colours need 3 palette
// entries and therefore 2 bits.
std::vector<std::uint32_t> Picture(int colours, bool someTransparent) {
    std::vector<std::uint32_t> argb(256 * 256);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint32_t c = std::uint32_t((i / 97) % colours);
        argb[i] = 0xFF000000u | (c * 0x010203u & 0xFFFFFF) | (c << 16);
    }
    if (someTransparent)
        for (std::size_t i = 0; i < argb.size(); i += 5) argb[i] = 0x00123456u;  // any colour
    return argb;
}

TEST(Png, KindAndPixelsRoundTrip) {
    struct Case {
        const char* name;
        int colours;
        bool transparent;
        PngKind kind;
        int depth;
    } cases[] = {
        {"one colour: 1 bit", 1, false, PngKind::Indexed, 1},
        {"two colours and transparency: 2 bits", 2, true, PngKind::Indexed, 2},
        {"four colours: 2 bits", 4, false, PngKind::Indexed, 2},
        {"sixteen colours: 4 bits", 16, false, PngKind::Indexed, 4},
        {"a level tile's 48 colours and transparency: 8 bits", 48, true, PngKind::Indexed, 8},
        {"256 colours still indexed", 256, false, PngKind::Indexed, 8},
        {"more colours, opaque: RGB", 300, false, PngKind::Rgb, 8},
        {"more colours with transparency: RGBA", 300, true, PngKind::Rgba, 8},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> argb = Picture(c.colours, c.transparent);
        const EncodedPng png = EncodePng(argb, 256, 256);
        EXPECT_EQ(png.kind, c.kind) << c.name;
        // The PNG signature (8 bytes) and the IHDR chunk (25) take 33 bytes, so passing this check
        // also makes the read of byte 24 valid.
        ASSERT_GT(png.bytes.size(), 33u) << c.name;
        // Byte 24 comes after the signature, chunk length and type (8 + 4 + 4) and the width and
        // height (4 + 4).
        EXPECT_EQ(png.bytes[24], c.depth) << c.name << ": bit depth in the header";
        QImage image;
        ASSERT_TRUE(image.loadFromData(png.bytes.data(), int(png.bytes.size()), "PNG")) << c.name;
        image = image.convertToFormat(QImage::Format_ARGB32);
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const std::uint32_t want = argb[std::size_t(y) * 256 + x];
                const std::uint32_t got = image.pixel(x, y);
                // Transparent pixels need only be transparent.
                if (want >> 24 == 0 ? got >> 24 != 0 : got != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

}  // namespace
