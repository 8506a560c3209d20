#pragma once

// The command lines of our test tools and probes, read with getopt_long as the ALSA tools read
// theirs: long options only, "--name VALUE" or "--name=VALUE", operands anywhere ("-" is one).

#include <getopt.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sonvue_test {

//! A whole number >= 0.
inline bool parseCount(const char* text, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && out >= 0;
}

//! A number > 0.
inline bool parsePositive(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return *text != '\0' && *end == '\0' && out > 0;
}

//! One long option and where its value goes.
class ToolOption {
 public:
  static ToolOption text(const char* name, std::string& out) {
    return {name, true, [&out](const char* v) { return out = v, true; }};
  }
  //! Repeatable: each value is added.
  static ToolOption texts(const char* name, std::vector<std::string>& out) {
    return {name, true, [&out](const char* v) { return out.emplace_back(v), true; }};
  }
  static ToolOption count(const char* name, long& out) {
    return {name, true, [&out](const char* v) { return parseCount(v, out); }};
  }
  static ToolOption positive(const char* name, double& out) {
    return {name, true, [&out](const char* v) { return parsePositive(v, out); }};
  }
  static ToolOption flag(const char* name, bool& out) {
    return {name, false, [&out](const char*) { return out = true, true; }};
  }

  const char* name;
  bool takesValue;
  std::function<bool(const char* value)> take;  //!< false for a malformed value
};

//! Reads the whole command line: options into their places, operands into `operands`. False for
//! an unknown option, a missing or malformed value, or an operand where `operands` is null.
inline bool readToolOptions(int argc, char** argv, const std::vector<ToolOption>& options,
                            std::vector<std::string>* operands = nullptr) {
  constexpr int kFirst = 256;  // above any character getopt_long returns of its own
  std::vector<option> table;
  for (const ToolOption& o : options)
    table.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr,
                     kFirst + static_cast<int>(table.size())});
  table.push_back({nullptr, 0, nullptr, 0});
  optind = 1;
  for (int found; (found = getopt_long(argc, argv, "", table.data(), nullptr)) != -1;) {
    if (found < kFirst) return false;  // getopt_long said what was wrong on stderr
    if (!options[static_cast<std::size_t>(found - kFirst)].take(optarg)) return false;
  }
  for (int i = optind; i < argc; ++i) {
    if (!operands) return false;
    operands->emplace_back(argv[i]);
  }
  return true;
}

}  // namespace sonvue_test
