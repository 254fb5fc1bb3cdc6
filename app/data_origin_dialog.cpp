/*
 * Asks where the school's data is and gives back a store origin once it has passed its checks.
 * Each answer takes the same path: typed text becomes an origin, the origin is surveyed or, for
 * the demonstration, created, and take() keeps it and closes the dialog. A failed check shows a
 * message and returns, which leaves the dialog open with the text as typed. AskDataOrigin runs all
 * this and turns a cancelled dialog into an empty optional; saving the answer is left to its
 * caller.
 */
#include "data_origin_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>

#include "school/school.h"

namespace {

// The length is passed on because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A message with one button, "Aceptar".
void tell(QWidget* parent, QMessageBox::Icon icon, const char* name, const QString& text) {
  // NoButton starts the box with no standard button, so the one added below, with its own Spanish
  // label, is the only one.
  QMessageBox box(icon, "KAMO", text, QMessageBox::NoButton, parent);
  box.setObjectName(name);
  box.addButton("Aceptar", QMessageBox::AcceptRole);
  box.exec();
}

void problem(QWidget* parent, const QString& text) { tell(parent, QMessageBox::Warning, "problema", text); }

// A question answered "Sí" or "No"; Escape, or closing it, is "No".
bool confirm(QWidget* parent, const char* name, const QString& text) {
  QMessageBox box(QMessageBox::Question, "KAMO", text, QMessageBox::NoButton, parent);
  box.setObjectName(name);
  QPushButton* yes = box.addButton("Sí", QMessageBox::YesRole);
  QPushButton* no = box.addButton("No", QMessageBox::NoRole);
  // Enter answers "No" as well, so agreeing to let files be created takes a deliberate "Sí".
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // With custom buttons the value exec() returns has no documented meaning, so the answer is read
  // by comparing the clicked button's pointer.
  return box.clickedButton() == yes;
}

// "A", "A y B", "A, B y C".
QString fileNames(const std::vector<const store::FileDesc*>& files) {
  QString out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The last name gets " y " before it, those between get a comma: with three files, i = 1 adds
    // ", " and i = 2 adds " y ". One file gets no separator and an empty list gives an empty text.
    if (i > 0) out += i + 1 == files.size() ? " y " : ", ";
    out += q(files[i]->diskName);
  }
  return out;
}

// What is missing at an origin the user named, asked before the origin is
// taken: KAMO creates a missing data file, empty, when it first opens it.
// `place` starts with its article ("la carpeta …", "el servidor …"); `it`
// is the verb that takes it ("Usarla", "Usarlo").
bool confirmMissing(QWidget* parent, const kamo::school::Survey& found, const QString& place, const QString& it) {
  // Callers come here only when something is missing. With no file present the origin is offered
  // as a new school; with some present, both lists are shown, since the folder or server may be
  // the wrong one.
  if (found.present.empty()) {
    QString sentence = place;
    // Here the place opens the sentence, so "la carpeta /x" becomes "La carpeta /x". It must not
    // be empty, as its first character is written to.
    sentence[0] = sentence[0].toUpper();
    return confirm(parent, "confirmarEscuelaNueva",
                   sentence + " no tiene los archivos de datos de KAMO.\n\n¿" + it +
                       " para una escuela nueva? KAMO creará allí los archivos, vacíos, al usarlos; los datos se "
                       "cargan con kamo-datos importar.");
  }
  return confirm(parent, "confirmarArchivosQueFaltan",
                 "En " + place + " faltan " + fileNames(found.missing) + " (están " + fileNames(found.present) +
                     ").\n\n¿" + it + " de todos modos? KAMO creará los que faltan, vacíos, al usarlos.");
}

// The button is made without a parent; the layout it is added to gives it one, and that parent
// then deletes it. The same holds for field() and section().
QPushButton* button(const char* text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAutoDefault(false);  // Enter in a field runs that field's own action, nothing else
  return b;
}

QLineEdit* field(const char* name, const char* placeholder) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  e->setPlaceholderText(placeholder);
  e->setMinimumWidth(320);
  return e;
}

// One way of answering: a framed field and its buttons, under a line that
// explains it when there is one.
QGroupBox* section(const char* title, const char* explanation, QLineEdit* edit,
                   std::initializer_list<QPushButton*> buttons) {
  auto* box = new QGroupBox(title);
  auto* column = new QVBoxLayout(box);
  if (explanation) {
    auto* text = new QLabel(explanation);
    text->setWordWrap(true);
    column->addWidget(text);
  }
  auto* row = new QHBoxLayout;
  // The stretch of 1 gives spare width to the field, while the buttons keep their own size.
  row->addWidget(edit, 1);
  for (QPushButton* b : buttons) row->addWidget(b);
  column->addLayout(row);
  return box;
}

}  // namespace

// Builds the three sections first and connects them afterwards. In each section Enter in the field
// and the action button lead to the same method, so both go through the same checks.
DataOriginDialog::DataOriginDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("DatosDeLaEscuela");
  setWindowTitle("KAMO: datos de la escuela");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("<b>¿Dónde están los datos de la escuela?</b>"));
  auto* intro = new QLabel(
      "KAMO guarda las notas en tres archivos de datos, en una carpeta de esta PC o de la red, o en un servidor "
      "PostgreSQL. Elija dónde están; KAMO lo recordará.");
  intro->setWordWrap(true);
  layout->addWidget(intro);

  folder_ = field("carpeta", "/ruta/de/la/escuela");
  QPushButton* chooseFolder = button("Elegir…", "elegirCarpeta");
  QPushButton* useFolder = button("Usar esta carpeta", "usarCarpeta");
  layout->addWidget(section("En una carpeta", nullptr, folder_, {chooseFolder, useFolder}));

  server_ = field("servidor", "postgresql://servidor/escuela");
  QPushButton* connectServer = button("Conectar", "conectar");
  layout->addWidget(section("En un servidor PostgreSQL", nullptr, server_, {connectServer}));

  demo_ = field("demostracion", "/ruta/de/la/demostración");
  // This is real text, unlike the placeholders, so "Crear" works with nothing typed. A field
  // showing only its placeholder still reads as empty.
  demo_->setText(QDir::homePath() + "/KAMO demostración");
  QPushButton* chooseDemo = button("Elegir…", "elegirDemostracion");
  QPushButton* createDemo = button("Crear", "crearDemostracion");
  layout->addWidget(section("Para probar KAMO: la escuela de demostración",
                            "Crea una escuela de ejemplo, con docentes, materias y notas, en la carpeta que elija.", demo_,
                            {chooseDemo, createDemo}));

  auto* bottom = new QHBoxLayout;
  QPushButton* cancel = button("Cancelar", "cancelar");
  bottom->addStretch(1);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);

  connect(chooseFolder, &QPushButton::clicked, this,
          [this] { chooseFolderInto(folder_, "Elegir la carpeta de los datos de la escuela"); });
  // Inside this constructor the local button useFolder hides the method of that name, so the
  // connection needs the qualified name. The same goes for createDemo.
  connect(useFolder, &QPushButton::clicked, this, &DataOriginDialog::useFolder);
  connect(folder_, &QLineEdit::returnPressed, this, &DataOriginDialog::useFolder);
  connect(connectServer, &QPushButton::clicked, this, &DataOriginDialog::useServer);
  connect(server_, &QLineEdit::returnPressed, this, &DataOriginDialog::useServer);
  connect(chooseDemo, &QPushButton::clicked, this,
          [this] { chooseFolderInto(demo_, "Elegir la carpeta de la escuela de demostración"); });
  connect(createDemo, &QPushButton::clicked, this, &DataOriginDialog::createDemo);
  connect(demo_, &QLineEdit::returnPressed, this, &DataOriginDialog::createDemo);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  folder_->setFocus();
}

// With the home folder /home/u, "~/notas" loses its "~" and becomes /home/u/notas; "~otro" is not
// expanded and counts as a relative name. Empty text would come out as the current folder, which
// is why useFolder and createDemo turn it away first.
QString DataOriginDialog::absoluteFolder(const QString& typed) {
  QString t = typed.trimmed();
  if (t == "~" || t.startsWith("~/")) t = QDir::homePath() + t.mid(1);
  return QDir::cleanPath(QDir(t).absolutePath());
}

void DataOriginDialog::chooseFolderInto(QLineEdit* edit, const QString& title) {
  QFileDialog chooser(this, title, edit->text().isEmpty() ? QDir::homePath() : absoluteFolder(edit->text()));
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly);
  chooser.setLabelText(QFileDialog::LookIn, "Buscar en:");
  chooser.setLabelText(QFileDialog::FileName, "Carpeta:");
  chooser.setLabelText(QFileDialog::FileType, "Tipo:");
  chooser.setLabelText(QFileDialog::Accept, "Elegir");
  chooser.setLabelText(QFileDialog::Reject, "Cancelar");
  // Choosing only fills the field, and cancelling leaves it as it was. The checks wait until the
  // user presses the section's action button or Enter.
  if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
    edit->setText(chooser.selectedFiles().front());
}

// The origin is stored before accept() ends the dialog, because the caller reads chosen() as soon
// as exec() returns.
void DataOriginDialog::take(store::Origin origin) {
  chosen_ = std::move(origin);
  accept();
}

void DataOriginDialog::useFolder() {
  // problem() returns nothing, so returning its call shows the message and leaves the method in
  // one statement.
  if (folder_->text().trimmed().isEmpty()) return problem(this, "Escriba o elija la carpeta de los datos de la escuela.");
  const QString path = absoluteFolder(folder_->text());
  const QFileInfo info(path);
  if (!info.exists()) return problem(this, "La carpeta " + path + " no existe.");
  if (!info.isDir()) return problem(this, path + " no es una carpeta.");
  const store::Origin origin = store::Origin::folder(path.toStdString());
  const kamo::school::Survey found = kamo::school::survey(origin);
  // A refused file is dealt with before the missing ones, so a folder holding a file KAMO cannot
  // use is not offered for completion.
  if (found.refused)
    return problem(this, q(found.refused->diskName) + " en " + path + ": " + q(kamo::school::explain(found.why)) +
                             ".\n\nElija otra carpeta.");
  if (!found.missing.empty()) {
    // Write permission matters here only when files have to be created; a folder with nothing
    // missing goes on to take() without this test.
    if (!info.isWritable())
      return problem(this, "En la carpeta " + path + " faltan " + fileNames(found.missing) +
                               " y KAMO no puede crearlos: no tiene permiso para escribir en ella.");
    if (!confirmMissing(this, found, "la carpeta " + path, "Usarla")) return;
  }
  take(origin);
}

void DataOriginDialog::useServer() {
  const std::string text = server_->text().trimmed().toStdString();
  if (text.empty())
    return problem(this, "Escriba la conexión con el servidor, por ejemplo postgresql://servidor/escuela.");
  // parse() also takes text that names no server, so server() is what tells a connection from
  // anything else typed here.
  const store::Origin origin = store::Origin::parse(text);
  if (!origin.server())
    return problem(this, "«" + q(text) +
                             "» no es una conexión con un servidor PostgreSQL. Escríbala como "
                             "postgresql://servidor/escuela o service=escuela.");
  // Tested before the survey, so no connection is tried with a typed password, and before take(),
  // so it cannot reach the saved setting.
  if (origin.hasPassword())
    return problem(this,
                   "No escriba la contraseña en la conexión: KAMO no guarda contraseñas. Póngala en ~/.pgpass o en "
                   "la variable PGPASSWORD.");
  // The survey blocks this thread while the server answers. Override cursors stack, so each one
  // set needs its restore, and that comes before any message box, which would otherwise show the
  // waiting cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const kamo::school::Survey found = kamo::school::survey(origin);
  QApplication::restoreOverrideCursor();
  if (found.refused) {
    // These two codes mean the connection itself failed, so the detail is shown as it came. Other
    // codes concern one data file, which the message names.
    const int code = found.why.code();
    if (code == store::kServerUnreachable || code == store::kConnectionLost)
      return problem(this, "No se pudo conectar con el servidor.\n\n" + q(found.why.detail()) +
                               "\n\nRevise la conexión y que el servidor esté encendido. No se guardó nada.");
    return problem(this, q(found.refused->diskName) + " en el servidor: " + q(kamo::school::explain(found.why)) +
                             ".\n\nNo se guardó nada.");
  }
  // The question is asked only when a file is missing; answering "No" returns to the open dialog.
  if (!found.missing.empty() && !confirmMissing(this, found, "el servidor " + q(origin.describe()), "Usarlo")) return;
  take(origin);
}

// Unlike useFolder, this neither surveys the folder nor requires it to exist: createDemoSchool
// decides, and its error text goes into the message.
void DataOriginDialog::createDemo() {
  if (demo_->text().trimmed().isEmpty()) return problem(this, "Escriba o elija la carpeta de la demostración.");
  const QString path = absoluteFolder(demo_->text());
  const store::Origin origin = store::Origin::folder(path.toStdString());
  std::ostringstream teachers;
  std::string error;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool made = kamo::school::createDemoSchool(origin, teachers, error);
  QApplication::restoreOverrideCursor();
  if (!made) return problem(this, "No se pudo crear la escuela de demostración: " + q(error) + ".");
  // Shown before take(), while the dialog is still open, because the list of teachers is what the
  // user needs to sign in.
  tell(this, QMessageBox::Information, "demostracionCreada",
       q(teachers.str()) + "\nPara ingresar, escriba el D.N.I. de uno de ellos y su fecha de nacimiento.");
  take(origin);
}

std::optional<store::Origin> AskDataOrigin() {
  DataOriginDialog dialog;
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The origin is copied into the optional before the dialog, which owns it, is destroyed.
  return dialog.chosen();
}

// Without a parent the box is a window of its own, so this works before any other window is open;
// a QApplication must exist.
void TellStartProblem(const std::string& text) { problem(nullptr, QString::fromStdString(text)); }
