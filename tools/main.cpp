// tessellor-cli: the map reader, projection, canvas and writer from the command line.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "tools/cli_common.h"
#include "tools/cli_registry.h"

std::vector<CliCommand>& CliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

namespace {

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: tessellor-cli COMMAND ARGS...\n\ncommands:\n");
    for (const CliCommand& command : CliCommands())
        std::fprintf(out, "  %s\n", command.synopsis.c_str());
}

}  // namespace

// Qt's own warnings about the environment (no XDG_RUNTIME_DIR, font set-up) would spoil the
// one-line error contract on stderr; only fatal messages get through.
static void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
    if (std::getenv("TESSELLOR_QT_DEBUG") == nullptr) qInstallMessageHandler(QuietQtMessages);
    // Text rendering needs a GUI application, but never a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    // The arguments as given (Qt has taken its own options out of argv): QCoreApplication's
    // list would lose the bytes of file names that are not UTF-8.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << ArgumentText(argv[i]);
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h") {
        PrintUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? kExitUsage : kExitOk;
    }
    const QString name = args.takeFirst();
    for (const CliCommand& command : CliCommands())
        if (name.toStdString() == command.name) return command.run(args);

    PrintError(QStringLiteral("unknown command '%1'").arg(name));
    PrintUsage(stderr);
    return kExitUsage;
}
