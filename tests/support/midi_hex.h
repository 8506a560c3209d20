#pragma once

// Message files, as our players and listeners (JACK and ALSA) and the tests read and write them:
// one MIDI message a line in the hex text of midi/midi_hex.h; blank lines and comment lines carry
// no message.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_hex.h"

namespace sonvue_test {

using Bytes = std::vector<unsigned char>;

//! Parses one line; nullopt for a malformed line, an empty vector for a blank or comment line.
inline std::optional<Bytes> parseHexLine(const std::string& line) { return midi::parseHexBytes(line); }

inline std::string toHexLine(const unsigned char* data, std::size_t size) { return midi::hexBytes(data, size); }

inline std::string toHexLine(const Bytes& b) { return toHexLine(b.data(), b.size()); }

//! Reads a whole message file; false (with the line number in error) on a malformed line.
inline bool readHexFile(std::FILE* f, std::vector<Bytes>& messages, std::string& error) {
  std::string line;
  long lineNo = 0;
  int c;
  auto flush = [&]() {
    ++lineNo;
    auto parsed = parseHexLine(line);
    line.clear();
    if (!parsed) {
      error = "malformed hex on line " + std::to_string(lineNo);
      return false;
    }
    if (!parsed->empty()) messages.push_back(std::move(*parsed));
    return true;
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      if (!flush()) return false;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line.empty() || flush();
}

//! Reads message files in turn ("-" is standard input), appending their messages; fileEnds gets
//! the index after each file's last message. False, with the reason on stderr after "tool: ",
//! for a file that cannot be read or has a malformed line.
inline bool readHexFiles(const char* tool, const std::vector<std::string>& files, std::vector<Bytes>& messages,
                         std::vector<std::size_t>& fileEnds) {
  for (const auto& file : files) {
    std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "r");
    if (!in) {
      std::fprintf(stderr, "%s: cannot open %s\n", tool, file.c_str());
      return false;
    }
    std::string error;
    const bool read = readHexFile(in, messages, error);
    if (in != stdin) std::fclose(in);
    if (!read) {
      std::fprintf(stderr, "%s: %s: %s\n", tool, file.c_str(), error.c_str());
      return false;
    }
    fileEnds.push_back(messages.size());
  }
  return true;
}

//! Reads a message file while the listener may still be writing it: complete lines only, up to
//! the first malformed one. A line without its end is still being written, or was cut off when
//! its writer was killed.
inline std::vector<Bytes> readHexFile(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  std::vector<Bytes> messages;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    auto m = parseHexLine(text.substr(start, end - start));
    if (!m) break;
    if (!m->empty()) messages.push_back(std::move(*m));
  }
  return messages;
}

//! Writes a script for the player, one message a line.
inline void writeHexFile(const std::string& path, const std::vector<Bytes>& messages) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  for (const auto& m : messages) {
    std::fputs(toHexLine(m).c_str(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

}  // namespace sonvue_test
