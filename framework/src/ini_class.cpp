/*
 * Reads and writes settings in a text file of sections and key=value lines, and saves and restores
 * window placements through it. PrivateProfile keeps nothing in memory: each Get reads the whole
 * file, and each Set reads it, edits the lines and replaces it. INIClass puts a mutex around that
 * and must be given a file by Init first; until then fetches find nothing and updates do nothing.
 * It also holds a list of sectors, loaded by Init and written back only by Kill.
 */
#include "framework/ini_class.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "store/ignoring_case.h"

namespace fw {
namespace {

// Drops a carriage return at the end as well, so lines of both endings compare alike.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A line of the file as read, with its line ending.
struct Lines {
  std::vector<std::string> lines;  // each without its "\n" (a "\r" stays)
  std::string eol = "\n";
};

// A file that cannot be opened gives no lines, the same as an empty one. A final line break adds
// no empty line: "a\nb\n" and "a\nb" both give two lines.
Lines readLines(const std::string& path) {
  Lines l;
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      l.lines.push_back(text.substr(start));
      break;
    }
    l.lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // The first line decides the ending used for new lines; existing lines keep their own, since
  // their "\r" was never removed.
  if (!l.lines.empty() && !l.lines[0].empty() && l.lines[0].back() == '\r') l.eol = "\r\n";
  return l;
}

// "[Name]" → Name; otherwise empty optional.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trim(line);
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return trim(line.substr(1, line.size() - 2));
  return std::nullopt;
}

// "Key=Value" → Key (trimmed); otherwise empty optional.
std::optional<std::string_view> keyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, eq));
  // A line that starts with a semicolon is a comment, even with an equals sign in it.
  if (key.empty() || key.front() == ';') return std::nullopt;
  return key;
}

}  // namespace

std::string profileFolder() {
  // An empty variable counts as unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return ".";
}

std::optional<std::string> PrivateProfile::Get(std::string_view section, std::string_view key) const {
  const Lines l = readLines(path_);
  bool inSection = false;
  for (const std::string& line : l.lines) {
    if (auto s = sectionOf(line)) {
      inSection = store::sameIgnoringCase(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = keyOf(line); k && store::sameIgnoringCase(*k, key)) {
      // Only the first equals sign separates, so "a=b=c" gives "b=c". A key without a value gives
      // an empty string, which differs from the empty optional of a missing key.
      std::string_view v = line;
      v.remove_prefix(line.find('=') + 1);
      return std::string(trim(v));
    }
  }
  return std::nullopt;
}

// An empty optional deletes the key, while an empty string is stored as "Key=". Lines that are not
// touched, comments included, keep their order and content.
void PrivateProfile::Set(std::string_view section, std::string_view key, std::optional<std::string_view> value) const {
  Lines l = readLines(path_);
  const std::string cr = l.eol == "\r\n" ? "\r" : "";
  // Find the section, its last key line and the key itself.
  std::optional<std::size_t> header, lastKey, found;
  bool inSection = false;
  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    if (auto s = sectionOf(l.lines[i])) {
      // Only the first section of this name is edited; once header is set, a later one with the
      // same name is passed over.
      inSection = !header && store::sameIgnoringCase(*s, section);
      if (inSection) header = i;
      continue;
    }
    if (!inSection) continue;
    if (auto k = keyOf(l.lines[i])) {
      lastKey = i;
      if (!found && store::sameIgnoringCase(*k, key)) found = i;
    }
  }
  const std::string newLine = value ? std::string(key) + "=" + std::string(*value) + cr : std::string();
  if (found) {
    if (value) l.lines[*found] = newLine;
    else l.lines.erase(l.lines.begin() + static_cast<std::ptrdiff_t>(*found));
  } else if (!value) {
    return;  // nothing to delete
  } else if (header) {
    // A new key goes right behind the section's last key, ahead of any blank lines that separate
    // it from the next section. With the header at 0 and the last key at 2, it is inserted at 3.
    const std::size_t at = (lastKey ? *lastKey : *header) + 1;
    l.lines.insert(l.lines.begin() + static_cast<std::ptrdiff_t>(at), newLine);
  } else {
    // A blank line sets the new section apart, unless the file is empty or already ends with one.
    if (!l.lines.empty() && !trim(l.lines.back()).empty()) l.lines.push_back(cr);
    l.lines.push_back("[" + std::string(section) + "]" + cr);
    l.lines.push_back(newLine);
  }
  std::string text;
  for (const std::string& line : l.lines) text += line + "\n";
  // Write a new file and move it into place, so a crash never leaves half a file.
  // The folder is made at the first write: reading a profile creates nothing.
  std::error_code ec;
  if (const auto folder = std::filesystem::path(path_).parent_path(); !folder.empty())
    std::filesystem::create_directories(folder, ec);
  // In the same folder as the target, so the rename stays within one file system and can replace
  // the file in one step.
  const std::string temp = path_ + ".nuevo";
  {
    // The inner block closes the stream before the rename. If opening or writing fails, the old
    // file stays as it was.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    if (!out.flush()) return;
  }
  std::filesystem::rename(temp, path_, ec);
}

// --- INIClass ------------------------------------------------------------------------

void INIClass::Init(std::string_view name, int, int) {
  std::lock_guard lock(mutex_);
  std::string path(name);
  // A bare name goes to the user's configuration folder; a name with a slash is used as the path
  // it is.
  if (path.find('/') == std::string::npos) path = profileFolder() + "/" + path;
  profile_.emplace(path);
  sectors_.clear();
  const auto count = profile_->Get("Sectors", "__Dont_Touch_Me__");
  const int n = count ? std::atoi(count->c_str()) : 0;
  for (int i = 1; i <= n; ++i) {
    // A missing entry still adds a sector with empty parts, so the list keeps the stored count and
    // order.
    const std::string entry = profile_->Get("Sectors", "__Dont_Touch_Me___" + std::to_string(i)).value_or("");
    Sector s;
    const auto c1 = entry.find(',');
    // The text is split at the first two commas only: "1,2,3,4" gives "1", "2" and "3,4", and a
    // lone "1" leaves b and c empty.
    const auto c2 = c1 == std::string::npos ? std::string::npos : entry.find(',', c1 + 1);
    s.a = entry.substr(0, c1);
    if (c1 != std::string::npos) s.b = entry.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (c2 != std::string::npos) s.c = entry.substr(c2 + 1);
    sectors_.push_back(std::move(s));
  }
}

void INIClass::Kill() {
  std::lock_guard lock(mutex_);
  if (!profile_) return;
  // Init reads no further than this count, so higher-numbered entries left in the file from a
  // longer list are ignored.
  profile_->Set("Sectors", "__Dont_Touch_Me__", std::to_string(sectors_.size()));
  for (std::size_t i = 0; i < sectors_.size(); ++i)
    profile_->Set("Sectors", "__Dont_Touch_Me___" + std::to_string(i + 1),
                  sectors_[i].a + "," + sectors_[i].b + "," + sectors_[i].c);
}

std::string INIClass::FileName() const {
  std::lock_guard lock(mutex_);
  return profile_ ? profile_->path() : std::string();
}

std::optional<std::string> INIClass::TryFetch(std::string_view section, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return profile_ ? profile_->Get(section, key) : std::nullopt;
}

void INIClass::Update(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  std::lock_guard lock(mutex_);
  if (profile_) profile_->Set(section, key, value);
}

// Takes no lock of its own, as each Update called here locks for its own write.
void INIClass::Update(std::string_view procedure, const PlacementTarget& w) {
  const bool maximized = w.isMaximized();
  const bool minimized = w.isMinimized();
  // These stay empty for a maximized or minimized window, and its stored position and size are
  // then deleted. A window that cannot be resized stores a position but no size.
  std::optional<std::string> x, y, width, height;
  if (!maximized && !minimized) {
    x = std::to_string(w.xPos());
    y = std::to_string(w.yPos());
    if (w.isResizable()) {
      width = std::to_string(w.widthUnits());
      height = std::to_string(w.heightUnits());
    }
  }
  Update(procedure, "Maximize", maximized ? "Yes" : "No");
  Update(procedure, "Minimize", minimized ? "Yes" : "No");
  const std::pair<const char*, std::optional<std::string>*> keys[] = {
      {"XPos", &x}, {"YPos", &y}, {"Width", &width}, {"Height", &height}};
  for (const auto& [key, value] : keys)
    Update(procedure, key, *value ? std::optional<std::string_view>(**value) : std::nullopt);
}

void INIClass::Fetch(std::string_view procedure, PlacementTarget& w) {
  const auto maximize = TryFetch(procedure, "Maximize");
  // Without a valid Maximize entry, which every saved placement has, the window is left exactly as
  // it is.
  if (!maximize || (*maximize != "Yes" && *maximize != "No")) return;
  auto number = [&](const char* key) -> std::optional<int> {
    const auto v = TryFetch(procedure, key);
    if (!v || v->empty()) return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 10);
    // The whole text must be a number: "-5" is accepted, "12px" counts as absent.
    if (*end != '\0') return std::nullopt;
    return static_cast<int>(n);
  };
  const auto minimize = TryFetch(procedure, "Minimize");
  const auto x = number("XPos"), y = number("YPos"), width = number("Width"), height = number("Height");
  // The order matters: a maximized window is restored before it is given its position and size,
  // and only then is it maximized or minimized as stored.
  if (*maximize == "No" && w.isMaximized()) w.restore();
  w.setPosition(x, y);
  if (w.isResizable()) w.setSize(width, height);
  if (*maximize == "Yes" && !w.isMaximized()) w.maximize();
  if (minimize && *minimize == "Yes") w.minimize();
  else if (w.isMinimized()) w.restore();
}

}  // namespace fw
