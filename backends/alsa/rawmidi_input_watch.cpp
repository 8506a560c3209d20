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

namespace PortkitLib::alsa {

namespace {

// Often enough that the user hears of a loss while still playing, seldom enough to cost nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(500);

}  // namespace

// The thread's, but for `sink`, which the mutex guards: null once the watch is gone, and then
// `stopped` is raised.
struct RawMidiInputWatch::Shared {
  Shared(const RawMidiSubstream& at, std::string name, InputSink& to)
      : file(rawMidiProcPath(at)), subdevice(at.subdevice), deviceName(std::move(name)), sink(&to) {}

  void run();

  RawMidiProcFile file;
  const int subdevice;
  const std::string deviceName;
  //! The count at the last look; nullopt before the first, or while it cannot be read.
  std::optional<std::size_t> seen;

  std::mutex mutex;
  InputSink* sink;
  WakeSignal stopped;
};

RawMidiInputWatch::RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink)
    : shared_(std::make_shared<Shared>(at, std::move(deviceName), sink)) {
  std::thread([shared = shared_] { shared->run(); }).detach();
}

RawMidiInputWatch::~RawMidiInputWatch() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->sink = nullptr;
  }
  shared_->stopped.notify();
}

// The count belongs to the substream's opening: it is gone while the substream is closed, and
// starts again at 0 when it is opened anew. The first look, right after we subscribed, is the
// base: what was lost before is not ours to report.
void RawMidiInputWatch::Shared::run() {
  for (;;) {
    const auto text = file.read();
    const auto now = text ? rawMidiProcField(*text, "Input", subdevice, "Overruns") : std::nullopt;
    const std::size_t lost = now && seen && *now != *seen ? (*now > *seen ? *now - *seen : *now) : 0;
    seen = now;
    {
      std::lock_guard lock(mutex);
      if (!sink) return;
      if (lost > 0) sink->receiveError({ErrorCode::InputOverrun, sentences::lostInKernel(deviceName, lost)});
    }
    const auto gone = [&] {
      std::lock_guard lock(mutex);
      return sink == nullptr;
    };
    if (stopped.waitFor(gone, std::chrono::steady_clock::now() + kLookInterval)) return;
  }
}

}  // namespace PortkitLib::alsa
