// GoogleTest main for the window tests: a QApplication on Qt's offscreen
// platform, with the fonts the windows name mapped to installed families.
// Started with --segunda-copia it is a second station instead
// (second_copy.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <string>

#include "framework/fonts.h"
#include "framework/translations.h"
#include "gui_driver.h"
#include "second_copy.h"

namespace {
// Stops the watchers a test left waiting for a window that never opened.
class StopWatchers : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { kamo::testing::stopWatchers(); }
};
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fw::installFontSubstitutes();
  // Qt's dialogs as the program shows them; a machine without the
  // translations fails the tests that look at those dialogs.
  if (const std::string missing = fw::installSpanishTranslations(); !missing.empty())
    std::fprintf(stderr, "gui_tests: faltan %s\n", missing.c_str());
  if (argc > 1 && std::string(argv[1]) == kamo::testing::kSecondCopyFlag) return kamo::testing::RunSecondCopy(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new StopWatchers);
  return RUN_ALL_TESTS();
}
