#include "backends/alsa/alsa_sequencer.h"

#include "backends/alsa/alsa_receiver_room.h"
#include "backends/alsa/alsa_sentences.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace PortkitLib::alsa {

namespace {

// Far above the kernel's limits (2000 input cells in Linux 6.1): the largest accepted is searched
// below it.
constexpr int kPoolSearchCeiling = 1 << 16;

enum class Pool { Input, Output };

int poolCells(snd_seq_t* seq, Pool which) {
  snd_seq_client_pool_t* pool;
  snd_seq_client_pool_alloca(&pool);
  if (snd_seq_get_client_pool(seq, pool) < 0) return 0;
  return static_cast<int>(which == Pool::Input ? snd_seq_client_pool_get_input_pool(pool)
                                               : snd_seq_client_pool_get_output_pool(pool));
}

bool trySetPool(snd_seq_t* seq, Pool which, int cells) {
  snd_seq_client_pool_t* pool;
  snd_seq_client_pool_alloca(&pool);
  if (snd_seq_get_client_pool(seq, pool) < 0) return false;
  if (which == Pool::Input)
    snd_seq_client_pool_set_input_pool(pool, static_cast<std::size_t>(cells));
  else
    snd_seq_client_pool_set_output_pool(pool, static_cast<std::size_t>(cells));
  // The kernel quietly keeps the old size for a value beyond its limit: read back what it took.
  return snd_seq_set_client_pool(seq, pool) >= 0 && poolCells(seq, which) == cells;
}

// The largest pool the kernel accepts, found by trying (no call tells the limit), and set.
int enlargePool(snd_seq_t* seq, Pool which) {
  int accepted = poolCells(seq, which);
  int refused = kPoolSearchCeiling + 1;
  while (refused - accepted > 1) {
    const int mid = accepted + (refused - accepted) / 2;
    if (trySetPool(seq, which, mid))
      accepted = mid;
    else
      refused = mid;
  }
  trySetPool(seq, which, accepted);
  return poolCells(seq, which);
}

// libasound reports to stderr by default (a machine without the sequencer gets a line from it at
// every start); the backend reports through its own results instead.
void silentAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silentAlsaMessage); });
}

constexpr unsigned int kMidiPortTypes =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;

}  // namespace

OrFailure<std::shared_ptr<AlsaSequencer>> AlsaSequencer::open(const std::string& clientName,
                                                              std::shared_ptr<WakeSignal> deviceChanges) {
  silenceAlsa();
  auto s = std::shared_ptr<AlsaSequencer>(new AlsaSequencer());
  int err = snd_seq_open(&s->seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) {
    s->seq_ = nullptr;
    return PortFailure{ErrorCode::Notice, sentences::sequencerCannotOpen(err)};
  }
  snd_seq_set_client_name(s->seq_, clientName.c_str());
  s->client_ = snd_seq_client_id(s->seq_);
  pollfd pfd{};
  if (snd_seq_poll_descriptors(s->seq_, &pfd, 1, POLLIN) == 1) s->fd_ = pfd.fd;

  // Before anything is subscribed: resizing the FIFO drops what it holds.
  s->inputPool_ = enlargePool(s->seq_, Pool::Input);
  enlargePool(s->seq_, Pool::Output);
  // libasound's read buffer takes the largest event the FIFO can hold in one read.
  snd_seq_set_input_buffer_size(s->seq_, static_cast<std::size_t>(s->inputPool_ + 1) * sizeof(snd_seq_event_t));

  // Hidden from other clients and from aconnect's lists; only we subscribe it or send to it.
  s->controlPort_ = snd_seq_create_simple_port(s->seq_, (clientName + " control").c_str(),
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                               SND_SEQ_PORT_TYPE_APPLICATION);
  if (s->controlPort_ < 0) {
    return PortFailure{ErrorCode::Notice, sentences::sequencerRefusedPort(s->controlPort_)};
  }
  err = snd_seq_connect_from(s->seq_, s->controlPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  if (err < 0) {
    return PortFailure{ErrorCode::Notice, sentences::announcementsCannotBeFollowed(err)};
  }
  s->reader_ = std::make_unique<AlsaInputReader>(s->seq_, s->client_, s->controlPort_, std::move(deviceChanges));
  if (auto failure = s->reader_->start()) return *std::move(failure);
  return s;
}

AlsaSequencer::~AlsaSequencer() {
  reader_.reset();  // joins the thread before the handle goes
  if (seq_) snd_seq_close(seq_);
}

std::vector<SequencerPort> AlsaSequencer::listPorts(bool sources) const {
  const unsigned int wanted = sources ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                      : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  std::vector<SequencerPort> ports;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq_, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == client_) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq_, port) >= 0) {
      const unsigned int caps = snd_seq_port_info_get_capability(port);
      if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      if (!(snd_seq_port_info_get_type(port) & kMidiPortTypes)) continue;
      ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                       snd_seq_port_info_get_name(port)});
    }
  }
  return ports;
}

// Each new port takes the next number after the last one's, never the number a port just
// closed had: events for that port that the reader had already taken out of the kernel, but not
// yet handed on, must find no route rather than the route of the port opened in its place.
int AlsaSequencer::createPort(const std::string& name, bool readable) {
  snd_seq_port_info_t* info;
  snd_seq_port_info_alloca(&info);
  snd_seq_port_info_set_name(info, name.c_str());
  snd_seq_port_info_set_capability(info, readable ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                  : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_port_info_set_midi_channels(info, 16);
  snd_seq_port_info_set_port_specified(info, 1);
  snd_seq_port_info_t* existing;
  snd_seq_port_info_alloca(&existing);
  int err = -EBUSY;
  for (int tries = 0; tries < kPortNumbers && err == -EBUSY; ++tries) {
    nextPort_ = nextPort_ % kPortNumbers + 1;  // 0 is the control port
    if (snd_seq_get_port_info(seq_, nextPort_, existing) >= 0) continue;  // still open
    snd_seq_port_info_set_port(info, nextPort_);
    err = snd_seq_create_port(seq_, info);
  }
  if (err < 0) return err;
  return snd_seq_port_info_get_port(info);
}

void AlsaSequencer::deletePort(int port) { snd_seq_delete_simple_port(seq_, port); }

int AlsaSequencer::outputDirect(snd_seq_event_t& ev) {
  if (!snd_seq_ev_is_fixed(&ev)) {
    const std::lock_guard lock(temporaryBuffer_);
    return snd_seq_event_output_direct(seq_, &ev);
  }
  return snd_seq_event_output_direct(seq_, &ev);
}

void AlsaSequencer::subscribersOf(int port, std::vector<Subscriber>& into, bool withRoom) const {
  into.clear();
  snd_seq_query_subscribe_t* query;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t root{static_cast<unsigned char>(client_), static_cast<unsigned char>(port)};
  snd_seq_query_subscribe_set_root(query, &root);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
  snd_seq_query_subscribe_set_index(query, 0);
  while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
    const snd_seq_addr_t* to = snd_seq_query_subscribe_get_addr(query);
    std::optional<int> room;
    if (withRoom)
      if (const auto input = userClientInputRoom(fd_, to->client)) room = input->free;
    into.push_back({*to, room});
    snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
  }
}

bool AlsaSequencer::isKernelClient(int client) const {
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  return snd_seq_get_any_client_info(seq_, client, info) >= 0 &&
         snd_seq_client_info_get_type(info) == SND_SEQ_KERNEL_CLIENT;
}

std::optional<SeqMidiPort> AlsaSequencer::seqMidiPortAt(const snd_seq_addr_t& address) const {
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  if (snd_seq_get_any_client_info(seq_, address.client, client) < 0 ||
      snd_seq_get_any_port_info(seq_, address.client, address.port, port) < 0)
    return std::nullopt;
  return seqMidiPort(client, port);
}

std::optional<RawMidiSubstream> AlsaSequencer::rawMidiOutputOf(const snd_seq_addr_t& address) const {
  const auto found = seqMidiPortAt(address);
  if (!found || !found->output) return std::nullopt;
  return found->at;
}

std::optional<RawMidiSubstream> AlsaSequencer::rawMidiInputOf(const snd_seq_addr_t& address) const {
  const auto found = seqMidiPortAt(address);
  if (!found || !found->input) return std::nullopt;
  return found->at;
}

}  // namespace PortkitLib::alsa
