/*
 * Keeps one cell per channel and key in the shared NoteTable, set by a Note On and cleared by its
 * release, and judges each Note On against it.
 */
#include "messages/duplicate_note_guard.h"

#include <limits>

#include "messages/display_format.h"
#include "midi/midi_bytes.h"

GuardVerdict DuplicateNoteGuard(PIANO1& state, MonitorHost& host, std::int16_t status,
                                std::int16_t data1, std::int16_t data2, int channel) {
  if (data1 < 0 || data1 >= PIANO1::kNotes || channel < 0 || channel >= PIANO1::kChannels)
    return GuardVerdict::Pass;
  std::int16_t& key = state.NoteTable[static_cast<std::size_t>(channel)][static_cast<std::size_t>(data1)];

  // Relies on the caller passing only 0x80-0x9F; anything from 0x90 up is treated as a Note On.
  if (status < midi::kNoteOn) {  // Note Off, whatever its velocity
    key = 0;
    return GuardVerdict::Pass;
  }
  const bool sounding = key == 1;
  const bool silent = data2 == 0;  // Note On with velocity 0 is a Note Off
  if (sounding && !silent) {
    if (state.DuplicateCount < std::numeric_limits<std::int32_t>::max()) ++state.DuplicateCount;
    if (host.showDuplicatesInCaption())
      host.setCaption("Error in noteon - count: " + SignPositionDecimal(state.DuplicateCount));
    // The cell stays 1 under either verdict, so after On, On a single Note Off marks the key
    // silent.
    return host.preventDuplicates() ? GuardVerdict::Drop : GuardVerdict::Pass;
  }
  if (sounding && silent) key = 0;
  if (!sounding && !silent) key = 1;
  return GuardVerdict::Pass;
}
