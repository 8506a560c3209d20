#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/port_base.h"
#include "ports/port_codes.h"

namespace PortkitLib {

//! A MIDI output port. Device −1 is the program's own virtual output, where the MIDI system has
//! virtual ports. All members are for the UI thread; `Error` is raised from the event loop, never
//! from inside a member call.
class MIDIOutput : public PortBase {
  Q_OBJECT

 public:
  static constexpr std::int16_t kVirtualDevice = -1;

  explicit MIDIOutput(MidiBackend& backend, QObject* parent = nullptr);
  ~MIDIOutput() override;

  void setPortCommand(PortCommand command);
  std::string DeviceName();

  void setStatus(std::int16_t status) { status_ = status; }
  void setData1(std::int16_t data1) { data1_ = data1; }
  void setData2(std::int16_t data2) { data2_ = data2; }
  void setSysExData(const std::string& data) { sysExData_ = data; }

 private:
  std::vector<std::string> listDevices() override;
  bool connectionAlive() override;
  void closePort() override { close(); }

  void open();
  void close();
  void send();
  void transmit(const unsigned char* data, std::size_t size);

  std::unique_ptr<OutputConnection> connection_;
  std::int16_t status_ = 0;
  std::int16_t data1_ = 0;
  std::int16_t data2_ = 0;
  std::string sysExData_;
  bool sendFailureReported_ = false;
};

}  // namespace PortkitLib
