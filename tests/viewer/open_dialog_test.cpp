// The real file dialog behind Execute: its settings, a cancel and a pick.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <functional>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/open_dialog.h"

namespace viewer_test {
namespace {

// Waits for the modal file dialog, then lets `act` inspect and close it.
void WhenDialogShows(std::function<void(QFileDialog&)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(10);
}

TEST_F(FormTest, ExecuteShowsTheConfiguredDialog) {
    TOpenDialog& dialog = *form->LevelOpenDialog;
    dialog.Chooser = nullptr;
    const auto dir = FreshDir("dialog");
    const std::string map = WriteMap(dir, "pick03.dat", {});

    WhenDialogShows([](QFileDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Karte laden");
        EXPECT_EQ(d.nameFilters(), QStringList({"Map Level Files (*.dat)", "all Files (*)"}));
        EXPECT_EQ(d.selectedNameFilter(), "Map Level Files (*.dat)");
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_TRUE(d.isSizeGripEnabled());
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute()) << "a cancel picks nothing";

    dialog.FileName.clear();
    // Started from a folder: a starting path that names a file has the dialog preselect
    // that file once the folder is read, which would race with the pick below.
    dialog.InitialDir = dir.string() + "/";
    WhenDialogShows([map](QFileDialog& d) {
        d.selectFile(QString::fromStdString(map));
        static_cast<QDialog&>(d).accept();  // as the Open button does
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, map);
}

}  // namespace
}  // namespace viewer_test
