/*
 * Loads Qt's Spanish texts into a translator that the application owns, and returns an empty
 * string, or a message naming the file when the load fails.
 */
#include "framework/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace fw {

std::string installSpanishTranslations() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* qt = new QTranslator(QCoreApplication::instance());
  if (!qt->load("qtbase_es", folder)) {
    delete qt;
    return "las traducciones de Qt al español (qtbase_es.qm en " + folder.toStdString() +
           ", del paquete qt6-translations-l10n)";
  }
  QCoreApplication::installTranslator(qt);
  return {};
}

}  // namespace fw
