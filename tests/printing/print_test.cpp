// Printing through a real CUPS queue (the test's own server, cups_server.h):
// the server itself, and what paper and which pages the queue receives when
// a teacher prints the progress sheet from its preview, when the queue's
// default paper is Letter.
//
// The queue keeps each job's PDF as the application sent it; pdfinfo and
// pdftotext (poppler-utils) read its pages.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cups_server.h"
#include "dictionary/records.h"
#include "framework/fonts.h"
#include "framework/preview.h"
#include "framework/translations.h"
#include "gui_driver.h"
#include "pdf_pages.h"
#include "planilla_pages.h"

// Readable failure messages for the Qt values compared below.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QMarginsF& m, std::ostream* out) {
  *out << "(" << m.left() << ", " << m.top() << ", " << m.right() << ", " << m.bottom() << ")";
}

namespace {

namespace fs = std::filesystem;
using kamo::testing::CupsServer;
using kamo::testing::PrintedJob;

constexpr const char* kPdfInfo = "/usr/bin/pdfinfo";
// Only a hang fails on these: a job normally arrives within a second.
constexpr auto kJobDeadline = std::chrono::seconds(60);

// Sizes in PostScript points, as pdfinfo gives them.
constexpr double kA4Long = 841.89, kA4Short = 595.28;
constexpr double kLetterLong = 792, kLetterShort = 612;

struct PageSize {
  double width = 0;
  double height = 0;
};

std::ostream& operator<<(std::ostream& out, const PageSize& size) {
  return out << size.width << " x " << size.height << " pt";
}

bool near(const PageSize& size, double width, double height) {
  return std::abs(size.width - width) < 1 && std::abs(size.height - height) < 1;
}

// The pages of a PDF, by pdfinfo. An empty list and `error` set when it
// cannot be read.
std::vector<PageSize> pdfPages(const fs::path& pdf, std::string* error) {
  if (::access(kPdfInfo, X_OK) != 0) {
    *error = std::string(kPdfInfo) + " is missing: install the Debian package poppler-utils";
    return {};
  }
  // pdfinfo's failure is the test's (toolOutput); its output then holds no page.
  const std::string text = kamo::testing::toolOutput({kPdfInfo, "-f", "1", "-l", "100000", pdf.string()});
  // "Pages:           2" and, per page, "Page    1 size:  841.89 x 595.28 pts (A4)".
  std::vector<PageSize> pages;
  std::smatch match;
  const std::regex count(R"(^Pages:\s+(\d+)\s*$)");
  const std::regex size(R"(^Page\s+(\d+)\s+size:\s+([\d.]+)\s+x\s+([\d.]+)\s+pts)");
  std::istringstream lines(text);
  std::string line;
  long expected = -1;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, count)) expected = std::stol(match[1]);
    if (std::regex_search(line, match, size)) pages.push_back({std::stod(match[2]), std::stod(match[3])});
  }
  if (expected < 0 || static_cast<std::size_t>(expected) != pages.size()) {
    *error = "pdfinfo gave " + std::to_string(pages.size()) + " page sizes for " +
             std::to_string(expected) + " pages:\n" + text;
    return {};
  }
  return pages;
}

// The text of page `page` of a PDF, by pdftotext.
QString pageText(const fs::path& pdf, int page) {
  QProcess p;
  p.start("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), "-enc", "UTF-8",
                        QString::fromStdString(pdf.string()), "-"});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The layout the progress sheet asks for: A4 landscape, 12 mm margins.
QPageLayout sheetLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                     QPageLayout::Millimeter);
}

// Paints `pages` pages, each with its number; only those in the printer's
// page range when it has one, as an application must (Qt leaves that to it).
bool printPages(QPrinter& printer, int pages) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QPageRanges ranges = printer.printRange() == QPrinter::PageRange ? printer.pageRanges() : QPageRanges();
  bool first = true;
  for (int page = 1; page <= pages; ++page) {
    if (!ranges.isEmpty() && !ranges.contains(page)) continue;
    if (!first) printer.newPage();
    first = false;
    painter.drawText(QPointF(100, 100), QStringLiteral("Seite %1").arg(page));
    painter.drawRect(painter.viewport().adjusted(0, 0, -1, -1));
  }
  return painter.end();
}

void newSheetPrinter(QPrinter& printer) {
  printer.setPrinterName(QString::fromStdString(CupsServer::instance().queue()));
  printer.setPageLayout(sheetLayout());
  printer.setDocName(QStringLiteral("Planilla"));
}

// Waits for the single job the test printed and reads its pages.
struct Received {
  PrintedJob job;
  std::vector<PageSize> pages;
};

Received receiveOne() {
  Received received;
  auto jobs = CupsServer::instance().waitForJobs(1, kJobDeadline);
  if (jobs.empty()) return received;
  received.job = jobs.front();
  std::string error;
  received.pages = pdfPages(received.job.document, &error);
  EXPECT_TRUE(error.empty()) << error;
  return received;
}

class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_CUPS();
    ASSERT_EQ(::access(kPdfInfo, X_OK), 0) << kPdfInfo << " is missing: install the Debian package poppler-utils";
    ASSERT_TRUE(CupsServer::instance().setDefaultPaper("Letter"));
    ASSERT_EQ(QPrinterInfo::printerInfo(queue()).defaultPageSize().id(), QPageSize::Letter);
  }
  static QString queue() { return QString::fromStdString(CupsServer::instance().queue()); }
  // The progress sheet of `n` students (planilla_pages.h).
  std::vector<fw::report::Page> sheet(int n) {
    KAM.clear();
    KAM.CICLO = "Ciclo Orientado";
    return kamo::testing::planillaPages(layout_, n);
  }
  fw::report::Layout layout_;
};

TEST(CupsServer, QtSeesTheQueueAndTheDefaultPaperSetOnIt) {
  ASSERT_CUPS();
  CupsServer& server = CupsServer::instance();
  const QString queue = QString::fromStdString(server.queue());
  EXPECT_TRUE(QPrinterInfo::availablePrinterNames().contains(queue))
      << QPrinterInfo::availablePrinterNames().join(", ").toStdString();
  EXPECT_EQ(QPrinterInfo::defaultPrinterName(), queue);

  ASSERT_TRUE(server.setDefaultPaper("A4"));
  EXPECT_EQ(QPrinterInfo::printerInfo(queue).defaultPageSize().id(), QPageSize::A4);
  ASSERT_TRUE(server.setDefaultPaper("Letter"));
  EXPECT_EQ(QPrinterInfo::printerInfo(queue).defaultPageSize().id(), QPageSize::Letter);
  QList<QPageSize::PageSizeId> sizes;
  for (const QPageSize& size : QPrinterInfo::printerInfo(queue).supportedPageSizes()) sizes.append(size.id());
  EXPECT_TRUE(sizes.contains(QPageSize::A4));
  EXPECT_TRUE(sizes.contains(QPageSize::Letter));
}

TEST(CupsServer, ReturnsEachJobOnceInTheOrderPrinted) {
  ASSERT_CUPS();
  CupsServer& server = CupsServer::instance();
  for (const char* name : {"first", "second"}) {
    QPrinter printer(QPrinter::HighResolution);
    newSheetPrinter(printer);
    printer.setDocName(QString::fromLatin1(name));
    ASSERT_TRUE(printPages(printer, 1));
  }
  auto jobs = server.waitForJobs(2, kJobDeadline);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_LT(jobs[0].id, jobs[1].id);
  EXPECT_EQ(jobs[0].title, "first");
  EXPECT_EQ(jobs[1].title, "second");
  EXPECT_EQ(jobs[0].copies, 1);

  QPrinter printer(QPrinter::HighResolution);
  newSheetPrinter(printer);
  printer.setDocName(QStringLiteral("third"));
  ASSERT_TRUE(printPages(printer, 1));
  jobs = server.waitForJobs(1, kJobDeadline);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "third");
}

TEST(CupsServer, WaitingForAJobThatEndsUnprintedFailsWithTheReason) {
  ASSERT_CUPS();
  CupsServer& server = CupsServer::instance();
  const fs::path pdf = server.folder() / "held.pdf";
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    ASSERT_TRUE(printPages(printer, 1));
  }
  // Held, then cancelled: the scheduler finishes with it, the driver never
  // sees it.
  std::string output;
  ASSERT_EQ(server.runClient("lp", {"-d", server.queue(), "-H", "indefinite", pdf.string()}, &output), 0)
      << output;
  std::smatch id;
  const std::string submitted = output;
  ASSERT_TRUE(std::regex_search(submitted, id, std::regex(server.queue() + "-\\d+"))) << output;
  ASSERT_EQ(server.runClient("cancel", {id.str()}, &output), 0) << output;

  ::testing::TestPartResultArray failures;
  std::vector<PrintedJob> jobs;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    jobs = server.waitForJobs(1, kJobDeadline);
  }
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("ended without being printed"), std::string::npos) << message;
  EXPECT_NE(message.find(id.str()), std::string::npos) << message;
}

TEST(CupsServer, StopsTheSchedulerAndRemovesItsFolderWhenTheTestProcessIsKilled) {
  ASSERT_CUPS();
  // A copy of this program starts a server of its own, reports it, and
  // kills itself with SIGKILL: no destructor runs, only the watchdog.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::execl("/proc/self/exe", "print_tests", "--started-and-killed", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << ": " << report;

  std::istringstream words(report);
  std::string folder;
  long scheduler = 0;
  ASSERT_TRUE(words >> folder >> scheduler) << report;
  ASSERT_GT(scheduler, 0);
  const std::string cmdline = "/proc/" + std::to_string(scheduler) + "/cmdline";
  auto schedulerRuns = [&] {
    // The scheduler may end while its command line is read.
    return kamo::testing::server_tools::readFile(cmdline).find(folder) != std::string::npos;
  };
  // The watchdog needs a moment to stop the scheduler: look until it has,
  // or until a deadline that only a hang reaches.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((fs::exists(folder) || schedulerRuns()) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(schedulerRuns()) << "cupsd " << scheduler << " still runs";
  EXPECT_FALSE(fs::exists(folder)) << folder << " is still there";
}

// The progress sheet printed from its preview through the print dialog, as
// a teacher prints it, on a queue whose default paper is Letter (as many
// printers are set): the queue receives A4 landscape, and the pages chosen.
TEST_F(CupsPrint, ThePreviewPrintsTheSheetOnA4LandscapeWhateverTheQueuesPaper) {
  const std::vector<fw::report::Page> pages = sheet(60);  // students 1-28, 29-56, 57-60
  ASSERT_EQ(pages.size(), 3u);
  const struct {
    const char* what;
    int from, to;  // 0: every page
    std::vector<const char*> lastOfEachPage;
  } cases[] = {{"every page", 0, 0, {"Alumno 28", "Alumno 56", "Alumno 60"}},
               {"pages 2 to 3", 2, 3, {"Alumno 56", "Alumno 60"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::report::PreviewWindow preview(layout_, pages, nullptr);
    preview.show();
    bool chosen = false;
    kamo::testing::whenDialogOpens("dialogoImprimir", [&](QDialog& d) {
      EXPECT_EQ(static_cast<QPrintDialog&>(d).printer()->printerName(), queue()) << "not the queue";
      if (c.from) {
        auto* range = d.findChild<QRadioButton*>("printRange");
        auto* from = d.findChild<QSpinBox*>("from");
        auto* to = d.findChild<QSpinBox*>("to");
        if (range && from && to) {
          range->setChecked(true);
          from->setValue(c.from);
          to->setValue(c.to);
          chosen = true;
        }
      } else {
        chosen = true;
      }
      d.accept();  // "Imprimir"
    });
    ASSERT_TRUE(preview.Print()) << "nothing was printed";
    ASSERT_TRUE(chosen) << "the print dialog has no page range to choose";
    EXPECT_FALSE(preview.isVisible()) << "a printed sheet ends the preview";
    const Received received = receiveOne();
    ASSERT_EQ(received.pages.size(), c.lastOfEachPage.size());
    for (const PageSize& page : received.pages) EXPECT_TRUE(near(page, kA4Long, kA4Short)) << page;
    EXPECT_EQ(received.job.option("media"), "A4") << received.job.options;
    for (std::size_t i = 0; i < c.lastOfEachPage.size(); ++i)
      EXPECT_TRUE(pageText(received.job.document, static_cast<int>(i) + 1).contains(c.lastOfEachPage[i]))
          << "page " << i + 1 << " lacks " << c.lastOfEachPage[i];
  }
}

// Started as a child by StopsTheSchedulerAndRemovesItsFolderWhenTheTestProcessIsKilled.
int startAndGetKilled() {
  CupsServer& server = CupsServer::instance();
  if (!server.available()) {
    std::cout << "unavailable: " << server.error() << std::endl;
    return 1;
  }
  std::cout << server.folder().string() << " " << server.schedulerPid() << std::endl;
  ::kill(::getpid(), SIGKILL);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--started-and-killed") == 0) return startAndGetKilled();
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  // The server sets CUPS_SERVER, which libcups reads once: before Qt starts.
  if (!listing) CupsServer::instance();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fw::installFontSubstitutes();
  fw::installSpanishTranslations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
