#include "backends/jack/jack_backend.h"

#include "backends/jack/jack_connections.h"
#include "backends/jack/jack_session.h"

namespace PortkitLib {

namespace {
const char* const kServerStopped = "The JACK server has stopped.";
}  // namespace

std::unique_ptr<JackBackend> JackBackend::create(const Names& names, std::string& error) {
  auto backend = std::unique_ptr<JackBackend>(new JackBackend(names));
  backend->session_ = jack::JackSession::open(names.client, backend->deviceChanges(), error);
  if (!backend->session_) return nullptr;
  return backend;
}

JackBackend::JackBackend(const Names& names) : names_(names) {}

JackBackend::~JackBackend() = default;

jack::JackSession* JackBackend::current() {
  if (session_ && !session_->alive() && session_.use_count() == 1) session_.reset();
  if (!session_) {
    std::string error;
    session_ = jack::JackSession::open(names_.client, deviceChanges(), error);
  }
  return session_ && session_->alive() ? session_.get() : nullptr;
}

std::vector<std::string> JackBackend::inputDeviceNames() {
  jack::JackSession* session = current();
  return session ? session->otherPorts(JackPortIsOutput) : std::vector<std::string>{};
}

std::vector<std::string> JackBackend::outputDeviceNames() {
  jack::JackSession* session = current();
  return session ? session->otherPorts(JackPortIsInput) : std::vector<std::string>{};
}

std::unique_ptr<InputConnection> JackBackend::openInput(const DeviceRef& device, InputSink& sink,
                                                        std::string& error) {
  if (!current()) {
    error = kServerStopped;
    return nullptr;
  }
  return jack::JackInput::open(session_, device, names_.virtualInput, sink, error);
}

std::unique_ptr<OutputConnection> JackBackend::openOutput(const DeviceRef& device, std::string& error) {
  if (!current()) {
    error = kServerStopped;
    return nullptr;
  }
  return jack::JackOutput::open(session_, device, names_.virtualOutput, error);
}

std::size_t JackBackend::maxMessageSize() const { return session_ ? session_->maxEventSize() : 0; }

std::uint64_t JackBackend::missedTurns() const { return session_ ? session_->missedTurns() : 0; }

}  // namespace PortkitLib
