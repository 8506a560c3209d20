#include "tests/support/in_memory_backend.h"

#include <algorithm>

namespace PortkitLib {

// What an open input and an open output share: the device's name and whether it is still there.
class InMemoryBackend::Device {
 public:
  Device(InMemoryBackend& backend, std::string name) : backend_(backend), name_(std::move(name)) {}

 protected:
  bool deviceAlive() {
    std::lock_guard lock(backend_.mutex_);
    return !backend_.removed_.count(name_);
  }

  InMemoryBackend& backend_;
  std::string name_;
};

class InMemoryBackend::Input : public InputConnection, private Device {
 public:
  Input(InMemoryBackend& backend, std::string name, InputSink& sink)
      : Device(backend, std::move(name)), sink_(sink) {}
  ~Input() override {
    std::lock_guard lock(backend_.mutex_);
    auto& sinks = backend_.openInputs_[name_];
    sinks.erase(std::find(sinks.begin(), sinks.end(), &sink_));
    backend_.events_.push_back("close in " + name_);
  }
  bool isAlive() override { return deviceAlive(); }

 private:
  InputSink& sink_;
};

class InMemoryBackend::Output : public OutputConnection, private Device {
 public:
  using Device::Device;
  ~Output() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.events_.push_back("close out " + name_);
  }
  SendResult send(const unsigned char* data, std::size_t size) override {
    std::lock_guard lock(backend_.mutex_);
    if (auto failure = backend_.failingSends_.find(name_); failure != backend_.failingSends_.end())
      return SendResult{false, failure->second, "the in-memory device refused the message"};
    backend_.sent_[name_].emplace_back(reinterpret_cast<const char*>(data), size);
    return {};
  }
  bool isAlive() override { return deviceAlive(); }
};

InMemoryBackend::InMemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

void InMemoryBackend::setInputDevices(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  for (const auto& name : names) removed_.erase(name);
  inputs_ = std::move(names);
}

void InMemoryBackend::setOutputDevices(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  for (const auto& name : names) removed_.erase(name);
  outputs_ = std::move(names);
}

void InMemoryBackend::setOpenFails(const std::string& name, bool fails) {
  std::lock_guard lock(mutex_);
  if (fails)
    failingOpens_.insert(name);
  else
    failingOpens_.erase(name);
}

void InMemoryBackend::setSendFailure(const std::string& name, int code) {
  std::lock_guard lock(mutex_);
  if (code == 0)
    failingSends_.erase(name);
  else
    failingSends_[name] = code;
}

void InMemoryBackend::removeDevice(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    removed_.insert(name);
    std::erase(inputs_, name);
    std::erase(outputs_, name);
  }
  deviceChanges()->notify();
}

void InMemoryBackend::pushInput(const std::string& device, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  for (InputSink* sink : openInputs_[device])
    sink->receiveBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::string> InMemoryBackend::sent(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(device);
  return it == sent_.end() ? std::vector<std::string>{} : it->second;
}

std::size_t InMemoryBackend::sentCount(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(device);
  return it == sent_.end() ? 0 : it->second.size();
}

void InMemoryBackend::clearSent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<std::string> InMemoryBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool InMemoryBackend::isInputOpen(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = openInputs_.find(device);
  return it != openInputs_.end() && !it->second.empty();
}

std::vector<std::string> InMemoryBackend::inputDeviceNames() {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::vector<std::string> InMemoryBackend::outputDeviceNames() {
  std::lock_guard lock(mutex_);
  return outputs_;
}

bool InMemoryBackend::exists(const DeviceRef& device, const std::vector<std::string>& listed) const {
  if (failingOpens_.count(device.name)) return false;
  return device.isVirtual || std::find(listed.begin(), listed.end(), device.name) != listed.end();
}

std::unique_ptr<InputConnection> InMemoryBackend::openInput(const DeviceRef& device, InputSink& sink,
                                                            std::string& error) {
  std::lock_guard lock(mutex_);
  if (!exists(device, inputs_)) {
    error = "no such device";
    return nullptr;
  }
  openInputs_[device.name].push_back(&sink);
  events_.push_back("open in " + device.name);
  return std::make_unique<Input>(*this, device.name, sink);
}

std::unique_ptr<OutputConnection> InMemoryBackend::openOutput(const DeviceRef& device,
                                                              std::string& error) {
  std::lock_guard lock(mutex_);
  if (!exists(device, outputs_)) {
    error = "no such device";
    return nullptr;
  }
  events_.push_back("open out " + device.name);
  return std::make_unique<Output>(*this, device.name);
}

}  // namespace PortkitLib
