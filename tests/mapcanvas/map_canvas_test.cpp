// The canvas widget: construction, repaint rules, what reaches the screen, mouse forwarding
// and the design-mode look.
#include "mapcanvas/map_canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "mapcanvas/tile_hooks.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets the event travel on to the widget, so paints are counted without being
    // suppressed.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A shown canvas with all pending paints done, so that each test counts only its own.
struct ShownCanvas {
    // The slots are bound before show() because the first paint already calls them. Exposure and
    // the event loop then flush the start-up paints, and only after that is the count reset.
    ShownCanvas() : counter(&canvas) {
        MapCanvas::Initialize();
        MapCanvas::InstallIdleBinding();
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        QApplication::processEvents();
        counter.paints = 0;
    }
    // Declared before the counter, since the counter's constructor installs its filter on this
    // widget; members are built in declaration order and destroyed in reverse.
    TMapCanvas canvas;
    PaintCounter counter;
};

// The canvas is never shown here, so these values come from construction alone.
TEST(MapCanvasWidget, StartsAsAHundredSquareAtTheMapCorner) {
    TMapCanvas canvas;
    EXPECT_EQ(canvas.width(), 100);
    EXPECT_EQ(canvas.height(), 100);
    EXPECT_EQ(canvas.GetOrigin(), (TPoint{0, 0}));
    EXPECT_FALSE(canvas.Overlayed());
    EXPECT_FALSE(canvas.MouseMoveState());
    EXPECT_TRUE(canvas.testAttribute(Qt::WA_OpaquePaintEvent)) << "background would be erased";
    EXPECT_TRUE(canvas.hasMouseTracking()) << "moves without a button would not arrive";
}

TEST(MapCanvasWidget, RepaintsSynchronouslyExactlyWhereTheRulesSay) {
    ShownCanvas shown;
    TMapCanvas& canvas = shown.canvas;
    // A reference, so each comparison below reads the live count.
    int& paints = shown.counter.paints;

    struct Case {
        const char* name;
        std::function<void()> action;
        TPoint origin;
        int paintsAfter;
    };
    // The cases build on each other: each starts from the state the previous one left, and
    // paintsAfter is the running total, not the paints of that case. MouseMoveState therefore
    // repeats 5. Inserting or reordering a case shifts the totals after it.
    const Case cases[] = {
        {"negative X clamps to 0 and repaints",
         [&] {
             // Each coordinate is clamped on its own: -5 becomes 0 while 40 is kept.
             canvas.SetOrigin({-5, 40});
         },
         {0, 40},
         1},
        {"the same origin repaints again",
         [&] {
             canvas.SetOrigin({0, 40});
         },
         {0, 40},
         2},
        {"negative Y clamps too",
         [&] {
             canvas.SetOrigin({7, -1});
         },
         {7, 0},
         3},
        {"Overlayed set repaints", [&] { canvas.SetOverlayed(true); }, {7, 0}, 4},
        {"Overlayed set to its value repaints", [&] { canvas.SetOverlayed(true); }, {7, 0}, 5},
        {"MouseMoveState does not repaint", [&] { canvas.SetMouseMoveState(true); }, {7, 0}, 5},
        {"Refresh paints before returning", [&] { canvas.Refresh(); }, {7, 0}, 6},
        {"Repaint paints before returning", [&] { canvas.Repaint(); }, {7, 0}, 7},
    };
    for (const Case& c : cases) {
        c.action();
        EXPECT_EQ(canvas.GetOrigin(), c.origin) << c.name;
        // Compared before any event processing, so a paint that was merely queued would not be
        // counted yet and the case would fail.
        EXPECT_EQ(paints, c.paintsAfter) << c.name;
    }
    // Runs whatever is still queued; an action that painted at once but also scheduled an update
    // would push the total past 7.
    QApplication::processEvents();
    EXPECT_EQ(paints, 7) << "a paint was left pending";
    EXPECT_TRUE(canvas.MouseMoveState());
}

TEST(MapCanvasWidget, PaintAsksTheSlotsWithTheCurrentFields) {
    ShownCanvas shown;
    std::vector<std::string> asked;
    MapCanvas::GetTileBitmapProc = [&](std::int32_t col, std::int32_t row, bool moving) {
        asked.push_back(std::to_string(col) + "," + std::to_string(row) + (moving ? " moving" : ""));
        return MapCanvas::PlaceholderBitmap;
    };
    // Set first because it does not repaint; the origin change below then causes the single paint
    // whose requests are recorded.
    shown.canvas.SetMouseMoveState(true);
    shown.canvas.SetOrigin({300, 10});  // 100 x 100 view: block of 256 x 256 at (256, 0)
    // The recording lambda refers to the local list, so it is unbound before that list goes out of
    // scope.
    MapCanvas::InstallIdleBinding();
    // The view spans map x 300 to 399 and y 10 to 109, all inside tile 1,0. Column 2 and row 1 are
    // requested as well because the loops run one past the block.
    EXPECT_EQ(asked, (std::vector<std::string>{"1,0 moving", "2,0 moving", "1,1 moving", "2,1 moving"}));
}

TEST(MapCanvasWidget, ComposedPictureReachesTheWidget) {
    ShownCanvas shown;
    shown.canvas.SetOverlayed(true);
    shown.canvas.SetOrigin({250, 0});  // tile 1's left line at client x = 6
    // grab() renders the widget through its own paint handler, so this checks the widget's path to
    // the screen and not just the composition.
    const QImage image = shown.canvas.grab().toImage();
    // Guards the pixel coordinates below, which hold only if one image pixel stands for one client
    // pixel.
    ASSERT_EQ(image.size(), QSize(100, 100));
    EXPECT_EQ(image.pixel(50, 60) & 0xFFFFFF, 0xC0DCC0u) << "placeholder";
    EXPECT_EQ(image.pixel(6, 60) & 0xFFFFFF, 0x000000u) << "left frame line of tile 1";
    // Client x = 5 is map x 255, the last column of tile 0, so the frame line must be one pixel
    // wide and not spill to the left.
    EXPECT_EQ(image.pixel(5, 60) & 0xFFFFFF, 0xC0DCC0u);
}

TEST(MapCanvasWidget, MouseEventsReachTheOwnerWithPositionsOutsideWhileCaptured) {
    ShownCanvas shown;
    TMapCanvas& canvas = shown.canvas;
    // All three handlers append to one list, so the order between kinds of event is checked too.
    std::vector<std::string> events;
    canvas.OnMouseDown = [&](TMapCanvas* sender, TMouseButton button, TShiftState, int x, int y) {
        EXPECT_EQ(sender, &canvas);
        events.push_back("down " + std::to_string(int(button)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    canvas.OnMouseMove = [&](TMapCanvas*, TShiftState, int x, int y) {
        events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    };
    canvas.OnMouseUp = [&](TMapCanvas*, TMouseButton button, TShiftState, int x, int y) {
        events.push_back("up " + std::to_string(int(button)) + " " + std::to_string(x) + "," + std::to_string(y));
    };

    // No button is down yet, so this move arrives only thanks to mouse tracking.
    QTest::mouseMove(&canvas, QPoint(30, 40));
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(10, 20));
    // The point lies outside the 100 x 100 canvas while the left button is held; it must arrive
    // unclamped, negative y included.
    QTest::mouseMove(&canvas, QPoint(150, -7));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(150, -7));
    QTest::mousePress(&canvas, Qt::RightButton, {}, QPoint(1, 2));
    QTest::mouseRelease(&canvas, Qt::RightButton, {}, QPoint(1, 2));

    // The button numbers are those of TMouseButton, 0 for left and 1 for right, whereas Qt's own
    // values are 1 and 2.
    const std::vector<std::string> expected = {"move 30,40",  "down 0 10,20", "move 150,-7",
                                               "up 0 150,-7", "down 1 1,2",   "up 1 1,2"};
    EXPECT_EQ(events, expected);
}

TEST(MapCanvasWidget, DesignModeDrawsTheFillAndFocusFrame) {
    ShownCanvas shown;
    shown.canvas.SetDesigning(true);
    const QImage image = shown.canvas.grab().toImage();
    // The fill is taken from the palette since it varies with the style; the mask drops the alpha
    // byte to match the pixel comparisons.
    const QRgb fill = shown.canvas.palette().color(shown.canvas.backgroundRole()).rgb() & 0xFFFFFF;
    EXPECT_EQ(image.pixel(50, 50) & 0xFFFFFF, fill) << "the brush fill covers the composed view";
    // Inverting flips every colour bit, so a fill of 0x102030 would show 0xEFDFCF here.
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, fill ^ 0xFFFFFF) << "frame corner inverted";
    EXPECT_EQ(image.pixel(1, 0) & 0xFFFFFF, fill) << "frame dotted";
    // Dots fall where x + y is even: 0 at the first corner and 198 at this one are inverted, while
    // 1 at (1, 0) keeps the fill.
    EXPECT_EQ(image.pixel(99, 99) & 0xFFFFFF, fill ^ 0xFFFFFF);
}

}  // namespace
