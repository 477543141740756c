#include <windows.h>

#include "platform/process/fail_fast.h"

namespace corvelle {

void failFast() {
  // What the compiler intrinsic __fastfail(FAST_FAIL_FATAL_APP_EXIT) emits (GCC has no such
  // intrinsic): interrupt 0x29 with the code in ECX. The kernel ends the process at once with
  // STATUS_STACK_BUFFER_OVERRUN, reports the code to the system's error reporting, and no
  // exception handler or unhandled-exception filter of the process runs.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  // Only a system without the fail-fast service gets here.
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  for (;;) {
  }
}

}  // namespace corvelle
