#include <cstdlib>

#include "platform/process/fail_fast.h"

namespace corvelle {

void failFast() {
  std::abort();
}

}  // namespace corvelle
