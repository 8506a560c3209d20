#pragma once

// Test support: the frame peer (tests/jack/frame_peer.cpp) as a player that writes each message
// at a frame of its own, and as a recorder that notes the frame each message arrived at, each in
// a process of its own. Needs SONVUE_TEST_FRAME_PEER, the tool's path.

#include <jack/jack.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/jack_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/temp_files.h"

namespace sonvue_test {

class FramePlayer {
 public:
  //! Starts playing once its port "NAME:out" is connected.
  FramePlayer(TempFiles& files, const std::vector<Bytes>& messages, const std::string& name)
      : name_(name), framesPath_(files.path(name + "-frames")) {
    const std::string script = files.path(name + ".hex");
    writeHexFile(script, messages);
    process_ = ChildProcess({SONVUE_TEST_FRAME_PEER, "play", script, "--out", framesPath_, "--name", name});
  }

  std::string portName() const { return name_ + ":out"; }
  //! Waits until it has played everything: the frame each message was written at, or nothing
  //! when it failed.
  std::vector<jack_nframes_t> sentAt() {
    std::vector<jack_nframes_t> frames;
    if (process_.wait(70s) != 0) return frames;
    if (std::FILE* f = std::fopen(framesPath_.c_str(), "r")) {
      for (unsigned frame = 0; std::fscanf(f, "%u", &frame) == 1;) frames.push_back(frame);
      std::fclose(f);
    }
    return frames;
  }

 private:
  std::string name_;
  std::string framesPath_;
  ChildProcess process_;
};

class FrameRecorder {
 public:
  struct Arrival {
    Bytes bytes;
    jack_nframes_t frame = 0;   //!< the frame it arrived at
    jack_nframes_t offset = 0;  //!< that frame's place in its period: 0 for what was sent at once
  };

  //! Records the first `count` messages arriving at its port "NAME:in".
  FrameRecorder(TempFiles& files, std::size_t count, const std::string& name)
      : name_(name), path_(files.path(name + ".frames")) {
    process_ = ChildProcess({SONVUE_TEST_FRAME_PEER, "record", "--count", std::to_string(count), "--out", path_,
                             "--name", name});
  }

  std::string portName() const { return name_ + ":in"; }
  //! It has recorded all it was to, or given up.
  bool finished() { return process_.wait(0ms).has_value(); }
  //! Its exit status once finished: 0 when it recorded all it was to.
  std::optional<int> status() { return process_.wait(0ms); }
  //! What it has recorded so far.
  std::vector<Arrival> arrivals() const {
    std::vector<Arrival> out;
    if (std::FILE* f = std::fopen(path_.c_str(), "r")) {
      unsigned frame = 0, offset = 0;
      char hex[64];
      while (std::fscanf(f, "%u %u %63[^\n]", &frame, &offset, hex) == 3)
        if (auto bytes = parseHexLine(hex)) out.push_back({*bytes, frame, offset});
      std::fclose(f);
    }
    return out;
  }

 private:
  std::string name_;
  std::string path_;
  ChildProcess process_;
};

}  // namespace sonvue_test
