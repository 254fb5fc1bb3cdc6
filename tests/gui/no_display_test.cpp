// The program started where it cannot open a window: help, the version and a
// mistyped option are answered all the same, and the lack of a display is
// said in Spanish with its documented status (kamo(1), ESTADO DE SALIDA).
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

struct Ran {
  int status;
  QString out, err;
};

Ran runKamo(const QStringList& args, const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // As from a shell without a desktop session: no runtime folder either.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) env.remove(name);
  if (!display.isEmpty()) env.insert("DISPLAY", display);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(KAMO_PROGRAM, args);
  EXPECT_TRUE(p.waitForFinished(60000)) << "kamo did not end";
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// A display number no X server on this machine has taken (no socket, no
// lock): another program may run its own server beside the tests.
QString unusedDisplay() {
  for (int n = 77;; ++n)
    if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
      return QString(":%1").arg(n);
}

TEST(WithoutADisplay, KamoAnswersItsOptionsAndSaysWhyItCannotStart) {
  const QString nowhere = unusedDisplay();
  const struct {
    QStringList args;
    QString display;  // "": none at all
    int status;
    const char* says;     // on standard output for status 0, else on standard error
  } cases[] = {
      {{"--help"}, "", 0, "kamo: registra las notas anuales"},
      {{"--version"}, "", 0, "kamo"},
      {{"--opcion-que-no-existe"}, "", 2, "kamo: opción desconocida o incompleta: --opcion-que-no-existe"},
      {{"--datos"}, "", 2, "kamo: opción desconocida o incompleta: --datos"},
      {{}, "", 3, "kamo: no hay una pantalla donde abrir las ventanas"},
      {{"--datos", "/tmp"}, nowhere, 3, "kamo: no hay una pantalla donde abrir las ventanas"},  // a display that does not answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString() + " DISPLAY=" + c.display.toStdString());
    const Ran r = runKamo(c.args, c.display);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    EXPECT_TRUE((c.status == 0 ? r.out : r.err).startsWith(QString::fromUtf8(c.says)))
        << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("XDG_RUNTIME_DIR")) << r.err.toStdString();  // no English warning from Qt
  }
}

}  // namespace
