#pragma once
// Descriptors stay with the process that opened them: every socket and file
// is close-on-exec, so that a program the process starts (the browser opener,
// the clipboard helper) inherits only its standard streams. Where a
// descriptor cannot be opened with the flag (sockets that Asio opens and
// accepts), it is set at once. Nor does such a program inherit a blocked
// signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstdlib>

namespace zazu_base {

// Marks `fd` close-on-exec; false when its flags cannot be read or changed.
inline bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Marks every descriptor of the process beyond the standard streams
// close-on-exec: for those a library opens without the flag and keeps out of
// reach (libcurl's internal wake-up socket pair). Safe at any time: no
// descriptor of this program is meant for a program it starts.
inline void close_on_exec_all() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != own) close_on_exec(fd);
  }
  ::closedir(d);
}

// Sets `attr` (posix_spawnattr_init made it) so that the program starts with
// no signal blocked, whatever the calling thread holds: a blocked mask
// outlives exec.
inline void start_with_no_signal_blocked(posix_spawnattr_t& attr) {
  sigset_t none;
  ::sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
}

}  // namespace zazu_base
