// The operator's console, as far as it differs between platforms.
#pragma once

#include <iosfwd>

namespace console {

// Readies the console for a long-running program that writes to it all the
// time. On Windows it switches off QuickEdit: a click in the window would
// otherwise start a selection that blocks every write to the console, and so
// the whole loop, until the selection ends. The old mode comes back at exit.
// Nothing to do on POSIX.
void prepare();

// Standard input as a stream of lines for the console reader thread. The
// stream is never destroyed, and reading it holds no lock that the process
// exit needs, so `quit` can end the process while the reader waits.
std::istream& input();

}  // namespace console
