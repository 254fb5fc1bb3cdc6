#include "claves_pdf.h"

#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include "pdf_output.h"

namespace kamo::datos {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// One slip: who it is for, the password in large type, until when it lasts,
// and what the teacher does with it.
void drawSlip(QPainter& p, const PasswordSlip& s, const QRectF& page) {
  const double unit = page.width() / 180.0;  // the page's width is 180 mm of text
  auto at = [&](double mm) { return page.top() + mm * unit; };
  QFont title("Arial", 16, QFont::Bold), text("Arial", 11), big("Courier New", 22, QFont::Bold);
  p.setFont(title);
  p.drawText(QRectF(page.left(), at(0), page.width(), 12 * unit), Qt::AlignLeft, "KAMO: su ingreso al servidor de la escuela");
  p.setFont(text);
  const QString lines = "Docente: " + q(s.teacher) + "\nD.N.I.: " + QString::number(s.dni) + "\nEscuela: " + q(s.school);
  p.drawText(QRectF(page.left(), at(16), page.width(), 24 * unit), Qt::AlignLeft, lines);
  p.drawText(QRectF(page.left(), at(44), page.width(), 8 * unit), Qt::AlignLeft, "Contraseña primera:");
  p.setFont(big);
  p.drawText(QRectF(page.left(), at(53), page.width(), 14 * unit), Qt::AlignLeft, q(s.password));
  p.setFont(text);
  p.drawText(QRectF(page.left(), at(70), page.width(), 60 * unit), Qt::AlignLeft | Qt::TextWordWrap,
             "Vale hasta el " + q(s.validUntil) + " (hora del servidor), o hasta que la cambie.\n\n"
             "Ingrese a KAMO con su D.N.I., su fecha de nacimiento y esta contraseña. KAMO le pedirá enseguida "
             "una contraseña nueva, de al menos 8 caracteres, que solo usted conocerá: ni el administrador la "
             "ve. Después de ingresar, destruya esta hoja.\n\n"
             "Si la contraseña venció o la perdió, pida al administrador otra contraseña primera.");
}

}  // namespace

bool writePasswordSlips(const std::vector<PasswordSlip>& slips, const std::string& path, std::string& problem) {
  ensureGuiApplication();
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    problem = "no se puede escribir " + path + ": " + file.errorString().toStdString();
    return false;
  }
  {
    QPdfWriter pdf(&file);
    pdf.setTitle("KAMO: contraseñas primeras");
    pdf.setCreator("kamo-datos docentes");
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    pdf.setResolution(300);
    QPainter p(&pdf);
    if (!p.isActive()) {
      problem = "no se pudo empezar el PDF " + path;
      file.cancelWriting();
      return false;
    }
    const QRectF page(0, 0, pdf.width(), pdf.height());
    for (std::size_t i = 0; i < slips.size(); ++i) {
      if (i > 0) pdf.newPage();
      drawSlip(p, slips[i], page);
    }
  }
  if (!file.commit()) {
    problem = "no se pudo escribir " + path + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace kamo::datos
