// The progress sheet of a made-up class, for tests that print or preview it:
// `n` students "Alumno 1" to "Alumno n" of "Historia" (student i has legajo
// 4000 + i, ETAPA21 = i/10, an annual mark of 7.50 and "APRUEBA"), the first
// one named `longName` when given. The subject is the one in KAM:RECORD.
// The layout is left in `layout`, which the pages refer to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/records.h"
#include "framework/report.h"
#include "procedures/planilla.h"

namespace kamo::testing {

inline std::vector<fw::report::Page> planillaPages(fw::report::Layout& layout, int n,
                                                   const std::string& longName = {}) {
  fw::report::Engine* engine = nullptr;
  layout = PlanillaLayout([&engine] { return engine->Count(); });
  fw::report::Engine e(layout);
  engine = &e;
  e.Open();
  for (int i = 1; i <= n; ++i) {
    KAL.clear();
    KAL.MATERIAS = "Historia";
    KAL.ALUMNO = i == 1 && !longName.empty() ? longName : "Alumno " + std::to_string(i);
    KAL.NRO_LEGAJO = 4000 + i;
    EXPECT_TRUE(KAL.ETAPA21.set(store::Dec::fromCents(i * 10)).ok());
    EXPECT_TRUE(KAL.EVALUACION_ANUAL.set(store::Dec::fromCents(750)).ok());
    KAL.ETADO = "APRUEBA";
    e.PrintDetail();
  }
  e.End();
  return e.Pages();
}

}  // namespace kamo::testing
