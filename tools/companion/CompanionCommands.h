#pragma once

#include <iosfwd>

namespace velmarin::companion
{

// The command line of velmarin-companion; returns the process exit code: 0 done, 1 the instance
// could not be reached or did not answer, 2 bad arguments.
int runCompanionCommand (int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace velmarin::companion
