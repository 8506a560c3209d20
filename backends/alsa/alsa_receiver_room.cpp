// Kept apart from everything that includes <alsa/asoundlib.h>: the kernel's own sequencer header
// defines structs of the same names.
#include "backends/alsa/alsa_receiver_room.h"

#include <sound/asequencer.h>
#include <sys/ioctl.h>

namespace PortkitLib::alsa {

std::optional<ClientInputRoom> userClientInputRoom(int seqFd, int client) {
  snd_seq_client_pool pool{};
  pool.client = client;
  if (::ioctl(seqFd, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &pool) < 0) return std::nullopt;
  if (pool.input_pool <= 0) return std::nullopt;
  return ClientInputRoom{pool.input_pool, pool.input_free};
}

int cellsForEvent(int variableBytes) {
  // The kernel stores an event in one cell and its variable data in further cells of the
  // event's own size.
  constexpr int cell = static_cast<int>(sizeof(snd_seq_event));
  return 1 + (variableBytes + cell - 1) / cell;
}

}  // namespace PortkitLib::alsa
