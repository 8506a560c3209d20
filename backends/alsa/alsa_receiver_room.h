#pragma once

#include <optional>

namespace PortkitLib {

//! Free cells in the input buffer (FIFO) the kernel keeps for another sequencer client, read
//! through the sequencer file descriptor seqFd; nullopt for a kernel client (it has no such
//! buffer) or a client that is gone. libasound only reads its own client's pool, but the kernel
//! answers for any client, as /proc/asound/seq/clients does.
std::optional<int> userClientInputRoom(int seqFd, int client);

//! Cells an event of that many variable-length bytes takes in a receiver's input buffer.
int cellsForEvent(int variableBytes);

}  // namespace PortkitLib
