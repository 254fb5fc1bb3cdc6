// The session's private runtime folder (XDG_RUNTIME_DIR), which Qt wants and
// warns about, in English, when a program starts without one (from a shell
// over ssh, a cron job, a bare X session). Where there is none, the program
// gets a private folder of its own for its run.
#pragma once

namespace platform {

// Sets XDG_RUNTIME_DIR to a new private folder (mode 0700, under TMPDIR or
// /tmp) when it is unset or empty; the folder is removed when the program
// ends. Does nothing when the variable is set. Call before Qt starts.
void ensureRuntimeFolder();

}  // namespace platform
