#pragma once

#include "ports/midi_backend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PortkitLib {

namespace alsa {
class AlsaSequencer;
}

//! MidiBackend on the ALSA sequencer, through libasound: the program is one sequencer client with
//! an input port ("Sonvue In", others may write to it) while an input is open and an output port
//! ("Sonvue Out", others may read from it) while an output is open. Opening a device subscribes
//! it to our port. A thread of the client reads all input (see AlsaInputReader); devices going
//! away are learnt from the System Announce port. UI-thread object like its base; the connections
//! it opens may outlive it.
class AlsaBackend : public MidiBackend {
 public:
  struct Names {
    std::string client = "Sonvue";
    std::string virtualInput = "Sonvue In";
    std::string virtualOutput = "Sonvue Out";
  };

  //! Why not, when the sequencer cannot be opened (no /dev/snd/seq).
  static OrFailure<std::unique_ptr<AlsaBackend>> create(const Names& names);
  ~AlsaBackend() override;

  std::string systemName() const override { return "ALSA"; }
  std::vector<std::string> inputDeviceNames() override;
  std::vector<std::string> outputDeviceNames() override;
  std::optional<std::string> virtualInputName() const override { return names_.virtualInput; }
  std::optional<std::string> virtualOutputName() const override { return names_.virtualOutput; }
  OrFailure<std::unique_ptr<InputConnection>> openInput(const DeviceRef& device, InputSink& sink) override;
  OrFailure<std::unique_ptr<OutputConnection>> openOutput(const DeviceRef& device) override;

  //! The program's sequencer client number, and the size in events ("cells") of the input
  //! buffer the kernel keeps for it, as enlarged at start.
  int clientId() const;
  int inputPoolCells() const;

 private:
  explicit AlsaBackend(Names names);

  std::shared_ptr<alsa::AlsaSequencer> seq_;
  Names names_;
};

}  // namespace PortkitLib
