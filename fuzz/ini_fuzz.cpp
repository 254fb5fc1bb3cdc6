// The INI layer over any file text: never crashes; a key written reads back;
// every line that was in the file is still there, in order, after the write;
// deleting the key again gives back the original lines.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ini_class.h"

namespace {

const std::string& path() {
  static const std::string p =
      (std::filesystem::temp_directory_path() / ("kamo-ini-fuzz-" + std::to_string(getpid()) + ".ini")).string();
  return p;
}

std::string readAll() {
  std::ifstream in(path(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's lines without their "\n", as the layer reads them.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t i = 0;
  for (const std::string& l : whole)
    if (i < part.size() && l == part[i]) ++i;
  return i == part.size();
}

[[noreturn]] void fail(const char* what, const std::string& before, const std::string& after) {
  std::fprintf(stderr, "ini_fuzz: %s\n--- before\n%s\n--- after\n%s\n", what, before.c_str(), after.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  const fw::PrivateProfile ini(path());
  const auto old = ini.Get("Ventanas", "Alumnos");
  ini.Get("", "");

  ini.Set("Ventanas", "Alumnos", "12,34");
  const std::string written = readAll();
  const auto value = ini.Get("Ventanas", "Alumnos");
  if (!value || *value != "12,34") fail("the key written does not read back", text, written);
  const std::vector<std::string> before = lines(text), after = lines(written);
  if (!old) {
    // A new key: every old line is still there, and at most three lines
    // (a blank line, the section, the key) were added.
    if (!isSubsequence(before, after) || after.size() > before.size() + 3) fail("lines lost on adding a key", text, written);
    ini.Set("Ventanas", "Alumnos", std::nullopt);
    const std::string removed = readAll();
    if (ini.Get("Ventanas", "Alumnos")) fail("the key deleted still reads", text, removed);
    if (!isSubsequence(before, lines(removed))) fail("lines lost on deleting a key", text, removed);
  } else {
    // An existing key: its line replaced, or (when it was read from a later
    // section of the same name) a new one in the first; no other line touched.
    std::size_t changed = 0;
    if (after.size() == before.size())
      for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    const bool replaced = after.size() == before.size() && changed <= 1;
    const bool added = isSubsequence(before, after) && after.size() <= before.size() + 1;
    if (!replaced && !added) fail("other lines changed on replacing a key", text, written);
  }
  std::filesystem::remove(path());
  return 0;
}
