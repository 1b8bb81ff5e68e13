#pragma once
// The one place where errors of the window's handlers end: the event in progress stops and
// the user sees a modal box with the application's title and the error's text. Nothing
// thrown by a handler ever unwinds through the toolkit's event loop.
#include <QString>
#include <exception>
#include <functional>

namespace viewer {

// The text shown for an error: its own message, "Out of memory" for a failed allocation.
QString ErrorText(std::exception_ptr error);

// Shows the report for `error`, or hands its text to the sink that tests install.
void ReportError(std::exception_ptr error);

// Tests capture the reports instead of showing boxes; an empty sink restores the box.
void SetErrorReportSink(std::function<void(const QString& text)> sink);

// Runs one handler; whatever it throws is reported and goes no further.
template <class Handler>
void Dispatch(Handler&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

}  // namespace viewer
