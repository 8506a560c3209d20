#include "ports/midi_output.h"

#include "midi/midi_bytes.h"
#include "midi/midi_stream_parser.h"

namespace PortkitLib {

namespace {
const char* const kNoVirtualPort = "Virtual output (not available)";
}  // namespace

MIDIOutput::MIDIOutput(MidiBackend& backend, QObject* parent) : PortBase(backend, "output", parent) {}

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

std::vector<std::string> MIDIOutput::listDevices() { return backend_.outputDeviceNames(); }

bool MIDIOutput::connectionAlive() { return connection_ && connection_->isAlive(); }

std::string MIDIOutput::DeviceName() {
  if (DeviceIndex() == kVirtualDevice) return backend_.virtualOutputName().value_or(kNoVirtualPort);
  const std::string* name = listedDevice(DeviceIndex());
  return name ? *name : std::string();
}

void MIDIOutput::open() {
  if (connection_) close();
  const std::string name = DeviceName();
  if (name.empty()) {
    reportError(ErrorCode::Notice,
                QStringLiteral("MIDI output device %1 does not exist").arg(DeviceIndex()));
    return;
  }
  std::string error;
  connection_ = backend_.openOutput(DeviceRef{DeviceIndex() == kVirtualDevice, name}, error);
  if (!connection_) {
    reportError(ErrorCode::Notice,
                QString::fromStdString("Cannot open MIDI output \"" + name + "\": " + error));
    return;
  }
  sendFailureReported_ = false;
  markOpen(name);
}

void MIDIOutput::close() {
  connection_.reset();
  markClosed();
}

void MIDIOutput::send() {
  if (!connection_) return;
  if (status_ == midi::kSysExStart) {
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
  const SendResult result = connection_->send(data, size);
  if (result.ok) {
    sendFailureReported_ = false;
    return;
  }
  // The MIDI system stopped answering: nothing will go out any more, so the port closes now with
  // one report, instead of one report per message until the port hears that the device is gone.
  if (result.code == static_cast<int>(ErrorCode::MidiSystemFailure)) {
    const auto name = openDeviceName();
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

}  // namespace PortkitLib
