// tessellor-cli thumbnail: the picture a file manager shows for a map level file.
#include <QCommandLineParser>

#include "tools/cli_common.h"
#include "tools/cli_registry.h"
#include "tools/png_output.h"
#include "tools/thumbnail.h"

namespace {

// Goes to the parser, to each usage error and to the registrar, so help and errors show the same
// line.
const std::string kSynopsis = "thumbnail FILE OUT.png [--size N]";
constexpr int kDefaultSize = 128;  // the desktops' "normal" thumbnail

// Arguments are checked before the map is opened: a mistake there returns kExitUsage, while an
// unreadable map or a failed write returns kExitFailure.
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
        // With kMaxSize 1024, both 0 and 1025 are refused. MakeThumbnail checks the range too, but
        // its failure would end as kExitFailure. The test also makes the narrowing to int below
        // lossless.
        if (!value || *value < 1 || *value > thumbnail::kMaxSize)
            return UsageError(QStringLiteral("--size needs a whole number from 1 to %1").arg(thumbnail::kMaxSize),
                              kSynopsis);
        size = int(*value);
    }
    if (!CheckOutput(files[1], {files[0]})) return kExitUsage;

    std::string error;
    const thumbnail::Picture picture = thumbnail::MakeThumbnail(LocalPath(files[0]), size, error);
    // Width 0 is the sign of failure, and `error` then has the reason; a real picture has at least
    // one pixel on each side.
    if (picture.width == 0) {
        PrintError(QStringLiteral("%1: %2").arg(files[0], QString::fromStdString(error)));
        return kExitFailure;
    }
    // FILE, not the sibling level that the pixels may come from, gives the URI, time and size
    // stored in the PNG.
    return WriteOutput(files[1], thumbnail::ThumbnailPng(picture, LocalPath(files[0]))) ? kExitOk : kExitFailure;
}

const CliCommandRegistrar kThumbnail({"thumbnail", kSynopsis, RunThumbnail});

}  // namespace
