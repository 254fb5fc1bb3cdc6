/*
 * Starts Qt once so that documents can be drawn without a window, and turns numbers and times into
 * the text they show.
 */
#include "pdf_output.h"

#include <QDateTime>
#include <QGuiApplication>

#include "framework/fonts.h"
#include "platform/runtime_folder.h"

namespace kamo::datos {

void ensureGuiApplication() {
  if (QGuiApplication::instance()) return;
  // Qt reads this when the application is built below, so it must be set first; a platform already
  // chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::ensureRuntimeFolder();
  // QGuiApplication keeps a reference to argc and uses argv later, so both must live as long as it
  // does.
  static int argc = 1;
  static char name[] = "kamo-datos";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  fw::installFontSubstitutes();
}

QString numberWithComma(const QString& picture, store::Dec value) {
  QString number = fw::report::formatNumber(picture, value);
  // A picture with decimals ("n5.2") has its point before them; "n_14" and
  // "n5." group thousands with points, which stay.
  const qsizetype dot = picture.indexOf('.');
  if (dot >= 0 && dot + 1 < picture.size() && picture[dot + 1].isDigit()) {
    // The last point is the decimal one, since those that group thousands stand before it.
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
