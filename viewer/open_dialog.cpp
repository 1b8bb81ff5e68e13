#include "viewer/open_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <filesystem>
#include <system_error>

namespace {

// The folder the dialog opens in. A starting path that names a file (the window hands it the
// program's own path) opens its folder with an empty name box, as the platform's dialog
// does; Qt's would preselect the file, and Open would then load the program.
std::string StartFolder(const std::string& initial) {
    std::error_code error;
    if (initial.empty() || std::filesystem::is_directory(initial, error)) return initial;
    return std::filesystem::path(initial).parent_path().string();
}

// The program keeps no settings, but Qt's file dialog saves its view state and last folder
// in the user's QtProject.conf when it closes. User-scope settings of this process go to a
// folder that cannot be created, so that save writes nothing anywhere.
void KeepNoSettings() {
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace

bool TOpenDialog::Execute() {
    std::optional<std::string> chosen;
    if (Chooser) {
        chosen = Chooser(*this);
    } else {
        KeepNoSettings();
        QFileDialog dialog(FOwner, Title, QFile::decodeName(QByteArray::fromStdString(StartFolder(InitialDir))));
        // Qt's own dialog in every session: a desktop's native one keeps lists of recent files.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(Filters);
        if (!Filters.isEmpty()) dialog.selectNameFilter(Filters.first());
        dialog.setSizeGripEnabled(true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    }
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}
