#pragma once

// Paths in the temporary directory for the files of one test (scripts for the player, recordings
// of the listener, a directory of its own), removed again when the test is done.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvue_test {

class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() {
    std::error_code ec;
    for (const auto& f : paths_) std::filesystem::remove_all(f, ec);
  }

  //! A path of its own, ending in `what`; nothing is created there.
  std::string path(const std::string& what) {
    static std::atomic<int> serial{0};
    paths_.push_back((std::filesystem::temp_directory_path() /
                      ("sonvue-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + what))
                         .string());
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace sonvue_test
