// The report cards as PDF pages (kamo-datos boletin): A4 portrait, one card
// per student from a new page, drawn by the report engine that prints the
// progress sheet, with its fonts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/report.h"
#include "report_cards.h"

namespace kamo::datos {

// Every card's pages, in the cards' order; card i's pages are
// [first[i], first[i + 1]) (`first` ends with the number of pages).
std::vector<fw::report::Page> boletinPages(const ReportCards& cards, std::vector<std::size_t>& first);

// Pages [from, to) of `pages` as a PDF at `path`, whole or not at all.
bool writeBoletinPdf(const std::vector<fw::report::Page>& pages, std::size_t from, std::size_t to,
                     const std::string& path, std::string& problem);

}  // namespace kamo::datos
