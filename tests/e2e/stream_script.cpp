/*
 * Builds lists of MIDI messages for the tests to play: random mixtures, and counting streams whose
 * messages encode their own position. mixedPart() drives a PartWriter, which appends to out and
 * remembers in sounding_ which keys are down, so that releaseAll() can end the part with none
 * held. The writer's choices all come from one seeded generator, so adding or removing a single
 * draw changes the random messages after it.
 */
#include "stream_script.h"

#include <array>
#include <random>

namespace sonvue_test {

namespace {

unsigned char data(std::mt19937& rng) { return static_cast<unsigned char>(rng() % 128); }
unsigned char status(unsigned kind, unsigned channel) { return static_cast<unsigned char>(kind | channel); }

class PartWriter {
 public:
  // At least one bit of channels must be set, because noteEvent() takes a remainder by the size of
  // channels_.
  PartWriter(std::uint32_t seed, std::uint16_t channels) : rng_(seed) {
    for (unsigned c = 0; c < 16; ++c)
      if (channels & (1u << c)) channels_.push_back(c);
  }

  void noteEvent() {
    const unsigned channel = channels_[rng_() % channels_.size()];
    const unsigned key = 48 + rng_() % 12;  // few keys, so that repeats are common
    bool& down = sounding_[channel][key];
    // For a key that is down, rolls 0-3 repeat the Note On, 4-6 send a Note Off and 7-9 a Note On
    // with velocity 0. For a silent key, 0-7 press it and 8 and 9 release it needlessly.
    const unsigned roll = rng_() % 10;
    // Starts at 1, since a Note On with velocity 0 means a release and sounding_ would then be
    // wrong.
    const unsigned char velocity = static_cast<unsigned char>(1 + rng_() % 127);
    const unsigned char k = static_cast<unsigned char>(key);
    if (down) {
      if (roll < 4) {
        out.push_back({status(0x90, channel), k, velocity});  // repeated Note On
      } else if (roll < 7) {
        out.push_back({status(0x80, channel), k, data(rng_)});
        down = false;
      } else {
        out.push_back({status(0x90, channel), k, 0});
        down = false;
      }
    } else if (roll < 8) {
      out.push_back({status(0x90, channel), k, velocity});
      down = true;
    } else if (roll < 9) {
      out.push_back({status(0x90, channel), k, 0});  // for a silent key
    } else {
      out.push_back({status(0x80, channel), k, data(rng_)});
    }
  }

  // Draws from all 16 channels, as the channel mask limits notes only. Controllers stop at 119:
  // from 120 on they are channel mode messages such as All Notes Off, which would silence keys
  // that sounding_ still holds as down.
  void otherMessage() {
    const unsigned channel = rng_() % 16;
    switch (rng_() % 12) {
      case 0: case 1: out.push_back({status(0xB0, channel), static_cast<unsigned char>(rng_() % 120), data(rng_)}); break;
      case 2: out.push_back({status(0xC0, channel), data(rng_)}); break;
      case 3: out.push_back({status(0xE0, channel), data(rng_), data(rng_)}); break;
      case 4: out.push_back({status(0xA0, channel), data(rng_), data(rng_)}); break;
      case 5: out.push_back({status(0xD0, channel), data(rng_)}); break;
      case 6: case 7: out.push_back({0xF8}); break;
      case 8: out.push_back({0xFE}); break;
      case 9: {
        static constexpr std::array<unsigned char, 4> kRealTime = {0xFA, 0xFB, 0xFC, 0xFF};
        out.push_back({kRealTime[rng_() % kRealTime.size()]});
        break;
      }
      case 10: out.push_back({0xF1, data(rng_)}); break;
      default:
        if (rng_() % 2) out.push_back({0xF2, data(rng_), data(rng_)});
        else out.push_back({0xF6});
    }
  }

  // A key struck several times gets a single Note Off, as sounding_ holds only down or up.
  void releaseAll() {
    for (unsigned c = 0; c < 16; ++c)
      for (unsigned k = 0; k < 128; ++k)
        if (sounding_[c][k]) {
          out.push_back({status(0x80, c), static_cast<unsigned char>(k), 0x40});
          sounding_[c][k] = false;
        }
  }

  std::mt19937& rng() { return rng_; }
  std::vector<Bytes> out;

 private:
  std::mt19937 rng_;
  std::vector<unsigned> channels_;
  std::array<std::array<bool, 128>, 16> sounding_{};
};

}  // namespace

std::vector<Bytes> mixedPart(std::size_t count, std::uint32_t seed, std::uint16_t channels) {
  const std::vector<Bytes> sysExes = {sysex::kGmSystemOn, sysex::kGsReset, sysex::kGsModeSet,
                                      sysex::kXgSystemOn, sysex::kXgAllParameterReset,
                                      {0xF0, 0x7E, 0xF7}};
  PartWriter part(seed, channels);
  for (std::size_t i = 0; i < count; ++i) {
    // SysExes fall at 75, 225, 375 and so on, taking the list in turn, so a part needs at least
    // 826 messages to reach the sixth one at 825.
    if (i % 150 == 75) {
      part.out.push_back(sysExes[i / 150 % sysExes.size()]);
    } else if (i == count / 2) {
      part.out.push_back(sysex::dump(8192, seed));
    } else if (part.rng()() % 10 < 5) {
      part.noteEvent();
    } else {
      part.otherMessage();
    }
  }
  part.releaseAll();
  return part.out;
}

std::vector<Bytes> countingStream(std::size_t count, std::size_t first) {
  std::vector<Bytes> out;
  out.reserve(count);
  auto byte = [](std::size_t v) { return static_cast<unsigned char>(v % 128); };
  for (std::size_t i = first; i < first + count; ++i) {
    // The step number n is spread over channel (n % 16), first data byte (n / 16) and second (n /
    // 2048). For i = 8197, n is 2049, giving the Note Off 0x81, 0, 1. Note On velocities skip 0
    // and so repeat after 127 values, which keeps messages distinct up to position 1,040,384.
    const std::size_t n = i / 4;  // 4 messages per step
    const unsigned char channel = static_cast<unsigned char>(n % 16);
    // 1000 is a multiple of 4, so this position is one where a control change would stand, and no
    // Note Off is lost to the SysEx.
    if (i % 1000 == 999) {
      out.push_back({0xF0, 0x7D, byte(i), byte(i / 128), byte(i / 16384), 0xF7});
      continue;
    }
    switch (i % 4) {
      case 0: out.push_back({static_cast<unsigned char>(0x90 | channel), byte(n / 16), byte(1 + n / 2048 % 127)}); break;
      case 1: out.push_back({static_cast<unsigned char>(0x80 | channel), byte(n / 16), byte(n / 2048)}); break;
      case 2: out.push_back({static_cast<unsigned char>(0xE0 | channel), byte(n / 16), byte(n / 2048)}); break;
      default: out.push_back({static_cast<unsigned char>(0xB0 | channel), byte(n / 16), byte(n / 2048)});
    }
  }
  return out;
}

std::vector<Bytes> allNotesReleased() {
  std::vector<Bytes> out;
  for (unsigned channel = 0; channel < 16; ++channel)
    for (unsigned key = 0; key < 128; ++key)
      out.push_back({static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(key), 0});
  return out;
}

// Numbers wrap at 128, so marker(0) and marker(128) are the same message.
Bytes marker(unsigned n) { return {0xBF, 0x77, static_cast<unsigned char>(n % 128)}; }

std::vector<Bytes> concat(const std::vector<std::vector<Bytes>>& parts) {
  std::vector<Bytes> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace sonvue_test
