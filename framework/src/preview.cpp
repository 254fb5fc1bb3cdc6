#include "framework/preview.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPageRanges>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>

#include "framework/focus_mark.h"
#include "framework/screen_fit.h"

namespace fw::report {

// The widget a page is painted on, at the preview's zoom.
class PreviewWindow::Canvas : public QWidget {
 public:
  explicit Canvas(PreviewWindow& owner) : owner_(owner) {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    if (owner_.page_ < static_cast<int>(owner_.pages_.size()))
      Replay(owner_.pages_[owner_.page_], p, logicalDpiX(), owner_.zoom_ / 100.0);
  }

 private:
  PreviewWindow& owner_;
};

PreviewWindow::PreviewWindow(const Layout& layout, const std::vector<Page>& pages, INIClass* ini)
    : layout_(layout), pages_(pages), ini_(ini), fileName_(layout.documentName + ".pdf") {
  setObjectName("_PreviewWindow_");
  setWindowTitle("Vista previa - " + layout.documentName);
  const QFontMetrics m(font());
  unitX_ = std::max(1, m.averageCharWidth()) / 4.0;
  unitY_ = std::max(1, m.height()) / 8.0;

  auto* first = new QPushButton("|<");
  auto* previous = new QPushButton("<");
  auto* next = new QPushButton(">");
  auto* last = new QPushButton(">|");
  first->setObjectName("primera");
  previous->setObjectName("anterior");
  next->setObjectName("siguiente");
  last->setObjectName("ultima");
  // Their captions are signs: a screen reader (and a tooltip) says what they do.
  for (auto [b, name] : {std::pair{first, "Primera página"}, std::pair{previous, "Página anterior"},
                         std::pair{next, "Página siguiente"}, std::pair{last, "Última página"}}) {
    b->setAccessibleName(name);
    b->setToolTip(name);
  }
  pageLabel_ = new QLabel;
  pageLabel_->setObjectName("pagina");
  auto* presets = new QComboBox;
  presets->setObjectName("zoom");
  for (int z : {50, 75, 100, 150, 200}) presets->addItem(QString::number(z) + " %", z);
  presets->setCurrentIndex(2);
  presets->setPlaceholderText("—");  // a zoom of the user's own, not in the list
  presets->setAccessibleName("Zoom");
  presets_ = presets;
  zoomBox_ = new QSpinBox;
  zoomBox_->setObjectName("zoomPropio");
  zoomBox_->setRange(10, 400);
  zoomBox_->setSuffix(" %");
  zoomBox_->setValue(100);
  // Applied when the user is done (Enter, or leaving the box), not at every
  // digit: typing 80 never passes through 8 %.
  zoomBox_->setKeyboardTracking(false);
  zoomBox_->setAccessibleName("Zoom propio");
  auto* print = new QPushButton("Imprimir...");
  print->setObjectName("imprimir");
  auto* pdf = new QPushButton("Guardar PDF...");
  pdf->setObjectName("guardarPdf");
  auto* close = new QPushButton("Cerrar");
  close->setObjectName("cerrar");

  auto* bar = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{first, previous, pageLabel_, next, last, presets, zoomBox_, print,
                                                    pdf, close})
    bar->addWidget(w);
  bar->addStretch();
  // Only the focused button answers Enter: none is the window's default, so
  // Enter in the zoom box never turns the page.
  for (QPushButton* b : {first, previous, next, last, print, pdf, close}) b->setAutoDefault(false);
  canvas_ = new Canvas(*this);
  canvas_->setObjectName("pagina_dibujada");
  auto* scroll = new QScrollArea;
  scroll->setAccessibleName("Página");
  scroll->setWidget(canvas_);
  scroll->setAlignment(Qt::AlignCenter);
  // The bar and the page on a surface that scrolls as a whole where the
  // screen is too small even for the bar.
  auto* content = new QWidget;
  auto* layoutBox = new QVBoxLayout(content);
  layoutBox->addLayout(bar);
  layoutBox->addWidget(scroll);
  ScrollingContent(*this, content);
  ShowFocus(*this);
  resize(1000, 700);
  KeepOnScreen(*this);

  connect(first, &QPushButton::clicked, this, [this] { ShowPage(0); });
  connect(previous, &QPushButton::clicked, this, [this] { ShowPage(page_ - 1); });
  connect(next, &QPushButton::clicked, this, [this] { ShowPage(page_ + 1); });
  connect(last, &QPushButton::clicked, this, [this] { ShowPage(static_cast<int>(pages_.size()) - 1); });
  connect(presets, &QComboBox::activated, this, [this, presets](int i) { SetZoom(presets->itemData(i).toInt()); });
  connect(zoomBox_, &QSpinBox::valueChanged, this, [this](int z) { SetZoom(z); });
  connect(print, &QPushButton::clicked, this, [this] { Print(); });
  connect(pdf, &QPushButton::clicked, this, [this] { SavePdfAs(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  refresh();
}

void PreviewWindow::refresh() {
  const double s = canvas_->logicalDpiX() / 25.4 * zoom_ / 100.0;
  canvas_->resize(static_cast<int>(std::lround(layout_.pageWidth * s)),
                  static_cast<int>(std::lround(layout_.pageHeight * s)));
  pageLabel_->setText(QString("Página %1 de %2").arg(page_ + 1).arg(pages_.size()));
  canvas_->update();
}

void PreviewWindow::ShowPage(int page) {
  if (pages_.empty()) return;
  page_ = std::clamp(page, 0, static_cast<int>(pages_.size()) - 1);
  refresh();
}

void PreviewWindow::SetZoom(int percent) {
  zoom_ = std::clamp(percent, 10, 400);
  if (zoomBox_->value() != zoom_) zoomBox_->setValue(zoom_);
  presets_->setCurrentIndex(presets_->findData(zoom_));  // none (-1) for a zoom of the user's own
  refresh();
}

void PreviewWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) b->click();
    return;  // taken: elsewhere (the zoom box has applied its value) Enter does nothing more
  }
  QDialog::keyPressEvent(e);
}

void SetUpPrinter(QPrinter& printer, const Layout& layout) {
  printer.setDocName(layout.documentName);
  // Full page first: margins below the printer's minimum are then allowed.
  printer.setFullPage(true);
  printer.setPageSize(QPageSize(layout.paper));
  printer.setPageOrientation(layout.orientation);
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

std::vector<int> PagesToPrint(const QPrinter& printer, int count, int current) {
  std::vector<int> pages;
  if (printer.printRange() == QPrinter::CurrentPage) {
    if (current >= 0 && current < count) pages.push_back(current);
    return pages;
  }
  const bool ranged = printer.printRange() == QPrinter::PageRange && !printer.pageRanges().isEmpty();
  for (int i = 0; i < count; ++i)
    if (!ranged || printer.pageRanges().contains(i + 1)) pages.push_back(i);
  return pages;
}

bool PreviewWindow::Print() {
  QPrinter printer(QPrinter::HighResolution);
  SetUpPrinter(printer, layout_);
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName("dialogoImprimir");
  FocusReturn keys;
  dialog.setOption(QAbstractPrintDialog::PrintPageRange);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
  dialog.setMinMax(1, std::max<int>(1, static_cast<int>(pages_.size())));
  if (dialog.exec() != QDialog::Accepted) return false;
  // On Print the dialog writes its page setup into the printer, and that
  // setup starts from the queue's default paper (Letter, on many printers):
  // the sheet is set up again, keeping the printer and pages chosen.
  SetUpPrinter(printer, layout_);
  return PrintOn(printer);
}

bool PreviewWindow::PrintOn(QPrinter& printer) {
  const std::vector<int> which = PagesToPrint(printer, static_cast<int>(pages_.size()), page_);
  QPainter painter;
  if (which.empty() || !painter.begin(&printer)) return false;
  for (std::size_t i = 0; i < which.size(); ++i) {
    if (i > 0) printer.newPage();
    Replay(pages_[which[i]], painter, printer.resolution());
  }
  if (!painter.end()) return false;
  printed_ = true;
  accept();  // the sheet is printed: the preview ends, so it cannot be printed twice
  return true;
}

bool PreviewWindow::SavePdf(const QString& path) { return WritePdf(layout_, pages_, path); }

void PreviewWindow::SavePdfAs() {
  // The user's documents folder, never the folder the program runs in (a
  // school's data folder), under a name of the sheet's own.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  QFileDialog dialog(this, "Guardar la planilla como PDF", folder, "PDF (*.pdf)");
  dialog.setObjectName("guardarPdfComo");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("pdf");
  dialog.selectFile(QDir(folder).filePath(fileName_));
  FocusReturn keys;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  std::string problem;
  if (WritePdf(layout_, pages_, QFile::encodeName(path).toStdString(), problem)) return;
  QMessageBox box(QMessageBox::Critical, "Guardar PDF",
                  "No se pudo escribir el archivo «" + path +
                      "». Revise que la carpeta exista, que tenga permiso para escribir en ella y que haya espacio "
                      "en el disco. La planilla no se guardó.",
                  QMessageBox::NoButton, this);
  box.setDefaultButton(box.addButton("Aceptar", QMessageBox::AcceptRole));
  box.setInformativeText(QString::fromStdString(problem));  // the system's reason
  box.setObjectName("guardarPdfFallido");
  box.exec();
}

void PreviewWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  KeepOnScreen(*this);  // now with the frame the system gave it
}

bool PreviewWindow::Run() {
  if (ini_) ini_->Fetch("_PreviewWindow_", *this);
  KeepOnScreen(*this);
  exec();
  if (ini_) ini_->Update("_PreviewWindow_", *this);
  return printed_;
}

int PreviewWindow::xPos() const { return static_cast<int>(std::lround(x() / unitX_)); }
int PreviewWindow::yPos() const { return static_cast<int>(std::lround(y() / unitY_)); }
int PreviewWindow::widthUnits() const { return static_cast<int>(std::lround(width() / unitX_)); }
int PreviewWindow::heightUnits() const { return static_cast<int>(std::lround(height() / unitY_)); }

void PreviewWindow::setPosition(std::optional<int> px, std::optional<int> py) {
  move(px ? static_cast<int>(std::lround(*px * unitX_)) : x(), py ? static_cast<int>(std::lround(*py * unitY_)) : y());
  KeepOnScreen(*this);
}

void PreviewWindow::setSize(std::optional<int> w, std::optional<int> h) {
  resize(w ? static_cast<int>(std::lround(*w * unitX_)) : width(), h ? static_cast<int>(std::lround(*h * unitY_)) : height());
  KeepOnScreen(*this);
}

}  // namespace fw::report
