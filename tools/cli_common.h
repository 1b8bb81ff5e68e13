#pragma once
// Helpers shared by the tessellor-cli commands: argument parsing that keeps negative numbers
// as values, one-line JSON on stdout, text conversions, and file names kept as bytes.
#include <QCommandLineParser>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Parses args with parser. Positional arguments that look like negative numbers ("-5",
// "-0.25", "-3,4") are values, not options; "--" is also accepted before them. On a parse
// error prints it with the command's synopsis to stderr and returns false. Every command
// answers --help (-h): its synopsis and options on stdout, and the program ends with 0.
bool ParseCommandLine(QCommandLineParser& parser, const QStringList& args, const std::string& synopsis);

// Positional arguments and option values after ParseCommandLine, negative numbers restored.
QStringList Positionals(const QCommandLineParser& parser);
QString OptionValue(const QCommandLineParser& parser, const QString& name);

// Prints the object as one line of JSON on stdout. Doubles read back as the same double.
void PrintJson(const QJsonObject& object);

// Error line on stderr: "tessellor-cli: <message>". File names in it come out as the bytes
// they were given as.
void PrintError(const QString& message);
void PrintError(const std::string& message);
inline void PrintError(const char* message) {
    PrintError(std::string(message));
}
// Reports a misuse of a command: the message, then the command's synopsis. Returns kExitUsage.
int UsageError(const QString& message, const std::string& synopsis);

// 8-bit Windows-1252 text (the format's and the coordinate texts') as a QString.
QString FromCp1252(const std::string& text);

// Command-line arguments are bytes; file names on Linux need not be UTF-8. ArgumentText
// decodes the valid UTF-8 of an argument and keeps each other byte b as the lone surrogate
// U+DC00 + b, so that LocalPath gives back exactly the bytes of the argument.
QString ArgumentText(std::string_view bytes);
std::string LocalPath(const QString& path);

// The file an argument names, opened read-only through its bytes; null (errno set) when it
// cannot be opened.
std::unique_ptr<QFile> OpenInputFile(const QString& path);

// Checks an output argument before any work: refuses (one line on stderr, false) a path
// that names something other than a regular file, or the same file as one of the inputs.
bool CheckOutput(const QString& output, const QStringList& inputs);

// Writes bytes to an output argument through a temporary file beside it; false after
// printing the reason.
bool WriteOutput(const QString& path, std::span<const std::uint8_t> bytes);

// 32-bit pixels as raw little-endian bytes: blue, green, red, then the top byte.
std::vector<std::uint8_t> RawBytes(std::span<const std::uint32_t> pixels);

// Whole numbers and doubles from arguments; std::nullopt when the text is not one.
std::optional<long long> ParseInteger(const QString& text);
// A whole number within the 32-bit range.
std::optional<std::int32_t> ParseInt32(const QString& text);
std::optional<double> ParseDouble(const QString& text);
