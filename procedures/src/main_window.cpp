// Main: the teacher's sign-in. Step 1 asks for the D.N.I. and looks the
// teacher up in the subjects file; step 2 shows the teacher's name and asks
// for the date of birth; a matching date opens the tracking window, and when
// that returns the program ends.
//
//   D.N.I. step ──not found──> D.N.I. step with "No encontrado ....."
//       │                               │
//       └──found──> password step <─────┘──found
//                        │ date matches
//                        └──> tracking window ──returns──> closed
//   "Salir" or the system's close command: closed, from any step.
//
// On a school's server whose origin names no role, each teacher signs in
// with a role and a password of their own (store/server_sign_in.h), and
// nothing can be read before that: step 1 only takes the D.N.I.; step 2 asks
// for the date of birth and the password, signs in, then looks the teacher
// up and checks the date. A wrong D.N.I., password or date gets one message
// that does not say which. A first password is replaced at once (step 3)
// before the tracking window opens.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include "school/school.h"
#include "store/origin.h"
#include "store/server_sign_in.h"

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "framework/window_manager.h"
#include "procedures/procedures.h"

#include "window_procedure.h"

namespace {

constexpr const char* kProcedure = "Main";

// Controls, in window order.
enum : int {
  STRING1 = 1,          // "Ingresa tu D.N.I."
  AUXILIAR_DNI_ = 2,    // the D.N.I. entry
  AUXILIAR_DOCENTE_ = 3,
  LINE1 = 4,
  BUTTON4 = 5,          // the first "Aceptar"
  STRING2 = 6,          // "Clave (Fecha de Nacimiento):"
  AUXILIAR_FNAC_ = 7,   // the date entry
  BUTTON2 = 8,          // the second "Aceptar", the default button
  BUTTON3 = 9,          // "Salir"
  // On a server where each teacher signs in with a password.
  STRING_CLAVE = 10,     // "Contraseña:"
  AUXILIAR_CLAVE_ = 11,
  STRING_NUEVA = 12,     // "Contraseña nueva (8 caracteres o más):"
  AUXILIAR_NUEVA_ = 13,
  STRING_REPITA = 14,    // "Repita la contraseña nueva:"
  AUXILIAR_REPITA_ = 15,
  AVISO = 16,            // why the sign-in did not go on
};

constexpr const char* kWrongSignIn = "El D.N.I., la fecha de nacimiento o la contraseña no son correctos.";

// Whether teachers sign in to the data origin with passwords of their own:
// a server whose origin names no role (a shared role is named in it).
bool withPasswords() {
  const store::Origin origin = store::defaultOrigin();
  return origin.server() && origin.user().empty();
}

class MainWindow : public fw::WindowManager {
 public:
  int Init() override {
    if (int level = StartWindowProcedure(*this, kProcedure, STRING1); level != fw::kLevelBenign) return level;
    // With passwords, the subjects can be read only once signed in.
    if (!WithPasswords) {
      Relate::KAMATERIAS->Open(0);
      FilesOpened = true;
    }
    Open();
    if (WithPasswords)  // the teacher sees it before typing a password
      if (!store::defaultOrigin().tlsWarning().empty())
        Say("Aviso: KAMO no comprueba que el servidor sea el de la escuela (falta sslmode=verify-full en el "
            "origen): avise al administrador antes de escribir su contraseña.");
    INIMgr.Fetch(kProcedure, *window());
    SetAlerts();
    return fw::kLevelBenign;
  }

  int Kill() override {
    if (int level = fw::WindowManager::Kill(); level != fw::kLevelBenign) return level;
    if (FilesOpened) Relate::KAMATERIAS->Close(0);
    if (Opened) INIMgr.Update(kProcedure, *window());
    EndProcedure();
    if (WithPasswords) store::signOutOfServers();
    return fw::kLevelBenign;
  }

  int TakeWindowEvent() override {
    const int level = fw::WindowManager::TakeWindowEvent();
    if (Event() == fw::EventOpenWindow) Hide(BUTTON2);
    return level;
  }

  // The D.N.I. lookup, on the entry's selected and accepted events.
  int TakeFieldEvent() override {
    const int level = fw::WindowManager::TakeFieldEvent();
    if (Field() != AUXILIAR_DNI_) return level;
    if (WithPasswords) {
      if (AUXILIAR_DNI > 0) AskDateAndPassword();
      return level;
    }
    KAM.DNI_DOCENTE = AUXILIAR_DNI;
    Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR);
    if (AUXILIAR_DNI == KAM.DNI_DOCENTE && KAM.DNI_DOCENTE != 0) {
      Hide(STRING1);
      Hide(AUXILIAR_DNI_);
      SetY(AUXILIAR_DOCENTE_, 8);
      AUXILIAR_DOCENTE.assign(KAM.PROFESOR.view());
      Unhide(AUXILIAR_DOCENTE_);
      Hide(BUTTON4);
      SetX(BUTTON2, 116);
      Unhide(BUTTON2);
      SetY(STRING2, 30);
      Unhide(STRING2);
      SetY(AUXILIAR_FNAC_, 52);
      Unhide(AUXILIAR_FNAC_);
      Select(AUXILIAR_FNAC_);
    } else if (AUXILIAR_DNI != 0) {
      Unhide(AUXILIAR_DOCENTE_);
      AUXILIAR_DOCENTE.assign("No encontrado ..... ");
      Hide(BUTTON2);
    }
    Display();
    return level;
  }

  int TakeAccepted() override {
    const int level = fw::WindowManager::TakeAccepted();
    switch (Field()) {
      case BUTTON2: {
        if (WithPasswords) return ChangingPassword ? ChangePassword(level) : SignIn(level);
        const int stored = signInDayNumber(KAM.KAP_FECHANAC);
        const int typed = signInDayNumber(AUXILIAR_FNAC);
        // An empty typed date never admits anyone, even a teacher whose stored
        // date of birth is empty: the date is the only secret here.
        if (typed != 0 && typed == stored && KAM.DNI_DOCENTE != 0) {
          Ventana_Seguimiento_Notas();
          return fw::kLevelFatal;
        }
        Display();
        return level;
      }
      case BUTTON3:
        return fw::kLevelFatal;
      default:
        return level;
    }
  }

  std::int32_t AUXILIAR_DNI = 0;
  store::Date AUXILIAR_FNAC{};
  // The entries' own variables; what is read is the entry's text, as typed.
  store::String<64> AUXILIAR_CLAVE, AUXILIAR_NUEVA, AUXILIAR_REPITA;
  bool WithPasswords = false;
  bool ChangingPassword = false;

 private:
  QString Typed(int n) { return static_cast<QLineEdit*>(window()->Control(n))->text(); }
  void Forget(std::initializer_list<int> entries) {
    for (int n : entries) static_cast<QLineEdit*>(window()->Control(n))->clear();
    AUXILIAR_CLAVE.assign("");
    AUXILIAR_NUEVA.assign("");
    AUXILIAR_REPITA.assign("");
  }
  void Say(const QString& text) { static_cast<QLabel*>(window()->Control(AVISO))->setText(text); }

  // Step 2 with passwords: who is signing in, the date and the password.
  void AskDateAndPassword() {
    Hide(STRING1);
    Hide(AUXILIAR_DNI_);
    Hide(BUTTON4);
    AUXILIAR_DOCENTE.assign("D.N.I. " + std::to_string(AUXILIAR_DNI));
    SetY(AUXILIAR_DOCENTE_, 8);
    Unhide(AUXILIAR_DOCENTE_);
    SetY(STRING2, 30);
    Unhide(STRING2);
    SetY(AUXILIAR_FNAC_, 44);
    Unhide(AUXILIAR_FNAC_);
    Unhide(STRING_CLAVE);
    Unhide(AUXILIAR_CLAVE_);
    SetX(BUTTON2, 116);
    Unhide(BUTTON2);
    // Never the whole window: a password entry would show its variable's
    // blanks, taken afterwards for typed text.
    Display(AUXILIAR_DOCENTE_);
    Forget({AUXILIAR_CLAVE_});  // the window showed the variable's blanks
    Select(AUXILIAR_FNAC_);
  }

  int SignIn(int level) {
    const std::string password = Typed(AUXILIAR_CLAVE_).toStdString();
    if (password.empty()) {  // Enter before both are typed: on to the one missing
      if (signInDayNumber(AUXILIAR_FNAC) != 0) {
        Select(AUXILIAR_CLAVE_);
        return level;
      }
      Select(AUXILIAR_FNAC_);
      Display(AUXILIAR_FNAC_);  // the typing starts at the entry's beginning
      return level;
    }
    Forget({AUXILIAR_CLAVE_});
    const store::Origin origin = store::defaultOrigin();
    store::SignedIn who;
    const store::Status s =
        store::signInToServer(origin, kamo::school::teacherRole(origin, AUXILIAR_DNI), password, who,
                              {&::KAMATERIAS, &::KALIBRETA});  // the files the teacher's windows open
    if (!s.ok()) {
      Say(s.code() == store::kAccessDenied ? kWrongSignIn
                                           : QString::fromStdString("No se pudo ingresar: " + kamo::school::explain(s)));
      Select(AUXILIAR_CLAVE_);
      return level;
    }
    if (!FilesOpened) {
      if (int opened = Relate::KAMATERIAS->Open(0); opened != fw::kLevelBenign) {
        store::signOutOfServers();
        return opened;
      }
      FilesOpened = true;
    }
    KAM.DNI_DOCENTE = AUXILIAR_DNI;
    Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR);
    const int typed = signInDayNumber(AUXILIAR_FNAC);
    if (AUXILIAR_DNI != KAM.DNI_DOCENTE || typed == 0 || typed != signInDayNumber(KAM.KAP_FECHANAC)) {
      // Nothing stays open as that role: the next try signs in again.
      Relate::KAMATERIAS->Close(0);
      FilesOpened = false;
      store::signOutOfServers();
      Say(kWrongSignIn);
      Select(AUXILIAR_FNAC_);
      return level;
    }
    if (who.mustChangePassword) {
      AskNewPassword();
      return level;
    }
    Ventana_Seguimiento_Notas();
    return fw::kLevelFatal;
  }

  // Step 3: a first password is replaced before anything else.
  void AskNewPassword() {
    ChangingPassword = true;
    AUXILIAR_DOCENTE.assign(KAM.PROFESOR.view());
    for (int n : {STRING2, AUXILIAR_FNAC_, STRING_CLAVE, AUXILIAR_CLAVE_}) Hide(n);
    for (int n : {STRING_NUEVA, AUXILIAR_NUEVA_, STRING_REPITA, AUXILIAR_REPITA_}) Unhide(n);
    Say("Es su contraseña primera: elija una nueva, que solo usted sepa.");
    Display(AUXILIAR_DOCENTE_);
    Forget({AUXILIAR_NUEVA_, AUXILIAR_REPITA_});
    Select(AUXILIAR_NUEVA_);
  }

  int ChangePassword(int level) {
    const QString chosen = Typed(AUXILIAR_NUEVA_), again = Typed(AUXILIAR_REPITA_);
    if (again.isEmpty()) {
      Select(AUXILIAR_REPITA_);
      return level;
    }
    Forget({AUXILIAR_NUEVA_, AUXILIAR_REPITA_});
    Select(AUXILIAR_NUEVA_);
    if (chosen != again) {
      Say("Las dos contraseñas nuevas no son iguales: escríbala otra vez.");
      return level;
    }
    const store::Status s = store::changeOwnPassword(store::defaultOrigin(), chosen.toStdString());
    if (!s.ok()) {
      Say(QString::fromStdString(s.code() == store::kInvalidValue ? "La contraseña no sirve: " + s.detail() + "."
                                                                  : "No se pudo cambiar la contraseña: " +
                                                                        kamo::school::explain(s)));
      return level;
    }
    Ventana_Seguimiento_Notas();
    return fw::kLevelFatal;
  }
};

}  // namespace

int signInDayNumber(const store::Date& d) {
  if (d.month() == 0 || d.year() < 1801) return 0;
  if (d.year() > 9999) return store::dayNumber(31, 12, 9999);
  return store::dayNumber(d.day(), d.month(), d.year());
}

void Main() {
  MainWindow ThisWindow;
  ThisWindow.WithPasswords = withPasswords();
  // With passwords the window is taller: the password rows and the message.
  const int below = ThisWindow.WithPasswords ? 44 : 0;
  fw::Window& window = ThisWindow.SetWindow(
      std::make_unique<fw::Window>("Consolas", 8, QColor(230, 230, 230), QSize(400, 106 + below), false));
  window.setObjectName("Main");
  // No caption to read: the name a screen reader announces as it opens.
  window.setAccessibleName("KAMO: ingreso del docente");
  window.SetBorder(QColor(128, 128, 128));  // a thin border
  fw::Look text;
  text.centred = true;
  text.transparent = true;
  fw::Look entry;
  entry.color = Qt::black;
  entry.background = Qt::white;
  entry.selectedColor = Qt::white;
  entry.selectedBackground = Qt::black;
  fw::Look name = text;
  name.font = "Consolas";
  name.points = 14;
  name.color = QColor(0, 128, 255);
  const fw::Look button;
  const QIcon ok = QApplication::style()->standardIcon(QStyle::SP_DialogOkButton);
  const QIcon exit = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);

  ThisWindow.AUXILIAR_DNI = 0;
  ThisWindow.AUXILIAR_FNAC.clear();
  window.AddString(STRING1, "?STRING1", "Ingresa tu D.N.I.", {4, 12, 388, 12}, text);
  window.AddEntry(AUXILIAR_DNI_, "?AUXILIAR_DNI", fw::Variable::of(ThisWindow.AUXILIAR_DNI), fw::Picture::integer(14),
                  {168, 32, 60, 12}, entry);
  window.AddDisplay(AUXILIAR_DOCENTE_, "?AUXILIAR_DOCENTE", fw::Variable::of(AUXILIAR_DOCENTE),
                    fw::Picture::text(80), {4, 56, 392, -1}, name)
      ->hide();
  window.AddLine(LINE1, "?LINE1", {4, 72 + below, 392, 0}, Qt::black);
  window.AddButton(BUTTON4, "?BUTTON4", "Aceptar", ok, {116, 76 + below, 80, 24}, button);
  window.AddString(STRING2, "?STRING2", "Clave (Fecha de Nacimiento):", {0, 0, 388, 12}, text)->hide();
  window.AddEntry(AUXILIAR_FNAC_, "?AUXILIAR_FNAC", fw::Variable::of(ThisWindow.AUXILIAR_FNAC), fw::Picture::date(),
                  {168, 44, 60, 12}, entry)
      ->hide();
  if (ThisWindow.WithPasswords) {
    // In the order the keys go through them: date, password; new, again.
    auto secret = [&](int n, const char* label, store::String<64>& v, int y) {
      QLineEdit* e = window.AddEntry(n, label, fw::Variable::of(v), fw::Picture::text(64), {140, y, 120, 12}, entry);
      e->setEchoMode(QLineEdit::Password);
      e->hide();
    };
    window.AddString(STRING_CLAVE, "?STRING_CLAVE", "Contraseña:", {0, 62, 388, 12}, text)->hide();
    secret(AUXILIAR_CLAVE_, "?AUXILIAR_CLAVE", ThisWindow.AUXILIAR_CLAVE, 76);
    window.AddString(STRING_NUEVA, "?STRING_NUEVA", "Contraseña nueva (8 caracteres o más):", {0, 30, 388, 12}, text)
        ->hide();
    secret(AUXILIAR_NUEVA_, "?AUXILIAR_NUEVA", ThisWindow.AUXILIAR_NUEVA, 44);
    window.AddString(STRING_REPITA, "?STRING_REPITA", "Repita la contraseña nueva:", {0, 62, 388, 12}, text)->hide();
    secret(AUXILIAR_REPITA_, "?AUXILIAR_REPITA", ThisWindow.AUXILIAR_REPITA, 76);
    fw::Look warning = text;
    warning.color = QColor(170, 0, 0);
    QLabel* said = window.AddString(AVISO, "?AVISO", "", {4, 92, 392, 24}, warning);
    said->setWordWrap(true);
    said->setAccessibleName("Aviso");
  }
  window.AddButton(BUTTON2, "?BUTTON2", "Aceptar", ok, {28, 76 + below, 80, 24}, button, true);
  window.AddButton(BUTTON3, "?BUTTON3", "Salir", exit, {204, 76 + below, 80, 24}, button);
  window.LabelFor(STRING1, AUXILIAR_DNI_);
  window.LabelFor(STRING2, AUXILIAR_FNAC_);
  if (ThisWindow.WithPasswords) {
    window.LabelFor(STRING_CLAVE, AUXILIAR_CLAVE_);
    window.LabelFor(STRING_NUEVA, AUXILIAR_NUEVA_);
    window.LabelFor(STRING_REPITA, AUXILIAR_REPITA_);
  }

  GlobalResponse = static_cast<std::uint8_t>(ThisWindow.Run());
}
