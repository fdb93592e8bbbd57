// Hands a finished report to where the settings send it: standard output,
// a file, or the system's print spooler (lp, else lpr, on PATH).

#ifndef REPORT_REPORT_OUTPUT_H_
#define REPORT_REPORT_OUTPUT_H_

#include <cstdio>
#include <string>

#include "settings.h"

// False with error set when the report did not get there whole.
bool DeliverReport(const std::string& text, const Settings& settings, FILE* screen,
                   std::string& error);

#endif  // REPORT_REPORT_OUTPUT_H_
