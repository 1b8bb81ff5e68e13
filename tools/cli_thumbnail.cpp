// tessellor-cli thumbnail: the picture a file manager shows for a map level file.
#include <sys/stat.h>

#include <QCommandLineParser>
#include <QImage>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/cli_common.h"
#include "tools/cli_registry.h"
#include "tools/thumbnail.h"

namespace {

const std::string kSynopsis = "thumbnail FILE OUT.png [--size N]";
constexpr int kDefaultSize = 128;  // the desktops' "normal" thumbnail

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

int RunThumbnail(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the whole map scaled to fit N x N pixels (aspect kept, never scaled up) as a\n"
                       "PNG, transparent where tiles have no picture. It is made from the smallest level\n"
                       "beside FILE (same name but for the two level digits, same bounds) that is at least\n"
                       "N pixels on its longer side, so even a huge level costs only a few tiles. A file\n"
                       "that is no readable map, or shows no picture, writes nothing."));
    parser.addOption(
        {QStringLiteral("size"),
         QStringLiteral("the longer side in pixels, 1 to %1 (default %2)").arg(thumbnail::kMaxSize).arg(kDefaultSize),
         QStringLiteral("N")});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("a map level file"));
    parser.addPositionalArgument(QStringLiteral("OUT.png"), QStringLiteral("the thumbnail to write"));
    if (!ParseCommandLine(parser, args, kSynopsis)) return kExitUsage;
    const QStringList files = Positionals(parser);
    if (files.size() != 2) return UsageError(QStringLiteral("expected FILE OUT.png"), kSynopsis);
    int size = kDefaultSize;
    if (parser.isSet(QStringLiteral("size"))) {
        const auto value = ParseInteger(OptionValue(parser, QStringLiteral("size")).trimmed());
        if (!value || *value < 1 || *value > thumbnail::kMaxSize)
            return UsageError(QStringLiteral("--size needs a whole number from 1 to %1").arg(thumbnail::kMaxSize),
                              kSynopsis);
        size = int(*value);
    }
    if (!CheckOutput(files[1], {files[0]})) return kExitUsage;

    std::string error;
    const thumbnail::Picture picture = thumbnail::MakeThumbnail(LocalPath(files[0]), size, error);
    if (picture.width == 0) {
        PrintError(QStringLiteral("%1: %2").arg(files[0], QString::fromStdString(error)));
        return kExitFailure;
    }
    QImage image(reinterpret_cast<const uchar*>(picture.argb.data()), picture.width, picture.height,
                 QImage::Format_ARGB32);
    // What a file manager checks before it trusts a cached thumbnail; some store this file
    // as it is, without adding them.
    const std::string input = LocalPath(files[0]);
    struct stat info {};
    if (::stat(input.c_str(), &info) == 0) {
        image.setText(QStringLiteral("Thumb::URI"), FileUri(input));
        image.setText(QStringLiteral("Thumb::MTime"), QString::number(qint64(info.st_mtime)));
        image.setText(QStringLiteral("Thumb::Size"), QString::number(qint64(info.st_size)));
    }
    return WriteOutput(files[1], PngBytes(image)) ? kExitOk : kExitFailure;
}

const CliCommandRegistrar kThumbnail({"thumbnail", kSynopsis, RunThumbnail});

}  // namespace
