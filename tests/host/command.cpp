/*
 * Runs commands for the tests and gathers their output and exit code. RunProgram() sees a command
 * through to its end, Running lets a test read lines and send signals while it runs, and
 * OnTerminal gives it a terminal in place of pipes. The first two share Spawn(), which starts the
 * child with two pipes, and Drain(), which empties both in turn so that the child does not block
 * on a full one. A child is reaped once, after its output has ended or its time is up.
 * SilentDevice is a pty on which nothing answers, and the rest are small helpers for files and
 * text.
 */
#include "tests/host/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ml::test {
namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const Env& env,
            int& out, int& err) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold back
  // the end of the output. The copies that dup2 makes at 1 and 2 do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting on the tester's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // Pointers are taken only once argv is complete, since a growing vector may move its strings.
  // The environment below is built in the same order.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited variable that env also names is dropped, so the child finds one entry for it,
    // with the value from env.
    if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> cenv;
  for (std::string& e : environment) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading the pipe would never come to its end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (error != 0) throw std::runtime_error("spawn " + program + ": " + strerror(error));
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

int Status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads whatever is ready on the open descriptors; closes those at their end.
void Drain(int& out, std::string& outText, int& err, std::string& errText, int timeoutMs) {
  // poll() skips a negative descriptor and reports no events for it, so a stream already closed
  // may stay in the array as -1.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out : err;
    // At the end of a pipe POLLHUP can come without POLLIN; the read is still needed, as its 0 is
    // what closes the descriptor.
    if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? outText : errText).append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }
}

} // namespace

Result RunProgram(const std::string& program, const std::vector<std::string>& args, const Env& env,
                  std::chrono::seconds timeout) {
  int out = -1;
  int err = -1;
  const pid_t pid = Spawn(program, args, env, out, err);
  Result r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Ends when both streams have closed, not when the program exits, so output still in the pipes
  // is collected.
  while ((out >= 0 || err >= 0) && std::chrono::steady_clock::now() < deadline) {
    Drain(out, r.out, err, r.err, 100);
  }
  // A stream still open here means the time ran out; a program killed for it shows exit code 137.
  if (out >= 0 || err >= 0) kill(pid, SIGKILL);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = Status(status);
  return r;
}

Result Meterlink(const std::vector<std::string>& args, const Env& env,
                 std::chrono::seconds timeout) {
  return RunProgram(ML_METERLINK, args, env, timeout);
}

Running::Running(const std::vector<std::string>& args, const Env& env) {
  pid_ = Spawn(ML_METERLINK, args, env, out_, err_);
}

Running::~Running() {
  if (!done_) {
    kill(pid_, SIGKILL);
    // After the kill this mainly reaps the child, so that no zombie is left behind.
    Wait(std::chrono::seconds(5));
  }
}

// Returns a line without its newline and moves it, newline included, to result_.out. From "a\nb"
// it returns "a" and leaves "b" pending. An empty string means an empty line, the end of the
// output or a timeout; an unfinished last line stays pending for Wait().
std::string Running::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      result_.out += pending_.substr(0, newline + 1);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Tested after the search, so a line already read is returned even when the deadline has
    // passed.
    if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() >= deadline) return "";
    Drain(out_, pending_, err_, result_.err, 50);
  }
}

void Running::Signal(int signal) { kill(pid_, signal); }

void Running::CloseOutput() {
  if (out_ >= 0) close(out_);
  // The -1 makes Drain() and Wait() pass over the stream; text already read stays in pending_.
  out_ = -1;
}

Result Running::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) {
    Drain(out_, pending_, err_, result_.err, 100);
  }
  if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  out_ = err_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  // The pid has been reaped and may be given to another process, so the destructor must not signal
  // it.
  done_ = true;
  result_.exitCode = Status(status);
  // Lines handed out by ReadLine() are already in result_.out, so adding the rest makes the output
  // whole and in order.
  result_.out += pending_;
  pending_.clear();
  return result_;
}

SilentDevice::SilentDevice() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    throw std::runtime_error("pseudo-terminal");
  }
  path_ = name;
}

SilentDevice::~SilentDevice() { CloseMaster(); }

int SilentDevice::OpenSlave() const {
  // Without O_NOCTTY the slave could become the controlling terminal of the test process.
  return open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Hangs up the slave side, as if the device had gone. The -1 lets a test call this and the
// destructor call it again.
void SilentDevice::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

OnTerminal::OnTerminal(const std::vector<std::string>& args) {
  // The arguments are built before the fork, so the child has only to call execv() and allocates
  // nothing in its copy of the process.
  std::vector<std::string> words = {ML_METERLINK};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    execv(ML_METERLINK, argv.data());
    // Reached only if execv() fails. _exit() skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
}

OnTerminal::~OnTerminal() {
  // exitCode_ stays negative until Wait() has reaped the child, so this kills only one that is
  // still ours.
  if (exitCode_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) close(terminal_);
}

bool OnTerminal::ReadSome(std::chrono::milliseconds timeout) {
  pollfd p{terminal_, POLLIN, 0};
  // True here means nothing yet, not that something was read; false is kept for the end of the
  // terminal.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(terminal_, buffer, sizeof buffer);
  // EIO: the command ended and closed its side.
  if (n <= 0) return false;
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool OnTerminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Searches everything shown so far, so text that came before the call counts, and so does text
  // split over two reads.
  while (screen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(std::min(left, std::chrono::milliseconds(100)))) {
      return screen_.find(text) != std::string::npos;
    }
  }
  return true;
}

int OnTerminal::Wait() {
  // A child can be waited for only once, so later calls return the stored code.
  if (exitCode_ >= 0) return exitCode_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reading goes on while waiting, because a child that fills the terminal's buffer would block
  // and not finish.
  while (std::chrono::steady_clock::now() < end && ReadSome(std::chrono::milliseconds(100))) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  // Starts with one field, so an empty line gives one empty field and n commas outside quotes give
  // n + 1.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote has to be tried before the closing one. The line x,"a,""b""" gives two
      // fields: x, and a,"b" with its comma and inner quotes kept.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string TempDir() {
  std::string pattern = std::string(ML_TEST_DIR) + "/run-XXXXXX";
  std::filesystem::create_directories(ML_TEST_DIR);
  // mkdtemp() writes the chosen name over the X's in place, so pattern then holds the path of the
  // new directory. It does not create parents, hence the line above.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

} // namespace ml::test
