// The start every window procedure's Init makes, before it opens its files
// and builds its window.
#pragma once

#include "framework/window_manager.h"

// Starts the window procedure `name` on `w`: names it for messages and the
// files registry (BeginProcedure), takes the request its caller left in
// GlobalRequest, runs the framework's part of Init, gives the focus first to
// control `firstField`, links the window to the program's navigation request
// and error manager, and clears the request and the response for the
// procedures it calls. Returns the framework's level: anything but
// kLevelBenign ends the Init there.
int StartWindowProcedure(fw::WindowManager& w, const char* name, int firstField);
