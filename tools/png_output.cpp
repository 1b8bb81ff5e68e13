#include "tools/png_output.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace {

// The file's URI as the thumbnail standard names originals: its absolute path's bytes,
// percent-encoded but for the unreserved characters and "/".
QString FileUri(const std::string& path) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    QByteArray uri("file://");
    for (const char c : error ? path : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-._~/", c) != nullptr)
            uri += c;
        else
            uri += QByteArray("%") + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
    }
    return QString::fromLatin1(uri);
}

}  // namespace

std::vector<std::uint8_t> PngBytes(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {png.begin(), png.end()};
}

namespace thumbnail {

std::vector<std::uint8_t> ThumbnailPng(const Picture& picture, const std::string& original) {
    QImage image(reinterpret_cast<const uchar*>(picture.argb.data()), picture.width, picture.height,
                 QImage::Format_ARGB32);
    // Some file managers store this file as it is, without adding these.
    struct stat info {};
    if (::stat(original.c_str(), &info) == 0) {
        image.setText(QStringLiteral("Thumb::URI"), FileUri(original));
        image.setText(QStringLiteral("Thumb::MTime"), QString::number(qint64(info.st_mtime)));
        image.setText(QStringLiteral("Thumb::Size"), QString::number(qint64(info.st_size)));
    }
    return PngBytes(image);
}

}  // namespace thumbnail
