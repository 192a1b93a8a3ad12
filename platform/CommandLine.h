// CommandLine.h: the program's own command line.
//
// main() hands its arguments over once; code that later needs the command
// line (start-up parses it) reads them here. Without that hand-over, the
// arguments come from /proc/self/cmdline.
#pragma once

#include <string>
#include <vector>

namespace Kel::Sys {

// Keeps a copy of argv[0..argc).
void SetArgs(int argc, const char* const* argv);
// The arguments, program name first.
std::vector<std::string> GetArgs();

}  // namespace Kel::Sys
