#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/midi_backend.h"

namespace PortkitLib {

namespace jack {
class JackSession;
}

//! MidiBackend on libjack: one client holding the program's input and output ports, registered
//! as they are opened. UI-thread object like its base; the connections it opens may outlive it.
class JackBackend : public MidiBackend {
 public:
  struct Names {
    std::string client = "Sonvue";
    std::string virtualInput = "Sonvue In";    // also the port that device inputs come in at
    std::string virtualOutput = "Sonvue Out";  // also the port that device outputs go out of
  };

  //! Why not, when no JACK server runs: none is started.
  static OrFailure<std::unique_ptr<JackBackend>> create(const Names& names);
  ~JackBackend() override;

  std::string systemName() const override { return "JACK"; }
  std::vector<std::string> inputDeviceNames() override;
  std::vector<std::string> outputDeviceNames() override;
  std::optional<std::string> virtualInputName() const override { return names_.virtualInput; }
  std::optional<std::string> virtualOutputName() const override { return names_.virtualOutput; }
  OrFailure<std::unique_ptr<InputConnection>> openInput(const DeviceRef& device, InputSink& sink) override;
  OrFailure<std::unique_ptr<OutputConnection>> openOutput(const DeviceRef& device) override;

  //! Largest message one send() can carry, in bytes; known once an output has been opened, 0
  //! before.
  std::size_t maxMessageSize() const;
  //! Messages forwarded from an input that went out later than one period after they arrived
  //! (the program took longer than a period to pass them on, or a port buffer was full), on the
  //! JACK server in use now.
  std::uint64_t missedTurns() const;

 private:
  explicit JackBackend(const Names& names);
  //! The session to list and open on, or null while no server answers. Once the server has died,
  //! the dead client is closed when no connection made on it is left (libjack starts afresh
  //! only when none of its clients is open), and a new one is made as soon as a server answers.
  jack::JackSession* current();

  Names names_;
  std::shared_ptr<jack::JackSession> session_;
};

}  // namespace PortkitLib
