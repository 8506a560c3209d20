#include "ports/midi_input.h"

#include <limits>

namespace PortkitLib {

namespace {
constexpr int kAliveCheckIntervalMs = 500;
// Parsed messages cost a string and a queue node each; beyond this many the backlog stays raw.
constexpr std::size_t kReadAhead = 4096;
const std::string kNoSysEx;
}  // namespace

MIDIInput::MIDIInput(MidiBackend& backend, QObject* parent)
    : QObject(parent),
      backend_(backend),
      parser_([this](std::string&& message) { enqueue(std::move(message)); },
              [this](const std::string& reason) {
                reportError(ErrorCode::Notice, QString::fromStdString("MIDI input: " + reason));
              }),
      wakeNotifier_(handOff_.wakeFd(), QSocketNotifier::Read) {
  aliveTimer_.setInterval(kAliveCheckIntervalMs);
  connect(&aliveTimer_, &QTimer::timeout, this, &MIDIInput::checkDeviceAlive);
  connect(&wakeNotifier_, &QSocketNotifier::activated, this, &MIDIInput::onWake);
}

MIDIInput::~MIDIInput() { connection_.reset(); }

void MIDIInput::setPortCommand(PortCommand command) {
  emit PortCommandIssued(command);
  switch (command) {
    case PortCommand::Open: open(); break;
    case PortCommand::Close: close(); break;
    case PortCommand::Start:
      if (portState_ == kPortOpen) {
        takeInbox(Take::All);  // what arrived while stopped is discarded, never queued late
        parser_.reset();  // and a message that the gap cut in two is not spliced together
        portState_ = kPortStarted;
      }
      break;
    case PortCommand::Stop:
      if (portState_ == kPortStarted) {
        takeInbox(Take::All);  // what arrived while started is still queued
        portState_ = kPortOpen;
      }
      break;
    case PortCommand::Dequeue: dequeue(); break;
    case PortCommand::Send: break;  // an output command; an input ignores it
  }
}

void MIDIInput::setDeviceIndex(std::int16_t index) { deviceIndex_ = index; }

std::int16_t MIDIInput::DeviceCount() {
  devices_ = backend_.inputDeviceNames();
  if (auto virtualName = backend_.virtualInputName()) devices_.push_back(*virtualName);
  devicesListed_ = true;
  const auto count = devices_.size();
  return static_cast<std::int16_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::int16_t>::max()));
}

std::string MIDIInput::DeviceName() {
  if (!devicesListed_) DeviceCount();
  if (deviceIndex_ < 0 || static_cast<std::size_t>(deviceIndex_) >= devices_.size()) return {};
  return devices_[static_cast<std::size_t>(deviceIndex_)];
}

void MIDIInput::open() {
  if (connection_) close();
  if (!devicesListed_) DeviceCount();
  if (deviceIndex_ < 0 || static_cast<std::size_t>(deviceIndex_) >= devices_.size()) {
    reportError(ErrorCode::Notice,
                QStringLiteral("MIDI input device %1 does not exist").arg(deviceIndex_));
    return;
  }
  const auto index = static_cast<std::size_t>(deviceIndex_);
  const bool isVirtual = backend_.virtualInputName() && index + 1 == devices_.size();
  std::string error;
  parser_.reset();
  connection_ = backend_.openInput(DeviceRef{isVirtual, devices_[index]}, *this, error);
  if (!connection_) {
    reportError(ErrorCode::Notice, QString::fromStdString("Cannot open MIDI input \"" +
                                                          devices_[index] + "\": " + error));
    return;
  }
  openDeviceName_ = devices_[index];
  portState_ = kPortOpen;
  aliveTimer_.start();
}

void MIDIInput::close() {
  aliveTimer_.stop();
  // After the connection is gone the MIDI system calls back no more; whatever it sent before
  // then was received while started and stays queued, whole messages only.
  connection_.reset();
  if (portState_ == kPortStarted) takeInbox(Take::All);
  handOff_.take([](const unsigned char*, std::size_t) {}, [] {});
  parser_.reset();
  portState_ = kPortClosed;
  openDeviceName_.clear();
}

void MIDIInput::receiveBytes(const unsigned char* data, std::size_t size) {
  handOff_.postBytes(data, size);
}

void MIDIInput::receiveError(int code, const std::string& message) { handOff_.postError(code, message); }

void MIDIInput::takeInbox(Take amount) {
  const bool started = portState_ == kPortStarted;
  handOff_.take(
      [this, started](const unsigned char* data, std::size_t size) {
        if (started) parser_.feed(data, size);
      },
      // Bytes before this chunk were lost: a message they cut short is not spliced together.
      [this] { parser_.reset(); },
      [this, amount] { return amount == Take::All || queue_.size() < kReadAhead; });
  InputHandOff::Error error;
  while (handOff_.takeError(error))
    reportError(static_cast<ErrorCode>(error.code), QString::fromStdString(error.text));
  reportLoss();
}

void MIDIInput::reportLoss() {
  const InputHandOff::Loss loss = handOff_.takeLoss();
  if (loss.bytes == 0) return;
  reportError(ErrorCode::InputLost,
              QStringLiteral("MIDI input came faster than the program could take it: %1 messages "
                             "(%2 bytes) were lost at the input.")
                  .arg(loss.messages)
                  .arg(loss.bytes));
}

void MIDIInput::onWake() {
  handOff_.acknowledgeWake();
  onInboxReady();
}

void MIDIInput::onInboxReady() {
  takeInbox();
  if (!queue_.empty()) emit Message();
}

void MIDIInput::requestMessage() {
  QMetaObject::invokeMethod(this, &MIDIInput::onInboxReady, Qt::QueuedConnection);
}

void MIDIInput::enqueue(std::string&& message) {
  if (statusFilter_[static_cast<unsigned char>(message.front())]) return;
  queue_.push_back(QueuedMessage{nextId_++, std::move(message)});
}

const MIDIInput::QueuedMessage* MIDIInput::front() {
  takeInbox();
  return queue_.empty() ? nullptr : &queue_.front();
}

int MIDIInput::QueuedCount() {
  takeInbox();
  return static_cast<int>(std::min<std::size_t>(queue_.size(), std::numeric_limits<int>::max()));
}

std::int16_t MIDIInput::Status() {
  const auto* message = front();
  return message ? static_cast<unsigned char>(message->bytes[0]) : 0;
}

std::int16_t MIDIInput::Data1() {
  const auto* message = front();
  if (!message || message->bytes[0] == '\xF0' || message->bytes.size() < 2) return 0;
  return static_cast<unsigned char>(message->bytes[1]);
}

std::int16_t MIDIInput::Data2() {
  const auto* message = front();
  if (!message || message->bytes[0] == '\xF0' || message->bytes.size() < 3) return 0;
  return static_cast<unsigned char>(message->bytes[2]);
}

const std::string& MIDIInput::SysExData() {
  const auto* message = front();
  if (!message || message->bytes[0] != '\xF0') return kNoSysEx;
  return message->bytes;
}

std::uint64_t MIDIInput::MessageId() {
  const auto* message = front();
  return message ? message->id : 0;
}

void MIDIInput::dequeue() {
  takeInbox();
  if (!queue_.empty()) queue_.pop_front();
}

void MIDIInput::setStatusFilter(int statusByte, bool filtered) {
  if (statusByte >= 0 && statusByte < 256) statusFilter_[static_cast<std::size_t>(statusByte)] = filtered;
}

void MIDIInput::checkDeviceAlive() {
  if (!connection_ || connection_->isAlive()) return;
  const auto name = openDeviceName_;
  close();
  reportError(ErrorCode::DeviceVanished,
              QString::fromStdString("The MIDI input device \"" + name +
                                     "\" is no longer available. The input port was closed."));
}

void MIDIInput::reportError(ErrorCode code, const QString& message) {
  QMetaObject::invokeMethod(
      this, [this, code, message] { emit Error(static_cast<std::int16_t>(code), message); },
      Qt::QueuedConnection);
}

}  // namespace PortkitLib
