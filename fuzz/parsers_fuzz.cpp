// The text parsers behind the editor and the CSV import: dates, decimals and
// every field of the grade-book record. Never crash; a value accepted and
// printed back parses to the same value.
//
// Input: the first byte picks the parser (and, for a field, which field of the
// record), the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/records.h"
#include "store/decimal.h"
#include "store/field_types.h"
#include "store/layout.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& printed) {
  std::fprintf(stderr, "parsers_fuzz: %s\ntext: \"%.*s\"\nprinted: \"%s\"\n", what, static_cast<int>(text.size()),
               text.data(), printed.c_str());
  std::abort();
}

void date(std::string_view text) {
  store::Date d{};
  if (!store::Date::parse(text, d).ok()) return;
  if (!d.empty() && !store::isValidDate(d.day(), d.month(), d.year())) fail("an impossible date accepted", text, d.toString());
  const std::string printed = d.toString();
  store::Date again{};
  if (!store::Date::parse(printed, again).ok()) fail("a printed date is refused", text, printed);
  if (std::memcmp(d.b, again.b, 4) != 0) fail("a printed date reads back different", text, printed);
}

void decimal(std::string_view text) {
  store::Dec v;
  if (!store::Dec::parse(text, v).ok()) return;
  const std::string printed = v.toString();
  store::Dec again;
  if (!store::Dec::parse(printed, again).ok()) fail("a printed decimal is refused", text, printed);
  if (again != v) fail("a printed decimal reads back different", text, printed);
}

void field(const store::FieldDesc& f, std::string_view text) {
  std::vector<unsigned char> record(KALIBRETA.recordSize);
  store::clearRecord(KALIBRETA, record.data());
  if (!store::fieldFromText(f, text, record.data()).ok()) return;
  const std::string printed = store::fieldToText(f, record.data());
  std::vector<unsigned char> again(KALIBRETA.recordSize);
  store::clearRecord(KALIBRETA, again.data());
  if (!store::fieldFromText(f, printed, again.data()).ok()) fail("a printed field value is refused", text, printed);
  if (record != again) fail("a printed field value reads back different", text, printed);
  if (store::fieldToText(f, again.data()) != printed) fail("a field value prints two ways", text, printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto fields = KALIBRETA.fields;
  const std::size_t pick = data[0] % (fields.size() + 2);
  if (pick == 0) date(text);
  else if (pick == 1) decimal(text);
  else field(fields[pick - 2], text);
  return 0;
}
