// The INI layer matches section and key names whatever their case: a file a
// person edited by hand ("[DATOS]", "origen=") is read, and a key written
// again replaces its own line rather than adding a second one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/ini_class.h"
#include "temp_dir.h"

namespace {

using kamo::testing::readBytes;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;

constexpr const char* kHandWritten =
    "[DATOS]\r\n"
    "ORIGEN=/srv/escuela\r\n"
    "[main]\r\n"
    "xpos=10\r\n";

struct Lookup {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

TEST(IniNames, SectionsAndKeysMatchWhateverTheirCase) {
  TempDir dir;
  const std::string path = dir.file("KAMOAPP.INI");
  writeBytes(path, kHandWritten);
  const fw::PrivateProfile ini(path);
  const Lookup lookups[] = {
      {"Datos", "Origen", "/srv/escuela"},
      {"datos", "origen", "/srv/escuela"},
      {"Main", "XPos", "10"},
      {"Dato", "Origen", std::nullopt},     // a section whose name begins the same is another
      {"Datos", "Origenes", std::nullopt},  // and so is a longer key
      {"Main", "Origen", std::nullopt},     // a key of another section
  };
  for (const Lookup& l : lookups)
    EXPECT_EQ(ini.Get(l.section, l.key), l.value) << "[" << l.section << "] " << l.key;
}

TEST(IniNames, AKeyWrittenAgainReplacesItsOwnLineWhateverItsCase) {
  TempDir dir;
  const std::string path = dir.file("KAMOAPP.INI");
  writeBytes(path, kHandWritten);
  const fw::PrivateProfile ini(path);
  ini.Set("Datos", "Origen", "/otra");
  EXPECT_EQ(readBytes(path),
            "[DATOS]\r\n"
            "Origen=/otra\r\n"
            "[main]\r\n"
            "xpos=10\r\n");
}

}  // namespace
