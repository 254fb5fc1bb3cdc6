// The progress sheet's layout, shared by the report procedure and the data
// tool's PDF export. It needs the record buffers and the report engine only:
// no windows and no file managers, so a program without windows prints the
// same sheet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/report.h"

// The sheet's bands and controls. Values are read from the calling thread's
// KAL and KAM buffers when their band prints; `count` gives the footer's
// running count of detail rows.
fw::report::Layout PlanillaLayout(std::function<int()> count);

// The file a subject's sheet is saved as: "<number> <subject>.pdf", the
// subject's name (UTF-8) with the characters a file name cannot hold here or
// on a school's Windows share replaced by "-"; "<number>.pdf" without a name.
std::string PlanillaFileName(std::int32_t nro, const std::string& materiaUtf8);
