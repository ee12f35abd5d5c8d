// Other processes of this machine: a process and its descendants, whether a process is another
// copy of this program, and ending such a copy with everything it started. On this system the
// process table is read from /proc and processes are ended with kill(2).
#pragma once

#include <vector>

namespace meridoka::platform {

// The process and its descendants, the process itself first; just the process when /proc
// cannot be read.
std::vector<long> process_tree(long root);
// Whether pid is another process of our own user running our own executable (never this
// process, never pid 1 or below).
bool is_own_copy(long pid);
// Ends a process and its descendants: every descendant (and the process) gets SIGKILL, then the
// process SIGTERM. This process is never signalled. The caller has checked is_own_copy.
void end_process_tree(long pid);

}  // namespace meridoka::platform
