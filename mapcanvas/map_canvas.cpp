// The map canvas widget: fields, repaint rules and mouse forwarding; the picture itself
// comes from PaintMapView.
#include "mapcanvas/map_canvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <cmath>

#include "mapcanvas/map_paint.h"
#include "platform/paint_window.h"

namespace {

// Modifier keys and buttons in the order of the owner's shift-state set.
enum TShift : TShiftState { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };

// Builds the set by or-ing one bit per held key or button. Qt's buttons() gives the state after
// the event, so a Ctrl + left press yields 4 | 8 = 12, while the matching release yields only 4.
TShiftState ShiftOf(const QMouseEvent* event) {
    TShiftState shift = 0;
    const Qt::KeyboardModifiers keys = event->modifiers();
    const Qt::MouseButtons buttons = event->buttons();
    if (keys & Qt::ShiftModifier) shift |= ssShift;
    if (keys & Qt::AltModifier) shift |= ssAlt;
    if (keys & Qt::ControlModifier) shift |= ssCtrl;
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    return shift;
}

// Returns false for buttons other than these three and leaves `button` unset, so callers must
// return before reading it.
bool ButtonOf(Qt::MouseButton qtButton, TMouseButton& button) {
    switch (qtButton) {
        case Qt::LeftButton:
            button = TMouseButton::mbLeft;
            return true;
        case Qt::RightButton:
            button = TMouseButton::mbRight;
            return true;
        case Qt::MiddleButton:
            button = TMouseButton::mbMiddle;
            return true;
        default:
            return false;
    }
}

// Client pixel under the pointer; negative outside the left and top edges.
TPoint ClientPixel(const QMouseEvent* event) {
    // Floor, not truncation: -0.5 becomes -1 and stays outside the edge, where a plain cast would
    // give 0, a pixel inside.
    const QPointF p = event->position();
    return {std::int32_t(std::floor(p.x())), std::int32_t(std::floor(p.y()))};
}

}  // namespace

TMapCanvas::TMapCanvas(QWidget* owner) : QWidget(owner) {
    setGeometry(x(), y(), 100, 100);
    // The final copy covers the whole client area: nothing is erased before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(true);
    FOrigin = {0, 0};
    FMouseMoveState = false;
    FOverlayed = false;
}

// Clamps each axis on its own, so (-5, 300) becomes (0, 300). No upper limit is applied here, and
// an unchanged origin still repaints.
void TMapCanvas::SetOrigin(TPoint origin) {
    FOrigin.X = origin.X < 0 ? 0 : origin.X;
    FOrigin.Y = origin.Y < 0 ? 0 : origin.Y;
    Refresh();
}

void TMapCanvas::SetOverlayed(bool value) {
    FOverlayed = value;
    Refresh();
}

// QWidget::repaint paints at once rather than queueing, so setters store their field first.
// Calling this from within paintEvent would recurse.
void TMapCanvas::Refresh() {
    repaint();
}

void TMapCanvas::Repaint() {
    repaint();
}

void TMapCanvas::SetDesigning(bool designing) {
    FDesigning = designing;
    repaint();
}

void TMapCanvas::paintEvent(QPaintEvent* event) {
    PaintWindow window(this, event->region());
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(&window, &paint);
    MapCanvas::PaintMapView(dc, FOrigin, width(), height(), FOverlayed, FMouseMoveState);
    // Drawn after the map, in the same paint cycle, so that the map does not cover it.
    if (FDesigning) {
        const QColor color = palette().color(backgroundRole());
        MapCanvas::PaintDesignLook(
            dc, paint.rcPaint, width(), height(),
            RGB(std::uint8_t(color.red()), std::uint8_t(color.green()), std::uint8_t(color.blue())));
    }
    EndPaint(&window, &paint);
}

void TMapCanvas::mousePressEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const TPoint p = ClientPixel(event);
    if (OnMouseDown) OnMouseDown(this, button, ShiftOf(event), p.X, p.Y);
}

void TMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    const TPoint p = ClientPixel(event);
    if (OnMouseMove) OnMouseMove(this, ShiftOf(event), p.X, p.Y);
}

// The released button is already missing from the shift set, so handlers must take it from the
// button argument. Qt keeps sending events during a drag, so the position may lie outside the
// widget.
void TMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const TPoint p = ClientPixel(event);
    if (OnMouseUp) OnMouseUp(this, button, ShiftOf(event), p.X, p.Y);
}
