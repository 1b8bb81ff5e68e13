/*
 * Delivers events through Qt and turns an exception that escapes into an error report, answering
 * false.
 */
#include "viewer/application.h"

#include "viewer/error_report.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        viewer::ReportError(std::current_exception());
        return false;
    }
}
