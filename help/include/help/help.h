// The command-line texts of kamo and kamo-datos, written once: --help prints
// them as they are, and the manual pages kamo(1) and kamo-datos(1) are made
// from them (manPage). In Spanish, like the programs.
//
// A text is paragraphs separated by blank lines. A line that starts with a
// space is laid out as written (lists, examples); other lines are running
// text, which a manual page fills to its width. A program's text starts with
// its "Uso:" paragraph.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "help/version.h"

namespace kamo::help {

// A section that only the manual page has (files, environment, see also).
struct Section {
  std::string_view title;
  std::string_view text;
};

// A verb of kamo-datos: its name and its own --help.
struct Verb {
  std::string_view name;
  std::string_view text;
};

struct Program {
  std::string_view name;     // "kamo"
  std::string_view summary;  // one line, for the manual's NOMBRE
  std::string_view text;     // what --help prints
  std::vector<Verb> verbs;   // kamo-datos' verbs, in the order its text lists them
  std::vector<Section> more; // the manual's further sections
};

const Program& kamo();
const Program& datos();

// The help of one verb of kamo-datos, or null.
const Verb* datosVerb(std::string_view name);

// What --help prints: "name: summary." and the text.
std::string helpText(const Program& p);
// "kamo 0.1", with a line ending: the first line of --version.
std::string versionLine(std::string_view program);
// What --version prints: the version line, then the copyright and the
// licence (GPL-3.0-or-later), as GNU programs print them.
std::string versionText(std::string_view program);

// The manual page of `p` in roff (man macros), UTF-8.
std::string manPage(const Program& p);
// One line of text as roff input: backslashes and hyphens escaped, and a
// leading "." or "'" kept from being read as a request.
std::string roffLine(std::string_view line);

}  // namespace kamo::help
