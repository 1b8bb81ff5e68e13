#pragma once
// A spin button: two stacked halves, up above down, each raising its own click. Held down,
// a half repeats its click, first after 400 ms and then every 100 ms. It never takes the
// keyboard focus; it is worked with the mouse alone.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

class TSpinButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitRepeatPause = 400;  // ms from the press to the first repeat
    static constexpr int kRepeatPause = 100;      // ms between later repeats
    static constexpr int kGlyphWidth = 9;
    static constexpr int kGlyphHeight = 6;

    explicit TSpinButton(QWidget* parent = nullptr);

    std::function<void(QObject* sender)> OnUpClick;
    std::function<void(QObject* sender)> OnDownClick;

    // Black triangles on a transparent background.
    static QImage UpGlyph();
    static QImage DownGlyph();

    enum class THalf { None, Up, Down };
    QRect HalfRect(THalf half) const;
    THalf Pressed() const { return FPressed; }
    const QTimer& RepeatTimer() const { return FRepeatTimer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    THalf HalfAt(QPoint pos) const;
    void Click(THalf half);
    void RepeatTimerExpired();
    void Release();

    THalf FPressed = THalf::None;
    bool FPointerOnPressed = false;  // the pointer is still over the half that was pressed
    QTimer FRepeatTimer;
};
