/*
 * Keeps a port's device list and open state, and closes the port when its device disappears.
 * markOpen() subscribes to the backend's device changes; a change notice, or the one look queued
 * at opening, runs checkDeviceAlive(), which has the subclass close the port and then queues an
 * Error. markClosed() and the destructor end the subscription.
 */
#include "ports/port_base.h"

#include <algorithm>
#include <limits>

namespace PortkitLib {

PortBase::PortBase(MidiBackend& backend, const char* direction, QObject* parent)
    : QObject(parent), backend_(backend), direction_(direction), deviceChanges_(backend.deviceChanges()) {
  ui_.take();
}

PortBase::~PortBase() { stopWatching(); }

std::int16_t PortBase::DeviceCount() {
  ui_.check("PortBase::DeviceCount");
  devices_ = listDevices();
  devicesListed_ = true;
  // Clamped before the cast: 40000 devices give 32767, where a bare cast would wrap to -25536.
  return static_cast<std::int16_t>(
      std::min<std::size_t>(devices_.size(), std::numeric_limits<std::int16_t>::max()));
}

// The pointer leads into devices_, so the next DeviceCount() invalidates it.
const std::string* PortBase::listedDevice(std::int16_t index) {
  if (!devicesListed_) DeviceCount();
  if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) return nullptr;
  return &devices_[static_cast<std::size_t>(index)];
}

void PortBase::markOpen(const std::string& deviceName) {
  ui_.check("PortBase::markOpen");
  openDeviceName_ = deviceName;
  portState_ = kPortOpen;
  // Ends an earlier subscription first; otherwise its descriptor would be overwritten and never
  // unsubscribed.
  stopWatching();
  changeFd_ = deviceChanges_->subscribe();
  if (changeFd_ >= 0) {
    changeNotifier_ = std::make_unique<QSocketNotifier>(changeFd_, QSocketNotifier::Read);
    connect(changeNotifier_.get(), &QSocketNotifier::activated, this, [this] {
      deviceChanges_->acknowledge(changeFd_);
      checkDeviceAlive();
    });
  }
  // The device may have gone between opening and subscribing, with nobody listening yet.
  QMetaObject::invokeMethod(this, &PortBase::checkDeviceAlive, Qt::QueuedConnection);
}

void PortBase::markClosed() {
  ui_.check("PortBase::markClosed");
  stopWatching();
  portState_ = kPortClosed;
  openDeviceName_.clear();
}

void PortBase::checkDeviceAlive() {
  ui_.check("PortBase::checkDeviceAlive");
  if (portState_ == kPortClosed || connectionAlive()) return;
  // Copied before closing, because markClosed() empties openDeviceName_ and the message still
  // needs the name.
  const auto name = openDeviceName_;
  closePort();
  reportError(ErrorCode::DeviceVanished,
              QStringLiteral("The MIDI %1 device \"%2\" is no longer available. The %1 port was closed.")
                  .arg(QLatin1String(direction_), QString::fromStdString(name)));
}

void PortBase::stopWatching() {
  // The notifier goes first, so it never watches a descriptor already unsubscribed.
  changeNotifier_.reset();
  if (changeFd_ >= 0) deviceChanges_->unsubscribe(changeFd_);
  changeFd_ = -1;
}

void PortBase::reportError(const PortFailure& failure) {
  reportError(failure.code, QString::fromStdString(failure.sentence));
}

// The one place the code becomes the Error event's number.
void PortBase::reportError(ErrorCode code, const QString& message) {
  ui_.check("PortBase::reportError");
  // With this as context, Qt discards the pending call if the port is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, code, message] { emit Error(static_cast<std::int16_t>(code), message); },
      Qt::QueuedConnection);
}

}  // namespace PortkitLib
