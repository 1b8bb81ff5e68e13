#pragma once
// The map canvas: a window onto the plane of map pixels whose top-left client pixel shows
// the map pixel Origin. It composes the tiles it gets through the hook slots; it handles
// no input itself but hands mouse events, with pointer capture, to its owner.
#include <QWidget>
#include <functional>

#include "platform/types.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = unsigned;  // modifier keys and buttons; no handler reads it

class TMapCanvas : public QWidget {
    Q_OBJECT
public:
    // The component constructor: 100 x 100 at the current position, Origin (0, 0), flags off.
    explicit TMapCanvas(QWidget* owner = nullptr);

    TPoint GetOrigin() const { return FOrigin; }
    // Clamps each coordinate at 0, then repaints before returning (also when unchanged).
    void SetOrigin(TPoint origin);

    bool Overlayed() const { return FOverlayed; }
    void SetOverlayed(bool value);  // stores, then repaints

    bool MouseMoveState() const { return FMouseMoveState; }
    void SetMouseMoveState(bool value) { FMouseMoveState = value; }  // no repaint

    // Both invalidate the whole control and paint it before returning.
    void Refresh();
    void Repaint();

    // Design mode: the brush fill and focus frame instead of (after) the composed view.
    void SetDesigning(bool designing);
    bool Designing() const { return FDesigning; }

    std::function<void(TMapCanvas* sender, TMouseButton button, TShiftState shift, int X, int Y)> OnMouseDown;
    std::function<void(TMapCanvas* sender, TShiftState shift, int X, int Y)> OnMouseMove;
    std::function<void(TMapCanvas* sender, TMouseButton button, TShiftState shift, int X, int Y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TPoint FOrigin;
    bool FMouseMoveState = false;
    bool FOverlayed = false;
    bool FDesigning = false;
};
