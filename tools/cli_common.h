#pragma once
// Helpers shared by the tessellor-cli commands: argument parsing that keeps negative numbers
// as values, one-line JSON on stdout, and text conversions.
#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

// Parses args with parser. Positional arguments that look like negative numbers ("-5",
// "-0.25", "-3,4") are values, not options; "--" is also accepted before them. On a parse
// error prints it with the command's synopsis to stderr and returns false.
bool ParseCommandLine(QCommandLineParser& parser, const QStringList& args, const std::string& synopsis);

// Positional arguments and option values after ParseCommandLine, negative numbers restored.
QStringList Positionals(const QCommandLineParser& parser);
QString OptionValue(const QCommandLineParser& parser, const QString& name);

// Prints the object as one line of JSON on stdout. Doubles read back as the same double.
void PrintJson(const QJsonObject& object);

// Error line on stderr: "tessellor-cli: <message>".
void PrintError(const QString& message);

// 8-bit Windows-1252 text (the format's and the coordinate texts') as a QString.
QString FromCp1252(const std::string& text);

// A file name argument as the bytes the file system expects.
std::string LocalPath(const QString& path);

// Whole numbers and doubles from arguments; std::nullopt when the text is not one.
std::optional<long long> ParseInteger(const QString& text);
std::optional<double> ParseDouble(const QString& text);
