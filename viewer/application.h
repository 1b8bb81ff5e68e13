#pragma once
// The application object. Every handler of the window already runs inside viewer::Dispatch;
// notify() is the safety net for anything else (a paint running out of memory).
#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
