#include "ports/thread_role.h"

#ifdef SONVUE_THREAD_CHECKS

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace PortkitLib {

// Written piece by piece with write(): the message must not allocate on JACK's process thread.
void ThreadRole::failed(const char* member, bool there) const noexcept {
  const char* parts[] = {"thread check: ", member, there ? " called on " : " called off ", name_,
                         there ? ", which must not run it\n" : ", which alone may run it\n"};
  for (const char* part : parts) [[maybe_unused]] const auto written = ::write(2, part, std::strlen(part));
  std::abort();
}

}  // namespace PortkitLib

#endif
