// CSV in the two forms schools meet:
//  - RFC 4180: fields separated by commas, decimals with a point;
//  - as a spreadsheet set to Spanish writes it: fields separated by
//    semicolons, decimals with a comma.
// Records end in CRLF (LF accepted on reading); fields with the separator,
// quotes or line breaks are quoted, quotes inside doubled. Text is UTF-8; a
// leading byte-order mark is skipped. The reader takes the separator from the
// header line (the one of the two that appears there outside quotes).
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kamo::datos {

struct CsvRecord {
  int line = 0;                     // the line the record starts on (1-based)
  std::vector<std::string> fields;
};

// Reads records one at a time from a stream, so that memory does not grow
// with the size of the file.
class CsvReader {
 public:
  explicit CsvReader(std::istream& in);
  // The next record; false at the end of the text or on malformed input, in
  // which case error() says where (in Spanish, naming the line).
  bool next(CsvRecord& record);
  const std::string& error() const { return error_; }
  // ',' or ';' once the first record has been read.
  char separator() const { return separator_; }

 private:
  int peek();
  int get();
  bool fill();
  void takeRun(std::string& field, const char* stops);
  void detectSeparator();

  std::istream& in_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool started_ = false;
  char separator_ = ',';
  int line_ = 1;
  std::string error_;
};

// Parses the whole text. On malformed input returns false and says where in
// `error` (in Spanish, naming the line).
bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error);

// Appends one record, quoting only the fields that need it, ending in CRLF.
void writeCsvRecord(const std::vector<std::string>& fields, std::string& out, char separator = ',');

}  // namespace kamo::datos
