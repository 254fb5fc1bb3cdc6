/*
 * Turns a stream of CSV text into records, and records back into CSV text. Reading goes through
 * one buffer of 64 KiB: next() walks the text with peek(), get() and takeRun(), and all three
 * refill the buffer through fill() when it runs out. The first call of next() settles the
 * separator before any field is read. The first malformed record leaves a message in error_, which
 * ends the reading for good. parseCsv runs the same reader over a whole string, while
 * writeCsvRecord keeps no state between calls.
 */
#include "csv.h"

#include <sstream>

namespace kamo::datos {

namespace {
constexpr std::size_t kChunk = 1 << 16;
}

CsvReader::CsvReader(std::istream& in) : in_(in) {}

// Refills only once the buffer is used up, so characters not yet read are never overwritten; a
// buffer still empty after the read means the end of the text.
bool CsvReader::fill() {
  if (pos_ < buf_.size()) return true;
  buf_.resize(kChunk);
  in_.read(buf_.data(), static_cast<std::streamsize>(kChunk));
  buf_.resize(static_cast<std::size_t>(in_.gcount()));
  pos_ = 0;
  return !buf_.empty();
}

// The cast keeps bytes above 127, such as those of accented letters in UTF-8, from turning
// negative and being mistaken for the -1 that marks the end.
int CsvReader::peek() { return fill() ? static_cast<unsigned char>(buf_[pos_]) : -1; }

int CsvReader::get() { return fill() ? static_cast<unsigned char>(buf_[pos_++]) : -1; }

// The header line names fields with labels (letters, digits, ':' and '_'),
// so whichever separator appears there outside quotes is the file's.
void CsvReader::detectSeparator() {
  fill();
  if (buf_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  std::size_t commas = 0, semicolons = 0;
  bool quoted = false;
  for (std::size_t i = pos_; i < buf_.size() && (quoted || (buf_[i] != '\n' && buf_[i] != '\r')); ++i) {
    if (buf_[i] == '"') quoted = !quoted;
    else if (!quoted && buf_[i] == ',') ++commas;
    else if (!quoted && buf_[i] == ';') ++semicolons;
  }
  // A tie goes to the comma, so a header with a single column reads as comma-separated; "a;b;c"
  // counts two semicolons against no commas and gives ';'.
  separator_ = semicolons > commas ? ';' : ',';
}

// Appends to `field` the run of characters at the reading position up to the
// first of `stops` (or the end of the text), a buffer at a time.
void CsvReader::takeRun(std::string& field, const char* stops) {
  while (fill()) {
    const std::size_t at = buf_.find_first_of(stops, pos_);
    const std::size_t end = at == std::string::npos ? buf_.size() : at;
    field.append(buf_, pos_, end - pos_);
    pos_ = end;
    if (at != std::string::npos) return;
  }
}

// The record's fields are assigned in place, so that reading a large file
// does not allocate a string per field.
bool CsvReader::next(CsvRecord& rec) {
  if (!started_) {
    started_ = true;
    detectSeparator();
  }
  if (!error_.empty() || peek() < 0) {
    rec.fields.clear();
    return false;
  }
  rec.line = line_;
  const char sep = separator_;
  const char plainStops[] = {sep, '\n', '\r', '"', '\0'};
  auto isEnd = [&](int c) { return c < 0 || c == sep || c == '\n' || c == '\r'; };
  auto failWith = [&](std::string why) {
    error_ = std::move(why);
    rec.fields.clear();
    return false;
  };
  std::size_t n = 0;
  for (;;) {  // one field
    if (n == rec.fields.size()) rec.fields.emplace_back();
    std::string& field = rec.fields[n++];
    field.clear();
    if (peek() == '"') {
      const int startLine = line_;
      get();
      for (;;) {
        takeRun(field, "\"\n");
        const int c = get();
        if (c < 0) return failWith("línea " + std::to_string(startLine) + ": falta la comilla que cierra el campo");
        if (c == '"') {
          // Two quotes in a row stand for one and the field goes on: "a""b" in the text becomes
          // a"b. A single one closes the field.
          if (peek() == '"') {
            get();
            field += '"';
            continue;
          }
          break;
        }
        ++line_;  // a line break inside the quotes
        field += '\n';
      }
      if (!isEnd(peek()))
        return failWith("línea " + std::to_string(line_) + ": hay texto después de la comilla que cierra un campo");
    } else {
      takeRun(field, plainStops);
      if (peek() == '"')
        return failWith("línea " + std::to_string(line_) + ": comilla dentro de un campo sin comillas");
    }
    if (peek() == sep) {
      get();
      continue;
    }
    break;
  }
  // Drops what a longer record left behind: after five fields, a record of three must not keep the
  // last two.
  rec.fields.resize(n);
  if (peek() == '\r') {
    get();
    if (peek() != '\n') return failWith("línea " + std::to_string(line_) + ": retorno de carro sin salto de línea");
  }
  // The last record may end without a line break: at the end of the text neither branch runs and
  // the record still counts.
  if (peek() == '\n') {
    get();
    ++line_;
  }
  return true;
}

bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error) {
  records.clear();
  std::istringstream in{std::string(text)};
  CsvReader reader(in);
  CsvRecord rec;
  while (reader.next(rec)) records.push_back(rec);
  error = reader.error();
  return error.empty();
}

void writeCsvRecord(const std::vector<std::string>& fields, std::string& out, char separator) {
  const char special[] = {separator, '"', '\r', '\n', '\0'};
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k) out += separator;
    const std::string& f = fields[k];
    if (f.find_first_of(special) == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

}  // namespace kamo::datos
