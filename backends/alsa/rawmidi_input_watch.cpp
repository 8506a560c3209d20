#include "backends/alsa/rawmidi_input_watch.h"

#include "ports/port_codes.h"

#include <chrono>

namespace PortkitLib {

namespace {
// Often enough that the user hears of a loss while still playing, seldom enough to cost nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(500);
}  // namespace

RawMidiInputWatch::RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink)
    : file_(rawMidiProcPath(at)), subdevice_(at.subdevice), deviceName_(std::move(deviceName)), sink_(sink) {
  look();  // what was lost before we opened it is not ours to report
  thread_ = std::thread([this] { run(); });
}

RawMidiInputWatch::~RawMidiInputWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

std::string RawMidiInputWatch::lossReport(std::string_view deviceName, std::size_t lost) {
  return "The MIDI input \"" + std::string(deviceName) + "\" lost " + std::to_string(lost) +
         (lost == 1 ? " byte" : " bytes") +
         " in the system before the program could read them: the system read the device too late. Messages "
         "from it were lost.";
}

void RawMidiInputWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kLookInterval, [&] { return stopping_; })) {
    lock.unlock();
    look();
    lock.lock();
  }
}

// The count belongs to the substream's opening: it is gone while the substream is closed, and
// starts again at 0 when it is opened anew.
void RawMidiInputWatch::look() {
  const auto text = file_.read();
  const auto now = text ? rawMidiProcField(*text, "Input", subdevice_, "Overruns") : std::nullopt;
  if (now && seen_ && *now != *seen_) {
    const std::size_t lost = *now > *seen_ ? *now - *seen_ : *now;
    if (lost > 0) sink_.receiveError(static_cast<int>(ErrorCode::InputOverrun), lossReport(deviceName_, lost));
  }
  seen_ = now;
}

}  // namespace PortkitLib
