// kamo-datos: the command-line companion that loads, exports, checks and
// repairs KAMO's data files and creates a demo school. Messages are in Spanish.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "store/origin.h"

namespace kamo::datos {

// Runs one command line (without the program name). Returns the exit status:
// 0 done, 1 the work failed (bad data, a file refused), 2 a usage error.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// run() with the process's standard output and error, as the program runs
// it. An export that fails takes back what it wrote to standard output when
// that is a file (> libreta.csv): the file is cut back to what it held
// before, so no partial CSV is left to be taken for a whole one.
int runProgram(const std::vector<std::string>& args);

// Writes the progress sheet of subject `nro` of the data files at `origin` as a
// PDF file at `pdf`. Returns the number of pages, or -1 with a message (an
// unknown subject, a subject without lines, a read error, a file that cannot
// be written); on -1 no PDF is written.
int writePlanillaPdf(const store::Origin& origin, std::int32_t nro, const std::string& pdf, std::string& message);

// Writes the sheet of every subject with students, from one snapshot of the
// grade book: one PDF each in `folder` ("<number> <name>.pdf"), when not
// empty, and all of them in the one PDF `onePdf`, when not empty, each
// subject from a new page with its own page numbers. Says each subject and a
// summary on `out`. A subject that fails is said on `err` after the others
// are written, and makes the result 1; otherwise 0.
int writeAllPlanillas(const store::Origin& origin, const std::string& folder, const std::string& onePdf,
                      std::ostream& out, std::ostream& err);

}  // namespace kamo::datos
