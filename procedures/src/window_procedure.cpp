/*
 * Saves GlobalRequest in the window before Init runs, and zeroes the two globals only once Init
 * has returned kLevelBenign.
 */
#include "window_procedure.h"

#include "dictionary/globals.h"

int StartWindowProcedure(fw::WindowManager& w, const char* name, int firstField) {
  BeginProcedure(name);
  w.Request = GlobalRequest;
  if (int level = w.fw::WindowManager::Init(); level != fw::kLevelBenign) return level;
  w.FirstField = firstField;
  w.VCRRequest = &::VCRRequest;
  w.Errors = &GlobalErrors;
  GlobalRequest = 0;
  GlobalResponse = 0;
  return fw::kLevelBenign;
}
