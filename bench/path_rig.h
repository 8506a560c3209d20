#pragma once

// The message path wired as the main window wires it, over the in-memory backend: a keyboard
// "Keys" on the input, a synth "Synth" on the output, both open.

#include <QCoreApplication>
#include <QObject>

#include <string>
#include <vector>

#include "messages/message_path.h"
#include "keys_and_synth.h"

namespace bench {

class PathRig : public KeysAndSynth {
 public:
  explicit PathRig(MonitorHost& host) : path_(input_, output_, state_, host) {
    QObject::connect(&input_, &PortkitLib::MIDIInput::Message, [this] { path_.MIDIInput1_Message(); });
    input_.setDeviceIndex(0);
    input_.setPortCommand(PortkitLib::PortCommand::Open);
    input_.setPortCommand(PortkitLib::PortCommand::Start);
    output_.setDeviceIndex(0);
    output_.setPortCommand(PortkitLib::PortCommand::Open);
  }



 private:
  PortkitLib::MIDIInput input_{backend};
  PortkitLib::MIDIOutput output_{backend};
  PIANO1 state_;
  MessagePath path_;
};

}  // namespace bench
