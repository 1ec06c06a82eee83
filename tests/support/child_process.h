// SPDX-License-Identifier: MIT
// A helper process driven through its standard input and output, for tests
// that need a second process: posix_spawn on POSIX, CreateProcess on
// Windows. Lines read back lose their line end (LF or CRLF).
#ifndef VIDEZURARIV_TESTS_CHILD_PROCESS_H
#define VIDEZURARIV_TESTS_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess(); // kills the process if it still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts exe with args; its stderr is this process's stderr.
  bool start(const std::string &exe, const std::vector<std::string> &args);
#if !defined(_WIN32)
  // Starts it as the user uid of group gid (the caller must be root). The
  // child exits with 125 when it cannot change user and with 126 when that
  // user may not run exe.
  bool start_as(const std::string &exe, const std::vector<std::string> &args,
                unsigned uid, unsigned gid);
#endif
  bool running() const { return started_ && !ended_; }
  bool send_line(const std::string &line);
  // Closes the child's stdin: it reads end of input.
  void close_input();
  // One line of the child's output; false at its end of output or when
  // nothing complete arrived within timeout_ms (-1: no limit).
  bool read_line(std::string &line, int timeout_ms = -1);
  // Ends the process at once, as a crash would, and waits until it is gone.
  void kill();
  // Waits for the end; the exit code, or -1 when it was killed.
  int wait();
  // True once the process has ended (then wait() returns at once), false if
  // it still runs after timeout_ms.
  bool wait_for(int timeout_ms);

private:
  bool fill(int timeout_ms); // reads what is there into buf_
  std::string buf_;
  bool started_ = false;
  bool ended_ = false;
  bool eof_ = false;
  int exit_code_ = -1;
#if defined(_WIN32)
  void *process_ = nullptr;
  void *to_child_ = nullptr;
  void *from_child_ = nullptr;
#else
  bool open_pipes(int in[2], int out[2]);
  void adopt(int pid, int in[2], int out[2]);
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
#endif
};

// Full path of the running program, to start it again as a helper.
std::string own_executable();

// Milliseconds on a monotonic clock.
int64_t monotonic_ms();

#endif
