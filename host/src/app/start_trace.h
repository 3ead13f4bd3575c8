#pragma once

#include <QLoggingCategory>

// Start-up steps on the logging category "qir.start" (debug level, off unless Qt's logging rules
// turn it on): each step with the wall-clock time in milliseconds, for comparing start-up traces.
Q_DECLARE_LOGGING_CATEGORY(startTrace)

namespace qir::app {

void traceStep(const char* step);
void traceStep(const QString& step);

}  // namespace qir::app
