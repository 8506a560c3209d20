#pragma once

#include "ports/midi_backend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PortkitLib {

class JackMonitor;

//! MidiBackend on RtMidi, for ALSA or JACK. UI-thread object like its base; the connections it
//! opens may outlive it.
//!
//! JACK specifics (RtMidi 5.0): a port of ours is a JACK client of its own named clientName; a
//! private libjack client (no ports) watches the server so that isAlive() is cheap and so that
//! output can be paced to JACK's cycles (RtMidi's JACK send spins forever when its ring is full
//! and its process callback silently drops what the port buffer cannot take).
class RtMidiBackend : public MidiBackend {
 public:
  enum class Api { Alsa, Jack };

  //! Names used for the program's own ports.
  struct Names {
    std::string client = "Sonvue";
    std::string virtualInput = "Sonvue In";
    std::string virtualOutput = "Sonvue Out";
  };

  //! Null with error set when the MIDI system cannot be reached. For JACK a running server is
  //! required: none is started.
  static std::unique_ptr<RtMidiBackend> create(Api api, const Names& names, std::string& error);
  ~RtMidiBackend() override;

  std::string systemName() const override;
  std::vector<std::string> inputDeviceNames() override;
  std::vector<std::string> outputDeviceNames() override;
  std::optional<std::string> virtualInputName() const override;
  std::optional<std::string> virtualOutputName() const override;
  std::unique_ptr<InputConnection> openInput(const DeviceRef& device, InputSink& sink,
                                             std::string& error) override;
  std::unique_ptr<OutputConnection> openOutput(const DeviceRef& device, std::string& error) override;

  //! Largest message one send() can carry on this system, in bytes; 0 = no fixed limit.
  std::size_t maxMessageSize() const;

  //! RtMidi's port names as shown to the user: the program's own ports (client ownClient, or
  //! JACK's renamed "ownClient-NN") left out, ALSA's trailing "client:port" address dropped
  //! unless two devices would then share a name. Index order is kept.
  static std::vector<std::string> shownDeviceNames(const std::vector<std::string>& rtmidiNames, Api api,
                                                   const std::string& ownClient);

 private:
  struct Impl;
  explicit RtMidiBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace PortkitLib
