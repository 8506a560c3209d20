#include "ports/midi_input.h"

#include <limits>

#include "midi/midi_bytes.h"

namespace PortkitLib {

namespace {
// Parsed messages cost a string and a queue node each; beyond this many the backlog stays raw.
constexpr std::size_t kReadAhead = 4096;
const std::string kNoSysEx;

bool isSysEx(const std::string& message) {
  return static_cast<unsigned char>(message.front()) == midi::kSysExStart;
}
}  // namespace

MIDIInput::MIDIInput(MidiBackend& backend, QObject* parent)
    : PortBase(backend, "input", parent),
      parser_([this](std::string&& message) { enqueue(std::move(message)); },
              [this](const std::string& reason) {
                reportError(ErrorCode::Notice, QString::fromStdString("MIDI input: " + reason));
              }),
      wakeNotifier_(handOff_.wakeFd(), QSocketNotifier::Read) {
  connect(&wakeNotifier_, &QSocketNotifier::activated, this, &MIDIInput::onWake);
}

MIDIInput::~MIDIInput() {
  connection_.reset();
  closed_.reset();
}

void MIDIInput::setPortCommand(PortCommand command) {
  ui_.check("MIDIInput::setPortCommand");
  emit portCommandIssued(command);
  switch (command) {
    case PortCommand::Open: open(); break;
    case PortCommand::Close: close(Queued::Drop); break;
    case PortCommand::Start:
      if (portState_ == kPortOpen) {
        // What arrived while stopped is discarded, never queued late, and a message that the gap
        // cut in two is not spliced together. What arrived between Open and the first Start is
        // the beginning of the stream: a device may start sending the moment it is connected.
        if (stoppedSinceOpen_) {
          takeInbox(Take::All);
          parser_.reset();
        }
        portState_ = kPortStarted;
      }
      break;
    case PortCommand::Stop:
      if (portState_ == kPortStarted) {
        takeInbox(Take::All);  // what arrived while started is still queued
        reportWhatWentWrong();
        portState_ = kPortOpen;
        stoppedSinceOpen_ = true;
      }
      break;
    case PortCommand::Dequeue: dequeue(); break;
    case PortCommand::Send: break;  // an output command; an input ignores it
  }
}

std::vector<std::string> MIDIInput::listDevices() {
  auto devices = backend_.inputDeviceNames();
  if (auto virtualName = backend_.virtualInputName()) devices.push_back(*virtualName);
  return devices;
}

bool MIDIInput::connectionAlive() { return connection_ && connection_->isAlive(); }

std::string MIDIInput::DeviceName() {
  ui_.check("MIDIInput::DeviceName");
  const std::string* name = listedDevice(DeviceIndex());
  return name ? *name : std::string();
}

void MIDIInput::open() {
  if (connection_) close(Queued::Drop);
  const std::string* name = listedDevice(DeviceIndex());
  if (!name) {
    reportError(ErrorCode::Notice,
                QStringLiteral("MIDI input device %1 does not exist").arg(DeviceIndex()));
    return;
  }
  // The virtual input is listed last; a device of the same name is listed before it.
  const bool isVirtual = backend_.virtualInputName() && static_cast<std::size_t>(DeviceIndex()) + 1 == listedDeviceCount();
  const DeviceRef device{isVirtual, *name};
  parser_.reset();
  if (closed_ && closedDevice_ == device && closed_->isAlive() && closed_->resume()) {
    connection_ = std::move(closed_);
  } else {
    releaseClosed();
    auto opened = backend_.openInput(device, *this);
    if (!opened) {
      reportError(opened.failure().code, QString::fromStdString("Cannot open MIDI input \"" + device.name +
                                                                "\": " + opened.failure().sentence));
      return;
    }
    connection_ = std::move(*opened);
  }
  openDevice_ = device;
  stoppedSinceOpen_ = false;
  markOpen(device.name);
}

void MIDIInput::close(Queued queued) {
  // After the connection is paused or gone the MIDI system calls back no more. A device that went
  // away is not kept.
  if (connection_ && queued == Queued::Drop) {
    releaseClosed();
    connection_->pause();
    closed_ = std::move(connection_);
    closedDevice_ = openDevice_;
    QMetaObject::invokeMethod(this, &MIDIInput::releaseClosed, Qt::QueuedConnection);
  }
  connection_.reset();
  if (queued == Queued::Keep && portState_ == kPortStarted) {
    takeInbox(Take::All);
    reportWhatWentWrong();
  }
  if (queued == Queued::Drop) queue_.clear();
  handOff_.take([](const unsigned char*, std::size_t, std::optional<ArrivalTime>) {}, [] {});
  parser_.reset();
  markClosed();
}

void MIDIInput::releaseClosed() { closed_.reset(); }

void MIDIInput::receiveBytes(const unsigned char* data, std::size_t size) {
  handOff_.postBytes(data, size);
}

void MIDIInput::receiveBytesAt(const unsigned char* data, std::size_t size, ArrivalTime arrival) {
  handOff_.postBytes(data, size, arrival);
}

void MIDIInput::receiveError(const PortFailure& failure) { handOff_.postError(failure); }

void MIDIInput::receiveCountedError(const CountedFailure& failure, std::uint64_t times) {
  handOff_.postCountedError(failure, times);
}

void MIDIInput::takeInbox(Take amount) {
  const bool started = portState_ == kPortStarted;
  handOff_.take(
      [this, started](const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
        if (!started) return;
        feeding_ = arrival;
        parser_.feed(data, size);
      },
      // Bytes before this chunk were lost: a message they cut short is not spliced together.
      [this] { parser_.reset(); },
      [this, amount] { return amount == Take::All || queue_.size() < kReadAhead; });
}

void MIDIInput::reportWhatWentWrong() {
  while (const auto failure = handOff_.takeError()) reportError(*failure);
  const InputHandOff::Loss loss = handOff_.takeLoss();
  if (loss.bytes == 0) return;
  reportError(ErrorCode::InputLost,
              QStringLiteral("MIDI input came faster than the program could take it: %1 messages "
                             "(%2 bytes) were lost at the input.")
                  .arg(loss.messages)
                  .arg(loss.bytes));
}

void MIDIInput::onWake() {
  ui_.check("MIDIInput::onWake");
  handOff_.acknowledgeWake();
  onInboxReady();
}

// Failures and losses wake the program as input does; only a wake looks for them, so looking at
// the queue, as the message path does several times a message, costs no more than that.
void MIDIInput::onInboxReady() {
  takeInbox();
  reportWhatWentWrong();
  if (!queue_.empty()) emit Message();
}

void MIDIInput::requestMessage() {
  ui_.check("MIDIInput::requestMessage");
  QMetaObject::invokeMethod(this, &MIDIInput::onInboxReady, Qt::QueuedConnection);
}

void MIDIInput::enqueue(std::string&& message) {
  if (statusFilter_[static_cast<unsigned char>(message.front())]) return;
  queue_.push_back(QueuedMessage{nextId_++, std::move(message), feeding_});
}

const MIDIInput::QueuedMessage* MIDIInput::front() {
  ui_.check("MIDIInput::Status, Data1, Data2, SysExData or messageId");
  takeInbox();
  return queue_.empty() ? nullptr : &queue_.front();
}

int MIDIInput::QueuedCount() {
  ui_.check("MIDIInput::QueuedCount");
  takeInbox();
  return static_cast<int>(std::min<std::size_t>(queue_.size(), std::numeric_limits<int>::max()));
}

std::int16_t MIDIInput::Status() {
  const auto* message = front();
  return message ? static_cast<unsigned char>(message->bytes[0]) : 0;
}

std::int16_t MIDIInput::Data1() {
  const auto* message = front();
  if (!message || isSysEx(message->bytes) || message->bytes.size() < 2) return 0;
  return static_cast<unsigned char>(message->bytes[1]);
}

std::int16_t MIDIInput::Data2() {
  const auto* message = front();
  if (!message || isSysEx(message->bytes) || message->bytes.size() < 3) return 0;
  return static_cast<unsigned char>(message->bytes[2]);
}

const std::string& MIDIInput::SysExData() {
  const auto* message = front();
  if (!message || !isSysEx(message->bytes)) return kNoSysEx;
  return message->bytes;
}

std::uint64_t MIDIInput::messageId() {
  const auto* message = front();
  return message ? message->id : 0;
}

void MIDIInput::dequeue() {
  takeInbox();
  if (queue_.empty()) return;
  // An output that forwards this message next takes its arrival time along.
  backend_.arrivalRelay().noteTaken(std::move(queue_.front().bytes), queue_.front().arrival);
  queue_.pop_front();
}

void MIDIInput::setStatusFilter(int statusByte, bool filtered) {
  ui_.check("MIDIInput::setStatusFilter");
  if (statusByte >= 0 && statusByte < 256) statusFilter_[static_cast<std::size_t>(statusByte)] = filtered;
}

}  // namespace PortkitLib
