#pragma once

// The message path wired as the main window wires it, over the in-memory backend: a keyboard
// "Keys" on the input, a synth "Synth" on the output, both open.

#include <QCoreApplication>
#include <QObject>

#include <string>
#include <vector>

#include "messages/message_path.h"
#include "ports/in_memory_backend.h"

namespace bench {

class PathRig {
 public:
  explicit PathRig(MonitorHost& host) : path_(input_, output_, state_, host) {
    QObject::connect(&input_, &PortkitLib::MIDIInput::Message, [this] { path_.MIDIInput1_Message(); });
    input_.setDeviceIndex(0);
    input_.setPortCommand(PortkitLib::PortCommand::Open);
    input_.setPortCommand(PortkitLib::PortCommand::Start);
    output_.setDeviceIndex(0);
    output_.setPortCommand(PortkitLib::PortCommand::Open);
  }

  //! Delivers each message as its own device callback, as RtMidi does, then lets the event loop
  //! raise Message once; the handler drains the whole queue.
  void playAndDrain(const std::vector<std::string>& messages) {
    for (const auto& m : messages) backend_.pushInput("Keys", m);
    QCoreApplication::processEvents();
  }

  //! What the synth got since the last call; the record is emptied so memory stays flat.
  std::size_t takeForwardedCount() {
    const std::size_t n = backend_.sent("Synth").size();
    backend_.clearSent();
    return n;
  }

 private:
  PortkitLib::InMemoryBackend backend_{{"Keys"}, {"Synth"}};
  PortkitLib::MIDIInput input_{backend_};
  PortkitLib::MIDIOutput output_{backend_};
  PIANO1 state_;
  MessagePath path_;
};

}  // namespace bench
