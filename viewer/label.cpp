#include "viewer/label.h"

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // file names and coordinates are never markup
    setMargin(0);
    setIndent(0);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    if (AutoSize) resize(fontMetrics().horizontalAdvance(caption), fontMetrics().height());
}
