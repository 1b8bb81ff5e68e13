// The real file dialog behind Execute: its settings, a cancel and a pick.
#include "viewer/open_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/viewer/viewer_fixture.h"

namespace viewer_test {
namespace {

// Waits for the file dialog and hands it to `act` on every tick until `act` reports that
// it closed the dialog (a pick can take a few tries while the dialog reads its folder).
// After five seconds the dialog is cancelled and the test fails instead of hanging.
void WhenDialogShows(std::function<bool(QFileDialog&)> act) {
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(poll, &QTimer::timeout, [poll, act, deadline] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
        if (dialog == nullptr) return;
        bool done = act(*dialog);
        if (!done && deadline->hasExpired()) {
            ADD_FAILURE() << "the file dialog did not close";
            dialog->reject();
            done = true;
        }
        if (done) {
            poll->stop();
            poll->deleteLater();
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
        return true;
    });
    EXPECT_FALSE(dialog.Execute()) << "a cancel picks nothing";

    dialog.FileName.clear();
    // Started from a folder, as a user would pick after browsing.
    dialog.InitialDir = dir.string() + "/";
    WhenDialogShows([map](QFileDialog& d) {
        // Typed into the name field, as a user would; selectFile leaves a focused field alone.
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr)
            name->setText(QString::fromStdString(map));
        else
            d.selectFile(QString::fromStdString(map));
        static_cast<QDialog&>(d).accept();  // as the Open button does
        return !d.isVisible();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, map);
}

// Everything under the test run's home folder (see qt_environment.cpp), as relative paths.
std::vector<std::string> HomeContents() {
    std::vector<std::string> names;
    const std::filesystem::path home = std::getenv("HOME");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        names.push_back(std::filesystem::relative(entry.path(), home).string());
    return names;
}

TEST_F(FormTest, APathNamingAFileOpensItsFolderWithAnEmptyNameAndNothingIsWrittenUnderHome) {
    TOpenDialog& dialog = *form->LevelOpenDialog;
    dialog.Chooser = nullptr;
    const auto dir = FreshDir("start");
    const std::string map = WriteMap(dir, "start05.dat", {});
    const std::string program = (dir / "tessellor").string();
    std::filesystem::copy_file(map, program);  // stands in for the program, a file of its folder
    ASSERT_EQ(HomeContents(), std::vector<std::string>{}) << "the run starts from an empty home";

    struct Case {
        const char* name;
        std::string initial;
        bool pick;  // else cancel
    } cases[] = {
        {"the program's own path, cancelled", program, false},
        {"the program's own path, a file picked", program, true},
        {"a folder", dir.string(), false},
    };
    for (const Case& c : cases) {
        dialog.InitialDir = c.initial;
        WhenDialogShows([&](QFileDialog& d) {
            EXPECT_EQ(d.directory().absolutePath(), QString::fromStdString(dir.string())) << c.name;
            auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            EXPECT_NE(name, nullptr) << c.name << ": Qt's own dialog, not the desktop's";
            if (name == nullptr) {
                d.reject();
                return true;
            }
            EXPECT_EQ(name->text(), "") << c.name << ": no file is preselected";
            if (!c.pick) {
                d.reject();
                return true;
            }
            name->setText(QString::fromStdString(map));
            static_cast<QDialog&>(d).accept();
            return !d.isVisible();
        });
        EXPECT_EQ(dialog.Execute(), c.pick) << c.name;
        if (c.pick) {
            EXPECT_EQ(dialog.FileName, map) << c.name;
        }
        EXPECT_EQ(HomeContents(), std::vector<std::string>{}) << c.name << ": the dialog wrote under the home folder";
    }
}

}  // namespace
}  // namespace viewer_test
