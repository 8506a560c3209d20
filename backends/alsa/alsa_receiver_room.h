#pragma once

#include <optional>

namespace PortkitLib::alsa {

//! The input buffer (FIFO) the kernel keeps for a sequencer client, in cells.
struct ClientInputRoom {
  int pool = 0;  //!< its size
  int free = 0;  //!< cells not taken by events waiting to be read
};

//! The input buffer of another sequencer client, read through the sequencer file descriptor
//! seqFd; nullopt for a kernel client (it has no such buffer) or a client that is gone. libasound
//! only reads its own client's pool, but the kernel answers for any client, as
//! /proc/asound/seq/clients does.
std::optional<ClientInputRoom> userClientInputRoom(int seqFd, int client);

//! Cells an event of that many variable-length bytes takes in a receiver's input buffer.
int cellsForEvent(int variableBytes);

}  // namespace PortkitLib::alsa
