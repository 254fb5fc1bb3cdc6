// The print preview: the rendered pages of a report, page navigation, preset
// zoom levels and a zoom percentage of the user's own, printing through the
// system's print dialog, and saving the pages as a PDF file. It keeps its
// placement in the INI section "_PreviewWindow_".
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "framework/ini_class.h"
#include "framework/report.h"

class QLabel;
class QSpinBox;
class QComboBox;
class QPrinter;

namespace fw::report {

// Prepares a printer for a layout's sheet: the layout's paper and orientation
// whatever the printer's default paper, the whole sheet (no margins: the
// layout places everything from the paper's corner), the document name.
void SetUpPrinter(QPrinter& printer, const Layout& layout);
// The pages (0-based, in order) of a sheet of `count` pages that the range
// chosen on `printer` selects; `current` is the page the preview shows.
std::vector<int> PagesToPrint(const QPrinter& printer, int count, int current);

class PreviewWindow : public QDialog, public PlacementTarget {
 public:
  PreviewWindow(const Layout& layout, const std::vector<Page>& pages, INIClass* ini);
  // Shows the preview modally; returns whether the pages were printed.
  bool Run();
  int CurrentPage() const { return page_; }
  void ShowPage(int page);   // 0-based
  void SetZoom(int percent);
  int Zoom() const { return zoom_; }
  bool Print();              // through the system's print dialog
  // Prints the pages the printer's range selects; a successful print ends
  // the preview.
  bool PrintOn(QPrinter& printer);
  bool SavePdf(const QString& path);
  // "Guardar PDF...": asks where, proposing `FileName` in the user's
  // documents folder, and says so when the file cannot be written.
  void SavePdfAs();
  void SetFileName(const QString& name) { fileName_ = name; }

  // PlacementTarget, in dialog units of the window's font
  bool isMaximized() const override { return windowState() & Qt::WindowMaximized; }
  bool isMinimized() const override { return windowState() & Qt::WindowMinimized; }
  bool isResizable() const override { return true; }
  int xPos() const override;
  int yPos() const override;
  int widthUnits() const override;
  int heightUnits() const override;
  void setPosition(std::optional<int> x, std::optional<int> y) override;
  void setSize(std::optional<int> w, std::optional<int> h) override;
  void maximize() override { setWindowState(windowState() | Qt::WindowMaximized); }
  void restore() override { setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized)); }
  void minimize() override { setWindowState(windowState() | Qt::WindowMinimized); }

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;  // Enter presses only a focused button

 private:
  class Canvas;
  void refresh();
  const Layout& layout_;
  const std::vector<Page>& pages_;
  INIClass* ini_;
  Canvas* canvas_;
  QLabel* pageLabel_;
  QSpinBox* zoomBox_;
  QComboBox* presets_;
  QString fileName_;  // proposed by "Guardar PDF..."

  int page_ = 0;
  int zoom_ = 100;
  bool printed_ = false;
  double unitX_ = 1, unitY_ = 1;  // pixels per dialog unit
};

}  // namespace fw::report
