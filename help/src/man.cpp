// Manual pages from the help texts: the "Uso:" paragraph becomes SINOPSIS,
// the "Opciones:" paragraph OPCIONES, the rest DESCRIPCIÓN, each verb a
// subsection of VERBOS, then the sections only the manual has. Running text
// is filled by the pager; lines that start with a space are kept as written,
// as --help shows them, except a list of options: each option becomes a
// tagged paragraph, its name in bold and its description filled under it.
#include <cctype>

#include "help/help.h"

namespace kamo::help {
namespace {

using Paragraph = std::vector<std::string_view>;

std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out(1);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

bool isUsage(const Paragraph& p) { return p.front().substr(0, 5) == "Uso: "; }
bool isOptionsSection(const Paragraph& p) { return p.front() == "Opciones:"; }

// "  --datos ORIGEN  ...": an option's first line, indented by two.
bool isOption(std::string_view line) {
  return line.size() > 3 && line.substr(0, 3) == "  -" && line[3] != ' ';
}
// A line under an option's first, indented further.
bool isContinuation(std::string_view line) { return line.substr(0, 3) == "   "; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The lines of a list of options (after its "Opciones:" line, if any), or
// none when the paragraph is not one.
std::vector<std::string_view> optionLines(const Paragraph& p) {
  std::vector<std::string_view> lines(p.begin() + (isOptionsSection(p) ? 1 : 0), p.end());
  if (lines.empty() || !isOption(lines.front())) return {};
  for (std::string_view line : lines)
    if (!isOption(line) && !isContinuation(line)) return {};
  return lines;
}

// Each option as a tagged paragraph: the name up to the first run of two
// spaces, in bold; the description as running text.
void options(std::string& out, const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (isOption(line)) {
      line.remove_prefix(2);
      const std::size_t gap = line.find("  ");
      out += ".TP\n.B " + roffLine(line.substr(0, gap)) + "\n";
      if (gap == std::string_view::npos) continue;
      line.remove_prefix(gap);
    }
    out += roffLine(trimmed(line)) + "\n";
  }
}

void body(std::string& out, const std::vector<Paragraph>& ps, bool skipUsage) {
  for (const Paragraph& p : ps) {
    if (skipUsage && (isUsage(p) || isOptionsSection(p))) continue;
    out += ".PP\n";
    if (const std::vector<std::string_view> list = optionLines(p); !list.empty()) {
      options(out, list);
      continue;
    }
    // Lines kept as written start at the left margin, as in --help: under the
    // section's indent they would run past 80 columns.
    bool asWritten = false;
    for (std::string_view line : p) {
      const bool indented = line.front() == ' ';
      if (indented != asWritten) out += indented ? ".nf\n.in 0\n" : ".in\n.fi\n";
      asWritten = indented;
      out += roffLine(line) + "\n";
    }
    if (asWritten) out += ".in\n.fi\n";
  }
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

std::string roffLine(std::string_view line) {
  std::string out;
  if (!line.empty() && (line.front() == '.' || line.front() == '\'')) out = "\\&";
  for (const char c : line) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

std::string manPage(const Program& p) {
  const std::vector<Paragraph> ps = paragraphs(p.text);
  std::string out = "'\\\" -*- coding: UTF-8 -*-\n";
  out += ".TH " + roffLine(upper(p.name)) + " 1 \"" + kReleaseDate + "\" \"KAMO " + kVersion +
         "\" \"Órdenes de usuario\"\n";
  out += ".nh\n.ad l\n";  // no hyphenation, ragged right: option names and paths stay whole
  out += ".SH NOMBRE\n" + roffLine(p.name) + " \\- " + roffLine(p.summary) + "\n";
  out += ".SH SINOPSIS\n.nf\n";
  for (const Paragraph& para : ps)
    if (isUsage(para))
      for (std::string_view line : para) {
        if (line.substr(0, 5) == "Uso: ") line.remove_prefix(5);
        while (line.front() == ' ') line.remove_prefix(1);  // a line of the paragraph is never blank
        out += roffLine(line) + "\n";
      }
  out += ".fi\n.SH DESCRIPCIÓN\n";
  body(out, ps, true);
  for (const Paragraph& para : ps)
    if (isOptionsSection(para)) {
      out += ".SH OPCIONES\n";
      options(out, optionLines(para));
    }
  if (!p.verbs.empty()) {
    out += ".SH VERBOS\n";
    for (const Verb& v : p.verbs) {
      out += ".SS " + roffLine(v.name) + "\n";
      body(out, paragraphs(v.text), false);
    }
  }
  for (const Section& s : p.more) {
    out += ".SH " + roffLine(s.title) + "\n";
    body(out, paragraphs(s.text), false);
  }
  return out;
}

}  // namespace kamo::help
