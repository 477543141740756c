// Ending the process at once, past every handler and clean-up.
#pragma once

namespace corvelle {

// Windows: the system's fail-fast service with code 7 (a fatal application exit), which no
// exception handler of the process sees. Elsewhere: abort().
[[noreturn]] void failFast();

}  // namespace corvelle
