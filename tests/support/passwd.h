// build/brindle-passwd run to its end in a directory of the test's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
  int status = -1;  // the exit status, 128 + the signal for a killed program, -1 if it hung
  std::string output;
  std::string errors;
};

// Runs brindle-passwd in dir with args, with input on standard input (a file, not a terminal)
// and the file-creation mask mask, for at most 20 seconds.
ProgramResult runPasswd(const std::filesystem::path& dir, const std::string& input,
                        const std::vector<std::string>& args = {}, mode_t mask = 022);

// The path of build/brindle-passwd.
const char* passwdBinary();

}  // namespace test_support
