#include "ports/rtmidi_backend.h"

#include "ports/port_codes.h"

#include <RtMidi.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace PortkitLib {

namespace {

constexpr int code(ErrorCode c) { return static_cast<int>(c); }

// RtMidi 5.0's JACK output puts each message into a 16 KiB jack_ringbuffer (16383 bytes
// writable) behind a 4-byte length. A message that can never fit is dropped without a word;
// one that does not fit now makes sendMessage spin on sched_yield until it does - forever if
// the server is gone. Its process callback moves everything in the ring into the port buffer
// at frame 0 and silently drops whatever jack_midi_event_reserve refuses.
constexpr std::size_t kJackRingWritable = 16383;
constexpr std::size_t kJackRingPrefix = 4;
constexpr std::size_t kJackMaxMessage = kJackRingWritable - kJackRingPrefix;
// JACK2 stores each port-buffer event behind a 12-byte header; up to 4 data bytes fit inside it.
constexpr std::size_t kJackEventHeader = 12;
constexpr std::size_t kJackInlineBytes = 4;
constexpr std::size_t kJackPortBufferReserve = 64;  // the buffer's own header, with room to spare
// Cycles of our monitor client after a write by which RtMidi's process callback has surely
// drained it: one cycle may have begun before the write, the next one began after it; the third
// is margin for a late monitor thread.
constexpr std::uint64_t kJackDrainCycles = 3;

std::size_t jackPortCost(std::size_t size) {
  return kJackEventHeader + (size > kJackInlineBytes ? size : 0);
}

// libjack reports to stderr by default; the backend reports through its own results instead.
void silentJackMessage(const char*) {}

void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(silentJackMessage);
    jack_set_info_function(silentJackMessage);
  });
}

// ---------------------------------------------------------------------------------------------
// Errors reported by RtMidi through its error callback. RtMidi calls it synchronously on the
// thread of the failing call (the UI thread during open and send) or on its ALSA input thread.

struct ErrorCollector {
  std::mutex mutex;
  std::string text;  // what happened since the last take()
  InputSink* sink = nullptr;  // set once the input is open: later errors go there

  static void callback(RtMidiError::Type type, const std::string& message, void* user) noexcept {
    auto* self = static_cast<ErrorCollector*>(user);
    try {
      self->add(type, message);
    } catch (...) {
    }
  }

  void add(RtMidiError::Type type, const std::string& message) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    std::lock_guard lock(mutex);
    if (sink) {
      const ErrorCode c = type == RtMidiError::WARNING ? ErrorCode::Notice : ErrorCode::MidiSystemFailure;
      sink->receiveError(code(c), message);
      return;
    }
    if (!text.empty()) text += "; ";
    text += message;
  }

  std::string take() {
    std::lock_guard lock(mutex);
    return std::exchange(text, {});
  }

  void forwardTo(InputSink* s) {
    std::lock_guard lock(mutex);
    sink = s;
  }
};

template <typename Fn>
bool guarded(ErrorCollector& errors, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const RtMidiError& e) {
    errors.add(RtMidiError::UNSPECIFIED, e.getMessage());
  } catch (const std::exception& e) {
    errors.add(RtMidiError::UNSPECIFIED, e.what());
  } catch (...) {
    errors.add(RtMidiError::UNSPECIFIED, "unknown MIDI system error");
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Device names.

// "client:port 20:0" -> "client:port" (ALSA, where RtMidi appends the sequencer address).
std::string withoutAlsaAddress(const std::string& name) {
  std::size_t end = name.size();
  std::size_t i = end;
  auto digitsBack = [&](std::size_t& pos) {
    const std::size_t stop = pos;
    while (pos > 0 && name[pos - 1] >= '0' && name[pos - 1] <= '9') --pos;
    return pos < stop;
  };
  if (!digitsBack(i) || i == 0 || name[i - 1] != ':') return name;
  --i;
  if (!digitsBack(i) || i == 0 || name[i - 1] != ' ') return name;
  return name.substr(0, i - 1);
}

bool isOwnPort(const std::string& name, const std::string& client) {
  // JACK names a second client of the same name "client-01"; ALSA keeps the name as it is.
  if (name.compare(0, client.size(), client) != 0) return false;
  std::size_t i = client.size();
  if (i < name.size() && name[i] == '-') {
    const std::size_t digits = ++i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == digits) return false;
  }
  return i < name.size() && name[i] == ':';
}

struct Listed {
  std::string shown;     // as offered to the user
  unsigned int index;    // RtMidi's port number at listing time
};

// Turns RtMidi's port names into the names shown to the user: the program's own ports dropped,
// ALSA addresses removed unless two devices would then look the same.
std::vector<Listed> showable(const std::vector<std::string>& raw, RtMidiBackend::Api api,
                             const std::string& client) {
  std::vector<Listed> out;
  std::map<std::string, int> count;
  for (unsigned int i = 0; i < raw.size(); ++i) {
    if (isOwnPort(raw[i], client)) continue;
    out.push_back({api == RtMidiBackend::Api::Alsa ? withoutAlsaAddress(raw[i]) : raw[i], i});
    ++count[out.back().shown];
  }
  for (auto& l : out)
    if (count[l.shown] > 1) l.shown = raw[l.index];
  return out;
}

template <typename Rt>
std::vector<std::string> rtPortNames(Rt& rt, ErrorCollector& errors) {
  std::vector<std::string> names;
  guarded(errors, [&] {
    const unsigned int n = rt.getPortCount();
    for (unsigned int i = 0; i < n; ++i) names.push_back(rt.getPortName(i));
  });
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A private libjack client without ports: it learns of the server's death (RtMidi registers no
// shutdown callback), counts process cycles for output pacing and lists ports cheaply.

class JackMonitor {
 public:
  static std::shared_ptr<JackMonitor> open(const std::string& name, std::string& error) {
    silenceJack();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) {
      error = "No JACK server is running.";
      return nullptr;
    }
    auto m = std::shared_ptr<JackMonitor>(new JackMonitor(client));
    jack_on_info_shutdown(client, &JackMonitor::onShutdown, m.get());
    jack_set_process_callback(client, &JackMonitor::onProcess, m.get());
    jack_set_port_registration_callback(client, &JackMonitor::onPortRegistration, m.get());
    const jack_nframes_t rate = jack_get_sample_rate(client);
    const jack_nframes_t frames = jack_get_buffer_size(client);
    m->periodMs_ = rate ? std::max<long>(1, static_cast<long>(1000.0 * frames / rate + 0.999)) : 100;
    const std::size_t buffer = jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
    m->portBudget_ = buffer > 2 * kJackPortBufferReserve ? buffer - kJackPortBufferReserve : 0;
    if (jack_activate(client) != 0) {
      error = "The JACK server refused a new client.";
      return nullptr;
    }
    return m;
  }

  ~JackMonitor() {
    // On a dead server libjack's close returns at once; it must still be called to free it.
    jack_client_close(client_);
  }

  bool serverAlive() const { return alive_.load(std::memory_order_acquire); }
  std::uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
  std::uint64_t portChanges() const { return portChanges_.load(std::memory_order_acquire); }
  long periodMs() const { return periodMs_; }
  std::size_t portBudget() const { return portBudget_; }

  //! MIDI ports with the given flags (JackPortIsOutput = a source, i.e. an input device).
  std::vector<std::string> ports(unsigned long flags) const {
    std::vector<std::string> names;
    if (!serverAlive()) return names;
    if (const char** list = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
      for (const char** p = list; *p; ++p) names.emplace_back(*p);
      jack_free(list);
    }
    return names;
  }

  bool portExists(const std::string& name) const {
    return serverAlive() && jack_port_by_name(client_, name.c_str()) != nullptr;
  }

  //! Whether the named port is connected to a port of the program's own client.
  //! Waits a while for it: a client's view of the graph can lag behind a connection just made.
  bool connectedToOwnPort(const std::string& name, const std::string& ownClient) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * periodMs_ + 2000);
    while (!connectedNowToOwnPort(name, ownClient)) {
      if (!serverAlive() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool connectedNowToOwnPort(const std::string& name, const std::string& ownClient) const {
    if (!serverAlive()) return false;
    jack_port_t* port = jack_port_by_name(client_, name.c_str());
    if (!port) return false;
    bool found = false;
    if (const char** list = jack_port_get_all_connections(client_, port)) {
      for (const char** p = list; *p && !found; ++p) found = isOwnPort(*p, ownClient);
      jack_free(list);
    }
    return found;
  }

  //! Waits until cycles() reaches target; false if the server died or did not get there in time.
  bool waitForCycle(std::uint64_t target, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (cycles() < target) {
      if (!serverAlive() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  explicit JackMonitor(jack_client_t* client) : client_(client) {}

  static int onProcess(jack_nframes_t, void* self) {
    static_cast<JackMonitor*>(self)->cycles_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }
  static void onShutdown(jack_status_t, const char*, void* self) {
    static_cast<JackMonitor*>(self)->alive_.store(false, std::memory_order_release);
  }
  static void onPortRegistration(jack_port_id_t, int, void* self) {
    static_cast<JackMonitor*>(self)->portChanges_.fetch_add(1, std::memory_order_acq_rel);
  }

  jack_client_t* client_;
  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::uint64_t> portChanges_{0};
  long periodMs_ = 100;
  std::size_t portBudget_ = 0;
};

namespace {

// Lists ALSA ports through RtMidi objects of its own, on the UI thread only.
struct AlsaLister {
  ErrorCollector errors;
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<RtMidiOut> out;

  std::vector<std::string> inputs() { return in ? rtPortNames(*in, errors) : std::vector<std::string>{}; }
  std::vector<std::string> outputs() { return out ? rtPortNames(*out, errors) : std::vector<std::string>{}; }
};

// Shared by the backend and every connection it opened (connections may outlive the backend).
struct System {
  RtMidiBackend::Api api;
  RtMidiBackend::Names names;
  std::shared_ptr<JackMonitor> jack;  // JACK only
  std::shared_ptr<AlsaLister> alsa;   // ALSA only

  RtMidi::Api rtApi() const { return api == RtMidiBackend::Api::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

  std::vector<Listed> list(bool inputs) {
    std::vector<std::string> raw;
    if (jack)
      raw = jack->ports(inputs ? JackPortIsOutput : JackPortIsInput);
    else if (alsa)
      raw = inputs ? alsa->inputs() : alsa->outputs();
    return showable(raw, api, names.client);
  }

  bool listed(bool inputs, const std::string& shown) {
    const auto l = list(inputs);
    return std::any_of(l.begin(), l.end(), [&](const Listed& x) { return x.shown == shown; });
  }
};

// Tracks whether an open device is still there. UI thread. Once dead, stays dead: a device that
// comes back under the same name is not reconnected by RtMidi.
class Liveness {
 public:
  Liveness(std::shared_ptr<System> sys, bool input, std::string device, bool isVirtual)
      : sys_(std::move(sys)), input_(input), device_(std::move(device)), virtual_(isVirtual) {
    if (sys_->jack) seenChanges_ = sys_->jack->portChanges();
  }

  bool check() {
    if (!alive_) return false;
    if (sys_->jack) {
      if (!sys_->jack->serverAlive()) return alive_ = false;
      if (virtual_) return true;
      // Re-check only when ports came or went: keeps the 500 ms poll to two atomic loads.
      const std::uint64_t changes = sys_->jack->portChanges();
      if (changes == seenChanges_) return true;
      seenChanges_ = changes;
      return alive_ = sys_->jack->portExists(device_);
    }
    if (virtual_) return true;
    return alive_ = sys_->listed(input_, device_);
  }

 private:
  std::shared_ptr<System> sys_;
  bool input_;
  std::string device_;
  bool virtual_;
  bool alive_ = true;
  std::uint64_t seenChanges_ = 0;
};

// Finds a device by its shown name in the RtMidi object's own current list.
template <typename Rt>
std::optional<unsigned int> findPort(Rt& rt, System& sys, const std::string& shown, ErrorCollector& errors) {
  const auto l = showable(rtPortNames(rt, errors), sys.api, sys.names.client);
  for (const auto& x : l)
    if (x.shown == shown) return x.index;
  return std::nullopt;
}

std::string openFailure(const std::string& what, const std::string& detail) {
  return detail.empty() ? what : what + " (" + detail + ")";
}

// ---------------------------------------------------------------------------------------------

class RtInput final : public InputConnection {
 public:
  static std::unique_ptr<RtInput> open(std::shared_ptr<System> sys, const DeviceRef& device,
                                       InputSink& sink, std::string& error) {
    auto c = std::unique_ptr<RtInput>(new RtInput(sink));
    auto& errors = c->errors_;
    const std::string portName = sys->names.virtualInput;
    bool ok = guarded(errors, [&] {
      c->rt_ = std::make_unique<RtMidiIn>(sys->rtApi(), sys->names.client);
      c->rt_->setErrorCallback(&ErrorCollector::callback, &errors);
      c->rt_->ignoreTypes(false, false, false);
      // No effect on ALSA/JACK in RtMidi 5.0 (ALSA grows its decode buffer per SysEx chunk by
      // itself); kept so a later RtMidi that honours it does not cut long SysEx short.
      c->rt_->setBufferSize(16384, 4);
      c->rt_->setCallback(&RtInput::onMessage, c.get());
    });
    if (!ok || !c->rt_) {
      error = openFailure("The MIDI system could not open an input", errors.take());
      return nullptr;
    }
    if (device.isVirtual) {
      ok = guarded(errors, [&] { c->rt_->openVirtualPort(portName); });
    } else {
      const auto index = findPort(*c->rt_, *sys, device.name, errors);
      if (!index) {
        error = "The MIDI input \"" + device.name + "\" is not there (any more).";
        return nullptr;
      }
      ok = guarded(errors, [&] { c->rt_->openPort(*index, portName); });
      // RtMidi's JACK open ignores a failed jack_connect; ask the graph.
      if (ok && sys->jack && !sys->jack->connectedToOwnPort(device.name, sys->names.client)) {
        error = "The MIDI input \"" + device.name + "\" could not be connected.";
        return nullptr;
      }
    }
    const std::string detail = errors.take();
    if (!ok || !detail.empty()) {
      error = openFailure("The MIDI input \"" + (device.isVirtual ? portName : device.name) +
                              "\" could not be opened",
                          detail);
      return nullptr;
    }
    errors.forwardTo(&sink);
    c->liveness_ = std::make_unique<Liveness>(std::move(sys), true, device.name, device.isVirtual);
    return c;
  }

  ~RtInput() override {
    // RtMidi closes the port and joins its thread / closes its JACK client here: no callback
    // runs after this.
    try {
      rt_.reset();
    } catch (...) {
    }
  }

  bool isAlive() override { return liveness_->check(); }

 private:
  explicit RtInput(InputSink& sink) : sink_(sink) {}

  // RtMidi's input thread (ALSA) or JACK's process thread: hand over and return.
  static void onMessage(double, std::vector<unsigned char>* message, void* self) noexcept {
    if (!message || message->empty()) return;
    try {
      static_cast<RtInput*>(self)->sink_.receiveBytes(message->data(), message->size());
    } catch (...) {
    }
  }

  InputSink& sink_;
  ErrorCollector errors_;
  std::unique_ptr<RtMidiIn> rt_;
  std::unique_ptr<Liveness> liveness_;
};

class RtOutput final : public OutputConnection {
 public:
  static std::unique_ptr<RtOutput> open(std::shared_ptr<System> sys, const DeviceRef& device,
                                        std::string& error) {
    auto c = std::unique_ptr<RtOutput>(new RtOutput(sys));
    auto& errors = c->errors_;
    const std::string portName = sys->names.virtualOutput;
    bool ok = guarded(errors, [&] {
      c->rt_ = std::make_unique<RtMidiOut>(sys->rtApi(), sys->names.client);
      c->rt_->setErrorCallback(&ErrorCollector::callback, &errors);
    });
    if (!ok || !c->rt_) {
      error = openFailure("The MIDI system could not open an output", errors.take());
      return nullptr;
    }
    if (device.isVirtual) {
      ok = guarded(errors, [&] { c->rt_->openVirtualPort(portName); });
    } else {
      const auto index = findPort(*c->rt_, *sys, device.name, errors);
      if (!index) {
        error = "The MIDI output \"" + device.name + "\" is not there (any more).";
        return nullptr;
      }
      ok = guarded(errors, [&] { c->rt_->openPort(*index, portName); });
      if (ok && sys->jack && !sys->jack->connectedToOwnPort(device.name, sys->names.client)) {
        error = "The MIDI output \"" + device.name + "\" could not be connected.";
        return nullptr;
      }
    }
    const std::string detail = errors.take();
    if (!ok || !detail.empty()) {
      error = openFailure("The MIDI output \"" + (device.isVirtual ? portName : device.name) +
                              "\" could not be opened",
                          detail);
      return nullptr;
    }
    c->liveness_ = std::make_unique<Liveness>(sys, false, device.name, device.isVirtual);
    return c;
  }

  ~RtOutput() override {
    try {
      rt_.reset();
    } catch (...) {
    }
  }

  SendResult send(const unsigned char* data, std::size_t size) override {
    if (size == 0) return {};
    if (sys_->jack) {
      if (!sys_->jack->serverAlive())
        return {false, code(ErrorCode::MidiSystemFailure), "The JACK server has stopped."};
      if (size > kJackMaxMessage)
        return {false, code(ErrorCode::MessageTooLarge),
                "A message of " + std::to_string(size) + " bytes is longer than the " +
                    std::to_string(kJackMaxMessage) + " bytes JACK can carry in one piece; it was not sent."};
      if (SendResult r = makeRoomInJack(size); !r.ok) return r;
    }
    const bool ok = guarded(errors_, [&] { rt_->sendMessage(data, size); });
    std::string detail = errors_.take();
    if (!ok || !detail.empty())
      return {false, code(ErrorCode::SendFailed),
              openFailure("The MIDI system refused a message", detail)};
    if (sys_->jack) recordWrite(sys_->jack->cycles(), kJackRingPrefix + size, jackPortCost(size));
    return {};
  }

  bool isAlive() override { return liveness_->check(); }

 private:
  explicit RtOutput(std::shared_ptr<System> sys) : sys_(std::move(sys)) {}

  // Bytes written during one of our monitor's cycles.
  struct CycleLoad {
    std::uint64_t cycle = 0;
    std::size_t ring = 0;  // in RtMidi's ring buffer
    std::size_t port = 0;  // in JACK's port buffer once RtMidi moves it there
  };

  // Keeps what RtMidi may not yet have handed to JACK (what was written in the last
  // kJackDrainCycles cycles) within its ring and the port buffer, so sendMessage never spins and
  // its process callback never drops. Only a burst beyond that waits, and only until the oldest
  // of those cycles has been drained: steady traffic below the limit never waits.
  SendResult makeRoomInJack(std::size_t size) {
    JackMonitor& jack = *sys_->jack;
    const std::size_t ring = kJackRingPrefix + size;
    const std::size_t port = jackPortCost(size);
    if (port > jack.portBudget())
      return {false, code(ErrorCode::MessageTooLarge),
              "A message of " + std::to_string(size) + " bytes is longer than JACK's MIDI buffer; it was not sent."};
    // Generous: a loaded machine can hold JACK's cycles back for a while, and waiting beats
    // reporting a message as lost while the server still runs.
    const auto timeout = std::chrono::milliseconds(jack.periodMs() * (kJackDrainCycles + 3) + 2000);
    for (;;) {
      const std::uint64_t now = jack.cycles();
      CycleLoad undrained;
      std::uint64_t oldest = now;
      for (const CycleLoad& load : recentWrites_) {
        if (load.cycle + kJackDrainCycles <= now || (load.ring == 0 && load.port == 0)) continue;
        undrained.ring += load.ring;
        undrained.port += load.port;
        oldest = std::min(oldest, load.cycle);
      }
      if (undrained.ring + ring <= kJackRingWritable && undrained.port + port <= jack.portBudget()) return {};
      if (!jack.waitForCycle(oldest + kJackDrainCycles, timeout)) {
        if (!jack.serverAlive())
          return {false, code(ErrorCode::MidiSystemFailure), "The JACK server has stopped."};
        return {false, code(ErrorCode::SendFailed),
                "JACK did not take the message: its processing cycle is not running."};
      }
    }
  }

  void recordWrite(std::uint64_t cycle, std::size_t ring, std::size_t port) {
    CycleLoad& load = recentWrites_[cycle % kJackDrainCycles];
    if (load.cycle != cycle) load = CycleLoad{cycle, 0, 0};
    load.ring += ring;
    load.port += port;
  }

  std::shared_ptr<System> sys_;
  ErrorCollector errors_;
  std::unique_ptr<RtMidiOut> rt_;
  std::unique_ptr<Liveness> liveness_;
  // JACK: what was written in each of the last kJackDrainCycles cycles, by cycle modulo that.
  std::array<CycleLoad, kJackDrainCycles> recentWrites_{};
};

bool alsaSequencerOpens() {
  const int fd = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct RtMidiBackend::Impl {
  std::shared_ptr<System> sys;

  //! The system to list and open on. JACK: once the server has died, the dead watch client is
  //! let go when no connection made on that server is left (libjack starts afresh only when none
  //! of its clients is open; a client opened beside a dead one breaks the dead one's close), and
  //! a new one is made as soon as a server answers again.
  System& current() {
    const bool jackLost = sys->api == RtMidiBackend::Api::Jack && !(sys->jack && sys->jack->serverAlive());
    if (jackLost && sys.use_count() == 1) {
      sys->jack.reset();
      std::string error;
      sys->jack = JackMonitor::open(sys->names.client + "-monitor", error);
    }
    return *sys;
  }

  bool jackServerGone() {
    const System& s = current();
    return s.api == RtMidiBackend::Api::Jack && !(s.jack && s.jack->serverAlive());
  }
};

RtMidiBackend::RtMidiBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RtMidiBackend::~RtMidiBackend() = default;

std::unique_ptr<RtMidiBackend> RtMidiBackend::create(Api api, const Names& names, std::string& error) {
  auto sys = std::make_shared<System>();
  sys->api = api;
  sys->names = names;
  if (api == Api::Jack) {
    sys->jack = JackMonitor::open(names.client + "-monitor", error);
    if (!sys->jack) return nullptr;
  } else {
    if (!alsaSequencerOpens()) {
      error = "The ALSA sequencer cannot be opened.";
      return nullptr;
    }
    auto lister = std::make_shared<AlsaLister>();
    const bool ok = guarded(lister->errors, [&] {
      lister->in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, names.client + " (list)");
      lister->in->setErrorCallback(&ErrorCollector::callback, &lister->errors);
      lister->out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, names.client + " (list)");
      lister->out->setErrorCallback(&ErrorCollector::callback, &lister->errors);
    });
    if (!ok) {
      error = openFailure("The ALSA sequencer cannot be used", lister->errors.take());
      return nullptr;
    }
    sys->alsa = std::move(lister);
  }
  auto impl = std::make_unique<Impl>();
  impl->sys = std::move(sys);
  return std::unique_ptr<RtMidiBackend>(new RtMidiBackend(std::move(impl)));
}

std::string RtMidiBackend::systemName() const { return impl_->sys->api == Api::Jack ? "JACK" : "ALSA"; }

std::vector<std::string> RtMidiBackend::inputDeviceNames() {
  std::vector<std::string> out;
  for (auto& l : impl_->current().list(true)) out.push_back(std::move(l.shown));
  return out;
}

std::vector<std::string> RtMidiBackend::outputDeviceNames() {
  std::vector<std::string> out;
  for (auto& l : impl_->current().list(false)) out.push_back(std::move(l.shown));
  return out;
}

std::optional<std::string> RtMidiBackend::virtualInputName() const { return impl_->sys->names.virtualInput; }
std::optional<std::string> RtMidiBackend::virtualOutputName() const { return impl_->sys->names.virtualOutput; }

std::unique_ptr<InputConnection> RtMidiBackend::openInput(const DeviceRef& device, InputSink& sink,
                                                          std::string& error) {
  if (impl_->jackServerGone()) {
    error = "The JACK server has stopped.";
    return nullptr;
  }
  return RtInput::open(impl_->sys, device, sink, error);
}

std::unique_ptr<OutputConnection> RtMidiBackend::openOutput(const DeviceRef& device, std::string& error) {
  if (impl_->jackServerGone()) {
    error = "The JACK server has stopped.";
    return nullptr;
  }
  return RtOutput::open(impl_->sys, device, error);
}

std::vector<std::string> RtMidiBackend::shownDeviceNames(const std::vector<std::string>& rtmidiNames,
                                                         Api api, const std::string& ownClient) {
  std::vector<std::string> out;
  for (auto& l : showable(rtmidiNames, api, ownClient)) out.push_back(std::move(l.shown));
  return out;
}

std::size_t RtMidiBackend::maxMessageSize() const {
  if (!impl_->sys->jack) return 0;
  const std::size_t budget = impl_->sys->jack->portBudget();
  const std::size_t portMax = budget > kJackEventHeader ? budget - kJackEventHeader : 0;
  return std::min(kJackMaxMessage, portMax);
}

}  // namespace PortkitLib
