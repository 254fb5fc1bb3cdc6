#include "pdf_output.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QIODevice>

#include <cerrno>
#include <ostream>

#include "framework/fonts.h"
#include "partial_file.h"
#include "platform/runtime_folder.h"
#include "store/failure_text.h"

namespace kamo::datos {
namespace {

// A write-only device over a standard stream: the PDF writer's output goes
// straight into a PartialFile.
class StreamDevice : public QIODevice {
 public:
  explicit StreamDevice(std::ostream& out) : out_(out) { open(QIODevice::WriteOnly); }
  // The system's reason for the first write that failed (a full disk); 0 for none.
  int failure() const { return failure_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    errno = 0;
    out_.write(data, static_cast<std::streamsize>(size));
    if (out_) return size;
    if (!failure_) failure_ = errno ? errno : EIO;
    return -1;
  }

 private:
  std::ostream& out_;
  int failure_ = 0;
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
  int failure = 0;
  {
    StreamDevice device(file.stream());
    drawn = fw::report::WritePdf(layout, pages, device);
    failure = device.failure();
  }
  if (!drawn || !file.stream()) {
    problem = "no se pudo escribir " + path + (failure ? ": " + store::systemFailure(failure) : std::string());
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
