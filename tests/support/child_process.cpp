// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Starts a helper process and exchanges text lines with it over two pipes, once for Windows and
// once for POSIX; read_line and the destructor serve both. start keeps this process's ends of the
// pipes, send_line writes to one, and fill appends raw output to buf_, from which read_line cuts
// whole lines. kill, wait and wait_for record the end of the process in ended_ and exit_code_ and
// release its handles, so a later call has nothing left to do. Output still wanted must be read
// before wait, which closes the reading end.
extern char **environ;
#endif

int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ChildProcess::~ChildProcess() {
  if (running())
    kill();
}

bool ChildProcess::read_line(std::string &line, int timeout_ms) {
  // The deadline is fixed once, so several fills for one line share timeout_ms instead of
  // restarting it.
  int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    // The buffer is searched before eof_ is tested, so lines that came with the last chunk are
    // still handed out. For "a\nb\nc" and then the end, two calls give a and b; the third returns
    // false and c stays in buf_.
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return true;
    }
    if (eof_)
      return false;
    int left = -1;
    if (deadline >= 0) {
      int64_t now = monotonic_ms();
      if (now >= deadline)
        return false;
      left = static_cast<int>(deadline - now);
    }
    // Without a limit, a fill that fails before the end of output is a failed wait, and the call
    // gives up. With a limit it goes round again and the clock decides.
    if (!fill(left) && deadline < 0 && !eof_)
      return false;
  }
}

#if defined(_WIN32)

namespace {
std::string quoted(const std::string &arg) {
  // An empty argument is quoted too; bare, it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    return arg;
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"')
      q += '\\';
    q += c;
  }
  return q + "\"";
}

void close_handle(void *&h) {
  if (h)
    CloseHandle(h);
  h = nullptr;
}
} // namespace

bool ChildProcess::start(const std::string &exe,
                         const std::vector<std::string> &args) {
  // CreateProcessA passes on inheritable handles, so both pipes start out that way and the ends
  // kept here lose the flag below. A child with its own copy of in_w would never read end of
  // input.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  HANDLE in_w = nullptr, out_r = nullptr;
  if (!CreatePipe(&child_in, &in_w, &sa, 0))
    return false;
  if (!CreatePipe(&out_r, &child_out, &sa, 0)) {
    CloseHandle(child_in);
    CloseHandle(in_w);
    return false;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE),
                  GetCurrentProcess(), &child_err, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);

  std::string cmd = quoted(exe);
  for (const std::string &a : args)
    cmd += " " + quoted(a);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_in;
  si.hStdOutput = child_out;
  si.hStdError = child_err;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &si, &pi);
  // The child has its own copies now. With child_out still open here, the output pipe would not
  // break when the child ends, and fill would miss it.
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (child_err)
    CloseHandle(child_err);
  if (!ok) {
    CloseHandle(in_w);
    CloseHandle(out_r);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  to_child_ = in_w;
  from_child_ = out_r;
  started_ = true;
  return true;
}

bool ChildProcess::send_line(const std::string &line) {
  if (!to_child_)
    return false;
  std::string l = line + "\n";
  DWORD done = 0;
  return WriteFile(to_child_, l.data(), static_cast<DWORD>(l.size()), &done,
                   nullptr) &&
         done == l.size();
}

void ChildProcess::close_input() { close_handle(to_child_); }

bool ChildProcess::wait_for(int timeout_ms) {
  if (!running())
    return true;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0)
    return false;
  wait();
  return true;
}

bool ChildProcess::fill(int timeout_ms) {
  int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    DWORD avail = 0;
    // The time limit is kept by polling: the peek tells how many bytes are there, and asking
    // ReadFile for no more than those keeps it from blocking.
    if (!PeekNamedPipe(from_child_, nullptr, 0, nullptr, &avail, nullptr)) {
      eof_ = true; // broken pipe: the child closed its output
      return false;
    }
    if (avail > 0) {
      char chunk[4096];
      DWORD got = 0;
      DWORD want = avail < sizeof chunk ? avail : sizeof chunk;
      if (!ReadFile(from_child_, chunk, want, &got, nullptr) || got == 0) {
        eof_ = true;
        return false;
      }
      buf_.append(chunk, got);
      return true;
    }
    if (deadline >= 0 && monotonic_ms() >= deadline)
      return false;
    Sleep(2);
  }
}

void ChildProcess::kill() {
  if (!running())
    return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  ended_ = true;
  exit_code_ = -1;
  close_handle(process_);
  close_handle(to_child_);
  close_handle(from_child_);
}

int ChildProcess::wait() {
  if (!running())
    return exit_code_;
  // A child that reads until end of input ends only after this handle is closed, so closing comes
  // before the unlimited wait.
  close_handle(to_child_);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  exit_code_ = static_cast<int>(code);
  ended_ = true;
  close_handle(process_);
  close_handle(from_child_);
  return exit_code_;
}

std::string own_executable() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

#else

// The pipes to the child's stdin (in) and from its stdout (out).
bool ChildProcess::open_pipes(int in[2], int out[2]) {
  // A child that ends early must not take this process down with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC keeps these four descriptors out of the started program, while the copies dup2 puts
  // on 0 and 1 stay open. Otherwise the child would hold a writing end of its own stdin and never
  // read end of input.
  if (pipe2(in, O_CLOEXEC) != 0)
    return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  return true;
}

// Keeps this process's ends of the pipes; pid < 0: the start failed.
void ChildProcess::adopt(int pid, int in[2], int out[2]) {
  // The child's ends close here whether or not the start worked. With out[1] left open, read would
  // not return 0 after the child ends.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  to_child_ = in[1];
  from_child_ = out[0];
  started_ = true;
}

namespace {
std::vector<char *> argv_of(const std::string &exe,
                            const std::vector<std::string> &args) {
  // The pointers borrow the characters of exe and args, so both must outlive the start.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
} // namespace

bool ChildProcess::start(const std::string &exe,
                         const std::vector<std::string> &args) {
  int in[2], out[2];
  if (!open_pipes(in, out))
    return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char *> argv = argv_of(exe, args);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  adopt(rc == 0 ? pid : -1, in, out);
  return rc == 0;
}

// posix_spawn cannot change the user, so this one forks. Between fork and
// exec the child only makes async-signal-safe calls.
bool ChildProcess::start_as(const std::string &exe,
                            const std::vector<std::string> &args, unsigned uid,
                            unsigned gid) {
  int in[2], out[2];
  if (!open_pipes(in, out))
    return false;
  // Built before the fork, because filling the vector allocates memory, which is not
  // async-signal-safe.
  std::vector<char *> argv = argv_of(exe, args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The group goes first: once setuid has given up root, setgid would be refused. _exit skips
    // the exit handlers and stdio buffers copied from the parent.
    if (setgid((gid_t)gid) != 0 || setuid((uid_t)uid) != 0)
      _exit(125);
    if (access(exe.c_str(), X_OK) != 0)
      _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  adopt(pid, in, out);
  // True means that the fork worked; a failure in the child shows up later as exit code 125, 126
  // or, when execv itself fails, 127.
  return pid > 0;
}

bool ChildProcess::send_line(const std::string &line) {
  if (to_child_ < 0)
    return false;
  std::string l = line + "\n";
  size_t off = 0;
  // write may take just part of the line, so the rest is sent from off. With SIGPIPE ignored, a
  // child that closed its input shows up as a failed write.
  while (off < l.size()) {
    ssize_t n = write(to_child_, l.data() + off, l.size() - off);
    if (n <= 0)
      return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::close_input() {
  if (to_child_ >= 0)
    close(to_child_);
  to_child_ = -1;
}

bool ChildProcess::wait_for(int timeout_ms) {
  if (!running())
    return true;
  int64_t deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    // waitpid reaps the child, which works once, so the exit code is kept for wait(). Unlike
    // wait(), this leaves the input open while waiting: a child that reads to end of input needs
    // close_input() first.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ended_ = true;
      close_input();
      close(from_child_);
      from_child_ = -1;
      return true;
    }
    if (monotonic_ms() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::fill(int timeout_ms) {
  pollfd p{from_child_, POLLIN, 0};
  // The end of the output wakes poll too; read then returns 0 and eof_ is set. A time-out or an
  // interrupted poll returns false with eof_ unset, and read_line decides whether to go on.
  int rc = poll(&p, 1, timeout_ms);
  if (rc <= 0)
    return false;
  char chunk[4096];
  ssize_t n = read(from_child_, chunk, sizeof chunk);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

void ChildProcess::kill() {
  if (!running())
    return;
  ::kill(pid_, SIGKILL);
  // Reaping leaves no zombie, and ended_ then keeps a later call from signalling a pid that the
  // system may have given to another process.
  waitpid(pid_, nullptr, 0);
  ended_ = true;
  exit_code_ = -1;
  close(to_child_);
  close(from_child_);
  to_child_ = from_child_ = -1;
}

int ChildProcess::wait() {
  if (!running())
    return exit_code_;
  close(to_child_);
  to_child_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended_ = true;
  close(from_child_);
  from_child_ = -1;
  return exit_code_;
}

std::string own_executable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error and adds no terminating zero, so a full buffer
  // counts as cut off and the length is passed along.
  return n > 0 && static_cast<size_t>(n) < sizeof path
             ? std::string(path, static_cast<size_t>(n))
             : std::string();
}

#endif
