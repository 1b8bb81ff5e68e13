#pragma once
// A text label with a caption that can size the label to itself, as the status text does.
#include <QLabel>

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    // When set, every new caption resizes the label to the caption's width and one line.
    bool AutoSize = false;

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
};
