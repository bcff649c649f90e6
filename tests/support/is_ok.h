// IsOk(): a matcher for an Error or a Result that succeeded. A failure shows the error's text,
// e.g. `EXPECT_THAT(model::Save(page), IsOk())` prints "Actual: error "open data/Home.txt: ..."".
#pragma once

#include <gmock/gmock.h>

#include <ostream>

#include "platform/error.h"

namespace platform {

// How tests print these values (found by argument-dependent lookup).
inline void PrintTo(const Error& err, std::ostream* os) {
  if (err.ok()) {
    *os << "ok";
  } else {
    *os << "error \"" << err.text() << '"';
  }
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (result) {
    *os << "a value: " << testing::PrintToString(*result);
  } else {
    PrintTo(result.error(), os);
  }
}

}  // namespace platform

namespace test_support {

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if constexpr (requires { arg.has_value(); }) {
    return arg.has_value();
  } else {
    return arg.ok();
  }
}

}  // namespace test_support
