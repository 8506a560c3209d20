// AlsaBackend's output to hardware ports: a USB synth that takes in at its own pace, made on an
// emulated USB controller (see usb_synth_gadget.h). Its driver writes what it is sent into a
// 4 KiB raw MIDI buffer and drops what does not fit, telling only the kernel log; the output must
// wait for room there. Software ports of kernel clients (VirMIDI, Midi Through) are not such. And
// a USB keyboard whose bytes the kernel loses before anything could read them.

#include "tests/support/opened.h"
#include "alsa_backend_fixture.h"
#include "backends/alsa/alsa_sequencer.h"
#include "ports/port_codes.h"
#include "tests/support/recording_sink.h"
#include "usb_midi_device.h"
#include "usb_synth_gadget.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

using namespace PortkitLib;
using namespace PortkitLib::alsa;
using namespace sonvue_test;

namespace {

// The times snd-seq-midi logged that a raw MIDI output buffer had no room for what it was sent.
std::size_t kernelOverruns() {
  std::istringstream log(run("dmesg"));
  std::size_t n = 0;
  for (std::string line; std::getline(log, line);) n += line.find("MIDI output buffer overrun") != std::string::npos;
  return n;
}

// The synth's card number, -1 while it has none.
int synthCard(const char* name = UsbSynthGadget::kPc300.card) {
  std::ifstream cards("/proc/asound/cards");
  for (std::string line; std::getline(cards, line);)
    if (line.find(name) != std::string::npos) return std::stoi(line);
  return -1;
}

// CPU time the calling thread has used.
double threadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An empty folder mounted over a card's /proc folder, as where /proc/asound is not to be read
// (a sandbox); taken away again when this goes.
class HiddenProcFolder {
 public:
  explicit HiddenProcFolder(int card) : path_("/proc/asound/card" + std::to_string(card)) {
    mounted_ = ::mount("none", path_.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
  }
  ~HiddenProcFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

class AlsaHardwarePortTest : public AlsaBackendFixture {
 protected:
  //! Plugs in a synth that takes in `rate` bytes a second; skips where USB devices cannot be
  //! made. Callers return when IsSkipped().
  void plugSynth(double rate, const UsbSynthGadget::Model& model = UsbSynthGadget::kPc300) {
    model_ = model;
    synth_ = std::make_unique<UsbSynthGadget>(rate, model);
    if (!synth_->ok()) GTEST_SKIP() << "no USB synth here: " << synth_->why();
    ASSERT_TRUE(waitUntil([&] {
      return contains(backend_->outputDeviceNames(), model.deviceName) && synthCard(model.card) >= 0;
    }, 60s)) << "the synth's host side did not appear";
  }

  void openSynthOutput() {
    std::string error;
    out_ = sonvue_test::opened(backend_->openOutput({false, model_.deviceName}), error);
    ASSERT_NE(out_, nullptr) << error;
  }

  //! The sequencer's type of the synth's port (SND_SEQ_PORT_TYPE_*).
  unsigned int synthPortType() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return 0;
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_addr_t at;
    const std::string address = std::string(model_.card) + ":0";
    const bool found = snd_seq_parse_address(seq, &at, address.c_str()) >= 0 &&
                       snd_seq_get_any_port_info(seq, at.client, at.port, info) >= 0;
    snd_seq_close(seq);
    return found ? snd_seq_port_info_get_type(info) : 0;
  }

  UsbSynthGadget::Model model_ = UsbSynthGadget::kPc300;
  std::unique_ptr<UsbSynthGadget> synth_;
  std::unique_ptr<OutputConnection> out_;  // closed before the synth is unplugged
};

struct Dump {
  const char* name;
  std::size_t size;
  double rate;  // the synth's, in bytes a second
  const UsbSynthGadget::Model& model = UsbSynthGadget::kPc300;
};
void PrintTo(const Dump& d, std::ostream* os) { *os << d.name; }

// At a MIDI cable's rate, and a megabyte faster so that the run stays short; and to a sound
// module that its driver types GS, the very synth a reset or a patch dump is for.
const Dump kDumps[] = {
    {"8KiBAtDinRate", 8 * 1024, UsbSynthGadget::kDinRate},
    {"64KiBAtDinRate", 64 * 1024, UsbSynthGadget::kDinRate},
    {"1MiBAt32TimesDinRate", 1024 * 1024, 32 * UsbSynthGadget::kDinRate},
    {"64KiBAt32TimesDinRateToAGsModule", 64 * 1024, 32 * UsbSynthGadget::kDinRate, UsbSynthGadget::kSc8820},
};

class AlsaHardwareDumpTest : public AlsaHardwarePortTest, public ::testing::WithParamInterface<Dump> {};

TEST_P(AlsaHardwareDumpTest, SysExDumpsReachASynthWholeAtItsPace) {
  const Dump& dump = GetParam();
  ASSERT_NO_FATAL_FAILURE(plugSynth(dump.rate, dump.model));
  if (IsSkipped()) return;
  if (&dump.model == &UsbSynthGadget::kSc8820)
    ASSERT_TRUE(synthPortType() & SND_SEQ_PORT_TYPE_MIDI_GS) << "the module's port is not typed GS";
  ASSERT_NO_FATAL_FAILURE(openSynthOutput());
  const std::size_t overrunsBefore = kernelOverruns();
  // A message on each side shows that nothing overtakes the dump or is lost behind it.
  const std::vector<Bytes> ms = {{0x90, 0x3C, 0x64}, sysex::dump(dump.size, 7), {0x80, 0x3C, 0x00}};
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = threadCpuSeconds();
  for (const auto& m : ms) {
    const MaybeFailure r = out_->send(m.data(), m.size());
    ASSERT_FALSE(r) << r->sentence;
  }
  const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double sendCpu = threadCpuSeconds() - cpuBefore;
  const std::size_t total = concat(ms).size();
  const auto limit = std::chrono::seconds(60 + static_cast<long>(static_cast<double>(total) / dump.rate));
  ASSERT_TRUE(waitUntil([&] { return synth_->receivedSize() >= total; }, limit))
      << synth_->receivedSize() << " of " << total << " bytes arrived";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(synth_->received() == concat(ms)) << synth_->receivedSize() << " bytes for " << total;
  EXPECT_EQ(kernelOverruns(), overrunsBefore) << "the kernel dropped bytes at the synth's raw MIDI buffer";
  // For the record: how close the output came to the synth's own rate, and what waiting cost.
  RecordProperty("bytes_per_second", std::to_string(static_cast<long>(static_cast<double>(total) / seconds)));
  std::printf("%zu bytes at the synth in %.2f s (%.0f bytes/s; it takes in %.0f); sent in %.2f s, %.2f s of CPU\n",
              total, seconds, static_cast<double>(total) / seconds, dump.rate, sendSeconds, sendCpu);
}

INSTANTIATE_TEST_SUITE_P(Alsa, AlsaHardwareDumpTest, ::testing::ValuesIn(kDumps),
                         [](const auto& info) { return std::string(info.param.name); });

// A synth switched off in the middle of a dump: the send that finds no room for the stall bound
// fails with a report, later sends that find none fail at once; what was reported sent is not
// lost, and once the synth takes in again sending works again.
TEST_F(AlsaHardwarePortTest, ASynthThatStopsTakingInIsReportedAndLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(plugSynth(UsbSynthGadget::kDinRate));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(openSynthOutput());
  const std::size_t overrunsBefore = kernelOverruns();
  synth_->stopTakingIn(true);
  const Bytes dump = sysex::dump(64 * 1024, 9);
  const MaybeFailure r = out_->send(dump.data(), dump.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, ErrorCode::SendFailed) << r->sentence;
  EXPECT_NE(r->sentence.find("does not take in"), std::string::npos) << r->sentence;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r->sentence, m, std::regex(R"((\d+) of the (\d+) bytes)"))) << r->sentence;
  const std::size_t sent = std::stoul(m[1]);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, dump.size());

  // Still no room for a piece of SysEx: this one fails at once, without a second wait.
  const Bytes another = sysex::dump(1024, 10);
  const MaybeFailure again = out_->send(another.data(), another.size());
  EXPECT_TRUE(again);
  EXPECT_EQ(again->code, ErrorCode::SendFailed) << again->sentence;

  synth_->stopTakingIn(false);
  // USB MIDI carries SysEx three bytes a packet: the host's driver holds the last one or two of
  // a cut SysEx until it goes on, and drops them at the next status byte.
  const std::size_t whole = sent - sent % 3;
  ASSERT_TRUE(waitUntil([&] { return synth_->receivedSize() >= whole; }))
      << synth_->receivedSize() << " of the " << sent << " bytes sent arrived";
  EXPECT_TRUE(synth_->received() == Bytes(dump.begin(), dump.begin() + static_cast<long>(whole)));
  EXPECT_EQ(kernelOverruns(), overrunsBefore);
  const Bytes note = {0x90, 0x40, 0x40};
  const MaybeFailure later = out_->send(note.data(), note.size());
  ASSERT_FALSE(later) << later->sentence;
  ASSERT_TRUE(waitUntil([&] { return synth_->receivedSize() >= whole + note.size(); }));
  const Bytes got = synth_->received();
  EXPECT_TRUE(Bytes(got.begin() + static_cast<long>(whole), got.end()) == note);
}

// Where the buffer's /proc file cannot be read, the output assumes the kernel's usual buffer
// drained at a MIDI cable's rate, the slowest a device drains: a synth of that rate loses nothing.
TEST_F(AlsaHardwarePortTest, ASynthWhoseBufferCannotBeReadIsPacedAtTheCableRate) {
  ASSERT_NO_FATAL_FAILURE(plugSynth(UsbSynthGadget::kDinRate));
  if (IsSkipped()) return;
  HiddenProcFolder hidden(synthCard());
  if (!hidden.ok()) GTEST_SKIP() << "a /proc folder cannot be hidden here (not root?)";
  ASSERT_NO_FATAL_FAILURE(openSynthOutput());
  const std::size_t overrunsBefore = kernelOverruns();
  const Bytes dump = sysex::dump(16 * 1024, 11);
  const MaybeFailure r = out_->send(dump.data(), dump.size());
  ASSERT_FALSE(r) << r->sentence;
  ASSERT_TRUE(waitUntil([&] { return synth_->receivedSize() >= dump.size(); }))
      << synth_->receivedSize() << " of " << dump.size() << " bytes arrived";
  EXPECT_TRUE(synth_->received() == dump);
  EXPECT_EQ(kernelOverruns(), overrunsBefore);
}

// The synth's port is snd-seq-midi's, over its first raw MIDI output; Midi Through's and VirMIDI's,
// kernel clients too (VirMIDI's even of a card), are software and are not paced by a raw MIDI
// buffer.
TEST_F(AlsaHardwarePortTest, OnlyTheHardwarePortIsTakenForARawMidiOutput) {
  ASSERT_NO_FATAL_FAILURE(plugSynth(0));
  if (IsSkipped()) return;
  std::string error;
  const auto seq = sonvue_test::opened(AlsaSequencer::open("sonvue-test-probe", std::make_shared<WakeSignal>()), error);
  ASSERT_NE(seq, nullptr) << error;
  struct Case {
    const char* address;
    std::optional<RawMidiSubstream> substream;
  };
  const Case cases[] = {{"PC-300:0", RawMidiSubstream{synthCard(), 0, 0}},
                        {"Midi Through:0", std::nullopt},
                        {"Virtual Raw MIDI 0-0:0", std::nullopt}};
  for (const auto& c : cases) {
    snd_seq_addr_t address;
    ASSERT_EQ(snd_seq_parse_address(seq->handle(), &address, c.address), 0) << c.address;
    EXPECT_EQ(seq->rawMidiOutputOf(address), c.substream) << c.address;
  }
}

// Another program writes a dump to the module's first port and closes it while the module takes
// nothing in: its close waits for the dump to drain, holding the card's raw MIDI device, whose
// /proc file tells the free room of every port of it. Sending to the second port from the UI
// thread never waits for that: what needs a look at the room is left to the output thread.
TEST_F(AlsaHardwarePortTest, ASendThatMayNotWaitNeverWaitsForAnotherProgramsClose) {
  ASSERT_NO_FATAL_FAILURE(plugSynth(32 * UsbSynthGadget::kDinRate, UsbSynthGadget::kSc8820));
  if (IsSkipped()) return;
  const std::string partB = "SC-8820:SC-8820 Part B";
  ASSERT_TRUE(contains(backend_->outputDeviceNames(), partB));
  std::string error;
  out_ = sonvue_test::opened(backend_->openOutput({false, partB}), error);
  ASSERT_NE(out_, nullptr) << error;
  const Bytes warmUp = {0x91, 0x3C, 0x64};
  ASSERT_FALSE(out_->send(warmUp.data(), warmUp.size()));  // its room known, as in a running session

  synth_->stopTakingIn(true);
  snd_rawmidi_t* partA = nullptr;
  const std::string device = "hw:" + std::to_string(synthCard(UsbSynthGadget::kSc8820.card)) + ",0,0";
  ASSERT_EQ(snd_rawmidi_open(nullptr, &partA, device.c_str(), 0), 0) << device;
  const Bytes dump = sysex::dump(4096, 13);
  ASSERT_EQ(snd_rawmidi_write(partA, dump.data(), dump.size()), static_cast<ssize_t>(dump.size()));
  std::atomic<bool> closing{true};
  std::thread otherProgram([&] {
    snd_rawmidi_close(partA);
    closing = false;
  });
  std::this_thread::sleep_for(200ms);  // into the close's drain

  std::size_t leftToSend = 0;
  for (std::size_t i = 0; i < 2000; ++i) {  // more than the module's buffer: its room is asked
    const Bytes note = {0x91, static_cast<unsigned char>(i % 128), 0x40};
    const SentNow sent = out_->trySendNow(note.data(), note.size(), std::nullopt);
    ASSERT_FALSE(sent.failure) << sent.failure->sentence;
    leftToSend += !sent.done;
  }
  EXPECT_TRUE(closing) << "a send from the UI thread waited until the other program had closed the device";
  EXPECT_GT(leftToSend, 0u) << "every message went out with no look at the module's room";
  synth_->stopTakingIn(false);
  otherProgram.join();
}

// The VirMIDI card's number, -1 where there is none.
int virmidiCard() {
  std::ifstream cards("/proc/asound/cards");
  for (std::string line; std::getline(cards, line);)
    if (line.find("[VirMIDI") != std::string::npos) return std::stoi(line);
  return -1;
}

// A VirMIDI port is a kernel client of a card too, but takes events in as fast as they come: a
// dump goes to it as before, whole, read from its raw MIDI device with room for all of it.
TEST_F(AlsaHardwarePortTest, AVirmidiPortTakesADumpAsBefore) {
  const int card = virmidiCard();
  if (card < 0) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) here";
  const std::vector<Bytes> ms = {{0x90, 0x3C, 0x64}, sysex::dump(64 * 1024, 12), {0x80, 0x3C, 0x00}};
  const Bytes all = concat(ms);
  Bytes got(all.size() + 1);  // room for a byte too many

  snd_rawmidi_t* raw = nullptr;
  const std::string device = "hw:" + std::to_string(card) + ",1";
  ASSERT_EQ(snd_rawmidi_open(&raw, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK), 0) << device;
  snd_rawmidi_params_t* params;
  snd_rawmidi_params_alloca(&params);
  snd_rawmidi_params_current(raw, params);
  snd_rawmidi_params_set_buffer_size(raw, params, got.size());
  ASSERT_EQ(snd_rawmidi_params(raw, params), 0);
  snd_rawmidi_read(raw, got.data(), got.size());  // the first read starts the input
  std::string error;
  const std::string port = std::to_string(card) + "-1";
  out_ = sonvue_test::opened(backend_->openOutput({false, "Virtual Raw MIDI " + port + ":VirMIDI " + port}), error);
  ASSERT_NE(out_, nullptr) << error;

  for (const auto& m : ms) ASSERT_FALSE(out_->send(m.data(), m.size()));
  std::size_t n = 0;
  waitUntil([&] {
    const ssize_t r = snd_rawmidi_read(raw, got.data() + n, got.size() - n);
    if (r > 0) n += static_cast<std::size_t>(r);
    return n >= all.size();
  }, 30s);
  std::this_thread::sleep_for(100ms);  // a byte too many would come meanwhile
  if (const ssize_t r = snd_rawmidi_read(raw, got.data() + n, got.size() - n); r > 0) n += static_cast<std::size_t>(r);
  snd_rawmidi_close(raw);
  got.resize(n);
  EXPECT_TRUE(got == all) << n << " bytes for " << all.size();
}

// The address of a client's port of that name, as a patchbay finds it.
std::optional<snd_seq_addr_t> portNamed(snd_seq_t* seq, int client, const std::string& name) {
  snd_seq_port_info_t* port;
  snd_seq_port_info_alloca(&port);
  snd_seq_port_info_set_client(port, client);
  snd_seq_port_info_set_port(port, -1);
  while (snd_seq_query_next_port(seq, port) >= 0)
    if (name == snd_seq_port_info_get_name(port)) return *snd_seq_port_info_get_addr(port);
  return std::nullopt;
}

// A synth connected to our output from outside while music flows: the kernel lists the new
// subscription before the synth's raw MIDI buffer is open, and the output looks at the synth's
// room meanwhile. From the message it first gets, the synth gets the rest of the stream whole and
// in order, and nothing overruns its buffer.
TEST_F(AlsaHardwarePortTest, ASynthConnectedWhileMusicFlowsGetsTheRestWhole) {
  ASSERT_NO_FATAL_FAILURE(plugSynth(32 * UsbSynthGadget::kDinRate));
  if (IsSkipped()) return;
  std::string error;
  out_ = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(out_, nullptr) << error;
  const auto patchbay = sonvue_test::opened(AlsaSequencer::open("sonvue-test-patchbay", std::make_shared<WakeSignal>()), error);
  ASSERT_NE(patchbay, nullptr) << error;
  const auto from = portNamed(patchbay->handle(), backend_->clientId(), "Sonvue Out");
  ASSERT_TRUE(from);
  snd_seq_addr_t to;
  ASSERT_EQ(snd_seq_parse_address(patchbay->handle(), &to, "PC-300:0"), 0);
  const std::size_t overrunsBefore = kernelOverruns();

  const auto ms = noteStream(6000);
  std::atomic<std::size_t> sent{0};
  std::thread player([&] {
    for (const auto& m : ms) {
      if (out_->send(m.data(), m.size())) return;
      ++sent;
      if (sent % 16 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(waitUntil([&] { return sent.load() >= 500; }));
  snd_seq_port_subscribe_t* subscription;
  snd_seq_port_subscribe_alloca(&subscription);
  snd_seq_port_subscribe_set_sender(subscription, &*from);
  snd_seq_port_subscribe_set_dest(subscription, &to);
  const int subscribed = snd_seq_subscribe_port(patchbay->handle(), subscription);
  player.join();
  ASSERT_EQ(subscribed, 0) << snd_strerror(subscribed);
  ASSERT_EQ(sent.load(), ms.size());

  // What the synth got is a tail of the stream: from its first message on, all of it.
  ASSERT_TRUE(waitUntil([&] {
    const Bytes got = synth_->received();
    return got.size() >= 3 && Bytes(got.end() - 3, got.end()) == ms.back();
  }, 120s)) << synth_->receivedSize() << " bytes arrived";
  const Bytes got = synth_->received();
  ASSERT_EQ(got.size() % 3, 0u);
  const Bytes all = concat(ms);
  ASSERT_LE(got.size(), all.size());
  EXPECT_TRUE(Bytes(all.end() - static_cast<long>(got.size()), all.end()) == got)
      << got.size() << " bytes, not the stream's last ones whole";
  EXPECT_EQ(kernelOverruns(), overrunsBefore);
}

// The kernel lost bytes of a keyboard before any program could read them: snd-seq-midi read its
// raw MIDI input too late (here: a buffer too small for one USB transfer) and the kernel only
// counted what did not fit. The input reports it, and goes on.
TEST_F(AlsaHardwarePortTest, BytesAKeyboardLostInTheKernelAreReported) {
  if (!usbMidiDevicesPossible()) GTEST_SKIP() << "no USB gadget support here";
  const std::string bufferSize = "/sys/module/snd_seq_midi/parameters/input_buffer_size";
  std::string usual;
  std::ifstream(bufferSize) >> usual;
  const auto set = [&](const std::string& value) { return static_cast<bool>(std::ofstream(bufferSize) << value); };
  if (usual.empty() || !set("32")) GTEST_SKIP() << "snd-seq-midi's buffer size is not ours to set";
  const std::shared_ptr<void> restore(nullptr, [&](void*) { set(usual); });
  UsbMidiDevices keys({"Keys USB"});
  ASSERT_TRUE(keys.plug());
  RecordingSink sink;
  std::string error;
  // Opening subscribes us: the kernel opens the device's input then, with the buffer size now set.
  auto in = sonvue_test::opened(backend_->openInput({false, "Keys USB:Keys USB MIDI 1"}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  {
    std::ofstream raw(keys.rawNode("Keys USB"), std::ios::binary);
    ASSERT_TRUE(raw.is_open()) << keys.rawNode("Keys USB");
    const Bytes all = concat(noteStream(3000));
    raw.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  const auto overrun = static_cast<int>(ErrorCode::InputOverrun);
  ASSERT_TRUE(waitUntil([&] {
    const auto errors = sink.errors();
    return std::any_of(errors.begin(), errors.end(), [&](const auto& e) {
      return e.first == overrun && e.second.find("Keys USB") != std::string::npos &&
             e.second.find("bytes in the system") != std::string::npos;
    });
  }, 30s)) << kernelRawMidiCounts();
  EXPECT_TRUE(in->isAlive());
}

}  // namespace
