// The status rule, and the demo school's lines as the rule leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "dictionary/records.h"
#include "school/school.h"
#include "school/status_rule.h"
#include "store/data_file.h"
#include "temp_dir.h"

using kamo::school::ApplyStatusRule;
using store::Dec;

namespace {

// The record's text view keeps its trailing blanks, so an expected word is filled out to 20
// characters. `s` must not be longer: the subtraction is unsigned and would wrap.
std::string padded(const char* s) { return std::string(s) + std::string(20 - std::strlen(s), ' '); }

TEST(StatusRule, DecidesToTheHundredth) {
  // Grades in hundredths: 599 fails, so both grades drop to 0 although the final was 700; 600
  // passes and is copied over the final, as 950 is over 700.
  const struct {
    std::int64_t anual, final;
    std::int64_t anualAfter, finalAfter;
    const char* etado;
  } cases[] = {
      {599, 700, 0, 0, "COLOQUIO"}, {600, 0, 600, 600, "APRUEBA"},   {0, 0, 0, 0, "COLOQUIO"},
      {950, 700, 950, 950, "APRUEBA"}, {-100, 500, 0, 0, "COLOQUIO"}, {1000, 0, 1000, 1000, "APRUEBA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anual);
    KAL_RECORD r;
    ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(c.anual)).ok());
    ASSERT_TRUE(r.FINAL.set(Dec::fromCents(c.final)).ok());
    // A word no case expects, so the check below holds only if the rule itself wrote the state.
    r.ETADO = "viejo";
    ApplyStatusRule(r.EVALUACION_ANUAL, r.FINAL, r.ETADO);
    EXPECT_EQ(r.EVALUACION_ANUAL.get().cents(), c.anualAfter);
    EXPECT_EQ(r.FINAL.get().cents(), c.finalAfter);
    EXPECT_EQ(std::string(r.ETADO.view()), padded(c.etado));
    // A failed line ends with 0, so a positive annual grade afterwards marks a pass.
    EXPECT_EQ(kamo::school::passes(Dec::fromCents(c.anual)), c.anualAfter > 0);
  }
}

// The demo school holds what the program itself would have written: applying
// the rule to any of its lines changes nothing.
TEST(StatusRule, TheDemoSchoolsLinesAreAsTheRuleLeavesThem) {
  kamo::testing::TempDir dir;
  const store::Origin origin = store::Origin::folder(dir.path().string());
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(origin, said, error)) << error;

  KAL_RECORD line;
  store::DataFile grades(KALIBRETA, origin);
  // Each next() below fills `line` through this binding.
  grades.bind(line.image());
  ASSERT_TRUE(grades.open(store::kSharedReadOnly).ok());
  ASSERT_TRUE(grades.setKey(KAL.CLAVE_MATERIA).ok());
  int lines = 0, passing = 0;
  while (grades.next().ok()) {
    ++lines;
    // The rule changes its arguments in place; the copy keeps `line` as stored for the comparison.
    KAL_RECORD ruled = line;
    ApplyStatusRule(ruled.EVALUACION_ANUAL, ruled.FINAL, ruled.ETADO);
    SCOPED_TRACE(std::string(line.ALUMNO.view()));
    EXPECT_EQ(std::memcmp(ruled.image(), line.image(), KAL_RECORD::kRecordBytes), 0);
    passing += kamo::school::passes(line.EVALUACION_ANUAL.get());
  }
  // An empty file would pass the loop unchecked; these also require both outcomes among the lines.
  EXPECT_GT(lines, 0);
  EXPECT_GT(passing, 0);
  EXPECT_LT(passing, lines);
}

}  // namespace
