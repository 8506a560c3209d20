#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ports/port_codes.h"

namespace PortkitLib {

//! The one way a failure travels from a backend to the port that reports it: its code and the
//! sentence the user reads. Returned by value; the port turns the code into the Error event's
//! number only when it raises the event.
struct PortFailure {
  ErrorCode code;
  std::string sentence;
};

//! A failure that a thread which must build nothing (JACK's real-time one) counts: its code and
//! what makes its sentence from the count, both made beforehand. The sentence is made where the
//! failure is reported.
struct CountedFailure {
  ErrorCode code;
  std::string (*sentence)(std::uint64_t times);
};

//! What a call that may fail returns: nothing when it did not.
using MaybeFailure = std::optional<PortFailure>;

//! What a call that makes something returns: the thing, or why it could not be made.
template <typename T>
class OrFailure {
 public:
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T>>>
  OrFailure(U&& value) : held_(std::in_place_type<T>, std::forward<U>(value)) {}
  OrFailure(PortFailure failure) : held_(std::move(failure)) {}

  explicit operator bool() const { return std::holds_alternative<T>(held_); }
  T& operator*() { return std::get<T>(held_); }
  //! Only when it failed.
  const PortFailure& failure() const { return std::get<PortFailure>(held_); }

 private:
  std::variant<T, PortFailure> held_;
};

//! What every backend says when the device picked is not there to open.
inline PortFailure deviceNotThere(const char* direction, const std::string& name) {
  return {ErrorCode::Notice, std::string("The MIDI ") + direction + " \"" + name + "\" is not there (any more)."};
}

}  // namespace PortkitLib
