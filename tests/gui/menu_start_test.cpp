// KAMO started from the desktop's menu (--menu) with no data origin set: the
// question "¿Dónde están los datos de la escuela?", answered with real key and
// mouse events. Each answer is checked; the one taken is kept in KAMOAPP.INI
// and used by the sign-in; a cancelled question leaves nothing behind.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "framework/ini_class.h"
#include "gui_driver.h"
#include "kamoapp.h"
#include "school.h"
#include "school/school.h"
#include "store/codepage.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::Engine;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::whenDialogOpens;
using kamo::testing::readBytes;
using kamo::testing::writeBytes;

void click(QWidget& parent, const char* name) {
  auto* b = parent.findChild<QPushButton*>(name);
  ASSERT_TRUE(b) << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

// Clicks the button of a message box that reads `text` ("Sí", "No", "Aceptar").
void answer(QDialog& box, const QString& text) {
  for (QPushButton* b : box.findChildren<QPushButton*>())
    if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
  ADD_FAILURE() << "no button " << text.toStdString() << " in " << box.objectName().toStdString();
  box.reject();
}

// Replaces a field's text as a user does: select everything, type over it.
void typeInto(QDialog& d, const char* field, const std::string& text) {
  auto* e = d.findChild<QLineEdit*>(field);
  ASSERT_TRUE(e) << field;
  e->setFocus();
  QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(e, QString::fromStdString(text));
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// What a message box said, once it was answered.
struct Told {
  QString box, text;
};

class MenuStart : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(here_.path());  // where the desktop happens to start KAMO
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config()));
    qunsetenv("KAMO_DATOS");
    SetCommandLineOrigin(std::nullopt);
    SetStartedFromMenu(true);
    GlobalErrors.Init(&CurrentGlobalErrorStatus);
  }
  void TearDown() override {
    SetStartedFromMenu(false);
    fs::current_path(old_);
    store::setDefaultOrigin(store::Origin::folder("."));
  }

  std::string config() const { return here_.file("config"); }
  std::string ini() const { return config() + "/KAMOAPP.INI"; }
  std::optional<std::string> kept() const { return fw::PrivateProfile(ini()).Get("Datos", "Origen"); }

  // Starts the program as the menu does. `answer` acts on the question once
  // it shows. If the sign-in window opens, the teacher with D.N.I. 20123456
  // is looked up (the demo school's) and the window closed; returns whether
  // it opened. Every message box "problema" is answered and kept in told_.
  bool start(const std::function<void(QDialog&)>& answerQuestion) {
    told_.clear();
    signedIn_.clear();
    bool asked = false, opened = false;
    keepProblems();
    whenDialogOpens("DatosDeLaEscuela", [&](QDialog& d) {
      asked = true;
      answerQuestion(d);
      if (d.isVisible()) d.reject();  // never leave the test waiting on the question
    });
    // A watcher, not a wait: the question's own event loop must be free to end.
    QTimer signIn;
    signIn.setInterval(10);
    QObject::connect(&signIn, &QTimer::timeout, [&] {
      fw::Window* w = kamo::testing::findWindow("Main");
      if (!w || !w->Control(2)->hasFocus()) return;
      signIn.stop();
      opened = true;
      QTest::keyClicks(w->Control(2), "20123456");
      QTest::keyClick(w->Control(2), Qt::Key_Return);
      signedIn_ = store::cp::ansiToUtf8(AUXILIAR_DOCENTE.view());
      w->close();
    });
    signIn.start();
    EntryPoint();
    DctKill();  // what the thread's end does after the entry point
    kamo::testing::stopWatchers();
    EXPECT_TRUE(asked) << "the question never showed";
    return opened;
  }

  void keepProblems() {
    whenDialogOpens("problema", [this](QDialog& box) {
      told_.push_back({box.objectName(), static_cast<QMessageBox&>(box).text()});
      answer(box, "Aceptar");
      keepProblems();  // for the next one
    });
  }

  // Answers the next message box `name` with `button`, noting what it said.
  void whenAsked(const char* name, const QString& button) {
    whenDialogOpens(name, [this, button](QDialog& box) {
      told_.push_back({box.objectName(), static_cast<QMessageBox&>(box).text()});
      answer(box, button);
    });
  }

  TempDir here_;
  fs::path old_;
  std::vector<Told> told_;
  std::string signedIn_;  // the name the sign-in showed
};

TEST_F(MenuStart, TheDemoSchoolIsMadeWhereTheUserSaysKeptAndSignedInto) {
  const std::string folder = here_.file("escuela de prueba");  // does not exist yet
  const bool opened = start([&](QDialog& d) {
    typeInto(d, "demostracion", folder);
    whenAsked("demostracionCreada", "Aceptar");
    click(d, "crearDemostracion");
  });
  EXPECT_TRUE(opened);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].box, "demostracionCreada");
  EXPECT_TRUE(told_[0].text.contains("20123456  15/03/1975  Gómez, María Inés")) << told_[0].text.toStdString();
  EXPECT_EQ(kept(), folder);
  for (const char* f : {"KAMaterias.TPS", "KAAPRENDE.TPS", "KALIBRETA.TPS"})
    EXPECT_TRUE(fs::exists(fs::path(folder) / f)) << f;
  EXPECT_TRUE(startsWith(signedIn_, "Gómez, María Inés")) << signedIn_ << ": the sign-in read the demo school";
  EXPECT_FALSE(fs::exists(here_.file("KAMaterias.TPS"))) << "the current folder is not the data's";
}

TEST_F(MenuStart, AFolderIsTakenWhenItHoldsTheSchoolOrWhenTheUserConfirmsANewOne) {
  struct Reply {
    const char* box;
    const char* button;
  };
  const struct {
    const char* name;
    std::vector<const char*> files;  // of the demo school, left in the folder
    std::vector<Reply> replies;      // to each question, in order; "No" leaves the dialog open
  } cases[] = {
      {"a school's folder", {"KAMaterias.TPS", "KAAPRENDE.TPS", "KALIBRETA.TPS"}, {}},
      {"an empty folder, not meant at first", {}, {{"confirmarEscuelaNueva", "No"}, {"confirmarEscuelaNueva", "Sí"}}},
      {"a folder without the learners' file", {"KAMaterias.TPS", "KALIBRETA.TPS"}, {{"confirmarArchivosQueFaltan", "Sí"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ini());
    TempDir folder;
    {
      TempDir demo;
      std::ostringstream said;
      std::string error;
      ASSERT_TRUE(kamo::school::createDemoSchool(store::Origin::folder(demo.path().string()), said, error)) << error;
      for (const char* f : c.files) fs::copy_file(demo.path() / f, folder.path() / f);
    }
    const bool opened = start([&](QDialog& d) {
      typeInto(d, "carpeta", folder.path().string());
      for (const Reply& r : c.replies) {
        whenAsked(r.box, QString::fromUtf8(r.button));
        click(d, "usarCarpeta");
        if (d.isVisible()) {
          EXPECT_EQ(kept(), std::nullopt) << "kept before the answer was taken";
        }
      }
      if (c.replies.empty()) click(d, "usarCarpeta");
    });
    EXPECT_TRUE(opened);
    ASSERT_EQ(told_.size(), c.replies.size());
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      EXPECT_EQ(told_[i].box, c.replies[i].box);
      // Spanish as written: a sentence starts in upper case, and a folder is "la".
      const QString text = told_[i].text;
      EXPECT_TRUE(text.startsWith("La carpeta ") || text.startsWith("En la carpeta ")) << text.toStdString();
      EXPECT_TRUE(text.contains("¿Usarla ")) << text.toStdString();
    }
    EXPECT_EQ(kept(), folder.path().string());
    // The sign-in reads that folder: it finds the teacher where the files are.
    EXPECT_TRUE(startsWith(signedIn_, c.files.empty() ? "No encontrado" : "Gómez, María Inés")) << signedIn_;
  }
}

TEST_F(MenuStart, AServerIsTakenOnlyWhenItAnswersAndACancelledQuestionLeavesNothing) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  const struct {
    const char* name;
    std::string typed;
    const char* said;  // the problem shown, or null: taken
  } cases[] = {
      {"a server that does not answer", "postgresql://127.0.0.1:1/escuela", "No se pudo conectar con el servidor"},
      {"a folder is no server", "/srv/escuela", "no es una conexión con un servidor PostgreSQL"},
      {"a password is never kept", "postgresql://docentes:secreto@127.0.0.1:1/escuela", "No escriba la contraseña"},
      {"the school's server", school.datos(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    const bool opened = start([&](QDialog& d) {
      typeInto(d, "servidor", c.typed);
      QTest::keyClick(d.findChild<QLineEdit*>("servidor"), Qt::Key_Return);
      if (!d.isVisible()) return;
      EXPECT_EQ(kept(), std::nullopt);
      QTest::keyClick(&d, Qt::Key_Escape);  // cancels: the program ends
    });
    if (c.said) {
      EXPECT_FALSE(opened);
      ASSERT_EQ(told_.size(), 1u);
      EXPECT_TRUE(told_[0].text.contains(c.said)) << told_[0].text.toStdString();
      EXPECT_FALSE(told_[0].text.contains("secreto"));
      EXPECT_FALSE(fs::exists(config())) << "a cancelled start writes nothing";
    } else {
      EXPECT_TRUE(opened);
      EXPECT_TRUE(told_.empty());
      EXPECT_EQ(kept(), c.typed);
      EXPECT_TRUE(startsWith(signedIn_, "Gómez, María Inés")) << signedIn_;
    }
  }
  for (const auto& entry : fs::directory_iterator(here_.path()))
    EXPECT_EQ(entry.path().filename(), "config") << "made in the current folder";
}

TEST_F(MenuStart, FromATerminalOrWithAnOriginSetNothingIsAsked) {
  TempDir folder;
  const struct {
    const char* name;
    bool fromMenu;
    const char* env;  // KAMO_DATOS, or null
    std::string expected;
  } cases[] = {
      {"a terminal: the current folder", false, nullptr, "."},
      {"the menu with KAMO_DATOS set", true, folder.path().c_str(), folder.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetStartedFromMenu(c.fromMenu);
    if (c.env) qputenv("KAMO_DATOS", c.env);
    bool asked = false;
    whenDialogOpens("DatosDeLaEscuela", [&](QDialog& d) {
      asked = true;
      d.reject();
    });
    kamo::testing::closeWhenOpen("Main");
    EntryPoint();
    DctKill();
    qunsetenv("KAMO_DATOS");
    kamo::testing::stopWatchers();
    EXPECT_FALSE(asked);
    EXPECT_EQ(store::defaultOrigin().where, c.expected);
    EXPECT_EQ(kept(), std::nullopt);
  }
}

// A connection written with its password is refused wherever it is
// configured, before anything opens or is written: a message names where the
// password belongs, and the program ends with status 1.
TEST_F(MenuStart, AnOriginWithAPasswordIsRefusedBeforeAnythingOpens) {
  const std::string secret = "postgresql://docentes:secreto@127.0.0.1:1/escuela";
  const struct {
    const char* name;
    const char* source;  // as the message names it
  } cases[] = {{"the command line", "--datos"}, {"KAMO_DATOS", "KAMO_DATOS"}, {"KAMOAPP.INI", "[Datos] Origen="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told_.clear();
    if (std::string(c.name) == "the command line") SetCommandLineOrigin(secret);
    if (std::string(c.name) == "KAMO_DATOS") qputenv("KAMO_DATOS", QByteArray::fromStdString(secret));
    if (std::string(c.name) == "KAMOAPP.INI") {
      fs::create_directories(config());
      writeBytes(ini(), "[Datos]\nOrigen=" + secret + "\n");
    }
    const std::string iniBefore = fs::exists(ini()) ? readBytes(ini()) : "";
    keepProblems();
    bool asked = false;
    whenDialogOpens("DatosDeLaEscuela", [&](QDialog& d) {
      asked = true;
      d.reject();
    });
    kamo::testing::closeWhenOpen("Main");
    EXPECT_EQ(EntryPoint(), 1);
    kamo::testing::stopWatchers();
    SetCommandLineOrigin(std::nullopt);
    qunsetenv("KAMO_DATOS");
    EXPECT_FALSE(asked);
    EXPECT_EQ(kamo::testing::findWindow("Main"), nullptr);
    ASSERT_EQ(told_.size(), 1u);
    const std::string text = told_[0].text.toStdString();
    EXPECT_NE(text.find(c.source), std::string::npos) << text;
    EXPECT_NE(text.find("~/.pgpass"), std::string::npos) << text;
    EXPECT_NE(text.find("PGPASSWORD"), std::string::npos) << text;
    EXPECT_EQ(text.find("secreto"), std::string::npos) << text;
    EXPECT_EQ(fs::exists(ini()) ? readBytes(ini()) : "", iniBefore) << "KAMOAPP.INI was written";
    EXPECT_EQ(store::defaultOrigin().where, ".");
    fs::remove(ini());
  }
}

}  // namespace
