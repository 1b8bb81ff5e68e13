/*
 * Holds what the command line tools share: parsing arguments, converting text, opening and
 * checking files, and reporting results. Text arrives through ArgumentText, which keeps bytes that
 * are not UTF-8 as lone surrogates, and leaves through LocalPath, which turns them back.
 * ParseCommandLine marks negative numbers before Qt parses them, so values must be read through
 * Positionals or OptionValue, which take the mark off. Results go to stdout and errors to stderr,
 * and the file helpers print their own problem before they return false.
 */
#include "tools/cli_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "mapwriter/output_file.h"
#include "platform/ansi_qstring.h"
#include "tools/cli_registry.h"

namespace {

// Bytes that are not UTF-8 ride in a QString as the lone surrogates U+DC80 to U+DCFF.
constexpr char16_t kEscapedByte = 0xDC00;

// Marks a negative number so that the parser takes it as a positional value.
const QString kNegativeMark = QStringLiteral("\x01");

// Looks at the shape only: a minus, then a digit or a point and a digit, then characters found in
// numbers and comma lists. "-5", "-.5" and "-10,20" match, "-h" does not; "-1-2" matches too and
// is left to the number parsers to refuse.
bool LooksLikeNegativeNumber(const QString& arg) {
    static const QRegularExpression re(QStringLiteral(R"(^-(\d|\.\d)[\d.,eE+-]*$)"));
    return re.match(arg).hasMatch();
}

}  // namespace

// Callers add their own options first, but not h or help, which are added here. False means the
// error and usage were already printed. A help request does not return: it prints and ends the
// process.
bool ParseCommandLine(QCommandLineParser& parser, const QStringList& args, const std::string& synopsis) {
    QStringList marked{QStringLiteral("tessellor-cli")};
    for (const QString& arg : args) marked << (LooksLikeNegativeNumber(arg) ? kNegativeMark + arg : arg);
    // Makes "-name" one option instead of a run of single letters. A marked number no longer
    // begins with a dash, so this does not touch it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    parser.addOption(help);
    if (!parser.parse(marked)) {
        UsageError(parser.errorText(), synopsis);
        return false;
    }
    if (parser.isSet(help)) {
        // As QCommandLineParser::showHelp, which would name no command: answer and end.
        QString text = parser.helpText();
        // Drops the parser's own usage line, which the synopsis replaces. Without a line break
        // indexOf gives -1, so nothing is removed.
        text.remove(0, text.indexOf('\n') + 1);
        std::printf("usage: tessellor-cli %s\n%s", synopsis.c_str(), text.toUtf8().constData());
        std::fflush(stdout);
        std::exit(kExitOk);
    }
    return true;
}

QString Unmarked(QString arg) {
    if (arg.startsWith(kNegativeMark)) arg.remove(0, 1);
    return arg;
}

// The parser's own list still carries the marks, so a command that read it directly would fail to
// parse a negative number.
QStringList Positionals(const QCommandLineParser& parser) {
    QStringList out;
    for (const QString& arg : parser.positionalArguments()) out << Unmarked(arg);
    return out;
}

QString OptionValue(const QCommandLineParser& parser, const QString& name) {
    return Unmarked(parser.value(name));
}

void PrintJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Written by length as one compact line; the flush below hands it to a reading pipe at once.
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tessellor-cli: %s\n", message.c_str());
}

// Returns the exit code so that a command can report and leave in one statement.
int UsageError(const QString& message, const std::string& synopsis) {
    PrintError(message);
    std::fprintf(stderr, "usage: tessellor-cli %s\n", synopsis.c_str());
    return kExitUsage;
}

void PrintError(const QString& message) {
    // Converted with LocalPath so that a file name that is not UTF-8 is printed with its original
    // bytes.
    PrintError(LocalPath(message));
}

QString FromCp1252(const std::string& text) {
    return AnsiToQString(text);
}

// A strict UTF-8 decoder that loses nothing: C3 A9 becomes U+00E9, while a lone E9 becomes U+DCE9,
// which LocalPath writes back as E9. ASCII bytes are always valid, so just bytes from 80 up are
// escaped.
QString ArgumentText(std::string_view bytes) {
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    QString text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, values beyond Unicode and encoded surrogates. C0 80 decodes to
        // 0, below the 0x80 that two bytes must reach, so both bytes are escaped. Refusing
        // surrogates keeps input from passing for an escaped byte.
        valid = valid && code >= kShortest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            text.append(QChar(char16_t(kEscapedByte + lead)));
            // Skips one byte, not the whole presumed sequence, so a valid character right after a
            // broken lead byte is still read.
            ++i;
            continue;
        }
        text.append(QString::fromUcs4(&code, 1));
        i += length;
    }
    return text;
}

// The reverse of ArgumentText. An escaped byte comes out as itself, and another lone surrogate,
// which has no UTF-8 form, becomes the replacement character.
std::string LocalPath(const QString& path) {
    std::string bytes;
    const auto put = [&](char32_t code) {
        if (code < 0x80) {
            bytes += char(code);
        } else if (code < 0x800) {
            bytes += char(0xC0 | (code >> 6));
            bytes += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += char(0xE0 | (code >> 12));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        } else {
            bytes += char(0xF0 | (code >> 18));
            bytes += char(0x80 | ((code >> 12) & 0x3F));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        }
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // Pairs are tested first because the low half of a real character can fall in the escape
        // range: U+10080 is D800 DC80, and its second unit must not become the byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            put(QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
            bytes += char(unit - kEscapedByte);
        } else if (QChar::isSurrogate(unit)) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return bytes;
}

// Opens by descriptor so that the exact bytes from LocalPath reach the system. The QFile closes
// the descriptor but has no file name, so messages need the caller's path. On null, errno tells
// why.
std::unique_ptr<QFile> OpenInputFile(const QString& path) {
    const int fd = ::open(LocalPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // Set after the close, which could change errno itself.
        errno = EIO;
        return nullptr;
    }
    return file;
}

// An empty string from the helpers means no problem. The output is checked first, then compared
// with the inputs in order; the loop stops at the first problem, so one message is printed.
bool CheckOutput(const QString& output, const QStringList& inputs) {
    const std::string out = LocalPath(output);
    std::string problem = mapwriter::ResolveOutput(out).error;
    for (qsizetype i = 0; problem.empty() && i < inputs.size(); ++i)
        problem = mapwriter::CheckNotInput(out, LocalPath(inputs[i]));
    if (problem.empty()) return true;
    PrintError(problem);
    return false;
}

bool WriteOutput(const QString& path, std::span<const std::uint8_t> bytes) {
    const std::string problem = mapwriter::WriteWholeFile(LocalPath(path), bytes);
    if (problem.empty()) return true;
    PrintError(problem);
    return false;
}

std::vector<std::uint8_t> RawBytes(std::span<const std::uint32_t> pixels) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels.size() * 4);
    for (std::uint32_t value : pixels)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

std::optional<long long> ParseInteger(const QString& text) {
    bool ok = false;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused. Empty text and values beyond 64
    // bits give no value either.
    const long long value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<std::int32_t> ParseInt32(const QString& text) {
    const auto value = ParseInteger(text);
    // The range is checked on the 64-bit value before narrowing: 2147483648 gives no value instead
    // of wrapping to a negative one.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*value);
}

std::optional<double> ParseDouble(const QString& text) {
    bool ok = false;
    // QString converts with the C locale whatever the user's settings, so "1.5" parses and "1,5"
    // does not.
    const double value = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}
