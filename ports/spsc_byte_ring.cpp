/*
 * Passes bytes between two threads by running totals, taken modulo the capacity only to find a
 * position: write() copies, commit() publishes, readSpace() and peek() look, advance() frees.
 */
#include "ports/spsc_byte_ring.h"

#include <cstring>

namespace PortkitLib {

SpscByteRing::SpscByteRing(std::size_t capacity)
    : capacity_(capacity), bytes_(std::make_unique<unsigned char[]>(capacity)) {
  // make_unique value-initialises: every page is written once here, not first on a MIDI thread.
}

std::size_t SpscByteRing::writeSpace() const {
  // Uncommitted bytes count as used. The acquire pairs with the release in advance(), so freed
  // bytes are overwritten only after the consumer has finished reading them.
  return capacity_ - static_cast<std::size_t>(pendingWritten_ - read_.load(std::memory_order_acquire));
}

bool SpscByteRing::write(const void* data, std::size_t size) {
  if (size > writeSpace()) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  const std::size_t start = pendingWritten_ % capacity_;
  // With capacity 8, a total of 6 and size 5, 2 bytes go at the end and 3 at the front.
  const std::size_t first = size < capacity_ - start ? size : capacity_ - start;
  std::memcpy(bytes_.get() + start, in, first);
  std::memcpy(bytes_.get(), in + first, size - first);
  pendingWritten_ += size;
  return true;
}

// The release makes the copied bytes visible no later than the new total.
void SpscByteRing::commit() { written_.store(pendingWritten_, std::memory_order_release); }

std::size_t SpscByteRing::readSpace() const {
  return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                  read_.load(std::memory_order_relaxed));
}

void SpscByteRing::peek(void* out, std::size_t size, std::size_t offset) const {
  auto* to = static_cast<unsigned char*>(out);
  visit(size, offset, [&to](const unsigned char* piece, std::size_t length) {
    std::memcpy(to, piece, length);
    to += length;
  });
}

void SpscByteRing::advance(std::size_t size) {
  read_.store(read_.load(std::memory_order_relaxed) + size, std::memory_order_release);
}

}  // namespace PortkitLib
