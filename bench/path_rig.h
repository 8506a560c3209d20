#pragma once

// The message path wired as the main window wires it, over the in-memory backend: a keyboard
// "Keys" on the input, a synth "Synth" on the output, both open. The window is a FakeHost with
// the display off and Qt's real event pump behind every yield.

#include <QObject>

#include "messages/message_path.h"
#include "tests/support/fake_host.h"
#include "tests/support/port_fixture.h"

namespace bench {

class PathRig : public testsupport::PortFixture {
 public:
  PathRig() {
    host_.inputShown = false;
    QObject::connect(&input, &PortkitLib::MIDIInput::Message, [this] { path_.MIDIInput1_Message(); });
    openBoth();
  }

 private:
  testsupport::FakeHost host_;
  PIANO1 state_;
  MessagePath path_{input, output, state_, host_};
};

}  // namespace bench
