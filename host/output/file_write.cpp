#include "host/output/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host {
namespace {

[[noreturn]] void CannotWrite(std::string_view what, const std::string& path,
                              const std::string& reason) {
  throw HostError(kExitOutput, fmt::format("cannot write the {} {}: {}", what, path, reason));
}

struct Place {
  std::string directory; // "." for a bare file name
  std::string base;
};

Place PlaceOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Reason(int error, const std::string& path) {
  if (error == ENOENT)
    return fmt::format("the directory {} does not exist", PlaceOf(path).directory);
  return strerror(error);
}

// The name the rename goes to: an existing file as its links resolve; for a
// link to a file not there yet, the name it points to. The error is set
// when the links cannot be followed (a loop).
std::string Resolved(const std::string& path, int& error) {
  error = 0;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) return real;
    return path;
  }
  if (errno != ENOENT) {
    error = errno;
    return path;
  }
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char target[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
    if (n < 0) return name;
    const std::string to(target, static_cast<std::size_t>(n));
    name = to.starts_with('/') ? to : PlaceOf(name).directory + "/" + to;
  }
  error = ELOOP;
  return path;
}

// A new file beside the target under a name no one else uses, created as
// any new file is (so the umask applies).
int CreateTemporary(const std::string& path, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  const Place place = PlaceOf(path);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = fmt::format("{}/.{}.{}-{}-{:08x}.tmp", place.directory, place.base.substr(0, 100),
                            getpid(), counter++, random());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Whether this process may rename a file over the existing one: in a
// sticky folder (such as /tmp) only the file's owner, the folder's owner or
// a process with CAP_FOWNER may.
bool MayReplace(const std::string& directory, const struct stat& file) {
  struct stat folder {};
  if (stat(directory.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = geteuid();
  if (file.st_uid == self || folder.st_uid == self) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    constexpr unsigned long long kFowner = 1ull << 3;
    return (std::strtoull(line.c_str() + 7, nullptr, 16) & kFowner) != 0;
  }
  return true; // the rename is left to tell
}

// The resolved name, after refusing what is not a regular file or a name
// still free; `code` is the exit code of that refusal.
std::string Target(const std::string& path, std::string_view what, ExitCode code) {
  int error = 0;
  const std::string target = Resolved(path, error);
  // A name too long, a loop of links: the rename would fail on it.
  if (error != 0) CannotWrite(what, path, Reason(error, path));
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) CannotWrite(what, path, "it is a directory");
    throw HostError(code, fmt::format("the {} {} is not a regular file (a device, a FIFO or a "
                                      "socket), which it would replace; give a file name",
                                      what, path));
  }
  return target;
}

} // namespace

void CheckFileTarget(const std::string& path, std::string_view what) {
  const std::string target = Target(path, what, kExitUsage);
  // Now rather than at the end of a long log, what the end will do: the
  // temporary file beside it, then its rename to the name.
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) CannotWrite(what, path, Reason(errno, target));
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) CannotWrite(what, path, Reason(errno, target));
  close(fd);
  unlink(temporary.c_str());
  if (exists && !MayReplace(PlaceOf(target).directory, st)) {
    CannotWrite(what, path,
                "it belongs to another user, in a folder where only a file's owner may "
                "replace it");
  }
}

void WriteFileAtomically(const std::string& path, const std::string& text, std::string_view what) {
  // Checked again: the name may have become something else during the log.
  const std::string target = Target(path, what, kExitOutput);
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) CannotWrite(what, path, Reason(errno, target));
  const auto fail = [&](int error) {
    close(fd);
    unlink(temporary.c_str());
    CannotWrite(what, path, Reason(error, target));
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL) fail(errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    CannotWrite(what, path, Reason(error, target));
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    CannotWrite(what, path, Reason(error, target));
  }
  // The rename itself on the disk; the file is in place whatever this does.
  if (const int dir = open(PlaceOf(target).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

} // namespace ml::host
