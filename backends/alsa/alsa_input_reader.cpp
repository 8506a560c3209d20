#include "backends/alsa/alsa_input_reader.h"

#include "backends/alsa/alsa_sentences.h"
#include "ports/port_codes.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace PortkitLib::alsa {

namespace {

constexpr auto kOverrunReportInterval = std::chrono::seconds(1);
// The kernel tells of an overrun only to a read, and an event it refused wakes no poll: an idle
// reader still tries a read this often, so that a lone message too large for our buffer (with
// no input after it) is reported too.
constexpr int kIdleReadMs = 500;
constexpr auto kEchoWait = std::chrono::seconds(2);
constexpr int kMaxPollFds = 8;
// The longest report the reader makes, with its terminating zero.
constexpr std::size_t kMaxReport = 400;

int addressOf(int client, int port) { return client << 8 | port; }

}  // namespace

AlsaInputReader::AlsaInputReader(snd_seq_t* seq, int ownClient, int controlPort,
                                 std::shared_ptr<WakeSignal> deviceChanges)
    : seq_(seq), ownClient_(ownClient), controlPort_(controlPort), deviceChanges_(std::move(deviceChanges)) {
  report_.sentence.reserve(kMaxReport);
  ui_.take();
}

AlsaInputReader::~AlsaInputReader() {
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_release);
    stop_.notify();
    thread_.join();
  }
  if (decoder_) snd_midi_event_free(decoder_);
}

MaybeFailure AlsaInputReader::start() {
  ui_.check("AlsaInputReader::start");
  if (snd_midi_event_new(decoded_.size(), &decoder_) < 0)
    return PortFailure{ErrorCode::Notice, sentences::decoderNotMade()};
  // Running status would leave out status bytes that the port component needs in every message.
  snd_midi_event_no_status(decoder_, 1);
  stopFd_ = stop_.subscribe();
  if (stopFd_ < 0) return PortFailure{ErrorCode::Notice, sentences::inputThreadNotSetUp()};
  thread_ = std::thread([this] { run(); });
  return std::nullopt;
}

void AlsaInputReader::route(int port, InputSink& sink) {
  ui_.check("AlsaInputReader::route");
  routes_.at(static_cast<std::size_t>(port)).store(&sink, std::memory_order_seq_cst);
}

void AlsaInputReader::unroute(int port) {
  ui_.check("AlsaInputReader::unroute");
  routes_.at(static_cast<std::size_t>(port)).store(nullptr, std::memory_order_seq_cst);
  // The reader handles one event at a time: once it has read the echo, a sink call that began
  // before the route was cleared has ended.
  if (sync()) return;
  // No echo came back: the reader is seen outside dispatch between any two events, and a later
  // dispatch reads the cleared route. A sink call never blocks, so this spins for microseconds.
  while (dispatching_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

bool AlsaInputReader::sync() {
  reader_.checkNot("AlsaInputReader::sync");
  // An echo to ourselves comes out of the kernel's FIFO after everything queued before it. It is
  // left out when the FIFO is full: there it would be refused and count as an overrun.
  if (failed() || ownInputRoom() <= 1) return false;
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = SND_SEQ_EVENT_ECHO;
  snd_seq_ev_set_source(&ev, controlPort_);
  snd_seq_ev_set_dest(&ev, ownClient_, controlPort_);
  snd_seq_ev_set_direct(&ev);
  const std::uint32_t ticket = echoesSent_.fetch_add(1, std::memory_order_relaxed) + 1;
  ev.data.raw32.d[0] = ticket;
  if (snd_seq_event_output_direct(seq_, &ev) < 0) return false;
  const auto echoed = [&] { return echoesSeen_.load(std::memory_order_acquire) - ticket < 0x80000000u; };
  return progress_.waitFor([&] { return echoed() || failed(); }, std::chrono::steady_clock::now() + kEchoWait) &&
         echoed();
}

int AlsaInputReader::ownInputRoom() const {
  snd_seq_client_pool_t* pool;
  snd_seq_client_pool_alloca(&pool);
  if (snd_seq_get_client_pool(seq_, pool) < 0) return 0;
  return static_cast<int>(snd_seq_client_pool_get_input_free(pool));
}

int AlsaInputReader::watch(int client, int port, int ownPort) {
  ui_.check("AlsaInputReader::watch");
  for (int id = 0; id < kMaxWatches; ++id) {
    Watch& w = watches_[static_cast<std::size_t>(id)];
    if (w.address.load(std::memory_order_acquire) != -1) continue;
    w.gone.store(false, std::memory_order_release);
    w.ownPort.store(ownPort, std::memory_order_release);
    w.address.store(addressOf(client, port), std::memory_order_release);
    return id;
  }
  return -1;
}

void AlsaInputReader::unwatch(int id) {
  if (id >= 0) watches_.at(static_cast<std::size_t>(id)).address.store(-1, std::memory_order_release);
}

bool AlsaInputReader::gone(int id) const {
  return id >= 0 && watches_.at(static_cast<std::size_t>(id)).gone.load(std::memory_order_acquire);
}

void AlsaInputReader::run() {
  reader_.take();
  pollfd fds[kMaxPollFds + 1];
  fds[0] = {stopFd_, POLLIN, 0};
  const int seqFds = snd_seq_poll_descriptors(seq_, fds + 1, kMaxPollFds, POLLIN);
  while (!stopping_.load(std::memory_order_acquire)) {
    const int ready = ::poll(fds, static_cast<nfds_t>(seqFds + 1), pollTimeoutMs());
    if (ready < 0 && errno != EINTR) {
      fail("waiting for input", -errno);
      return;
    }
    if (fds[0].revents & POLLIN) stop_.acknowledge(stopFd_);
    readAvailable();
    if (failed()) return;
    if (unreportedOverruns_ > 0 && std::chrono::steady_clock::now() >= nextOverrunReport_) reportOverruns();
  }
}

void AlsaInputReader::readAvailable() {
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int result = snd_seq_event_input(seq_, &ev);
    if (result == -EAGAIN) return;
    if (result == -ENOSPC) {
      // The kernel's FIFO for us overflowed; it has dropped what it held and counts afresh.
      noteOverrun();
      continue;
    }
    if (result == -EINTR) continue;
    if (result < 0) {
      fail("reading input", result);
      return;
    }
    if (ev) dispatch(*ev);
  }
}

void AlsaInputReader::dispatch(const snd_seq_event_t& ev) {
  if (ev.dest.port == controlPort_) {
    onControlEvent(ev);
    return;
  }
  dispatching_.store(true, std::memory_order_seq_cst);
  if (InputSink* sink = routes_[ev.dest.port].load(std::memory_order_seq_cst)) deliver(*sink, ev);
  dispatching_.store(false, std::memory_order_seq_cst);
}

void AlsaInputReader::deliver(InputSink& sink, const snd_seq_event_t& ev) {
  if (ev.type == SND_SEQ_EVENT_SYSEX) {
    // A piece of a SysEx as the sender cut it; the port component joins the pieces.
    const auto size = ev.data.ext.len;
    if (size > 0) sink.receiveBytes(static_cast<const unsigned char*>(ev.data.ext.ptr), size);
    return;
  }
  const long size = snd_midi_event_decode(decoder_, decoded_.data(), decoded_.size(), &ev);
  if (size > 0) sink.receiveBytes(decoded_.data(), static_cast<std::size_t>(size));
}

void AlsaInputReader::onControlEvent(const snd_seq_event_t& ev) {
  switch (ev.type) {
    case SND_SEQ_EVENT_ECHO: noteEcho(ev.data.raw32.d[0]); break;
    case SND_SEQ_EVENT_CLIENT_EXIT:
      markGone(ev.data.addr.client, -1);
      deviceChanges_->notify();
      progress_.notify();
      break;
    case SND_SEQ_EVENT_PORT_EXIT:
      markGone(ev.data.addr.client, ev.data.addr.port);
      deviceChanges_->notify();
      progress_.notify();
      break;
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
      if (ev.data.connect.sender.client == ownClient_) subscriptionChanges_.fetch_add(1, std::memory_order_acq_rel);
      progress_.notify();
      break;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
      if (ev.data.connect.sender.client == ownClient_) subscriptionChanges_.fetch_add(1, std::memory_order_acq_rel);
      onUnsubscribed(ev.data.connect);
      deviceChanges_->notify();
      progress_.notify();
      break;
    default: break;
  }
}

// Our own closing of a port removes its subscriptions too: the connection's owner reads that
// announcement (through sync()) before it frees the watch for another connection.
void AlsaInputReader::onUnsubscribed(const snd_seq_connect_t& connection) {
  const bool fromUs = connection.sender.client == ownClient_;
  const bool toUs = connection.dest.client == ownClient_;
  if (fromUs == toUs) return;
  const snd_seq_addr_t& device = fromUs ? connection.dest : connection.sender;
  const int ownPort = fromUs ? connection.sender.port : connection.dest.port;
  for (Watch& w : watches_) {
    if (w.address.load(std::memory_order_acquire) != addressOf(device.client, device.port)) continue;
    if (w.ownPort.load(std::memory_order_acquire) == ownPort) w.gone.store(true, std::memory_order_release);
  }
}

// Two threads' echoes may go out in the other order than their tickets: echoesSeen_ only moves
// forward, so a waiter whose ticket was passed is never sent back to waiting.
void AlsaInputReader::noteEcho(std::uint32_t ticket) {
  if (ticket - echoesSeen_.load(std::memory_order_relaxed) < 0x80000000u)
    echoesSeen_.store(ticket, std::memory_order_release);
  progress_.notify();
}

void AlsaInputReader::markGone(int client, int port) {
  for (Watch& w : watches_) {
    const int address = w.address.load(std::memory_order_acquire);
    if (address == -1 || address >> 8 != client) continue;
    if (port == -1 || (address & 0xFF) == port) w.gone.store(true, std::memory_order_release);
  }
}

// What the kernel dropped may have told of subscriptions to our ports made or undone: the outputs
// look their receivers up again, as after a change read.
void AlsaInputReader::noteOverrun() {
  subscriptionChanges_.fetch_add(1, std::memory_order_acq_rel);
  progress_.notify();
  ++unreportedOverruns_;
  if (std::chrono::steady_clock::now() >= nextOverrunReport_) reportOverruns();
}

void AlsaInputReader::reportOverruns() {
  reportToAll(ErrorCode::InputOverrun, sentences::kOverrunsFormat, unreportedOverruns_,
              unreportedOverruns_ == 1 ? "" : "s");
  unreportedOverruns_ = 0;
  nextOverrunReport_ = std::chrono::steady_clock::now() + kOverrunReportInterval;
}

void AlsaInputReader::reportToAll(ErrorCode code, const char* format, ...) {
  char text[kMaxReport];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report_.code = code;
  report_.sentence.assign(text);  // within the reserved capacity: no allocation
  dispatching_.store(true, std::memory_order_seq_cst);
  for (auto& route : routes_)
    if (InputSink* sink = route.load(std::memory_order_seq_cst)) sink->receiveError(report_);
  dispatching_.store(false, std::memory_order_seq_cst);
}

void AlsaInputReader::fail(const char* what, int err) {
  failed_.store(true, std::memory_order_release);
  reportToAll(ErrorCode::MidiSystemFailure, sentences::kStoppedWhileFormat, what, snd_strerror(err));
  deviceChanges_->notify();
  progress_.notify();
}

int AlsaInputReader::pollTimeoutMs() const {
  if (unreportedOverruns_ == 0) return kIdleReadMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextOverrunReport_ -
                                                                          std::chrono::steady_clock::now());
  return std::clamp(static_cast<int>(left.count()) + 1, 0, kIdleReadMs);
}

}  // namespace PortkitLib::alsa
