/*
 * Lists the ports of other JACK clients as devices and opens connections to them over one shared
 * session. Listing and opening go through current() first, which replaces a session whose server
 * has died once nothing else holds it. Connections get the shared pointer itself, so a session
 * lives on for them after the backend has dropped it.
 */
#include "backends/jack/jack_backend.h"

#include "backends/jack/jack_connections.h"
#include "backends/jack/jack_sentences.h"
#include "backends/jack/jack_session.h"

namespace PortkitLib {

OrFailure<std::unique_ptr<JackBackend>> JackBackend::create(const Names& names) {
  // Built before the session, because opening one takes the backend's deviceChanges().
  auto backend = std::unique_ptr<JackBackend>(new JackBackend(names));
  auto session = jack::JackSession::open(names.client, backend->deviceChanges());
  if (!session) return session.failure();
  backend->session_ = std::move(*session);
  return backend;
}

JackBackend::JackBackend(const Names& names) : names_(names) {}

JackBackend::~JackBackend() = default;

jack::JackSession* JackBackend::current() {
  // A use count of 1 means no connection holds the dead session any more; until then it stays and
  // callers get null.
  if (session_ && !session_->alive() && session_.use_count() == 1) session_.reset();
  if (!session_)
    if (auto session = jack::JackSession::open(names_.client, deviceChanges())) session_ = std::move(*session);
  return session_ && session_->alive() ? session_.get() : nullptr;
}

std::vector<std::string> JackBackend::inputDeviceNames() {
  jack::JackSession* session = current();
  // The direction flips: what we read from is a port its owner puts out on.
  return session ? session->otherPorts(JackPortIsOutput) : std::vector<std::string>{};
}

std::vector<std::string> JackBackend::outputDeviceNames() {
  jack::JackSession* session = current();
  return session ? session->otherPorts(JackPortIsInput) : std::vector<std::string>{};
}

OrFailure<std::unique_ptr<InputConnection>> JackBackend::openInput(const DeviceRef& device, InputSink& sink) {
  if (!current()) return PortFailure{ErrorCode::Notice, jack::sentences::serverStopped()};
  return jack::JackInput::open(session_, device, names_.virtualInput, sink);
}

OrFailure<std::unique_ptr<OutputConnection>> JackBackend::openOutput(const DeviceRef& device) {
  if (!current()) return PortFailure{ErrorCode::Notice, jack::sentences::serverStopped()};
  return jack::JackOutput::open(session_, device, names_.virtualOutput);
}

// Does not go through current(), so asking never opens a session.
std::size_t JackBackend::maxMessageSize() const { return session_ ? session_->maxEventSize() : 0; }

std::uint64_t JackBackend::missedTurns() const { return session_ ? session_->missedTurns() : 0; }

}  // namespace PortkitLib
