#include "messages/message_path.h"

#include <QThread>

#include <algorithm>
#include <limits>

#include "messages/display_format.h"
#include "messages/duplicate_note_guard.h"
#include "messages/sysex_reset_filter.h"
#include "midi/midi_bytes.h"

using PortkitLib::PortCommand;

namespace {

std::int16_t toInt16(int value) {
  return static_cast<std::int16_t>(std::clamp<int>(value, std::numeric_limits<std::int16_t>::min(),
                                                   std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

MessagePath::MessagePath(PortkitLib::MIDIInput& input, PortkitLib::MIDIOutput& output, PIANO1& state,
                         MonitorHost& host)
    : MIDIInput1(input), MIDIOutput1(output), state_(state), host_(host) {}

void MessagePath::MIDIInput1_Message() {
  // Raised directly inside this path's own yield: the run that yielded goes on draining.
  if (yieldingAt_ == currentNesting()) return;
  for (int handled = 0;; ++handled) {
    if (toInt16(MIDIInput1.QueuedCount()) <= 0) return;
    if (handled == kMessagesPerRun) {
      MIDIInput1.requestMessage();
      return;
    }
    if (!yield()) return;

    const std::uint64_t id = MIDIInput1.messageId();
    const std::int16_t status = MIDIInput1.Status();
    const std::int16_t data1 = MIDIInput1.Data1();
    const std::int16_t data2 = MIDIInput1.Data2();
    if (!yield()) return;

    const bool systemMessage = status >= midi::kSysExStart || status < 0;
    if (systemMessage && !MIDIInput1.SysExData().empty()) {
      // The SysEx is read again from the queue, so it is checked against the message read above.
      if (MIDIInput1.messageId() == id) handleSysEx();
    } else if (takeIfStillOldest(id) && !systemMessage) {
      // Other system messages (real-time, system common) are taken and dropped, never shown.
      handleChannelMessage(status, data1, data2);
    }
    // Both yields of the end of a run through the loop: one after the line, one before the next.
    if (!yield()) return;
    if (!yield()) return;
  }
}

MessagePath::Nesting MessagePath::currentNesting() const {
  // Qt runs some loops that no pump marks (QDrag::exec, QDialog::exec); they count here.
  return {host_.pumpDepth(), QThread::currentThread()->loopLevel()};
}

bool MessagePath::yield() {
  const std::optional<Nesting> outerRun = yieldingAt_;
  Nesting inside = currentNesting();
  ++inside.pumpDepth;
  yieldingAt_ = inside;
  const bool windowOpen = host_.PumpUiEvents();
  yieldingAt_ = outerRun;
  return windowOpen;
}

bool MessagePath::takeIfStillOldest(std::uint64_t id) {
  if (id == 0 || MIDIInput1.messageId() != id) return false;
  MIDIInput1.setPortCommand(PortCommand::Dequeue);
  return true;
}

void MessagePath::handleChannelMessage(std::int16_t status, std::int16_t data1, std::int16_t data2) {
  if (status >= midi::kNoteOff && status <= midi::kLastNoteOn &&
      DuplicateNoteGuard(state_, host_, status, data1, data2, status & midi::kChannelMask) ==
          GuardVerdict::Drop)
    return;
  if (MIDIOutput1.PortState() == PortkitLib::kPortOpen) {
    MIDIOutput1.setStatus(status);
    MIDIOutput1.setData1(data1);
    MIDIOutput1.setData2(data2);
    MIDIOutput1.setPortCommand(PortCommand::Send);
  }
  if (host_.showInput()) host_.appendDisplayLine(HexLine(status, data1, data2));
}

void MessagePath::handleSysEx() {
  state_.SysExBuffer = MIDIInput1.SysExData();
  MIDIInput1.setPortCommand(PortCommand::Dequeue);
  if (IsResetSysEx(state_.SysExBuffer) && host_.dropResets()) return;
  if (MIDIOutput1.PortState() == PortkitLib::kPortOpen) {
    MIDIOutput1.setStatus(midi::kSysExStart);
    MIDIOutput1.setSysExData(state_.SysExBuffer);
    MIDIOutput1.setPortCommand(PortCommand::Send);
  }
  // Shown whatever the display option and the output's state.
  host_.appendDisplayLine("SYSEX");
}
