#include "destination_room.h"

// The kernel's own interface: alsa-lib's headers define the same names differently, so this file
// includes only the kernel's.
#include <sound/asequencer.h>
#include <sys/ioctl.h>

namespace sonvue_test {

bool queryInputRoom(int seqFd, int client, InputRoom& out) {
  snd_seq_client_pool pool{};
  pool.client = client;
  if (::ioctl(seqFd, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &pool) < 0) return false;
  out.pool = pool.input_pool;
  out.free = pool.input_free;
  return true;
}

int cellsForEvent(unsigned variableBytes) {
  constexpr unsigned cell = sizeof(snd_seq_event);
  return 1 + static_cast<int>((variableBytes + cell - 1) / cell);
}

}  // namespace sonvue_test
