// SPDX-License-Identifier: MIT
// One guard shared by several processes, played step by step, with a
// transcript of every result. The transcript is the same on every platform
// but for a reader killed while registered, which Linux takes back and
// Windows keeps counted: on POSIX it shows our own kernel-object layer, on
// Windows (and Wine) the system's. With --expect FILE the program compares
// it with FILE, whose lines that begin "[linux] " or "[windows] " belong to
// that platform only.
//
// The program is its own helper: "--agent" turns it into a process that
// creates and uses the guard as told, one command a line on stdin, one reply
// a line on stdout ("<reply> | <milliseconds the call took>"). Only the
// coordinator decides the order of steps, so the transcript is fixed.
//
// Under Wine: Wine 8 accepts ReleaseSemaphore with a count of 0, which
// Windows refuses; nothing here (nor in the guard) releases by 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/child_process.h"
#include "videzurariv/gen_semnv.h"

namespace {

// --- the agent --------------------------------------------------------------

int agent() {
  char buf[512];
  while (std::fgets(buf, sizeof buf, stdin)) {
    char cmd[64] = {}, arg[400] = {};
    long long a = 0, b = 0, c = 0;
    int n = std::sscanf(buf, "%63s", cmd);
    if (n != 1)
      continue;
    std::string reply;
    int64_t t0 = monotonic_ms();
    if (!std::strcmp(cmd, "exit")) {
      return 0;
    } else if (!std::strcmp(cmd, "create") &&
               std::sscanf(buf, "%*s %399s", arg) == 1) {
      int32_t id = -1;
      int32_t st = gen__semnv_create(arg, &id);
      reply = std::to_string(st) + " " + std::to_string(id);
    } else if (!std::strcmp(cmd, "wait2write") &&
               std::sscanf(buf, "%*s %lld %lld %lld", &a, &b, &c) == 3) {
      uint32_t r = 9999;
      int32_t st = gen__semnv_wait2write(static_cast<int32_t>(a),
                                         static_cast<uint8_t>(b),
                                         static_cast<uint32_t>(c), &r);
      reply = std::to_string(st) + " " + std::to_string(r);
    } else if (!std::strcmp(cmd, "wait2read") &&
               std::sscanf(buf, "%*s %lld %lld", &a, &b) == 2) {
      uint32_t r = 9999;
      int32_t st = gen__semnv_wait2read(static_cast<int32_t>(a),
                                        static_cast<uint32_t>(b), &r);
      reply = std::to_string(st) + " " + std::to_string(r);
    } else if (!std::strcmp(cmd, "donewriting") &&
               std::sscanf(buf, "%*s %lld", &a) == 1) {
      reply = std::to_string(gen__semnv_donewriting(static_cast<int32_t>(a)));
    } else if (!std::strcmp(cmd, "donereading") &&
               std::sscanf(buf, "%*s %lld", &a) == 1) {
      reply = std::to_string(gen__semnv_donereading(static_cast<int32_t>(a)));
    } else if (!std::strcmp(cmd, "close") &&
               std::sscanf(buf, "%*s %lld", &a) == 1) {
      reply = std::to_string(gen__semnv_close(static_cast<int32_t>(a)));
    } else {
      reply = "unknown command";
    }
    std::printf("%s | %lld\n", reply.c_str(),
                static_cast<long long>(monotonic_ms() - t0));
    std::fflush(stdout);
  }
  return 0;
}

// --- the coordinator --------------------------------------------------------

std::vector<std::string> transcript;

void note(const std::string &line) {
  transcript.push_back(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Agent {
  std::string name;
  ChildProcess proc;
};

struct Reply {
  std::string text; // what the call returned, "no reply" if nothing came
  int64_t ms = -1;  // how long the call took inside the agent
};

Reply receive(Agent &a, int timeout_ms = 30000) {
  std::string line;
  Reply r;
  if (!a.proc.read_line(line, timeout_ms)) {
    r.text = "no reply";
    return r;
  }
  size_t bar = line.rfind(" | ");
  r.text = line.substr(0, bar);
  if (bar != std::string::npos)
    r.ms = std::atoll(line.c_str() + bar + 3);
  return r;
}

// Sends cmd, writes "<agent>: <cmd> -> <reply>" and returns the reply.
Reply step(Agent &a, const std::string &cmd, const std::string &shown = "") {
  a.proc.send_line(cmd);
  Reply r = receive(a);
  note(a.name + ": " + (shown.empty() ? cmd : shown) + " -> " + r.text);
  return r;
}

void check(const std::string &what, bool ok) {
  note(what + ": " + (ok ? "yes" : "no"));
}

bool start(Agent &a, const std::string &name) {
  a.name = name;
  bool ok = a.proc.start(own_executable(), {"--agent"});
  if (!ok)
    note(name + ": not started");
  return ok;
}

void end(Agent &a) {
  a.proc.send_line("exit");
  int code = a.proc.wait();
  note(a.name + ": exit -> ended with " + std::to_string(code));
}

void kill_agent(Agent &a, const std::string &while_doing) {
  a.proc.kill();
  note(a.name + ": killed " + while_doing);
}

int coordinator(const char *expect_file) {
#if defined(_WIN32)
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // A suffix of this run alone, so concurrent runs never share the guard.
  std::string suffix = "guard_scenario_" + std::to_string(pid);
  std::string create = "create " + suffix;
  std::string inf = std::to_string(GEN_SEMNV_INFINITE);

  Agent w, r1, r2, n;
  if (!start(w, "W") || !start(r1, "R1") || !start(r2, "R2"))
    return 1;

  note("# three processes share one guard");
  step(w, create, "create");
  step(r1, create, "create");
  step(r2, create, "create");

  note("# a writer keeps readers and other writers out");
  step(w, "wait2write 0 0 0");
  Reply timed = step(r1, "wait2read 0 100");
  check("R1: the refused wait ran for about its limit",
        timed.ms >= 90 && timed.ms < 5000);
  step(r2, "wait2write 0 0 0");
  r1.proc.send_line("wait2read 0 " + inf);
  std::string early;
  check("R1: wait2read 0 infinite still waits after 300 ms",
        !r1.proc.read_line(early, 300));
  step(w, "donewriting 0");
  note("R1: wait2read 0 infinite -> " + receive(r1).text);

  note("# readers keep writers out; one reader is tolerated on request");
  step(r2, "wait2read 0 0");
  Reply refused = step(w, "wait2write 0 0 5000");
  check("W: refused at once, not after the limit", refused.ms < 2500);
  step(r1, "wait2write 0 1 0");
  step(r2, "donereading 0");
  step(r1, "wait2write 0 1 0");
  step(r1, "donewriting 0");
  step(r1, "donereading 0");
  step(w, "wait2write 0 0 0");

  note("# a writer that is killed while writing");
  kill_agent(w, "while writing");
  step(r2, "wait2write 0 0 1000");
  step(r2, "donewriting 0");
  step(r2, "wait2write 0 0 0");
  step(r2, "donewriting 0");

#if defined(_WIN32)
  note("# a reader that is killed stays counted");
#else
  note("# a reader that is killed is taken back");
#endif
  step(r1, "wait2read 0 0");
  kill_agent(r1, "while registered");
  step(r2, "wait2write 0 0 0");
#if defined(_WIN32)
  step(r2, "wait2write 0 1 0");
#endif
  step(r2, "donewriting 0");
  step(r2, "close 0");
  end(r2);

  note("# every holder has ended: the same suffix makes a fresh guard");
  if (!start(n, "N"))
    return 1;
  step(n, create, "create");
  step(n, "wait2write 0 0 0");
  step(n, "donewriting 0");
  step(n, "wait2read 0 0");
  step(n, "donereading 0");
  step(n, "close 0");
  step(n, "close 0");
  end(n);

  if (!expect_file)
    return 0;
  std::ifstream in(expect_file, std::ios::binary);
  if (!in) {
    std::printf("cannot read %s\n", expect_file);
    return 1;
  }
  std::vector<std::string> expected;
#if defined(_WIN32)
  const std::string mine = "[windows] ", other = "[linux] ";
#else
  const std::string mine = "[linux] ", other = "[windows] ";
#endif
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r')
      l.pop_back();
    if (l.rfind(other, 0) == 0)
      continue;
    if (l.rfind(mine, 0) == 0)
      l.erase(0, mine.size());
    expected.push_back(l);
  }
  for (size_t i = 0; i < expected.size() || i < transcript.size(); i++) {
    std::string e = i < expected.size() ? expected[i] : "(end)";
    std::string t = i < transcript.size() ? transcript[i] : "(end)";
    if (e != t) {
      std::printf(
          "transcript differs at line %zu:\n  expected: %s\n  got:      "
          "%s\n",
          i + 1, e.c_str(), t.c_str());
      return 1;
    }
  }
  std::printf("transcript as expected (%zu lines)\n", transcript.size());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--agent"))
    return agent();
  const char *expect = nullptr;
  if (argc > 2 && !std::strcmp(argv[1], "--expect"))
    expect = argv[2];
  return coordinator(expect);
}
