#pragma once

#include <QObject>

#include <string>

#include "messages/message_path.h"
#include "tests/support/fake_host.h"
#include "tests/support/port_fixture.h"

namespace sonvue_test {

//! The message path wired as the main window wires it, over PortFixture's keyboard and synth, both
//! open. The window is a FakeHost, with Qt's real event pump behind every yield.
struct PathFixture : PortFixture {
  PathFixture() {
    QObject::connect(&input, &PortkitLib::MIDIInput::Message, [this] { path.MIDIInput1_Message(); });
    openBoth();
  }
  //! Plays raw bytes on the keyboard and lets the path handle them.
  void playAndDrain(const std::string& raw) {
    play(raw);
    settle();
  }

  PIANO1 state;
  FakeHost host;
  MessagePath path{input, output, state, host};
};

}  // namespace sonvue_test
