#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace PortkitLib {

//! A bounded byte ring for one producer thread and one consumer thread, lock-free and wait-free.
//! All memory is allocated (and touched, so no page fault happens later) in the constructor;
//! no member allocates, locks or blocks, so either side may be a real-time thread.
//! Producer members: writeSpace, write. Consumer members: readSpace, peek, advance.
class SpscByteRing {
 public:
  explicit SpscByteRing(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }

  //! Producer: bytes that can be written now.
  std::size_t writeSpace() const;
  //! Producer: copies size bytes in; the consumer sees them only after commit(). False, and
  //! nothing written, when they do not fit. Several writes may be committed together.
  bool write(const void* data, std::size_t size);
  //! Producer: makes everything written so far visible to the consumer.
  void commit();

  //! Consumer: bytes that can be read now.
  std::size_t readSpace() const;
  //! Consumer: copies size bytes starting offset bytes past the read position, without taking
  //! them. The caller checks readSpace() first.
  void peek(void* out, std::size_t size, std::size_t offset = 0) const;
  //! Consumer: calls fn(pointer, length) once or twice (around the wrap) for size bytes starting
  //! offset bytes past the read position, without taking them.
  template <typename Fn>
  void visit(std::size_t size, std::size_t offset, Fn&& fn) const {
    const std::size_t start = (read_.load(std::memory_order_relaxed) + offset) % capacity_;
    const std::size_t first = size < capacity_ - start ? size : capacity_ - start;
    if (first > 0) fn(bytes_.get() + start, first);
    if (size > first) fn(bytes_.get(), size - first);
  }
  //! Consumer: frees size bytes (at most readSpace()).
  void advance(std::size_t size);

 private:
  std::size_t capacity_;
  std::unique_ptr<unsigned char[]> bytes_;
  // Running totals; positions are these modulo capacity_. Each side owns one.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::uint64_t pendingWritten_ = 0;  // producer only: written but not yet committed
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace PortkitLib
