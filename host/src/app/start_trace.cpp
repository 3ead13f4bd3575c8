/*
 * Defines the "qir.start" category, whose default QtWarningMsg leaves debug traces off, and logs
 * each step with epoch milliseconds.
 */
#include "app/start_trace.h"

#include <QDateTime>

Q_LOGGING_CATEGORY(startTrace, "qir.start", QtWarningMsg)

namespace qir::app {

void traceStep(const char* step) {
  qCDebug(startTrace, "%s at %lld", step, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
}

void traceStep(const QString& step) { traceStep(qPrintable(step)); }

}  // namespace qir::app
