/*
 * Opens the JACK client, finds, registers and connects ports, and lends attached ports to the
 * process callback through fixed slots in shared_. Attaching fills a slot and publishes its port
 * last; detaching clears the port, waits for the process thread, and only then frees the slot.
 * libjack's callbacks hold a raw pointer to the session, change atomics and wake waiters, so the
 * client has to close before the members go. Once the server is gone, the port lookups and
 * registrations return early instead of asking it.
 */
#include "backends/jack/jack_session.h"

#include "backends/jack/jack_sentences.h"

#include <cerrno>
#include <mutex>

namespace PortkitLib::jack {

namespace {

// libjack reports to stderr by default; the backend reports through its own results instead.
void silentJackMessage(const char*) {}

// libjack keeps these handlers for the whole process, not for one client, so setting them once
// also covers later sessions.
void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(silentJackMessage);
    jack_set_info_function(silentJackMessage);
  });
}

}  // namespace

OrFailure<std::shared_ptr<JackSession>> JackSession::open(const std::string& clientName,
                                                          std::shared_ptr<WakeSignal> deviceChanges) {
  // Has to precede jack_client_open, which prints its own messages when no server answers.
  silenceJack();
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client) return PortFailure{ErrorCode::Notice, sentences::noServer()};
  const std::size_t bufferBytes = jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
  auto session = std::shared_ptr<JackSession>(new JackSession(client, bufferBytes, std::move(deviceChanges)));
  // Callbacks are set before jack_activate because JACK does not accept them on an active client.
  // They receive unowned pointers into the session, which stay valid because the destructor closes
  // the client first.
  jack_on_info_shutdown(client, &JackSession::onShutdown, session.get());
  jack_set_port_registration_callback(client, &JackSession::onPortRegistration, session.get());
  jack_set_client_registration_callback(client, &JackSession::onClientRegistration, session.get());
  jack_set_process_callback(client, &process, &session->shared_);
  // On refusal the local shared_ptr is the only owner, so returning destroys the session, and its
  // destructor closes the client.
  if (jack_activate(client) != 0) return PortFailure{ErrorCode::Notice, sentences::clientRefused()};
  return session;
}

JackSession::JackSession(jack_client_t* client, std::size_t portBufferBytes,
                         std::shared_ptr<WakeSignal> deviceChanges)
    : client_(client), portBufferBytes_(portBufferBytes), shared_(client, portBufferBytes),
      deviceChanges_(std::move(deviceChanges)) {}

JackSession::~JackSession() {
  // Ends the process thread and the callbacks before shared_ goes. On a dead server this returns
  // at once; it must still be called to free libjack's state for a later client.
  jack_client_close(client_);
}

std::vector<std::string> JackSession::otherPorts(unsigned long flags) const {
  std::vector<std::string> names;
  if (!alive()) return names;
  // A null list means that nothing matched and leaves the result empty. Otherwise the list ends
  // with a null entry and must be released with jack_free.
  if (const char** list = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** name = list; *name; ++name) {
      const jack_port_t* port = jack_port_by_name(client_, *name);
      // A port can vanish after it was listed; its lookup then gives null and the name is skipped.
      if (port && !jack_port_is_mine(client_, port)) names.emplace_back(*name);
    }
    jack_free(list);
  }
  return names;
}

bool JackSession::portExists(const std::string& fullName) const {
  return alive() && jack_port_by_name(client_, fullName.c_str()) != nullptr;
}

jack_port_t* JackSession::registerPort(const std::string& base, unsigned long flags) {
  if (!alive()) return nullptr;
  // Lookups need the full "client:port" name, and the server may have altered the requested client
  // name to make it unique, so the actual one is asked for.
  const std::string client = jack_get_client_name(client_);
  // With "base" and "base 2" taken, n = 3 registers "base 3". When every candidate is taken the
  // result is null, as it is when registration itself fails.
  for (int n = 1; n <= static_cast<int>(kMaxPortsPerDirection) + 1; ++n) {
    const std::string name = n == 1 ? base : base + " " + std::to_string(n);
    if (jack_port_by_name(client_, (client + ":" + name).c_str())) continue;
    return jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  }
  return nullptr;
}

void JackSession::unregisterPort(jack_port_t* port) {
  // A dead server takes our ports with it; asking it would only wait for an answer.
  if (alive()) jack_port_unregister(client_, port);
}

bool JackSession::connect(const std::string& source, const std::string& destination) {
  // JACK refuses to connect a port of a client that is not active yet: a device that has just
  // appeared may be in that state for a moment, so a refusal is retried while both ports exist.
  auto connected = [&] {
    const int result = jack_connect(client_, source.c_str(), destination.c_str());
    // EEXIST means the two ports were already connected, which counts as success.
    return result == 0 || result == EEXIST;
  };
  // The wait also ends when a port disappears, so its true result alone does not prove a
  // connection; both ports are looked up again to tell the cases apart.
  return waitFor([&] { return connected() || !portExists(source) || !portExists(destination); }) &&
         portExists(source) && portExists(destination);
}

// Goes by the taken flag, not by a null port: a slot being detached has a null port already but is
// still reserved.
template <typename Slot>
Slot* JackSession::takeFreeSlot(std::array<Slot, kMaxPortsPerDirection>& slots,
                                std::array<bool, kMaxPortsPerDirection>& taken) {
  const std::lock_guard lock(slotsMutex_);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    return &slots[i];
  }
  return nullptr;
}

template <typename Slot>
void JackSession::releaseSlot(jack_port_t* port, std::array<Slot, kMaxPortsPerDirection>& slots,
                              std::array<bool, kMaxPortsPerDirection>& taken) {
  std::size_t index = slots.size();
  {
    const std::lock_guard lock(slotsMutex_);
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (taken[i] && slots[i].port.load(std::memory_order_relaxed) == port) index = i;
  }
  // A port that holds no slot, such as one already detached, is ignored.
  if (index == slots.size()) return;
  // The port is cleared first so that later cycles find none, then the wait covers a cycle that
  // had already picked it up. The mutex is not held meanwhile, so other ports can attach, and the
  // taken flag keeps this slot from them.
  slots[index].port.store(nullptr, std::memory_order_seq_cst);
  shared_.waitUntilUnused();
  const std::lock_guard lock(slotsMutex_);
  taken[index] = false;
}

// Only the addresses of sink and lost are kept, so both must outlive the attachment, until
// detachInput has returned.
bool JackSession::attachInput(jack_port_t* port, InputSink& sink, const PortFailure& lost) {
  InputSlot* slot = takeFreeSlot(shared_.inputs, inputTaken_);
  if (!slot) return false;
  slot->sink = &sink;
  slot->lost = &lost;
  // If 41 cycles have begun, the slot counts from cycle 42. The port is stored last because that
  // publishes the slot: a thread that sees it also sees the fields written before.
  slot->fromCycle.store(shared_.cyclesBegun.load(std::memory_order_seq_cst) + 1, std::memory_order_seq_cst);
  slot->port.store(port, std::memory_order_seq_cst);
  return true;
}

void JackSession::detachInput(jack_port_t* port) { releaseSlot(port, shared_.inputs, inputTaken_); }

bool JackSession::attachOutput(jack_port_t* port, SpscByteRing& ring) {
  OutputSlot* slot = takeFreeSlot(shared_.outputs, outputTaken_);
  if (!slot) return false;
  slot->ring = &ring;
  slot->port.store(port, std::memory_order_seq_cst);
  return true;
}

void JackSession::detachOutput(jack_port_t* port) { releaseSlot(port, shared_.outputs, outputTaken_); }

// Six periods plus two seconds, with each period rounded up by a millisecond. 1024 frames at 48000
// Hz last 21.3 ms, taken as 22, which gives 2132 ms; a rate of 0 assumes 100 ms and gives 2600.
std::chrono::milliseconds JackSession::patience() const {
  const jack_nframes_t rate = jack_get_sample_rate(client_);
  const jack_nframes_t frames = jack_get_buffer_size(client_);
  const long periodMs = rate ? static_cast<long>(1000.0 * frames / rate) + 1 : 100;
  return std::chrono::milliseconds(6 * periodMs + 2000);
}

void JackSession::onShutdown(jack_status_t, const char*, void* self) {
  auto& session = *static_cast<JackSession*>(self);
  // Cleared before the wake-ups, so that a waiter that checks alive() on waking sees the shutdown
  // and gives up.
  session.alive_.store(false, std::memory_order_release);
  session.shared_.progress.notify();
  session.deviceChanges_->notify();
}

void JackSession::onPortRegistration(jack_port_id_t, int registered, void* self) {
  static_cast<JackSession*>(self)->noteGraphChange(registered != 0);
}

void JackSession::onClientRegistration(const char*, int registered, void* self) {
  static_cast<JackSession*>(self)->noteGraphChange(registered != 0);
}

void JackSession::noteGraphChange(bool appeared) {
  // Counted before either signal, so whoever is woken finds the new value.
  graphChanges_.fetch_add(1, std::memory_order_acq_rel);
  shared_.progress.notify();  // a port a wait looks for may have come or gone
  if (!appeared) deviceChanges_->notify();  // only a departure can take a device away
}

}  // namespace PortkitLib::jack
