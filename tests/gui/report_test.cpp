// The progress sheet: value pictures, page composition checked on the recorded
// drawing operations, the report procedure's paths (completed, no records,
// Cancel) and the data tool's PDF export.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QLabel>
#include <QGroupBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFontInfo>
#include <QPrinter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <sstream>

#include "datos.h"
#include "school/school.h"
#include "framework/fonts.h"
#include "framework/preview.h"
#include "framework/step_string.h"
#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "grade_book.h"
#include "gui_driver.h"
#include "pdf_pages.h"
#include "planilla_pages.h"
#include "procedures/planilla.h"
#include "procedures/procedures.h"
#include "recording_errors.h"
#include "school.h"
#include "school_folder.h"
#include "store/codepage.h"
#include "store/testing/faults.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fw::report::formatNumber;
using fw::report::formatString;
using kamo::testing::readBytes;
using kamo::testing::RecordedErrors;
using kamo::testing::TempDir;
using store::Dec;

TEST(Pictures, NumbersRoundHalfUpBlankZerosAndOverflowToHashes) {
  const struct {
    const char* picture;
    std::int64_t cents;
    const char* shown;
  } cases[] = {
      {"n2B", 650, "7"},        {"n2B", 649, "6"},        {"n2B", 0, ""},          {"n2B", 1000, "10"},
      {"n2B", 9950, "##"},      {"n2B", -650, "-7"},      {"n5.2B", 750, "7.50"},  {"n5.2B", 1000, "10.00"},
      {"n5.2B", 0, ""},         {"N5.2B", 333, "3.33"},   {"n5.2B", 10000, "#####"}, {"n5.2B", -100, "-1.00"},
      {"n3", 0, "0"},           {"n3", 500, "5"},         {"n3", 100000, "###"},   {"n5.", 123400, "1.234"},
      {"n5.", 2900, "29"},      {"n5.", 1234500, "#####"}, {"n_14", 404500, "4045"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + std::to_string(c.cents));
    EXPECT_EQ(formatNumber(c.picture, Dec::fromCents(c.cents)), c.shown);
  }
  EXPECT_EQ(formatString("s11", "Ciclo Orientado"), "Ciclo Orien");
  EXPECT_EQ(formatString("s15", "APRUEBA CON HONORES"), "APRUEBA CON HON");
  EXPECT_EQ(formatString("s60", "Historia   "), "Historia");
}

TEST(StepString, PlacesANameBetweenTheFirstAndTheLast) {
  fw::StepStringClass progress;
  progress.Init();
  progress.SetLimit("Acosta, Luis", "Zarate, Ana");
  EXPECT_EQ(progress.GetPercentile("Acosta, Luis"), 1);  // at least 1
  EXPECT_EQ(progress.GetPercentile("zarate, ana"), 100);  // without regard to case
  const int middle = progress.GetPercentile("Martinez");
  EXPECT_GT(middle, 40);
  EXPECT_LT(middle, 60);
  EXPECT_LT(progress.GetPercentile("Gomez"), middle);
  // A shared beginning is set aside: the scale spreads over what differs.
  progress.SetLimit("Perez, Ana", "Perez, Zoe");
  EXPECT_GT(progress.GetPercentile("Perez, Mia"), 40);
  progress.SetLimit("Uno", "Uno");  // one name: the scale runs over the padding, no division by zero
  EXPECT_EQ(progress.GetPercentile("Uno"), 1);
}

// What poppler-utils (installed by scripts/setup) read back from a PDF file.
bool havePoppler() {
  return !QStandardPaths::findExecutable("pdftotext").isEmpty() && !QStandardPaths::findExecutable("pdfinfo").isEmpty();
}
QString popplerOutput(const QString& tool, const QStringList& args) {
  std::vector<std::string> argv = {tool.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  return QString::fromStdString(kamo::testing::toolOutput(argv));
}
// The text of page `page` (1-based; 0: every page).
QString pdfText(const std::string& pdf, int page = 0) {
  QStringList args;
  if (page > 0) args << "-f" << QString::number(page) << "-l" << QString::number(page);
  return popplerOutput("pdftotext", args << "-enc" << "UTF-8" << QString::fromStdString(pdf) << "-");
}
struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // points
};
PdfInfo pdfInfo(const std::string& pdf) {
  const QString info = popplerOutput("pdfinfo", {QString::fromStdString(pdf)});
  PdfInfo i;
  i.pages = QRegularExpression(R"(Pages:\s+(\d+))").match(info).captured(1).toInt();
  const auto size = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+))").match(info);
  i.width = size.captured(1).toDouble();
  i.height = size.captured(2).toDouble();
  return i;
}

std::string ansi(const char* utf8) {
  std::string out;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, out).ok());
  return out;
}

// What a dialog shows in words: its title, and the texts of its buttons,
// labels and boxes, without their "&" marks.
QStringList shownTexts(QWidget& d) {
  QStringList texts{d.windowTitle()};
  for (auto* b : d.findChildren<QAbstractButton*>()) texts << b->text();
  for (auto* l : d.findChildren<QLabel*>()) texts << l->text();
  for (auto* g : d.findChildren<QGroupBox*>()) texts << g->title();
  for (QString& t : texts) t.remove('&');
  texts.removeAll(QString());
  return texts;
}

// --- page composition ------------------------------------------------------------------

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    KAM.clear();
    KAM.CICLO = "Ciclo Orientado";
    KAM.CURSO = 0;
    KAM.DIVISION = "B";
    KAM.TURNO = "Tarde";
  }
  // Prints `n` students (planilla_pages.h).
  std::vector<fw::report::Page> print(int n, const std::string& longName = {}) {
    return kamo::testing::planillaPages(layout_, n, longName);
  }
  static std::vector<const fw::report::Op*> ops(const fw::report::Page& p, int control) {
    std::vector<const fw::report::Op*> v;
    for (const auto& op : p.ops)
      if (op.control == control) v.push_back(&op);
    return v;
  }
  fw::report::Layout layout_;
};

TEST_F(Sheet, TwentyEightRowsFillAPageAndTheTwentyNinthStartsAnother) {
  const auto one = print(28);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(ops(one[0], 40).size(), 28u);
  const auto two = print(29);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(ops(two[0], 40).size(), 28u);
  EXPECT_EQ(ops(two[1], 40).size(), 1u);
  EXPECT_EQ(ops(two[0], 66)[0]->text, "28");  // a running count
  EXPECT_EQ(ops(two[1], 66)[0]->text, "29");  // the last footer shows the total
  // The header and the footer are on every page.
  EXPECT_EQ(ops(two[1], 5).size(), 1u);
  EXPECT_EQ(ops(two[1], 64).size(), 1u);
  // The second page's row starts at the top of the detail area again.
  EXPECT_DOUBLE_EQ(ops(two[1], 40)[0]->rect.y(), 31.0);
}

TEST_F(Sheet, ControlsStandWhereTheLayoutPutsThemWithTheirFormats) {
  const auto pages = print(1);
  ASSERT_EQ(pages.size(), 1u);
  const fw::report::Page& p = pages[0];
  // Header band at (4, 5): "Estado" at (258, 19).
  const auto* estado = ops(p, 5)[0];
  EXPECT_EQ(estado->text, "Estado");
  EXPECT_DOUBLE_EQ(estado->rect.x(), 262.0);
  EXPECT_DOUBLE_EQ(estado->rect.y(), 24.0);
  EXPECT_TRUE(estado->bold);
  EXPECT_EQ(estado->points, 8);
  const auto* materia = ops(p, 4)[0];
  EXPECT_EQ(materia->text, "Historia");
  EXPECT_EQ(materia->points, 14);
  EXPECT_EQ(ops(p, 6)[0]->text, "Ciclo Orien");
  EXPECT_EQ(ops(p, 7)[0]->text, "0");  // a course of 0 prints as 0
  // Detail band at (4, 30): values with their pictures.
  EXPECT_EQ(ops(p, 43)[0]->text, "0");  // U.D. 1 of 0.10: rounds to 0, and only a zero value is blank
  EXPECT_EQ(ops(p, 36)[0]->text, "");  // U.D. 2 zero: blank
  EXPECT_EQ(ops(p, 61)[0]->text, "7.50");
  EXPECT_EQ(ops(p, 54)[0]->text, "");  // FINAL zero: blank
  EXPECT_EQ(ops(p, 56)[0]->text, "4001");
  EXPECT_EQ(ops(p, 62)[0]->text, "APRUEBA");
  const auto* alumno = ops(p, 40)[0];
  EXPECT_EQ(alumno->font, "Arial");
  EXPECT_TRUE(alumno->bold);
  // Rules: olive grey between the U.D. columns in the detail band, grey elsewhere.
  EXPECT_EQ(ops(p, 44)[0]->color, QColor(128, 128, 64));
  EXPECT_EQ(ops(p, 41)[0]->color, QColor(128, 128, 128));
  EXPECT_DOUBLE_EQ(ops(p, 41)[0]->rect.x(), 85.0);
  // Footer at (4, 196).
  EXPECT_EQ(ops(p, 65)[0]->text, "Alumns:");
  EXPECT_DOUBLE_EQ(ops(p, 65)[0]->rect.y(), 198.0);
  EXPECT_EQ(ops(p, 66)[0]->text, "1");
}

// Every text on the sheet is drawn with one of the stand-in families the
// package brings, so that its widths are the ones the layout was made for.
TEST_F(Sheet, EveryTextIsDrawnWithAFamilyThePackageBrings) {
  QStringList ours;
  for (const fw::FontSubstitute& s : fw::fontSubstitutes()) ours << s.drawnWith;
  const auto pages = print(2);
  ASSERT_EQ(pages.size(), 1u);
  int texts = 0;
  for (const fw::report::Op& op : pages[0].ops) {
    if (op.kind != fw::report::Kind::Text && op.kind != fw::report::Kind::Value) continue;
    ++texts;
    const QString family = QFontInfo(QFont(op.font)).family();
    EXPECT_TRUE(ours.contains(family)) << op.font.toStdString() << " drawn with " << family.toStdString();
  }
  EXPECT_GT(texts, 0);
}

TEST_F(Sheet, RoundedUnitMarksPrintWholeNumbers) {
  fw::report::Engine* engine = nullptr;
  layout_ = PlanillaLayout([&engine] { return engine->Count(); });
  fw::report::Engine e(layout_);
  engine = &e;
  e.Open();
  KAL.clear();
  ASSERT_TRUE(KAL.ETAPA21.set(Dec::fromCents(650)).ok());
  ASSERT_TRUE(KAL.ETAPA22.set(Dec::fromCents(649)).ok());
  ASSERT_TRUE(KAL.ETAPA30.set(Dec::fromCents(333)).ok());
  e.PrintDetail();
  e.End();
  EXPECT_EQ(ops(e.Pages()[0], 43)[0]->text, "7");
  EXPECT_EQ(ops(e.Pages()[0], 36)[0]->text, "6");
  EXPECT_EQ(ops(e.Pages()[0], 60)[0]->text, "3.33");
}

// Bands other than the detail flow as rows do: a heading kept with what
// follows it goes to the next page rather than end one; a band taller than
// the area still prints on an empty page (no blank page before it); NewPage
// starts a page only when one is open. A bar draws its share of its box.
TEST(ReportEngine, HeadingsKeepWithTheirRowsAndBarsDrawTheirShare) {
  fw::report::Layout l;
  l.detailArea = QRectF(0, 10, 100, 50);  // five rows of 10 mm
  double share = 0;
  fw::report::Band row{"Fila", 0, 0, 100, 10, "", 0, {}};
  fw::report::Control bar;
  bar.kind = fw::report::Kind::Box;
  bar.number = 7;
  bar.x = 10, bar.y = 1, bar.w = 20, bar.h = 8;
  bar.share = [&share] { return share; };
  row.controls.push_back(bar);
  fw::report::Control across = bar;
  across.number = 8;
  across.upward = false;
  row.controls.push_back(across);
  fw::report::Band heading{"Título", 0, 0, 100, 10, "", 0, {}};
  fw::report::Band tall{"Alta", 0, 0, 100, 70, "", 0, {}};

  fw::report::Engine e(l);
  e.Open();
  e.NewPage();  // nothing open: no page
  for (double s : {0.0, 0.5, 1.5, -1.0}) {
    share = s;
    e.PrintBand(row);
  }
  EXPECT_EQ(e.PageNumber(), 1);
  e.PrintBand(heading, 10);  // at 50 mm: it fits, its row would not
  EXPECT_EQ(e.PageNumber(), 2);
  e.NewPage();
  e.PrintBand(tall);
  e.End();
  const auto& pages = e.Pages();
  ASSERT_EQ(pages.size(), 3u);
  // Share 0 and below draw nothing; a half is the lower half (upward) and the
  // left half; more than all is all.
  auto drawn = [&pages](int control) {
    std::vector<const fw::report::Op*> found;
    for (const fw::report::Op& op : pages[0].ops)
      if (op.control == control) found.push_back(&op);
    return found;
  };
  const auto up = drawn(7), right = drawn(8);
  ASSERT_EQ(up.size(), 2u);
  ASSERT_EQ(right.size(), 2u);
  EXPECT_EQ(up[0]->rect, QRectF(10, 25, 20, 4));
  EXPECT_EQ(right[0]->rect, QRectF(10, 21, 10, 8));
  EXPECT_EQ(up[1]->rect, QRectF(10, 31, 20, 8));
  EXPECT_EQ(right[1]->rect, QRectF(10, 31, 20, 8));
}

TEST_F(Sheet, ALongNameIsClippedToItsBox) {
  // Thirty wide letters (the whole field) do not fit 67 mm in Arial 8 bold.
  const auto pages = print(1, "WWWWWWWWWW WWWWWWWWWW WWWWWWWW");
  const auto* alumno = ops(pages[0], 40)[0];
  EXPECT_TRUE(alumno->clip);
  EXPECT_EQ(alumno->rect, QRectF(8, 31, 67, 4));
  EXPECT_FALSE(ops(print(1)[0], 40)[0]->clip);  // "Alumno 1" fits
}

TEST_F(Sheet, ThePreviewPagesZoomsAndSavesAPdf) {
  const auto pages = print(60);  // three pages
  ASSERT_EQ(pages.size(), 3u);
  TempDir dir;
  fw::report::PreviewWindow preview(layout_, pages, nullptr);
  preview.show();
  auto* next = preview.findChild<QPushButton*>("siguiente");
  auto* last = preview.findChild<QPushButton*>("ultima");
  auto* first = preview.findChild<QPushButton*>("primera");
  ASSERT_TRUE(next && last && first);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(preview.CurrentPage(), 1);
  QTest::mouseClick(last, Qt::LeftButton);
  EXPECT_EQ(preview.CurrentPage(), 2);
  QTest::mouseClick(next, Qt::LeftButton);  // no page after the last
  EXPECT_EQ(preview.CurrentPage(), 2);
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_EQ(preview.CurrentPage(), 0);
  auto* own = preview.findChild<QSpinBox*>("zoomPropio");
  ASSERT_TRUE(own);
  own->setValue(137);  // a zoom of the user's own
  EXPECT_EQ(preview.Zoom(), 137);
  const std::string pdf = dir.file("planilla.pdf");
  ASSERT_TRUE(preview.SavePdf(QString::fromStdString(pdf)));
  EXPECT_EQ(readBytes(pdf).substr(0, 5), "%PDF-");
  preview.close();
}

// A sheet saved onto a full disk (here: files limited to a few kilobytes, in
// a child process) is reported as not saved and leaves the earlier file as
// it was, with no piece of the new one beside it.
TEST_F(Sheet, APdfThatDoesNotFitIsNotSavedAndKeepsTheEarlierFile) {
  const auto pages = print(60);
  TempDir dir;
  const std::string pdf = dir.file("planilla.pdf");
  kamo::testing::writeBytes(pdf, "la planilla de ayer");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(fw::report::WritePdf(layout_, pages, QString::fromStdString(pdf)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a PDF cut short was reported as saved";
  EXPECT_TRUE(readBytes(pdf) == "la planilla de ayer") << "the earlier file was overwritten";
  EXPECT_EQ(kamo::testing::namesIn(dir.path()), std::vector<std::string>{"planilla.pdf"});
  // With room, the same pages replace it.
  ASSERT_TRUE(fw::report::WritePdf(layout_, pages, QString::fromStdString(pdf)));
  EXPECT_EQ(readBytes(pdf).substr(0, 5), "%PDF-");
}

// A sheet saved under a name that is a symbolic link (a teacher's
// "Planillas" linked to a shared folder) goes where the link points, also to
// a file not there yet; the link stays a link. A link that cannot be
// followed to a place that takes the file is refused with the system's
// reason, and nothing is written.
TEST_F(Sheet, APdfSavedThroughALinkGoesWhereTheLinkPoints) {
  const auto pages = print(10);
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.file("compartida"));
  kamo::testing::writeBytes(dir.file("compartida/ayer.pdf"), "la planilla de ayer");
  const struct {
    const char* name;
    const char* pointsTo;
    const char* written;  // the file that gets the PDF; nullptr: refused
    const char* says;     // in the refusal
  } cases[] = {
      {"a.pdf", "compartida/ayer.pdf", "compartida/ayer.pdf", nullptr},
      {"b.pdf", "compartida/nueva.pdf", "compartida/nueva.pdf", nullptr},
      {"c.pdf", "no-existe/x.pdf", nullptr, "no existe"},
      {"d.pdf", "d.pdf", nullptr, "enlaces simb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.file(c.name);
    fs::create_symlink(c.pointsTo, link);
    std::string problem;
    const bool saved = fw::report::WritePdf(layout_, pages, link, problem);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    if (c.written) {
      EXPECT_TRUE(saved) << problem;
      EXPECT_EQ(readBytes(dir.file(c.written)).substr(0, 5), "%PDF-");
    } else {
      EXPECT_FALSE(saved);
      EXPECT_NE(problem.find(link), std::string::npos) << problem;
      EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
  }
  EXPECT_EQ(kamo::testing::namesIn(dir.file("compartida")), (std::vector<std::string>{"ayer.pdf", "nueva.pdf"}));
  EXPECT_EQ(kamo::testing::namesIn(dir.path()),
            (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "compartida", "d.pdf"}))
      << "a piece of a file left beside the links";
}

// The preview by keyboard: a typed zoom is taken when the user is done with
// it, the preset list shows the zoom in force, and Enter presses only the
// button that has the focus.
TEST_F(Sheet, ThePreviewsZoomAndButtonsAnswerTheKeyboard) {
  const auto pages = print(60);  // three pages
  fw::report::PreviewWindow preview(layout_, pages, nullptr);
  preview.show();
  ASSERT_TRUE(kamo::testing::waitUntil([&] { return QApplication::activeWindow() == &preview; }));
  auto* own = preview.findChild<QSpinBox*>("zoomPropio");
  auto* presets = preview.findChild<QComboBox*>("zoom");
  auto* next = preview.findChild<QPushButton*>("siguiente");
  auto* close = preview.findChild<QPushButton*>("cerrar");
  ASSERT_TRUE(own && presets && next && close);
  QTest::mouseClick(next, Qt::LeftButton);
  ASSERT_EQ(preview.CurrentPage(), 1);

  own->setFocus();
  own->selectAll();
  QTest::keyClick(own, '8');
  EXPECT_EQ(preview.Zoom(), 100) << "not at every digit";
  QTest::keyClick(own, '0');
  QTest::keyClick(own, Qt::Key_Return);
  EXPECT_EQ(preview.Zoom(), 80);
  EXPECT_EQ(presets->currentText(), "") << "80 % is none of the presets";
  EXPECT_EQ(preview.CurrentPage(), 1) << "Enter in the zoom box turned the page";
  own->selectAll();
  QTest::keyClicks(own, "200");
  QTest::keyClick(own, Qt::Key_Tab);  // leaving the box takes the value too
  EXPECT_EQ(preview.Zoom(), 200);
  EXPECT_EQ(presets->currentText(), "200 %");

  presets->setFocus();
  QTest::keyClick(presets, Qt::Key_Up);
  EXPECT_EQ(preview.Zoom(), 150);
  EXPECT_EQ(own->value(), 150);
  QTest::keyClick(presets, Qt::Key_Return);
  EXPECT_EQ(preview.CurrentPage(), 1) << "Enter in the preset list turned the page";

  next->setFocus();
  QTest::keyClick(next, Qt::Key_Return);
  EXPECT_EQ(preview.CurrentPage(), 2);
  close->setFocus();
  QTest::keyClick(close, Qt::Key_Enter);
  EXPECT_FALSE(preview.isVisible());
}

// Qt's print dialog speaks Spanish, as the program loads Qt's translations.
TEST_F(Sheet, ThePrintDialogSpeaksSpanish) {
  const auto pages = print(1);
  fw::report::PreviewWindow preview(layout_, pages, nullptr);
  preview.show();
  QStringList texts;
  kamo::testing::whenDialogOpens("dialogoImprimir", [&](QDialog& d) {
    texts = shownTexts(d);
    d.reject();
  });
  QTest::mouseClick(preview.findChild<QPushButton*>("imprimir"), Qt::LeftButton);
  ASSERT_FALSE(texts.isEmpty()) << "the print dialog never opened";
  EXPECT_TRUE(texts.contains("Imprimir")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("Cancelar")) << texts.join(" | ").toStdString();
  for (const char* english : {"Print", "Cancel", "Printer", "Options >>", "Print to File (PDF)", "Properties"})
    EXPECT_FALSE(texts.contains(english)) << english << " in " << texts.join(" | ").toStdString();
  preview.close();
}

TEST_F(Sheet, ThePrinterIsSetUpForA4LandscapeWhateverItsDefaultPaper) {
  print(1);
  for (const QPageSize::PageSizeId paper : {QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A4}) {
    SCOPED_TRACE(QPageSize(paper).name().toStdString());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(paper));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    fw::report::SetUpPrinter(printer, layout_);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    // The painter's origin is the paper's corner: the layout measures from there.
    const QRectF sheet = printer.paperRect(QPrinter::Millimeter);
    EXPECT_NEAR(sheet.width(), 297, 0.5);
    EXPECT_NEAR(sheet.height(), 210, 0.5);
    EXPECT_EQ(printer.pageRect(QPrinter::Millimeter), sheet);
    EXPECT_EQ(printer.docName(), "Planilla");
  }
}

TEST_F(Sheet, PrintingPrintsTheChosenPagesOnA4AndEndsThePreview) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils, scripts/setup) are needed";
  const auto pages = print(60);  // three pages: students 1-28, 29-56, 57-60
  ASSERT_EQ(pages.size(), 3u);
  const struct {
    const char* what;
    QPrinter::PrintRange range;
    QPageRanges ranges;
    int current;                       // the preview's page, 0-based
    std::vector<const char*> printed;  // the last student of each printed page
  } cases[] = {
      {"all pages", QPrinter::AllPages, {}, 0, {"Alumno 28", "Alumno 56", "Alumno 60"}},
      {"pages 2 to 3", QPrinter::PageRange, QPageRanges::fromString("2-3"), 0, {"Alumno 56", "Alumno 60"}},
      {"pages 1 and 3", QPrinter::PageRange, QPageRanges::fromString("1,3"), 1, {"Alumno 28", "Alumno 60"}},
      {"the current page", QPrinter::CurrentPage, {}, 1, {"Alumno 56"}},
  };
  const char* const lastOfEachPage[] = {"Alumno 28", "Alumno 56", "Alumno 60"};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = dir.file("impreso.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageSize(QPageSize(QPageSize::Letter));  // the printer's own default paper
    printer.setPageOrientation(QPageLayout::Portrait);
    fw::report::SetUpPrinter(printer, layout_);
    printer.setPrintRange(c.range);
    if (c.range == QPrinter::PageRange) printer.setPageRanges(c.ranges);
    fw::report::PreviewWindow preview(layout_, pages, nullptr);
    preview.show();
    preview.ShowPage(c.current);
    ASSERT_TRUE(preview.PrintOn(printer));
    // Printing ends the preview: a second click cannot print the sheet again.
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Accepted);
    const PdfInfo info = pdfInfo(pdf);
    ASSERT_EQ(info.pages, static_cast<int>(c.printed.size()));
    EXPECT_NEAR(info.width, 841.9, 1);  // A4 landscape, in points
    EXPECT_NEAR(info.height, 595.3, 1);
    for (int p = 0; p < info.pages; ++p) {
      const QString text = pdfText(pdf, p + 1);
      for (const char* student : lastOfEachPage)
        EXPECT_EQ(text.contains(student), std::string(student) == c.printed[p]) << "page " << p + 1 << ": " << student;
    }
  }
}

// --- the report procedure ----------------------------------------------------------------

// Accepts the print preview each time it shows, for as long as it lives (a
// run that must not open the preview would otherwise wait on it for ever).
class PreviewAcceptor {
 public:
  PreviewAcceptor() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == "_PreviewWindow_" && d->isVisible()) {
          ++shown_;
          d->accept();
        }
    });
    timer_.start();
  }
  int shown() const { return shown_; }

 private:
  QTimer timer_;
  int shown_ = 0;
};

class Report : public kamo::testing::SchoolFolder {
 protected:
  void SetUp() override {
    SchoolFolder::SetUp();
    SetReportPagesObserver(&pages_);
  }
  void TearDown() override {
    SetReportPagesObserver(nullptr);
    SchoolFolder::TearDown();
  }
  // The caller's buffers, as the tracking window leaves them.
  static void selectSubject(std::int32_t nro) {
    KAM.clear();
    KAM.NRO_REGISTRO = nro;
    KAM.CICLO = "Ciclo Orientado";
    KAL.clear();
    KAL.COD_MATERIA = nro;
    KAL.ALUMNO = "del llamador";
  }
  bool run(const std::function<void(fw::Window&)>& script) {
    return kamo::testing::runWithScript(
        Imprimir_Planilla_Informe_Progreso, "Imprimir_Planilla_Informe_Progreso",
        [](fw::Window&) { return true; }, script, [](fw::Window&) {});
  }

  std::vector<fw::report::Page> pages_;
};

TEST_F(Report, ACompletedRunOpensThePreviewAndAnswersCompleted) {
  // The calling window has the grade book open and a line in its buffer.
  fw::FilesManager::Current().EnterProcedure();
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  selectSubject(201);  // 29 students
  PreviewAcceptor preview;
  Imprimir_Planilla_Informe_Progreso();
  const std::string callerAlumno(KAL.ALUMNO.trimmed());
  Relate::KALIBRETA->Close(0);
  fw::FilesManager::Current().LeaveProcedure();
  EXPECT_EQ(preview.shown(), 1);
  EXPECT_EQ(GlobalResponse, RequestCompleted);
  ASSERT_EQ(pages_.size(), 2u);
  EXPECT_TRUE(errors_.messages().empty());
  // The caller's buffer is back as it was.
  EXPECT_EQ(callerAlumno, "del llamador");
  EXPECT_TRUE(INIMgr.TryFetch("Imprimir_Planilla_Informe_Progreso", "XPos").has_value());
  EXPECT_EQ(INIMgr.TryFetch("_PreviewWindow_", "Maximize"), "No");
}

// "Guardar PDF..." asks in Spanish, proposing the subject's own file in the
// teacher's documents folder (never the data folder the program runs in),
// and writes the sheet there; a file that cannot be written is said, with
// the system's reason.
TEST_F(Report, SavingThePdfProposesTheSubjectsFileInTheDocumentsFolder) {
  const QByteArray oldHome = qgetenv("HOME");
  const fs::path documents = dir_.path() / "casa" / "Documents";
  fs::create_directories(documents);
  qputenv("HOME", QByteArray::fromStdString((dir_.path() / "casa").string()));
  fw::FilesManager::Current().EnterProcedure();
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  selectSubject(201);
  KAM.MATERIA = ansi("Matemática 5º B");
  const fs::path expected = documents / "201 Matemática 5º B.pdf";
  QStringList texts;
  QString proposed;
  bool refused = false;
  QString why;
  kamo::testing::whenDialogOpens("_PreviewWindow_", [&](QDialog& preview) {
    auto* save = preview.findChild<QPushButton*>("guardarPdf");
    kamo::testing::whenDialogOpens("guardarPdfComo", [&](QDialog& d) {
      texts = shownTexts(d);
      auto& files = static_cast<QFileDialog&>(d);
      proposed = files.selectedFiles().value(0);
      d.accept();
    });
    QTest::mouseClick(save, Qt::LeftButton);
    // Once more, into a folder that is not there.
    kamo::testing::whenDialogOpens("guardarPdfComo", [&](QDialog& d) {
      auto& files = static_cast<QFileDialog&>(d);
      kamo::testing::whenDialogOpens("guardarPdfFallido", [&](QDialog& box) {
        refused = static_cast<QMessageBox&>(box).text().contains("no se guardó");
        why = static_cast<QMessageBox&>(box).informativeText();
        box.accept();
      });
      // The proposed file exists by now and, once the dialog has read its
      // folder, is selected in its list, which selectFile() and the file
      // name field then do not override: the selection is cleared first,
      // and the name is put in whole (keys typed one by one while the field
      // lacks the focus are completed against the folder's files).
      for (auto* view : files.findChildren<QAbstractItemView*>()) view->clearSelection();
      auto* name = files.findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString((documents / "no-existe" / "x.pdf").string()));
      ASSERT_EQ(files.selectedFiles().value(0).toStdString(), (documents / "no-existe" / "x.pdf").string());
      d.accept();
    });
    QTest::mouseClick(save, Qt::LeftButton);
    preview.accept();
  });
  Imprimir_Planilla_Informe_Progreso();
  Relate::KALIBRETA->Close(0);
  fw::FilesManager::Current().LeaveProcedure();
  qputenv("HOME", oldHome);
  EXPECT_EQ(proposed.toStdString(), expected.string());
  EXPECT_EQ(readBytes(expected.string()).substr(0, 5), "%PDF-");
  EXPECT_TRUE(texts.contains("Guardar")) << texts.join(" | ").toStdString();
  for (const char* english : {"Save", "Cancel", "Look in:", "File name:"})
    EXPECT_FALSE(texts.contains(english)) << english << " in " << texts.join(" | ").toStdString();
  EXPECT_TRUE(refused) << "a file that cannot be written is said";
  EXPECT_TRUE(why.contains("no existe")) << "and why: " << why.toStdString();
}

TEST_F(Report, ASubjectWithoutLinesShowsTheNoRecordsNotice) {
  selectSubject(202);  // no students
  PreviewAcceptor preview;
  Imprimir_Planilla_Informe_Progreso();
  EXPECT_EQ(preview.shown(), 0);
  EXPECT_EQ(GlobalResponse, RequestCancelled);
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0].title, "No Records");
  EXPECT_EQ(errors_.messages()[0].text, "There are no records available to process.");
  EXPECT_TRUE(pages_.empty());
}

TEST_F(Report, CancelShowsNoPreviewAndAnswersCancelled) {
  selectSubject(201);
  PreviewAcceptor preview;
  EXPECT_TRUE(run([](fw::Window& w) {
    EXPECT_EQ(w.windowTitle(), "Progress...");
    auto* cancel = qobject_cast<QPushButton*>(w.Control(4));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_FALSE(cancel->isFlat());  // a push button with its bevel, unlike the program's flat buttons
    QTest::mouseClick(cancel, Qt::LeftButton);
  }));
  EXPECT_EQ(preview.shown(), 0);
  EXPECT_EQ(GlobalResponse, RequestCancelled);
  EXPECT_TRUE(pages_.empty());
}

TEST_F(Report, OneStudentMakesOnePageCountingOne) {
  {
    store::DataFile f(KALIBRETA);
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    r.clear();
    r.NRO_REGISTRO = 9001;
    r.COD_MATERIA = 202;
    r.ALUMNO = "Solo, Uno";
    ASSERT_TRUE(f.add().ok());
  }
  selectSubject(202);
  PreviewAcceptor preview;
  Imprimir_Planilla_Informe_Progreso();
  EXPECT_EQ(GlobalResponse, RequestCompleted);
  ASSERT_EQ(pages_.size(), 1u);
  for (const auto& op : pages_[0].ops)
    if (op.control == 66) {
      EXPECT_EQ(op.text, "1");
    }
}

TEST_F(Report, AReadErrorEndsTheReportWithTheErrorAndNoPreview) {
  // The report reads the last line (for the progress scale), the first, then
  // one line after each printed row: an error at any of them ends the report.
  const struct {
    const char* when;
    int skip;  // reads that succeed before the failing one
  } cases[] = {{"reading the last line", 0}, {"reading the first line", 1}, {"part-way through", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    errors_.sink.messages.clear();
    pages_.clear();
    selectSubject(201);  // 29 students
    PreviewAcceptor preview;
    store::faults::plan(store::faults::Op::Read, store::kStorageError, "KALIBRETA.TPS", c.skip);
    Imprimir_Planilla_Informe_Progreso();
    store::faults::clearAll();
    EXPECT_EQ(preview.shown(), 0);
    EXPECT_EQ(GlobalResponse, RequestCancelled);
    EXPECT_TRUE(pages_.empty());
    ASSERT_EQ(errors_.messages().size(), 1u);  // the error, and no "No Records" after it
    EXPECT_EQ(errors_.messages()[0].title, "Record Retrieval Error");
  }
}

// --- the data tool's PDF -------------------------------------------------------------------

TEST_F(Report, TheDataToolWritesTheSheetAsPdf) {
  std::ostringstream out, err;
  const std::string pdf = dir_.file("matematica.pdf");
  EXPECT_EQ(kamo::datos::run({"planilla", "201", "--pdf", pdf, "--dir", dir_.path().string()}, out, err), 0)
      << err.str();
  EXPECT_EQ(readBytes(pdf).substr(0, 5), "%PDF-");
  EXPECT_NE(out.str().find("29 alumnos en 2 páginas"), std::string::npos) << out.str();
  const struct {
    const char* nro;
    const char* message;
  } refused[] = {{"999", "no hay ninguna materia"}, {"202", "no tiene alumnos"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.nro);
    std::ostringstream o, e;
    const std::string none = dir_.file(std::string("no-") + r.nro + ".pdf");
    EXPECT_EQ(kamo::datos::run({"planilla", r.nro, "--pdf", none, "--dir", dir_.path().string()}, o, e), 1);
    EXPECT_NE(e.str().find(r.message), std::string::npos) << e.str();
    EXPECT_FALSE(fs::exists(none));
  }
}

TEST_F(Report, TheSheetsPdfTextFindsEveryStudentAndTheSubject) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils, scripts/setup) are needed";
  // Names full of the letter pairs fonts like to join into one glyph.
  kamo::testing::writeGradeBook([](store::DataFile& f, KAL_RECORD& r) {
    std::int32_t nro = 9000;
    for (const char* name : {"Effinger, Flavia", "Fittipaldi, Stéfano", "Tiffany, Ofelia Cristina"}) {
      r.clear();
      r.NRO_REGISTRO = ++nro;
      r.COD_MATERIA = 201;
      std::string ansi;
      ASSERT_TRUE(store::cp::utf8ToAnsi(name, ansi).ok());
      r.ALUMNO = ansi;
      ASSERT_TRUE(store::cp::utf8ToAnsi("Matemática", ansi).ok());
      r.MATERIAS = ansi;
      ASSERT_TRUE(f.add().ok());
    }
  });
  std::vector<QString> students;
  {
    store::DataFile f(KALIBRETA);
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
    r.clear();
    r.COD_MATERIA = 201;
    ASSERT_TRUE(f.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
    while (f.next().ok()) students.push_back(QString::fromStdString(store::cp::ansiToUtf8(r.ALUMNO.trimmed())));
  }
  ASSERT_EQ(students.size(), 32u);
  std::ostringstream out, err;
  const std::string pdf = dir_.file("matematica.pdf");
  ASSERT_EQ(kamo::datos::run({"planilla", "201", "--pdf", pdf, "--dir", dir_.path().string()}, out, err), 0)
      << err.str();
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains("Matemática")) << text.left(200).toStdString();
  for (const QString& student : students) EXPECT_TRUE(text.contains(student)) << student.toStdString();
}

TEST_F(Report, TheDataToolProgramPrintsItsCountsInSingularOrPluralAndNoWarning) {
  kamo::testing::writeGradeBook([](store::DataFile& f, KAL_RECORD& r) {
    r.clear();
    r.NRO_REGISTRO = 9001;
    r.COD_MATERIA = 202;  // Física: its only student
    r.ALUMNO = "Solo, Uno";
    ASSERT_TRUE(f.add().ok());
  });
  const struct {
    const char* nro;
    const char* said;
  } cases[] = {{"201", "Planilla de Matemática: 29 alumnos en 2 páginas, en "},
               {"202", "Planilla de Física: 1 alumno en 1 página, en "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nro);
    // As from a shell without a desktop session: no runtime folder, no platform chosen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.remove("QT_QPA_PLATFORM");
    QProcess tool;
    tool.setProcessEnvironment(env);
    const std::string pdf = dir_.file(std::string("planilla-") + c.nro + ".pdf");
    tool.start(KAMO_DATOS_PROGRAM,
               {"planilla", c.nro, "--pdf", QString::fromStdString(pdf), "--dir", QString::fromStdString(dir_.path())});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), c.said + pdf + "\n");
    EXPECT_EQ(tool.readAllStandardError().toStdString(), "");  // no warning from Qt either
  }
}

TEST_F(Report, TheDataToolFailsOnAReadErrorAndWritesNoPdf) {
  const struct {
    const char* when;
    const char* file;
    int skip;
  } cases[] = {{"looking the subject up", "KAMaterias.TPS", 0},
               {"reading the first line", "KALIBRETA.TPS", 0},
               {"part-way through", "KALIBRETA.TPS", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    std::ostringstream out, err;
    const std::string pdf = dir_.file("matematica.pdf");
    store::faults::plan(store::faults::Op::Read, store::kStorageError, c.file, c.skip);
    const int status = kamo::datos::run({"planilla", "201", "--pdf", pdf, "--dir", dir_.path().string()}, out, err);
    store::faults::clearAll();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find(c.file), std::string::npos) << err.str();
    // The store's error in its Spanish words, not a guess at its cause.
    EXPECT_NE(err.str().find(": error de almacenamiento"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(pdf));
  }
}

}  // namespace

namespace {

// Every subject's sheet at once, on the demo school.
using kamo::testing::Engine;
using kamo::testing::School;

class BatchSheets : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (!havePoppler()) GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils, scripts/setup) are needed";
    ASSERT_SCHOOL(school_);
    std::ostringstream said;
    std::string error;
    ASSERT_TRUE(kamo::school::createDemoSchool(school_.origin(), said, error)) << error;
  }
  void TearDown() override { store::faults::clearAll(); }

  int datos(std::vector<std::string> args) {
    args.push_back("--datos");
    args.push_back(school_.datos());
    out_.str({});
    err_.str({});
    return kamo::datos::run(args, out_, err_);
  }
  // The one-subject command's sheet of subject `nro`: its text.
  QString single(const std::string& nro) {
    const std::string pdf = work_.file("una-" + nro + ".pdf");
    EXPECT_EQ(datos({"planilla", nro, "--pdf", pdf}), 0) << err_.str();
    return pdfText(pdf);
  }

  School school_{GetParam()};
  TempDir work_;
  std::ostringstream out_, err_;
};

// The demo school's subjects with students: number, file name, pages.
const struct {
  const char* nro;
  const char* file;
  int pages;
} kDemoSheets[] = {{"101", "101 Historia.pdf", 1},
                   {"102", "102 Geografía.pdf", 1},
                   {"201", "201 Matemática.pdf", 2},
                   {"301", "301 Lengua y Literatura.pdf", 1},
                   {"302", "302 Inglés.pdf", 1}};

TEST_P(BatchSheets, EachSheetAndTheOnePdfReadAsTheOneSubjectCommandsSheets) {
  const std::string folder = work_.file("planillas"), all = work_.file("todas.pdf");
  ASSERT_EQ(datos({"planilla", "--todas", "--hacia", folder, "--un-pdf", all}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "101 Historia: 26 alumnos, 1 página\n102 Geografía: 26 alumnos, 1 página\n"
            "201 Matemática: 29 alumnos, 2 páginas\n301 Lengua y Literatura: 24 alumnos, 1 página\n"
            "302 Inglés: 18 alumnos, 1 página\n5 materias, 6 páginas, 123 alumnos\n");
  EXPECT_EQ(err_.str(), "");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, std::size(kDemoSheets));  // no sheet for a subject without students
  int firstPage = 1;
  for (const auto& sheet : kDemoSheets) {
    SCOPED_TRACE(sheet.nro);
    const QString text = single(sheet.nro);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(pdfText(folder + "/" + sheet.file), text);
    // In the one PDF the subject starts on a page of its own.
    QString pages;
    for (int p = firstPage; p < firstPage + sheet.pages; ++p) pages += pdfText(all, p);
    EXPECT_EQ(pages, text);
    firstPage += sheet.pages;
  }
  EXPECT_EQ(pdfInfo(all).pages, firstPage - 1);
}

TEST_P(BatchSheets, ASubjectThatFailsIsSaidAndTheOthersAreWritten) {
  const std::string folder = work_.file("planillas"), all = work_.file("todas.pdf");
  // The second read of the grade book fails: the first subject's sheet.
  store::faults::plan(store::faults::Op::Read, store::kStorageError, "KALIBRETA.TPS", 1);
  EXPECT_EQ(datos({"planilla", "--todas", "--hacia", folder, "--un-pdf", all}), 1);
  // In Spanish, as the other verbs say a read error.
  EXPECT_NE(err_.str().find("kamo-datos: materia 101 (Historia): KALIBRETA.TPS: error de almacenamiento"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(out_.str().find("4 materias, 5 páginas, 97 alumnos; 1 materia falló\n"), std::string::npos) << out_.str();
  EXPECT_FALSE(fs::exists(folder + "/101 Historia.pdf"));
  for (const auto& sheet : kDemoSheets)
    if (std::string(sheet.nro) != "101") {
      EXPECT_TRUE(fs::exists(folder + "/" + sheet.file)) << sheet.file;
    }
  EXPECT_EQ(pdfInfo(all).pages, 5);
}

// The one PDF is not a subject: where it cannot be written, that is said,
// with why, and no subject is said to have failed; a missing folder is made.
TEST_P(BatchSheets, TheOnePdfSaysWhyItCouldNotBeWrittenAndAMissingFolderIsMade) {
  const std::string readOnly = work_.file("solo-lectura");
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes anywhere
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {work_.path().string(), "es una carpeta: se espera el nombre de un archivo"},
      {readOnly + "/todas.pdf", root ? nullptr : "permiso denegado"},
      {work_.file("un-archivo") + "/todas.pdf", "no se pudo crear la carpeta"},  // even as root
  };
  std::ofstream(work_.file("un-archivo")) << "no es una carpeta";
  for (const auto& c : cases) {
    if (!c.says) continue;
    SCOPED_TRACE(c.path);
    out_.str("");
    err_.str("");
    EXPECT_EQ(datos({"planilla", "--todas", "--un-pdf", c.path}), 1);
    EXPECT_NE(err_.str().find(std::string("kamo-datos: el PDF único: ") + ""), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
    EXPECT_NE(out_.str().find("5 materias, 6 páginas, 123 alumnos; no se escribió " + c.path + "\n"), std::string::npos)
        << out_.str();
    EXPECT_EQ(out_.str().find("falló"), std::string::npos) << out_.str();
  }
  fs::permissions(readOnly, fs::perms::owner_all);
  out_.str("");
  err_.str("");
  const std::string inNewFolder = work_.file("nueva/carpeta/todas.pdf");
  EXPECT_EQ(datos({"planilla", "--todas", "--un-pdf", inNewFolder}), 0) << err_.str();
  EXPECT_EQ(pdfInfo(inNewFolder).pages, 6);
}

TEST_P(BatchSheets, WrongCombinationsOfOptionsAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"planilla", "--todas"}, {"planilla", "--todas", "201", "--un-pdf", "x.pdf"},
        {"planilla", "--todas", "--pdf", "x.pdf"}, {"planilla", "201", "--pdf", "x.pdf", "--hacia", "c"}}) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(datos(args), 2);
    EXPECT_NE(err_.str().find("Ayuda: kamo-datos planilla --help"), std::string::npos) << err_.str();
  }
}

INSTANTIATE_TEST_SUITE_P(OnBothEngines, BatchSheets, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace
