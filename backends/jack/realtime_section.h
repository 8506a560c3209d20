#pragma once

namespace PortkitLib::jack {

// Marks code that runs on JACK's process thread. In a build with SONVUE_RT_CHECK, any allocation
// or mutex lock on a thread inside such a section aborts the program with a message
// (realtime_check.cpp); otherwise the marks cost nothing.
#ifdef SONVUE_RT_CHECK
void enterRealTimeSection() noexcept;
void leaveRealTimeSection() noexcept;
#else
inline void enterRealTimeSection() noexcept {}
inline void leaveRealTimeSection() noexcept {}
#endif

//! Scope of a real-time section on the current thread.
class RealTimeSection {
 public:
  RealTimeSection() noexcept { enterRealTimeSection(); }
  ~RealTimeSection() { leaveRealTimeSection(); }
  RealTimeSection(const RealTimeSection&) = delete;
  RealTimeSection& operator=(const RealTimeSection&) = delete;
};

}  // namespace PortkitLib::jack
