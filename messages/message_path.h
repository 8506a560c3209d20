#pragma once

#include <cstdint>
#include <optional>

#include "messages/monitor_host.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "messages/piano1.h"

//! The path from the input port to the output port: drains the input queue, passes Note On/Off
//! through the duplicate-note guard and SysEx through the reset filter, forwards the survivors and
//! writes the display lines.
class MessagePath {
 public:
  MessagePath(PortkitLib::MIDIInput& input, PortkitLib::MIDIOutput& output, PIANO1& state,
              MonitorHost& host);

  //! Most messages one run handles before it hands the rest to a later run (see below).
  static constexpr int kMessagesPerRun = 128;

  //! Handler of the input's Message event: runs until the queue is empty. It yields to the UI
  //! between messages, and a nested run may start in a yield; each queued message is still
  //! forwarded exactly once and in queue order, because a message is taken from the queue, checked,
  //! sent and shown with no yield in between, and a run whose message was taken by a nested run
  //! while it yielded starts over with the next one.
  //!
  //! Under a flood the queue may never be empty. So that nesting cannot grow without end and a
  //! handler that a run interrupted (the count display's wait, a timer tick, the device dialog)
  //! gets its turn, a Message raised by a run's own yield is left to that run, and a run stops
  //! after kMessagesPerRun messages and has the input raise Message again for the rest. A Message
  //! raised further in, in a pump or an event loop that runs inside the yield (a drag of text and
  //! a modal box run loops of their own), is handled there: the run it interrupted waits for it.
  void MIDIInput1_Message();

 private:
  //! Where the UI's event handling stands: pumps under way and event loops running.
  struct Nesting {
    int pumpDepth = 0;
    int eventLoopLevel = 0;
    bool operator==(const Nesting&) const = default;
  };
  Nesting currentNesting() const;
  //! One yield; remembers where this run is yielding.
  bool yield();
  //! Takes the oldest message if it is still the one read as `id`; false when a nested run took it.
  bool takeIfStillOldest(std::uint64_t id);
  void handleChannelMessage(std::int16_t status, std::int16_t data1, std::int16_t data2);
  void handleSysEx();

  PortkitLib::MIDIInput& MIDIInput1;
  PortkitLib::MIDIOutput& MIDIOutput1;
  PIANO1& state_;
  MonitorHost& host_;
  std::optional<Nesting> yieldingAt_;  // inside the innermost run's current yield, if any
};
