#pragma once

#include <string>

#include "ports/port_failure.h"

namespace sonvue_test {

//! What an open or create made, or an empty one with `error` set to why not: for tests that
//! check the outcome and print the reason.
template <typename T>
T opened(PortkitLib::OrFailure<T>&& result, std::string& error) {
  if (!result) {
    error = result.failure().sentence;
    return T{};
  }
  return std::move(*result);
}

}  // namespace sonvue_test
