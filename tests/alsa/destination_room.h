#pragma once

// How many more events another sequencer client can take in right now. alsa-lib tells a client
// only about its own pools, but the kernel answers for any client.

namespace sonvue_test {

struct InputRoom {
  int pool = 0;  //!< the client's input pool in cells; 0 for a kernel client (no input pool)
  int free = 0;  //!< cells not taken by events waiting to be read
};

//! Asks through the open sequencer file seqFd (one of the client's poll descriptors); false when
//! the kernel does not answer (no such client).
bool queryInputRoom(int seqFd, int client, InputRoom& out);

//! Cells the kernel takes in a client's input pool for one event: one for the event, and one
//! for every 28 bytes of variable data (a SysEx event's bytes).
int cellsForEvent(unsigned variableBytes);

}  // namespace sonvue_test
