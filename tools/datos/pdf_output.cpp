#include "pdf_output.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QIODevice>

#include <ostream>

#include "framework/fonts.h"
#include "partial_file.h"
#include "platform/runtime_folder.h"

namespace kamo::datos {
namespace {

// A write-only device over a standard stream: the PDF writer's output goes
// straight into a PartialFile.
class StreamDevice : public QIODevice {
 public:
  explicit StreamDevice(std::ostream& out) : out_(out) { open(QIODevice::WriteOnly); }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    out_.write(data, static_cast<std::streamsize>(size));
    return out_ ? size : -1;
  }

 private:
  std::ostream& out_;
};

}  // namespace

void ensureGuiApplication() {
  if (QGuiApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::ensureRuntimeFolder();
  static int argc = 1;
  static char name[] = "kamo-datos";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  fw::installFontSubstitutes();
}

bool writePdfWhole(const fw::report::Layout& layout, const std::vector<fw::report::Page>& pages,
                   const std::string& path, std::string& problem) {
  PartialFile file;
  if (!file.start(path, problem)) return false;
  bool drawn = false;
  {
    StreamDevice device(file.stream());
    drawn = fw::report::WritePdf(layout, pages, device);
  }
  if (!drawn || !file.stream()) {
    problem = "no se pudo escribir " + path;
    return false;
  }
  return file.finish(problem);
}

QString numberWithComma(const QString& picture, store::Dec value) {
  QString number = fw::report::formatNumber(picture, value);
  // A picture with decimals ("n5.2") has its point before them; "n_14" and
  // "n5." group thousands with points, which stay.
  const qsizetype dot = picture.indexOf('.');
  if (dot >= 0 && dot + 1 < picture.size() && picture[dot + 1].isDigit()) {
    const qsizetype point = number.lastIndexOf('.');
    if (point >= 0) number[point] = ',';
  }
  return number;
}

QString momentText(std::time_t when) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when)).toString("dd/MM/yyyy 'a las' HH:mm");
}

QString dateText(std::time_t when) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when)).toString("dd/MM/yyyy");
}

}  // namespace kamo::datos
