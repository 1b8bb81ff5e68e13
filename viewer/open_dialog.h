#pragma once
// The file-open dialog of the window: title, filters and starting path fixed by the
// window, Execute to show it modally and FileName for the file the user picked.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

class QWidget;

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner) : FOwner(owner) {}

    QString Title;
    QStringList Filters;     // "Description (*.ext)", the first one selected when shown
    std::string InitialDir;  // bytes; a file here opens its folder with an empty name box
    std::string FileName;    // bytes; the full path of the picked file after Execute

    // Shows the dialog; true when the user picked a file, which is then in FileName.
    bool Execute();

    // Tests answer for the user: a picked file name, or no value for a cancel. While set,
    // no dialog is shown.
    std::function<std::optional<std::string>(const TOpenDialog& dialog)> Chooser;

private:
    QWidget* FOwner;
};
