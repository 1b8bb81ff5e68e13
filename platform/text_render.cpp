// Text through Qt's font engine: rendered once per distinct text without antialiasing,
// black on a white cell, and kept for later paints.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/ansi_qstring.h"
#include "platform/device_context.h"

namespace platform {
namespace {

// Two caption lines sit 14 pixels apart; a taller fallback font is cut to that.
constexpr int kMaxCellHeight = 14;

// Cached texts before the cache starts over; captions of a few thousand tiles fit.
constexpr std::size_t kMaxCachedTexts = 4096;

// A small sans at about the size of the classic 8-point system font, hard-edged. Its cell
// is 13 pixels high like that font's, so caption lines 14 pixels apart do not overlap.
const QFont& SystemFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("DejaVu Sans Condensed"));
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(11);
        f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
        f.setHintingPreference(QFont::PreferFullHinting);
        return f;
    }();
    return font;
}

TextImage Render(std::string_view text) {
    TextImage image;
    const QString string = AnsiToQString(text);
    const QFontMetrics metrics(SystemFont());
    image.width = metrics.horizontalAdvance(string);
    image.height = std::min(metrics.height(), kMaxCellHeight);
    if (image.width <= 0 || image.height <= 0) return {};
    QImage canvas(image.width, image.height, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(SystemFont());
        painter.setPen(Qt::black);
        painter.drawText(0, metrics.ascent(), string);
    }
    image.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
    for (int row = 0; row < image.height; ++row) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(row));
        for (int col = 0; col < image.width; ++col)
            image.pixels[std::size_t(row) * std::size_t(image.width) + std::size_t(col)] = line[col] & 0x00FFFFFF;
    }
    return image;
}

}  // namespace

const TextImage& RenderText(std::string_view text) {
    static std::unordered_map<std::string, TextImage> cache;
    static const TextImage kNothing;
    if (QGuiApplication::instance() == nullptr) return kNothing;  // no font engine without one
    std::string key(text);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    if (cache.size() >= kMaxCachedTexts) cache.clear();
    return cache.emplace(std::move(key), Render(text)).first->second;
}

}  // namespace platform
