// The error report: which text each kind of error shows, and the application's safety net
// for errors thrown outside the window's handlers.
#include "viewer/error_report.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <new>
#include <stdexcept>
#include <vector>

#include "geo/projection.h"

namespace {

// An exception_ptr keeps the type of the thrown object, so one table can hold unrelated kinds,
// even the int 42, which has no what() to ask. The what() of bad_alloc differs between standard
// libraries, hence the fixed text.
TEST(ErrorReport, TextPerKindOfError) {
    struct Case {
        const char* why;
        std::exception_ptr error;
        const char* text;
    };
    const Case cases[] = {
        {"floating-point errors show their own text",
         std::make_exception_ptr(FloatingPointError("Floating point overflow")), "Floating point overflow"},
        {"an allocation failure", std::make_exception_ptr(std::bad_alloc()), "Out of memory"},
        {"any other standard error", std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire"},
        {"something that is not an exception class", std::make_exception_ptr(42), "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(viewer::ErrorText(c.error), c.text);
    }
}

TEST(ErrorReport, DispatchStopsTheHandlerAndReportsOnce) {
    std::vector<QString> reports;
    // The sink refers to the local vector, so it has to be taken out again before the test
    // returns.
    viewer::SetErrorReportSink([&](const QString& text) { reports.push_back(text); });
    bool after = false;
    // Dispatch returns normally although the handler throws; an exception passing through it would
    // fail the test here.
    viewer::Dispatch([&] {
        throw FloatingPointError("Invalid floating point operation");
        after = true;  // never reached
    });
    viewer::SetErrorReportSink(nullptr);
    EXPECT_FALSE(after);
    EXPECT_EQ(reports, std::vector<QString>{"Invalid floating point operation"});
}

// An object whose events throw, as a paint that runs out of memory would.
class Throwing : public QObject {
protected:
    bool event(QEvent*) override { throw std::bad_alloc(); }
};

// The test makes no application object and relies on the one already running. sendEvent delivers
// through that object's notify(), outside any handler wrapped by Dispatch, and returns false when
// the event ended in an exception.
TEST(ErrorReport, ApplicationCatchesWhatEscapesAnEvent) {
    std::vector<QString> reports;
    viewer::SetErrorReportSink([&](const QString& text) { reports.push_back(text); });
    Throwing target;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    viewer::SetErrorReportSink(nullptr);
    EXPECT_EQ(reports, std::vector<QString>{"Out of memory"});
}

}  // namespace
