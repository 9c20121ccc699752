// Progress lines: the fixed lines that the payload and attachment operations
// print on standard output when their caller turns them on. The host's
// handlers never do; tools and tests do, and peers' scripts read the lines
// as they come.
#pragma once

namespace korv {

// Prints one progress line (a printf format and its values) when `on`, and
// flushes it at once: every line reaches a terminal or a pipe before the
// operation returns, whichever way it returns.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintProgress(bool on, const char* format, ...);

}  // namespace korv
