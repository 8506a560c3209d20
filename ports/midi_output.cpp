/*
 * Checks the message bytes set beforehand on each Send and passes them to the sender of the open
 * connection. A normal Close moves that sender from sender_ to closed_, the event loop moves it on
 * to retiring_, and it stays there until its thread has finished; a dropping close goes straight
 * to retiring_. Only an Open of the same device moves one back. Senders work on their own threads
 * and share one wake signal, through which onWake collects their reports and turns them into
 * errors.
 */
#include "ports/midi_output.h"

#include <QtGlobal>

#include <stdexcept>

#include "midi/midi_bytes.h"
#include "midi/midi_stream_parser.h"

namespace PortkitLib {

namespace {
// Device -1 where no MIDI system is reached: the output list holds nothing else, so it says why.
const char* const kNoMidiSystem = "No MIDI system found";

// Called from the constructor's initializer list, so a failure here leaves no port whose senders
// would report unheard.
int subscribedTo(WakeSignal& signal) {
  const int fd = signal.subscribe();
  if (fd < 0) throw std::runtime_error("eventfd failed: the output cannot wake the program");
  return fd;
}
}  // namespace

// Members are initialised in the order the header declares them: wakeup_ must exist before wakeFd_
// subscribes to it, and the notifier needs that descriptor.
MIDIOutput::MIDIOutput(MidiBackend& backend, QObject* parent)
    : PortBase(backend, "output", parent), wakeFd_(subscribedTo(*wakeup_)), wakeNotifier_(wakeFd_, QSocketNotifier::Read) {
  connect(&wakeNotifier_, &QSocketNotifier::activated, this, &MIDIOutput::onWake);
}

MIDIOutput::~MIDIOutput() {
  retireClosed();
  if (sender_) retire(std::move(sender_), Retire::Drain);
  // The port ends with the program, when no window is left to show a box in: what a stuck
  // receiver leaves is counted on standard error instead.
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  // The deadline is common to all senders: three stuck receivers cost two seconds together, not
  // six.
  for (auto& sender : retiring_) {
    const bool finished = sender->waitUntilFinished(deadline);
    for (const auto& report : sender->takeReports())
      qWarning("MIDI output \"%s\": %s", sender->device().name.c_str(), report.failure.sentence.c_str());
    if (finished) continue;
    // abandon() counts the queued messages plus one that is being sent; zero means neither was
    // left.
    if (const std::size_t dropped = sender->abandon())
      qWarning("%zu MIDI messages for \"%s\" did not go out: the receiver had taken nothing for %lld seconds "
               "when the output closed.",
               dropped, sender->device().name.c_str(), static_cast<long long>(kEndWait.count()));
    else
      qWarning("The MIDI output \"%s\" had not finished closing after %lld seconds: what it still held may not "
               "have gone out.",
               sender->device().name.c_str(), static_cast<long long>(kEndWait.count()));
  }
}

void MIDIOutput::setPortCommand(PortCommand command) {
  ui_.check("MIDIOutput::setPortCommand");
  emit portCommandIssued(command);
  switch (command) {
    case PortCommand::Open: open(); break;
    case PortCommand::Close: close(); break;
    case PortCommand::Send: send(); break;
    default: break;  // input commands; an output ignores them
  }
}

std::vector<std::string> MIDIOutput::listDevices() { return backend_.outputDeviceNames(); }

// A failed MIDI system does not count as vanished: deviceVanished() is false then, and onWake
// closes the port from the failure's own report.
bool MIDIOutput::connectionAlive() { return sender_ && !sender_->deviceVanished(); }

std::string MIDIOutput::DeviceName() {
  ui_.check("MIDIOutput::DeviceName");
  if (DeviceIndex() == kVirtualDevice) return backend_.virtualOutputName().value_or(kNoMidiSystem);
  const std::string* name = listedDevice(DeviceIndex());
  return name ? *name : std::string();
}

void MIDIOutput::open() {
  if (sender_) close();
  const std::string name = DeviceName();
  if (name.empty()) {
    reportError(ErrorCode::Notice,
                QStringLiteral("MIDI output device %1 does not exist").arg(DeviceIndex()));
    return;
  }
  const DeviceRef device{DeviceIndex() == kVirtualDevice, name};
  // The close() above has just put an open sender into closed_, so reopening an open port on the
  // same device also ends up here and keeps its connection.
  if (closed_ && closed_->device() == device && closed_->canSendOn()) {
    sender_ = std::move(closed_);
    markOpen(name);
    return;
  }
  // Must come before retiring_ is read below: the sender just closed has to be its last entry, or
  // the new one would not wait for it.
  retireClosed();
  auto opened = backend_.openOutput(device);
  if (!opened) {
    reportError(opened.failure().code,
                QString::fromStdString("Cannot open MIDI output \"" + name + "\": " + opened.failure().sentence));
    return;
  }
  // Following the newest is enough, as it waits for its own predecessor: with A and B retiring, C
  // waits for B and B for A.
  const OutputSender* follows = retiring_.empty() ? nullptr : retiring_.back().get();
  sender_ = std::make_unique<OutputSender>(std::move(*opened), device, follows, wakeup_);
  markOpen(name);
}

void MIDIOutput::close(Retire how) {
  if (sender_) {
    retireClosed();
    if (how == Retire::Drop) {
      retire(std::move(sender_), Retire::Drop);
    } else {
      closed_ = std::move(sender_);
      // This leaves the sender in its Open phase, still sending its queue; only a run of refusals
      // is ended and its count reported.
      closed_->portClosed();
      // If an Open has taken the sender back by then, closed_ is null and the call does nothing.
      QMetaObject::invokeMethod(this, &MIDIOutput::retireClosed, Qt::QueuedConnection);
    }
  }
  markClosed();
}

void MIDIOutput::retire(std::unique_ptr<OutputSender> sender, Retire how) {
  sender->retire(how);
  // Destroying an unfinished sender would detach its thread and lose its remaining reports.
  retiring_.push_back(std::move(sender));
}

void MIDIOutput::retireClosed() {
  if (closed_) retire(std::move(closed_), Retire::Drain);
}

void MIDIOutput::send() {
  if (!sender_) return;
  if (status_ == midi::kSysExStart) {
    // The size test comes first because front() and back() need a non-empty string; it also
    // rejects a lone F0.
    const bool wellFormed = sysExData_.size() >= 2 &&
                            static_cast<unsigned char>(sysExData_.front()) == midi::kSysExStart &&
                            static_cast<unsigned char>(sysExData_.back()) == midi::kSysExEnd;
    if (!wellFormed) {
      reportError(ErrorCode::Notice, QStringLiteral("A malformed System Exclusive message was not sent"));
      return;
    }
    transmit(reinterpret_cast<const unsigned char*>(sysExData_.data()), sysExData_.size());
    return;
  }
  const bool validStatus = midi::isStatusByte(status_) && status_ != midi::kSysExEnd;
  // Both data bytes are checked even where the message is shorter: a Program Change (C0) with
  // data2 at 200 is rejected, although only two bytes would go out.
  if (!validStatus || !midi::isDataByte(data1_) || !midi::isDataByte(data2_)) {
    reportError(ErrorCode::Notice, QStringLiteral("A malformed MIDI message (%1 %2 %3) was not sent")
                                       .arg(status_, 0, 16).arg(data1_, 0, 16).arg(data2_, 0, 16));
    return;
  }
  const unsigned char bytes[3] = {static_cast<unsigned char>(status_),
                                  static_cast<unsigned char>(data1_),
                                  static_cast<unsigned char>(data2_)};
  transmit(bytes, midi::messageLengthForStatus(bytes[0]));
}

void MIDIOutput::transmit(const unsigned char* data, std::size_t size) {
  const auto arrival = backend_.arrivalRelay().claim(data, size);
  // Full is returned only for the first refusal in a run, so a flood gives one error here; the
  // sender counts the rest.
  if (sender_->hand(data, size, arrival) != OutputSender::Handed::Full) return;
  reportError(ErrorCode::SendFailed,
              QStringLiteral("The MIDI output \"%1\" has not kept up with what it was sent: %2 MiB wait to go "
                             "out. Messages that find no room are not sent; how many is reported once it has "
                             "caught up, or is closed.")
                  .arg(QString::fromStdString(openDeviceName()))
                  .arg(OutputSender::kCapacity >> 20));
}

void MIDIOutput::onWake() {
  ui_.check("MIDIOutput::onWake");
  // Acknowledged before the reports are read, so that one arriving meanwhile wakes the port again.
  wakeup_->acknowledge(wakeFd_);
  if (sender_) {
    for (auto& report : sender_->takeReports()) {
      // The MIDI system stopped answering: nothing will go out any more, so the port closes now
      // with one report, instead of one per message until the port hears that the device is gone.
      if (report.systemFailed && sender_) {
        report.failure.sentence += " The MIDI output port for \"" + openDeviceName() + "\" was closed.";
        // This moves sender_ away, hence the test above for later reports; the loop goes on over
        // the list already taken.
        close(Retire::Drop);
      }
      reportError(report.failure);
    }
  }
  if (closed_)
    for (const auto& report : closed_->takeReports())
      reportError(report.failure);
  for (auto it = retiring_.begin(); it != retiring_.end();) {
    const bool finished = (*it)->finished();  // first: a sender reports nothing after it finished
    for (const auto& report : (*it)->takeReports())
      reportError(report.failure);
    // Erasing only finished senders means the destructor joins a thread that is at its end, so the
    // UI thread is not held up.
    it = finished ? retiring_.erase(it) : it + 1;
  }
}

}  // namespace PortkitLib
