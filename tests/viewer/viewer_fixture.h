#pragma once
// A fresh main window per test over a clean map reader, and small map files to load in it.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "viewer/form1.h"

namespace viewer_test {

// Bounds in degrees, a grid of uniform tiles and the level stored in the header.
struct MapShape {
    double top = 60, bottom = 40, left = 10, right = 30;
    int cols = 8, rows = 10;
    int level = 1;
};

// Writes a map level file of uniform tiles into `dir` (created when missing).
std::string WriteMap(const std::filesystem::path& dir, const std::string& name, const MapShape& shape);

// A fresh folder of the test run's temporary folder.
std::filesystem::path FreshDir(const std::string& name);

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget);
    int count = 0;
    std::vector<int> colsAtPaint;  // the reader's TileCols at each paint
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Sends a mouse event as the window system would, through the application's dispatch.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons);

class FormTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the dialog answer with `fileName` (or cancel when empty) and clicks the button.
    void PickInDialog(const std::string& fileName);

    std::unique_ptr<TForm1> form;
    std::vector<QString> reports;  // error reports that would have been shown
};

}  // namespace viewer_test
