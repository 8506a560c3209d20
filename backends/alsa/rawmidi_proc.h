#pragma once

// The text the kernel gives of a raw MIDI device in /proc/asound/card<C>/midi<D>: a section for
// each substream ("Output 0", "Input 1") with its counts, and while it is open its buffer's.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backends/alsa/rawmidi_substream.h"

namespace PortkitLib::alsa {

//! A number in the text of /proc/asound/card<C>/midi<D>: the line `field` of the section
//! "<stream> <subdevice>" ("Output 1", "Input 0"). nullopt when there is no such section or line;
//! the buffer's lines ("Avail", "Overruns") are there only while the substream is open.
std::optional<std::size_t> rawMidiProcField(std::string_view procText, std::string_view stream, int subdevice,
                                            std::string_view field);

//! /proc/asound/card<C>/midi<D> of a substream's device.
std::string rawMidiProcPath(const RawMidiSubstream& at);

//! A /proc file of a raw MIDI device, opened when first read and again after it failed (a device
//! going away answers EIO). One thread.
class RawMidiProcFile {
 public:
  explicit RawMidiProcFile(std::string path);
  ~RawMidiProcFile();
  RawMidiProcFile(const RawMidiProcFile&) = delete;
  RawMidiProcFile& operator=(const RawMidiProcFile&) = delete;

  //! The kernel's text now; nullopt when it cannot be read.
  std::optional<std::string_view> read();

 private:
  std::string path_;
  int fd_ = -1;
  std::string text_;
};

}  // namespace PortkitLib::alsa
