#pragma once

#include <QObject>
#include <QString>
#include <QSocketNotifier>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/port_codes.h"
#include "ports/thread_role.h"

namespace PortkitLib {

//! What MIDIInput and MIDIOutput share: the device list, the device index and port state, the
//! check that the open device is still there, and error reporting. UI thread only.
class PortBase : public QObject {
  Q_OBJECT

 public:
  ~PortBase() override;

  std::int16_t DeviceIndex() const { return deviceIndex_; }
  void setDeviceIndex(std::int16_t index) { deviceIndex_ = index; }
  //! Takes a fresh look at the devices present; DeviceName and Open use that list.
  std::int16_t DeviceCount();
  std::int16_t PortState() const { return portState_; }

 signals:
  //! Raised for every command issued, before it runs: lets tests and diagnostics see the order.
  void portCommandIssued(PortkitLib::PortCommand command);
  void Error(std::int16_t ErrorCode, const QString& ErrorMessage);

 protected:
  //! direction is "input" or "output", as the user reads it in error messages.
  PortBase(MidiBackend& backend, const char* direction, QObject* parent);

  //! The devices this port can open, in DeviceIndex order.
  virtual std::vector<std::string> listDevices() = 0;
  //! Whether the open connection still reaches its device.
  virtual bool connectionAlive() = 0;
  //! Closes the port; called when the device has gone away.
  virtual void closePort() = 0;

  //! The listed device at index (listing once if not done yet), or null.
  const std::string* listedDevice(std::int16_t index);
  std::size_t listedDeviceCount() const { return devices_.size(); }
  //! Marks the port open on the named device and starts watching that it stays there: looked at
  //! once from the event loop, then whenever the backend raises deviceChanges().
  void markOpen(const std::string& deviceName);
  //! Marks the port closed and stops watching.
  void markClosed();
  const std::string& openDeviceName() const { return openDeviceName_; }

  //! Raises Error from the event loop, never from inside the caller.
  void reportError(ErrorCode code, const QString& message);
  void reportError(const PortFailure& failure);

  MidiBackend& backend_;
  std::int16_t portState_ = kPortClosed;
  //! The thread that made the port; the members check it.
  ThreadRole ui_{"the UI thread"};

 private:
  void checkDeviceAlive();
  void stopWatching();

  const char* direction_;
  std::vector<std::string> devices_;
  bool devicesListed_ = false;
  std::int16_t deviceIndex_ = 0;
  std::string openDeviceName_;
  std::shared_ptr<WakeSignal> deviceChanges_;
  int changeFd_ = -1;
  std::unique_ptr<QSocketNotifier> changeNotifier_;
};

}  // namespace PortkitLib
