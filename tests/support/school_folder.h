// A school in a folder of the test's own, with the program's dictionary set
// up on it, as the windows' tests need it: the folder is the current one,
// KAMOAPP.INI lives in it ($XDG_CONFIG_HOME), and DctInit / DctKill bracket
// each test. What the folder holds is the subclass's to say (FillFolder):
// the demo school unless it says otherwise. The buffers start as before a
// sign-in: KAM empty, no teacher.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>
#include <sstream>
#include <string>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "recording_errors.h"
#include "school/school.h"
#include "temp_dir.h"

namespace kamo::testing {

class SchoolFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_.file("config")));
    ASSERT_NO_FATAL_FAILURE(FillFolder());
    GlobalErrors.Init(&CurrentGlobalErrorStatus);
    INIMgr.Init("KAMOAPP.INI");
    DctInit();
    KAM.clear();
    AUXILIAR_DOCENTE.assign("");
  }
  void TearDown() override {
    DctKill();
    std::filesystem::current_path(old_);
  }

  // Writes the school's data files into the folder, before the dictionary
  // opens any of them.
  virtual void FillFolder() {
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(kamo::school::createDemoSchool(store::Origin::folder(dir_.path().string()), out, error)) << error;
  }

  TempDir dir_;
  RecordedErrors errors_{GlobalErrors};
  std::filesystem::path old_;
};

}  // namespace kamo::testing
