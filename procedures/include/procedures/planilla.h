// The progress sheet's layout, shared by the report procedure and the data
// tool's PDF export. It needs the record buffers and the report engine only:
// no windows and no file managers, so a program without windows prints the
// same sheet.
#pragma once

#include <functional>

#include "framework/report.h"

// The sheet's bands and controls. Values are read from the calling thread's
// KAL and KAM buffers when their band prints; `count` gives the footer's
// running count of detail rows.
fw::report::Layout PlanillaLayout(std::function<int()> count);
