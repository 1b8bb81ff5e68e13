/*
 * Turns a caught exception into text and passes it to an installed sink or, without one, to a
 * modal box. ReportError catches whatever its own steps throw; Dispatch is noexcept, so an
 * exception leaving it would end the program.
 */
#include "viewer/error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <new>

namespace viewer {
namespace {

std::function<void(const QString&)> g_reportSink;

}  // namespace

QString ErrorText(std::exception_ptr error) {
    try {
        // Rethrowing makes the stored exception's type available to the handlers. bad_alloc
        // derives from std::exception, so it must be caught first.
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void ReportError(std::exception_ptr error) {
    try {
        const QString text = ErrorText(error);
        if (g_reportSink) {
            g_reportSink(text);
            return;
        }
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    } catch (...) {
        // Not even the box could be shown (memory is gone): say it where we still can.
        std::fputs("Tessellor: an error occurred and could not be reported\n", stderr);
    }
}

void SetErrorReportSink(std::function<void(const QString&)> sink) {
    g_reportSink = std::move(sink);
}

}  // namespace viewer
