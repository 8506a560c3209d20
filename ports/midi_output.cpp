#include "ports/midi_output.h"

#include <algorithm>
#include <limits>

#include "midi/midi_stream_parser.h"

namespace PortkitLib {

namespace {
constexpr int kAliveCheckIntervalMs = 500;
const char* const kNoVirtualPort = "Virtual output (not available)";

bool isDataByte(std::int16_t value) { return value >= 0 && value < 0x80; }
}  // namespace

MIDIOutput::MIDIOutput(MidiBackend& backend, QObject* parent) : QObject(parent), backend_(backend) {
  aliveTimer_.setInterval(kAliveCheckIntervalMs);
  connect(&aliveTimer_, &QTimer::timeout, this, &MIDIOutput::checkDeviceAlive);
}

MIDIOutput::~MIDIOutput() = default;

void MIDIOutput::setPortCommand(PortCommand command) {
  emit PortCommandIssued(command);
  switch (command) {
    case PortCommand::Open: open(); break;
    case PortCommand::Close: close(); break;
    case PortCommand::Send: send(); break;
    default: break;  // input commands; an output ignores them
  }
}

std::int16_t MIDIOutput::DeviceCount() {
  devices_ = backend_.outputDeviceNames();
  devicesListed_ = true;
  return static_cast<std::int16_t>(
      std::min<std::size_t>(devices_.size(), std::numeric_limits<std::int16_t>::max()));
}

std::string MIDIOutput::DeviceName() {
  if (deviceIndex_ == kVirtualDevice) return backend_.virtualOutputName().value_or(kNoVirtualPort);
  if (!devicesListed_) DeviceCount();
  if (deviceIndex_ < 0 || static_cast<std::size_t>(deviceIndex_) >= devices_.size()) return {};
  return devices_[static_cast<std::size_t>(deviceIndex_)];
}

void MIDIOutput::open() {
  if (connection_) close();
  const std::string name = DeviceName();
  if (name.empty()) {
    reportError(ErrorCode::Notice,
                QStringLiteral("MIDI output device %1 does not exist").arg(deviceIndex_));
    return;
  }
  std::string error;
  connection_ = backend_.openOutput(DeviceRef{deviceIndex_ == kVirtualDevice, name}, error);
  if (!connection_) {
    reportError(ErrorCode::Notice,
                QString::fromStdString("Cannot open MIDI output \"" + name + "\": " + error));
    return;
  }
  openDeviceName_ = name;
  portState_ = kPortOpen;
  sendFailureReported_ = false;
  aliveTimer_.start();
}

void MIDIOutput::close() {
  aliveTimer_.stop();
  connection_.reset();
  portState_ = kPortClosed;
  openDeviceName_.clear();
}

void MIDIOutput::send() {
  if (!connection_) return;
  if (status_ == 0xF0) {
    const bool wellFormed = sysExData_.size() >= 2 && sysExData_.front() == '\xF0' &&
                            sysExData_.back() == '\xF7';
    if (!wellFormed) {
      reportError(ErrorCode::Notice, QStringLiteral("A malformed System Exclusive message was not sent"));
      return;
    }
    transmit(reinterpret_cast<const unsigned char*>(sysExData_.data()), sysExData_.size());
    return;
  }
  const bool validStatus = status_ >= 0x80 && status_ <= 0xFF && status_ != 0xF7;
  if (!validStatus || !isDataByte(data1_) || !isDataByte(data2_)) {
    reportError(ErrorCode::Notice, QStringLiteral("A malformed MIDI message (%1 %2 %3) was not sent")
                                       .arg(status_, 0, 16).arg(data1_, 0, 16).arg(data2_, 0, 16));
    return;
  }
  const unsigned char bytes[3] = {static_cast<unsigned char>(status_),
                                  static_cast<unsigned char>(data1_),
                                  static_cast<unsigned char>(data2_)};
  transmit(bytes, messageLengthForStatus(bytes[0]));
}

void MIDIOutput::transmit(const unsigned char* data, std::size_t size) {
  const SendResult result = connection_->send(data, size);
  if (result.ok) {
    sendFailureReported_ = false;
    return;
  }
  // The MIDI system stopped answering: nothing will go out any more, so the port closes now with
  // one report, instead of one report per message until the next liveness check.
  if (result.code == static_cast<int>(ErrorCode::MidiSystemFailure)) {
    const auto name = openDeviceName_;
    close();
    reportError(ErrorCode::MidiSystemFailure,
                QString::fromStdString(result.message + " The MIDI output port for \"" + name + "\" was closed."));
    return;
  }
  // A failing device would otherwise raise one report per message: report the first of a run.
  if (result.code == static_cast<int>(ErrorCode::SendFailed) && sendFailureReported_) return;
  sendFailureReported_ = result.code == static_cast<int>(ErrorCode::SendFailed);
  reportError(static_cast<ErrorCode>(result.code), QString::fromStdString(result.message));
}

void MIDIOutput::checkDeviceAlive() {
  if (!connection_ || connection_->isAlive()) return;
  const auto name = openDeviceName_;
  close();
  reportError(ErrorCode::DeviceVanished,
              QString::fromStdString("The MIDI output device \"" + name +
                                     "\" is no longer available. The output port was closed."));
}

void MIDIOutput::reportError(ErrorCode code, const QString& message) {
  QMetaObject::invokeMethod(
      this, [this, code, message] { emit Error(static_cast<std::int16_t>(code), message); },
      Qt::QueuedConnection);
}

}  // namespace PortkitLib
