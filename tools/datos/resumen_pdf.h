// The school at a glance as a PDF (kamo-datos resumen), A4 portrait, drawn
// by the report engine that prints the progress sheet, with its fonts.
#pragma once

#include <string>

#include "school_figures.h"

namespace kamo::datos {

// Where the summary draws, in millimetres on the page: the tests read the
// charts back from the rendered pages.
namespace resumen_geometry {
// A course's page: a row per subject from kRowsTop, kRowHeight each; in a
// row, bin b's bar stands on the chart's baseline in the box
// [kChartLeft + b·kBinWidth + kBarInset, + kBarWidth] × [kBarTop, kBarTop + kBarHeight],
// at the scale of the course's tallest bin.
inline constexpr double kLeft = 15;
inline constexpr double kRowsTop = 50, kRowHeight = 11;
inline constexpr double kChartLeft = 143, kBinWidth = 4.7, kBarInset = 0.55, kBarWidth = 3.6;
inline constexpr double kBarTop = 1, kBarHeight = 8.5;
// The school's page: a row per course from kPassRowsTop, passRowHeight(n)
// each; the bar grows from kPassLeft over kPassWidth (all marks pass).
inline constexpr double kPassRowsTop = 58, kPassLeft = 40, kPassWidth = 100, kPassBarInset = 1;
double passRowHeight(int courses);
}  // namespace resumen_geometry

// Writes the summary at `pdf`, whole or not at all: the school first (the
// share of annual marks that pass per course, the five subjects with the
// most students in COLOQUIO, how a line counts), then each course from a new
// page. `whole` names what the first page covers ("La escuela", or the one
// course asked for). The number of pages, or -1 with `problem`.
int writeResumenPdf(const SchoolFigures& school, const std::string& whole, const std::string& pdf,
                    std::string& problem);

}  // namespace kamo::datos
