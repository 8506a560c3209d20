#pragma once

#include <string>
#include <vector>

#include "ports/midi_output.h"
#include "tests/support/in_memory_backend.h"

namespace sonvue_test {

//! What an in-memory device got through an output port, which sends on a thread of its own:
//! counts the messages the port was handed (each Send while it is open) and waits until the
//! device has had every one of them, whether it took them or refused them.
class OutputDelivery {
 public:
  OutputDelivery(PortkitLib::MIDIOutput& output, const PortkitLib::InMemoryBackend& backend, std::string device)
      : output_(output), backend_(backend), device_(std::move(device)), ended_(backend.sendsEnded(device_)) {
    counting_ = QObject::connect(&output, &PortkitLib::MIDIOutput::portCommandIssued, [this](PortkitLib::PortCommand c) {
      if (c == PortkitLib::PortCommand::Send && output_.PortState() == PortkitLib::kPortOpen) ++ended_;
    });
  }
  ~OutputDelivery() { QObject::disconnect(counting_); }
  OutputDelivery(const OutputDelivery&) = delete;
  OutputDelivery& operator=(const OutputDelivery&) = delete;

  //! Every message the device got, once it has had all that the port was handed.
  std::vector<std::string> got() const {
    backend_.waitForSendsEnded(device_, ended_);
    return backend_.sent(device_);
  }

 private:
  PortkitLib::MIDIOutput& output_;
  const PortkitLib::InMemoryBackend& backend_;
  std::string device_;
  std::size_t ended_;  // sends the device will have ended once it had them all
  QMetaObject::Connection counting_;
};

}  // namespace sonvue_test
