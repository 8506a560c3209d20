#include "backends/alsa/rawmidi_input_watch.h"

#include "backends/alsa/alsa_sentences.h"
#include "backends/alsa/rawmidi_proc.h"
#include "ports/port_codes.h"
#include "ports/wake_signal.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace PortkitLib::alsa {

namespace {

// Often enough that the user hears of a loss while still playing, seldom enough to cost nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(500);

}  // namespace

// The thread's, but for `sink`, which the mutex guards: null once the watch is gone, and then
// `stopped` is raised.
struct RawMidiInputWatch::Shared {
  Shared(const RawMidiSubstream& at, std::string name, InputSink& to, std::optional<std::size_t> ourOpening)
      : file(rawMidiProcPath(at)), subdevice(at.subdevice), deviceName(std::move(name)), lost(ourOpening), sink(&to) {}

  void run();

  RawMidiProcFile file;
  const int subdevice;
  const std::string deviceName;
  KernelLossCount lost;

  std::mutex mutex;
  InputSink* sink;
  WakeSignal stopped;
};

RawMidiInputWatch::RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink,
                                     bool justSubscribed)
    : shared_(std::make_shared<Shared>(at, std::move(deviceName), sink,
                                       justSubscribed ? std::optional<std::size_t>(::gettid()) : std::nullopt)) {
  std::thread([shared = shared_] { shared->run(); }).detach();
}

RawMidiInputWatch::~RawMidiInputWatch() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->sink = nullptr;
  }
  shared_->stopped.notify();
}

std::size_t KernelLossCount::lostSince(const Look& now) {
  if (!now.overruns) {
    // Closed: whatever opens it next counts from 0.
    based_ = true;
    base_ = 0;
    owner_.reset();
    return 0;
  }
  const std::size_t count = *now.overruns;
  const bool restarted = count < base_ || (owner_ && now.owner && *owner_ != *now.owner);
  const bool ours = !based_ && ourOpening_ && now.owner == ourOpening_;
  const std::size_t lost = ours ? count : !based_ ? 0 : restarted ? count : count - base_;
  based_ = true;
  base_ = count;
  owner_ = now.owner;
  return lost;
}

// The kernel names the thread that opened the substream: ours, where our subscription just opened
// it (the constructor then runs on that thread), and then what it lost before the first look,
// which the thread may make late, is ours too. A file that cannot be read tells nothing: the base stays.
void RawMidiInputWatch::Shared::run() {
  for (;;) {
    std::size_t bytesLost = 0;
    if (const auto text = file.read())
      bytesLost = lost.lostSince({rawMidiProcField(*text, "Input", subdevice, "Overruns"),
                                  rawMidiProcField(*text, "Input", subdevice, "Owner PID")});
    {
      std::lock_guard lock(mutex);
      if (!sink) return;
      if (bytesLost > 0)
        sink->receiveError({ErrorCode::InputOverrun, sentences::lostInKernel(deviceName, bytesLost)});
    }
    const auto gone = [&] {
      std::lock_guard lock(mutex);
      return sink == nullptr;
    };
    if (stopped.waitFor(gone, std::chrono::steady_clock::now() + kLookInterval)) return;
  }
}

}  // namespace PortkitLib::alsa
