#pragma once

#include "ClapHost.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::host
{

// The command line of velmarin-host; returns the process exit code.
int runHostCommand (int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Finds a parameter by its CLAP id (decimal) or by its name (case-insensitive).
std::optional<ParamInfo> findParam (const std::vector<ParamInfo>& params, const std::string& key);

// Reads "KEY=VALUE" or "KEY=VALUE@SECONDS".
struct ParamAssignment
{
    std::string key;
    std::string value;
    double atSeconds = -1.0;
};

std::optional<ParamAssignment> parseAssignment (const std::string& text);

} // namespace velmarin::host
