// Start-up and shutdown.
//
//   process start: AUXILIAR_DOCENTE spaces; FuzzyMatcher, GlobalErrors, INIMgr constructed
//   EntryPoint:    GlobalErrors.Init → FuzzyMatcher.Init → INIMgr.Init → the data's origin (from the menu,
//                  with none configured: asked; a cancelled question ends here, writing nothing) → DctInit
//                  → drag setting off (if on) → Main → INIMgr.Update → drag setting on
//                  → INIMgr.Kill → FuzzyMatcher.Kill
//   thread end:    Dictionary destroyed (DctKill)
#include "kamoapp.h"

#include <cstdio>
#include <cstdlib>

#include "data_origin_dialog.h"
#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "platform/desktop.h"
#include "procedures/procedures.h"
#include "school/school.h"

namespace {
std::int32_t LCURRENTFDSETTING = 0;  // the dragging setting found at start-up
std::optional<std::string> gCommandLineOrigin;
bool gStartedFromMenu = false;

DataOriginChoice currentFolder() { return {store::Origin::folder("."), "la carpeta actual"}; }
}  // namespace

void SetCommandLineOrigin(std::optional<std::string> origin) { gCommandLineOrigin = std::move(origin); }
void SetStartedFromMenu(bool fromMenu) { gStartedFromMenu = fromMenu; }

std::optional<DataOriginChoice> ConfiguredDataOrigin(const std::optional<std::string>& commandLine) {
  if (commandLine && !commandLine->empty()) return DataOriginChoice{store::Origin::parse(*commandLine), "--datos"};
  if (const char* env = std::getenv("KAMO_DATOS"); env && *env)
    return DataOriginChoice{store::Origin::parse(env), "KAMO_DATOS"};
  if (auto ini = INIMgr.TryFetch("Datos", "Origen"); ini && !ini->empty())
    return DataOriginChoice{store::Origin::parse(*ini), "[Datos] Origen= de " + INIMgr.FileName()};
  return std::nullopt;
}

DataOriginChoice ChooseDataOrigin(const std::optional<std::string>& commandLine) {
  return ConfiguredDataOrigin(commandLine).value_or(currentFolder());
}

// A connection written with its password is refused before anything opens:
// the password would stay in the process list for the whole session.
bool RefusedOrigin(const DataOriginChoice& choice) {
  if (!choice.origin.hasPassword()) return false;
  const std::string message = "KAMO no se inició: el origen de los datos dado en " + choice.source + " no sirve: " +
                              kamo::school::passwordInOriginMessage() + ".";
  std::fprintf(stderr, "kamo: %s\n", message.c_str());
  TellStartProblem(message);
  return true;
}

int EntryPoint() {
  GlobalErrors.Init(&CurrentGlobalErrorStatus);
  FuzzyMatcher.Init();
  FuzzyMatcher.SetOption(1, true);   // case-insensitive matching
  FuzzyMatcher.SetOption(2, false);  // whole-word-only matching
  INIMgr.Init("KAMOAPP.INI", 0, 0);
  std::optional<DataOriginChoice> origin = ConfiguredDataOrigin(gCommandLineOrigin);
  if (origin && RefusedOrigin(*origin)) {  // the program ends without writing anything
    FuzzyMatcher.Kill();
    return 1;
  }
  if (!origin && gStartedFromMenu) {
    const std::optional<store::Origin> answer = AskDataOrigin();
    if (!answer) {  // cancelled: the program ends without writing anything
      FuzzyMatcher.Kill();
      return 0;
    }
    INIMgr.Update("Datos", "Origen", answer->where);
    origin = DataOriginChoice{*answer, "la respuesta al inicio"};
  }
  store::setDefaultOrigin(origin.value_or(currentFolder()).origin);
  if (const std::string warning = store::defaultOrigin().tlsWarning(); !warning.empty())
    std::fprintf(stderr, "kamo: aviso: %s.\n", warning.c_str());
  DctInit();
  StartDictionaryForThread();  // its end runs DctKill
  LCURRENTFDSETTING = platform::dragFullWindows();
  if (LCURRENTFDSETTING == 1) platform::setDragFullWindows(false);
  Main();
  INIMgr.Update();
  if (LCURRENTFDSETTING == 1) platform::setDragFullWindows(true);
  INIMgr.Kill();
  FuzzyMatcher.Kill();
  return 0;
}
