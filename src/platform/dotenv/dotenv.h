// Environment files: lines of NAME=value settings, loaded into the process environment without
// replacing variables that are already there. Names and values are byte strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::dotenv {

// Settings in the order their names first appear; each name occurs once.
using Values = std::vector<std::pair<std::string, std::string>>;

// The settings of an environment file's text, each with the last value the file gives it;
// an Error naming the line when a line is too long or is not a setting.
Result<Values> parse(std::string_view content);

// Reads the file at path, parses it and sets every variable that is not already in the process
// environment, skipping names and values the environment cannot hold; sets nothing and returns
// the Error when reading or parsing fails.
Error load(const std::string& path);

}  // namespace platform::dotenv
