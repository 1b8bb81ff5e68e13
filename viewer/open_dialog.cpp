#include "viewer/open_dialog.h"

#include <QFile>
#include <QFileDialog>

bool TOpenDialog::Execute() {
    std::optional<std::string> chosen;
    if (Chooser) {
        chosen = Chooser(*this);
    } else {
        QFileDialog dialog(FOwner, Title, QFile::decodeName(QByteArray::fromStdString(InitialDir)));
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
