/*
 * Draws a two-part button whose upper and lower halves each run their own click handler, once on
 * the press and then repeatedly while the left button stays down. FPressed holds the half being
 * held and FPointerOnPressed whether the pointer is still over it; painting and repeating both
 * read this pair. A press sets them and starts the timer, moves update the second, and a release,
 * a hide or a modal window ends the hold through Release.
 */
#include "viewer/spin_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <array>

namespace {

// The down triangle, row by row from the top; the up triangle is it upside down.
constexpr std::array<const char*, TSpinButton::kGlyphHeight> kDownRows = {
    ".........", ".#######.", "..#####..", "...###...", "....#....", ".........",
};

// For the up glyph the rows are read backwards: with six rows, image row 1 takes pattern row 4,
// the one-pixel tip.
QImage MakeGlyph(bool up) {
    QImage glyph(TSpinButton::kGlyphWidth, TSpinButton::kGlyphHeight, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    for (int row = 0; row < TSpinButton::kGlyphHeight; ++row) {
        const char* pattern = kDownRows[std::size_t(up ? TSpinButton::kGlyphHeight - 1 - row : row)];
        for (int col = 0; col < TSpinButton::kGlyphWidth; ++col)
            if (pattern[col] == '#') glyph.setPixel(col, row, qRgba(0, 0, 0, 255));
    }
    return glyph;
}

}  // namespace

TSpinButton::TSpinButton(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    FRepeatTimer.setTimerType(Qt::PreciseTimer);
    connect(&FRepeatTimer, &QTimer::timeout, this, [this] { RepeatTimerExpired(); });
}

QImage TSpinButton::UpGlyph() {
    static const QImage glyph = MakeGlyph(true);
    return glyph;
}

QImage TSpinButton::DownGlyph() {
    static const QImage glyph = MakeGlyph(false);
    return glyph;
}

// The lower half takes the spare row of an odd height: at 25 pixels, Up covers rows 0 to 11 and
// Down rows 12 to 24.
QRect TSpinButton::HalfRect(THalf half) const {
    const int upHeight = height() / 2;
    switch (half) {
        case THalf::Up:
            return {0, 0, width(), upHeight};
        case THalf::Down:
            return {0, upHeight, width(), height() - upHeight};
        case THalf::None:
            break;
    }
    return {};
}

TSpinButton::THalf TSpinButton::HalfAt(QPoint pos) const {
    if (HalfRect(THalf::Up).contains(pos)) return THalf::Up;
    if (HalfRect(THalf::Down).contains(pos)) return THalf::Down;
    return THalf::None;
}

void TSpinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (THalf half : {THalf::Up, THalf::Down}) {
        const bool sunken = FPressed == half && FPointerOnPressed;
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = HalfRect(half);
        option.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);

        const QImage glyph = half == THalf::Up ? UpGlyph() : DownGlyph();
        const int shift = sunken ? 1 : 0;
        const QPoint at(option.rect.left() + (option.rect.width() - kGlyphWidth) / 2 + shift,
                        option.rect.top() + (option.rect.height() - kGlyphHeight) / 2 + shift);
        painter.drawImage(at, glyph);
    }
}

void TSpinButton::Click(THalf half) {
    const auto& handler = half == THalf::Up ? OnUpClick : OnDownClick;
    if (handler) handler(this);
}

void TSpinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || FPressed != THalf::None) return;
    const THalf half = HalfAt(event->position().toPoint());
    if (half == THalf::None) return;
    FPressed = half;
    FPointerOnPressed = true;
    // Paints at once, because update() would wait for the event loop and the handler below runs
    // first.
    repaint();
    // Started before the handler runs, so that a Release during the click also stops the timer.
    FRepeatTimer.start(kInitRepeatPause);
    Click(half);
}

void TSpinButton::mouseMoveEvent(QMouseEvent* event) {
    if (FPressed == THalf::None) return;
    const bool onPressed = HalfRect(FPressed).contains(event->position().toPoint());
    // Only crossing the edge of the held half changes the picture.
    if (onPressed == FPointerOnPressed) return;
    FPointerOnPressed = onPressed;
    update();
}

void TSpinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Release();
}

void TSpinButton::hideEvent(QHideEvent*) {
    Release();
}

// Can be called with nothing held; it then just stops the timer.
void TSpinButton::Release() {
    FRepeatTimer.stop();
    if (FPressed == THalf::None) return;
    FPressed = THalf::None;
    FPointerOnPressed = false;
    update();
}

void TSpinButton::RepeatTimerExpired() {
    // A modal window (an error report) has taken the mouse: the hold is over.
    if (QApplication::activeModalWidget() != nullptr) {
        Release();
        return;
    }
    // The first tick comes after kInitRepeatPause, later ones after kRepeatPause. Off the held
    // half the timer keeps running without clicking, so repeats resume when the pointer returns.
    FRepeatTimer.setInterval(kRepeatPause);
    if (FPressed != THalf::None && FPointerOnPressed) Click(FPressed);
}
