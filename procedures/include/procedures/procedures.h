// KAMO's procedures. Each runs its own window (or report) modally and returns
// when it closes; none takes arguments: what a procedure needs travels in the
// record buffers and the globals.
#pragma once

#include <vector>

#include "store/field_types.h"

namespace fw::report {
struct Page;
}

// The sign-in window: D.N.I., then the date of birth; runs the tracking
// window for an admitted teacher. Leaves GlobalResponse at 2.
void Main();

// The tracking window: the teacher's subjects and the grade list.
void Ventana_Seguimiento_Notas();

// The report: the progress sheet of the subject in the record buffers.
void Imprimir_Planilla_Informe_Progreso();

// For tests: the report procedure copies the pages of each completed run here
// (nullptr: nowhere).
void SetReportPagesObserver(std::vector<fw::report::Page>* pages);

// What "Salir" does before the tracking window closes: in one transaction,
// reads every line of the subject in KAM:RECORD by its key (KAL:CLAVE_MATERIA)
// and applies the status rule, stamps the line ("APP" and the teacher's name)
// and writes it; lines of other subjects are not read. Returns whether every
// line was read and written and the transaction committed: false when a read
// ended the pass early, a line was not written or the commit failed (each
// failure was already shown by the file manager); then nothing of the
// recalculation stays.
bool RecalculateSubjectLines();

// The sign-in's day numbers: equal dates give equal numbers; a date whose
// month is 0 (the empty date included) or whose year is before 1801 gives 0;
// a year above 9999 counts as 31 December 9999.
int signInDayNumber(const store::Date& d);
