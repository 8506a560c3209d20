// Feeds arbitrary byte streams through an in-memory input into the message path and checks what
// reaches the output against a reference model (reference_model.h).
//
// Input layout: four plan bytes, then the raw MIDI bytes as a device would send them.
//   byte 0  options: bit 0 NoNotes, 1 NoReset, 2 NoDebug, 3 Check1, 4 output closed;
//           bits 5-7: pieces per arrival, minus 1 (several pieces can wait before the UI looks)
//   byte 1  longest piece the stream is cut into, minus 1 (pieces of 1 to 256 bytes)
//   byte 2  low nibble: at every Nth yield another piece arrives (0: never during a run);
//           high nibble: at every Nth yield the handler runs again, nested (0: never)
//   byte 3  seed for the piece lengths

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "messages/message_path.h"
#include "tests/support/in_memory_backend.h"
#include "tests/support/output_delivery.h"
#include "tests/support/wait_with_events.h"
#include "reference_model.h"

using PortkitLib::PortCommand;

namespace {

constexpr std::size_t kPlanSize = 4;
constexpr int kMaxNesting = 6;  // deep enough to overlap runs, shallow enough for the stack

struct Plan {
  sonvue_test::Options options;
  bool duplicatesInCaption = false;
  bool outputOpen = true;
  int piecesPerArrival = 1;
  std::size_t longestPiece = 1;
  unsigned feedEvery = 0;
  unsigned nestEvery = 0;
  std::uint32_t seed = 0;
};

Plan readPlan(const std::uint8_t* data) {
  Plan plan;
  plan.options.preventDuplicates = data[0] & 1;
  plan.options.disableResets = data[0] & 2;
  plan.duplicatesInCaption = data[0] & 4;
  plan.options.display = data[0] & 8;
  plan.outputOpen = !(data[0] & 16);
  plan.piecesPerArrival = 1 + (data[0] >> 5);
  plan.longestPiece = std::size_t{data[1]} + 1;
  plan.feedEvery = data[2] & 0x0F;
  plan.nestEvery = data[2] >> 4;
  plan.seed = data[3] * 2654435761u + 1;
  return plan;
}

// A broken invariant aborts, so libFuzzer keeps the input that broke it.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Only channel messages and whole SysEx messages may leave the program.
bool isWellFormed(const std::string& message) {
  if (message.empty()) return false;
  const auto status = static_cast<unsigned char>(message[0]);
  for (std::size_t i = 1; i + 1 < message.size(); ++i)
    if (static_cast<unsigned char>(message[i]) >= 0x80) return false;
  if (status == 0xF0) return message.size() >= 2 && message.back() == '\xF7';
  if (status < 0x80 || status > 0xEF) return false;
  const std::size_t length = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
  return message.size() == length && static_cast<unsigned char>(message.back()) < 0x80;
}

//! The window, as far as the path sees it; at chosen yields more input arrives or the handler
//! runs again nested, as the event loop can make happen.
class FuzzHost : public MonitorHost {
 public:
  FuzzHost(const Plan& plan, std::function<void()> arrive, std::function<void()> runNested)
      : plan_(plan), arrive_(std::move(arrive)), runNested_(std::move(runNested)) {}

  std::vector<std::string> lines;
  std::string caption = "MIDI Input Monitor";

  bool preventDuplicates() const override { return plan_.options.preventDuplicates; }
  bool dropResets() const override { return plan_.options.disableResets; }
  bool showDuplicatesInCaption() const override { return plan_.duplicatesInCaption; }
  bool showInput() const override { return plan_.options.display; }
  void appendDisplayLine(std::string_view line) override { lines.emplace_back(line); }
  void setCaption(std::string_view text) override { caption = text; }
  bool runPendingEvents() override {
    ++yields_;
    if (plan_.feedEvery && yields_ % plan_.feedEvery == 0) arrive_();
    QCoreApplication::processEvents();
    if (plan_.nestEvery && yields_ % plan_.nestEvery == 0) {
      // As a timer tick or the count display's wait would, pumping inside this yield.
      const PumpScope otherHandler(*this);
      runNested_();
    }
    return true;
  }

 private:
  const Plan& plan_;
  std::function<void()> arrive_;
  std::function<void()> runNested_;
  unsigned yields_ = 0;
};

// Three passes where the other tests take five: this runs after every piece of every input, and
// what it leaves queued is delivered by the next piece's passes or the drain at the end.
void settle() { sonvue_test::settle(3); }

void checkOutcome(const sonvue_test::Outcome& expected, const std::vector<std::string>& sent,
                  const FuzzHost& host, const PIANO1& state, const Plan& plan) {
  for (const auto& message : sent) check(isWellFormed(message), "a malformed message was sent");
  check(sent == expected.forwarded, "forwarded messages differ from the rules");
  check(host.lines == expected.lines, "display lines differ from the rules");
  check(state.DuplicateCount == expected.duplicateCount, "repeated Note Ons miscounted");
  check(state.SysExBuffer == expected.lastSysEx, "SysExBuffer does not hold the latest SysEx");
  for (int channel = 0; channel < 16; ++channel)
    for (int note = 0; note < 128; ++note)
      check((state.NoteTable[channel][note] == 1) == expected.sounding[channel][note],
            "the note table disagrees with the notes played");
  const bool captionShowsCount = plan.duplicatesInCaption && expected.duplicateCount > 0;
  const std::string caption = captionShowsCount ? "Error in noteon - count:  " +
                                                      std::to_string(expected.duplicateCount)
                                                : "MIDI Input Monitor";
  check(host.caption == caption, "the caption does not show the count");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The ports raise their events through the event loop; one application for the whole run.
  static int argc = 1;
  static char name[] = "fuzz_message_path";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPlanSize) return 0;
  const Plan plan = readPlan(data);
  const std::string stream(reinterpret_cast<const char*>(data + kPlanSize), size - kPlanSize);

  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  const sonvue_test::OutputDelivery synth{output, backend, "Synth"};
  input.setDeviceIndex(0);
  input.setPortCommand(PortCommand::Open);
  input.setPortCommand(PortCommand::Start);
  input.setStatusFilter(0xFE, true);
  if (plan.outputOpen) {
    output.setDeviceIndex(0);
    output.setPortCommand(PortCommand::Open);
  }

  std::size_t fed = 0;
  std::uint32_t random = plan.seed;
  auto arrive = [&] {
    for (int piece = 0; piece < plan.piecesPerArrival && fed < stream.size(); ++piece) {
      random ^= random << 13;
      random ^= random >> 17;
      random ^= random << 5;
      const std::size_t length = 1 + random % plan.longestPiece;
      backend.pushInput("Keys", stream.substr(fed, length));
      fed += length;
    }
  };

  PIANO1 state;
  MessagePath* pathPointer = nullptr;
  int depth = 0;
  auto runNested = [&] {
    if (depth >= kMaxNesting) return;
    ++depth;
    pathPointer->MIDIInput1_Message();
    --depth;
  };
  FuzzHost host(plan, arrive, runNested);
  MessagePath path(input, output, state, host);
  pathPointer = &path;

  int inputReports = 0;
  bool outputRefused = false;
  QObject::connect(&input, &PortkitLib::MIDIInput::Message, runNested);
  QObject::connect(&input, &PortkitLib::MIDIInput::Error, [&] { ++inputReports; });
  QObject::connect(&output, &PortkitLib::MIDIOutput::Error, [&] { outputRefused = true; });

  while (fed < stream.size()) {
    arrive();
    settle();
  }
  while (input.QueuedCount() > 0) path.MIDIInput1_Message();
  settle();

  const sonvue_test::Outcome expected = sonvue_test::Expect(stream, plan.options, plan.outputOpen);
  checkOutcome(expected, synth.got(), host, state, plan);
  check(!outputRefused, "the output refused a message the path sent");
  check((inputReports > 0) == expected.malformedInputDropped,
        "dropped input was not reported, or a report came without a drop");
  return 0;
}
