#include "tools/cli_common.h"

#include <QFile>

#include "platform/ansi_qstring.h"
#include <QJsonDocument>
#include <QRegularExpression>
#include <cstdio>

namespace {

// Marks a negative number so that the parser takes it as a positional value.
const QString kNegativeMark = QStringLiteral("\x01");

bool LooksLikeNegativeNumber(const QString& arg) {
    static const QRegularExpression re(QStringLiteral(R"(^-(\d|\.\d)[\d.,eE+-]*$)"));
    return re.match(arg).hasMatch();
}

}  // namespace

bool ParseCommandLine(QCommandLineParser& parser, const QStringList& args, const std::string& synopsis) {
    QStringList marked{QStringLiteral("tessellor-cli")};
    for (const QString& arg : args)
        marked << (LooksLikeNegativeNumber(arg) ? kNegativeMark + arg : arg);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(marked)) {
        PrintError(parser.errorText());
        std::fprintf(stderr, "usage: tessellor-cli %s\n", synopsis.c_str());
        return false;
    }
    return true;
}

QString Unmarked(QString arg) {
    if (arg.startsWith(kNegativeMark)) arg.remove(0, 1);
    return arg;
}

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
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const QString& message) {
    std::fprintf(stderr, "tessellor-cli: %s\n", message.toUtf8().constData());
}

QString FromCp1252(const std::string& text) { return AnsiToQString(text); }

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::optional<long long> ParseInteger(const QString& text) {
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<double> ParseDouble(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}
