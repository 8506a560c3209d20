#pragma once

// What a backend delivers to an open input, recorded for a test. The backend calls it on its own
// thread (JACK's real-time one, too), so it neither locks nor allocates there (the real-time check
// build aborts on either): it goes through the same hand-off as MIDIInput. The other members are
// for the test's thread.

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ports/input_handoff.h"
#include "ports/midi_backend.h"

namespace sonvue_test {

class RecordingSink : public PortkitLib::InputSink {
 public:
  using Bytes = std::vector<unsigned char>;

  void receiveBytes(const unsigned char* data, std::size_t size) override {
    while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff_.postBytes(data, size);
  }
  void receiveError(const PortkitLib::PortFailure& failure) override { handOff_.postError(failure); }
  void receiveCountedError(const PortkitLib::CountedFailure& failure, std::uint64_t times) override {
    handOff_.postCountedError(failure, times);
  }

  //! While held, a backend's reader thread is kept inside receiveBytes: it reads nothing more.
  //! Never for JACK's process thread.
  void hold(bool on) { held_.store(on); }

  Bytes bytes() {
    collect();
    return bytes_;
  }
  std::size_t size() {
    collect();
    return bytes_.size();
  }
  //! Codes and texts of what the backend reported, and a note of anything the recording lost.
  std::vector<std::pair<int, std::string>> errors() {
    collect();
    return errors_;
  }

 private:
  void collect() {
    handOff_.take([this](const unsigned char* data, std::size_t size,
                         std::optional<PortkitLib::ArrivalTime>) { bytes_.insert(bytes_.end(), data, data + size); },
                  [] {});
    while (auto failure = handOff_.takeError()) errors_.emplace_back(static_cast<int>(failure->code), failure->sentence);
    if (const auto lost = handOff_.takeLoss(); lost.bytes > 0)
      errors_.emplace_back(0, "the recording lost " + std::to_string(lost.bytes) + " bytes");
  }

  std::atomic<bool> held_{false};
  PortkitLib::InputHandOff handOff_;
  Bytes bytes_;
  std::vector<std::pair<int, std::string>> errors_;
};

}  // namespace sonvue_test
