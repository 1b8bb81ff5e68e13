// The spin button: its glyphs, its two halves, focus and the auto-repeat of a held half.
#include "viewer/spin_button.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <array>
#include <vector>

namespace {

using THalf = TSpinButton::THalf;

// Turns a glyph into text so that a mismatch can be read in the test output. Alpha is tested
// first, so the colour of a fully transparent pixel does not count; a pixel that is neither
// transparent nor opaque black, such as a smoothed edge, becomes '?' and fails the comparison.
std::vector<std::string> Rows(const QImage& glyph) {
    std::vector<std::string> rows;
    for (int y = 0; y < glyph.height(); ++y) {
        std::string row;
        for (int x = 0; x < glyph.width(); ++x) {
            const QRgb p = glyph.pixel(x, y);
            row += qAlpha(p) == 0 ? '.' : (p == qRgba(0, 0, 0, 255) ? '#' : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

// Both glyphs are 9 by 6 pixels with a clear border. The triangle's rows are 7, 5, 3 and 1 pixels
// wide, and the up glyph is the down glyph with its rows reversed.
TEST(SpinButton, GlyphsAreBlackTrianglesOnTransparent) {
    const std::vector<std::string> down = {
        ".........", ".#######.", "..#####..", "...###...", "....#....", ".........",
    };
    const std::vector<std::string> up = {
        ".........", "....#....", "...###...", "..#####..", ".#######.", ".........",
    };
    EXPECT_EQ(Rows(TSpinButton::DownGlyph()), down);
    EXPECT_EQ(Rows(TSpinButton::UpGlyph()), up);
}

TEST(SpinButton, HalvesClickTheirOwnHandlerAndNeverTakeFocus) {
    TSpinButton spin;
    // The odd height shows where the spare row goes: 81 / 2 is 40, so the up half has rows 0 to 39
    // and the down half the 41 rows from 40 to 80.
    spin.resize(65, 81);
    EXPECT_EQ(spin.HalfRect(THalf::Up), QRect(0, 0, 65, 40));
    EXPECT_EQ(spin.HalfRect(THalf::Down), QRect(0, 40, 65, 41));
    EXPECT_EQ(spin.focusPolicy(), Qt::NoFocus);

    std::vector<char> clicks;
    spin.OnUpClick = [&](QObject* sender) {
        EXPECT_EQ(sender, &spin);
        clicks.push_back('U');
    };
    spin.OnDownClick = [&](QObject*) { clicks.push_back('D'); };
    struct Case {
        const char* why;
        QPoint at;
        Qt::MouseButton button;
        std::vector<char> expected;
    };
    const Case cases[] = {
        {"top edge is up", {32, 0}, Qt::LeftButton, {'U'}},
        {"last row of the up half", {32, 39}, Qt::LeftButton, {'U'}},
        {"first row of the down half", {32, 40}, Qt::LeftButton, {'D'}},
        {"bottom edge is down", {0, 80}, Qt::LeftButton, {'D'}},
        {"the right button does nothing", {32, 10}, Qt::RightButton, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The handlers append to one shared list, so it is emptied before each click; an unwanted
        // second click or a click on the wrong half then shows in the comparison.
        clicks.clear();
        QTest::mouseClick(&spin, c.button, Qt::NoModifier, c.at);
        EXPECT_EQ(clicks, c.expected);
        EXPECT_FALSE(spin.RepeatTimer().isActive()) << "released: no repeat";
    }
}

TEST(SpinButton, HeldHalfRepeatsAfter400ThenEvery100Milliseconds) {
    TSpinButton spin;
    spin.resize(65, 81);
    spin.show();
    std::vector<qint64> at;  // ms since the press, one entry per click
    QElapsedTimer clock;
    spin.OnDownClick = [&](QObject*) { at.push_back(clock.elapsed()); };
    spin.OnUpClick = [&](QObject*) { ADD_FAILURE() << "wrong half"; };

    // Started before the press, so the first repeat's time includes the whole initial pause.
    clock.start();
    QTest::mousePress(&spin, Qt::LeftButton, Qt::NoModifier, {30, 60});
    ASSERT_EQ(at.size(), 1u) << "the press clicks at once";
    EXPECT_EQ(spin.RepeatTimer().interval(), TSpinButton::kInitRepeatPause);
    // Runs the event loop, without which the repeat timer could not fire at all.
    QTest::qWait(300);
    if (clock.elapsed() < TSpinButton::kInitRepeatPause) {  // a stalled machine may oversleep
        EXPECT_EQ(at.size(), 1u) << "no repeat before 400 ms";
    }
    // Four entries are the press and three repeats, due at about 400, 500 and 600 ms. The long
    // limit leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 3000);
    QTest::mouseRelease(&spin, Qt::LeftButton, Qt::NoModifier, {30, 60});
    const std::size_t clicks = at.size();
    EXPECT_GE(at[1], 400) << "first repeat";
    // Starts at 2 because the gap between entries 0 and 1 is the longer initial pause. Just a
    // lower bound is checked, since a busy machine may deliver a timer late.
    for (std::size_t i = 2; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 100) << "repeat " << i;
    EXPECT_EQ(spin.RepeatTimer().interval(), TSpinButton::kRepeatPause);
    // Long enough for two more repeats at 100 ms, had the timer kept running.
    QTest::qWait(250);
    EXPECT_EQ(at.size(), clicks) << "the release stops the repeat";
}

// The press at row 10 clicks the up half once; the move to row 70 then lies in the down half,
// which starts at row 40. The held half must stay silent there, and the other must not take over.
TEST(SpinButton, RepeatPausesWhileThePointerIsOffTheHeldHalf) {
    TSpinButton spin;
    spin.resize(65, 81);
    spin.show();
    int ups = 0;
    int downs = 0;
    spin.OnUpClick = [&](QObject*) { ++ups; };
    spin.OnDownClick = [&](QObject*) { ++downs; };
    QTest::mousePress(&spin, Qt::LeftButton, Qt::NoModifier, {30, 10});
    // A move changes no button, so the first button argument is none while the mask still reports
    // the left one as held.
    QMouseEvent away(QEvent::MouseMove, QPointF(30, 70), QPointF(spin.mapToGlobal(QPoint(30, 70))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&spin, &away);
    // Would cover the first repeat at 400 ms and others after it, so a count still at 1 shows that
    // they were held back.
    QTest::qWait(700);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 0) << "the other half is not clicked by moving onto it";
    QTest::mouseRelease(&spin, Qt::LeftButton, Qt::NoModifier, {30, 70});
}

}  // namespace
