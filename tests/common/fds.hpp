#pragma once
// The descriptors a program started by a process would inherit: those
// without close-on-exec, beyond the standard streams, each named with what
// it is ("5 -> socket:[1234]").
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "other_user.hpp"

namespace zazu_test {

namespace fds_detail {

inline std::string target_of(const std::string& link) {
  char buf[512];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace fds_detail

// This process's.
inline std::vector<std::string> inheritable_fds() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return {"cannot list /proc/self/fd"};
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
      out.push_back(std::to_string(fd) + " -> " + fds_detail::target_of("/proc/self/fd/" + std::string(e->d_name)));
  }
  ::closedir(d);
  return out;
}

// One descriptor of another process: its number, whether it is
// close-on-exec, and what it is.
struct FdEntry {
  int fd = -1;
  bool cloexec = false;
  std::string target;
};

// Another process's descriptors beyond the standard streams, from
// /proc/<pid>/fd and fdinfo. The programs that hold secrets make themselves
// non-dumpable, which hides these files from other processes of their user:
// they are read as root, or through sudo that allows it (the set-up's own
// path when not root). None when they cannot be read.
inline std::optional<std::vector<FdEntry>> fd_table(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  // One line per descriptor: "<fd> <flags in octal> <target>".
  std::string listing;
  if (::geteuid() == 0) {
    if (DIR* d = ::opendir((dir + "/fd").c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream info(dir + "/fdinfo/" + e->d_name);
        std::string flags;
        for (std::string line; std::getline(info, line);)
          if (line.rfind("flags:", 0) == 0) flags = line.substr(line.find_first_not_of(" \t", 6));
        listing += std::string(e->d_name) + " " + flags + " " + fds_detail::target_of(dir + "/fd/" + e->d_name) + "\n";
      }
      ::closedir(d);
    }
  } else {
    listing = run_command("sudo -n sh -c 'cd " + dir + "/fd && for f in *; do printf \"%s %s %s\\n\" $f "
                              "$(grep ^flags: ../fdinfo/$f | cut -f2) $(readlink $f); done' 2>/dev/null");
  }
  if (listing.empty()) return std::nullopt;
  std::vector<FdEntry> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string fd, flags, target;
    f >> fd >> flags;
    std::getline(f, target);
    if (!target.empty() && target.front() == ' ') target.erase(0, 1);
    // Closed between the listing and the read: no flags.
    if (flags.empty() || flags.find_first_not_of("01234567") != std::string::npos || std::atoi(fd.c_str()) <= 2) continue;
    out.push_back({std::atoi(fd.c_str()), (std::strtoul(flags.c_str(), nullptr, 8) & O_CLOEXEC) != 0, target});
  }
  return out;
}

// Another process's (fd_table); one entry saying so when they cannot be read.
inline std::vector<std::string> inheritable_fds(pid_t pid) {
  auto table = fd_table(pid);
  if (!table) return {"cannot read the descriptors of process " + std::to_string(pid) + " (needs root or sudo)"};
  std::vector<std::string> out;
  for (const auto& e : *table)
    if (!e.cloexec) out.push_back(std::to_string(e.fd) + " -> " + e.target);
  return out;
}

}  // namespace zazu_test
