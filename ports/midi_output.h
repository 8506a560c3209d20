#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/port_codes.h"

namespace PortkitLib {

//! A MIDI output port. Device −1 is the program's own virtual output, where the MIDI system has
//! virtual ports. All members are for the UI thread; `Error` is raised from the event loop, never
//! from inside a member call.
class MIDIOutput : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int16_t kVirtualDevice = -1;

  explicit MIDIOutput(MidiBackend& backend, QObject* parent = nullptr);
  ~MIDIOutput() override;

  void setPortCommand(PortCommand command);

  void setDeviceIndex(std::int16_t index) { deviceIndex_ = index; }
  std::int16_t DeviceIndex() const { return deviceIndex_; }
  std::string DeviceName();
  //! Takes a fresh look at the devices present; DeviceName and Open use that list.
  std::int16_t DeviceCount();
  std::int16_t PortState() const { return portState_; }

  void setStatus(std::int16_t status) { status_ = status; }
  void setData1(std::int16_t data1) { data1_ = data1; }
  void setData2(std::int16_t data2) { data2_ = data2; }
  void setSysExData(const std::string& data) { sysExData_ = data; }

 signals:
  //! Raised for every command issued, before it runs: lets tests and diagnostics see the order.
  void PortCommandIssued(PortkitLib::PortCommand command);
  void Error(std::int16_t ErrorCode, const QString& ErrorMessage);

 private:
  void open();
  void close();
  void send();
  void transmit(const unsigned char* data, std::size_t size);
  void checkDeviceAlive();
  void reportError(ErrorCode code, const QString& message);

  MidiBackend& backend_;
  std::unique_ptr<OutputConnection> connection_;
  std::string openDeviceName_;
  std::vector<std::string> devices_;
  bool devicesListed_ = false;
  std::int16_t deviceIndex_ = 0;
  std::int16_t portState_ = kPortClosed;
  std::int16_t status_ = 0;
  std::int16_t data1_ = 0;
  std::int16_t data2_ = 0;
  std::string sysExData_;
  bool sendFailureReported_ = false;
  QTimer aliveTimer_;
};

}  // namespace PortkitLib
