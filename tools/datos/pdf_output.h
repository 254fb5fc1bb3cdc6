// What kamo-datos' PDF documents share (the sheets, the summary, the report
// cards): Qt's fonts without any window, and numbers and dates as a Spanish
// reader writes them. The PDFs are written whole by fw::report::WritePdf.
#pragma once

#include <QString>

#include <ctime>

#include "framework/report.h"
#include "store/decimal.h"

namespace kamo::datos {

// Fonts and PDF writing need a GUI application object; the data tool has no
// windows, so it uses Qt's offscreen platform. The report fonts' stand-ins
// are installed. Does nothing the second time.
void ensureGuiApplication();

// A number formatted by a report picture (fw::report::formatNumber), with a
// decimal comma: "n5.2B" gives "7,50", "n3" gives "12".
QString numberWithComma(const QString& picture, store::Dec value);

// The moment data was read, as "13/12/2026 a las 17:52" (local time), or the date
// alone ("13/12/2026").
QString momentText(std::time_t when);
QString dateText(std::time_t when);

}  // namespace kamo::datos
