// The nine-line ANSI screen of one day's activity.
#pragma once

#include "history_record.h"
#include "report_stream.h"

// Writes the screen for `record`; the caller opens and closes the stream.
void writeActivityReport(ReportStream& stream, const HistoryRecord& record);
