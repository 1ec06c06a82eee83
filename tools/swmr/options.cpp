// SPDX-License-Identifier: MIT
// The command line. Every option of flock(1) keeps flock's spelling and
// meaning where it has one for a named guard (long options may be cut to
// any unambiguous prefix, as flock allows); -u and -F have none and are
// refused with the reason. swmr's own spellings (the read/write words, -v,
// --timeout-ms) mean nothing else in flock.
//
// Unlike flock, options may also follow NAME: the first word after NAME
// that is not an option begins COMMAND, and "--" ends the options.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"
#include "swmr.h"
#include "videzurariv/version.h"

namespace swmr {

namespace {

// The library formats "SWMRGEventNoReaders" and the name into a buffer of
// 1008 bytes with its terminating zero.
constexpr size_t max_name_bytes = 988;

const char *const help =
    R"(usage: swmr [OPTIONS] NAME [OPTIONS] [--] COMMAND [ARGS...]
       swmr [OPTIONS] NAME [OPTIONS] -c 'SHELL COMMAND'
       swmr read|write NAME [OPTIONS] [--] COMMAND [ARGS...]

Runs COMMAND while holding the VidEzuRariv guard named NAME, as flock(1)
runs it while holding a lock on a file: one writer and no reader, or any
number of readers at a time. Every process that uses the same NAME shares
the guard. NAME has 1 to 988 bytes.

  -x, -e, --exclusive    (the default) waits until no reader is registered
                         and no other writer writes (retrying with a short
                         backoff), runs COMMAND, then ends writing
  -s, --shared           registers a reader (waits while a writer writes),
                         runs COMMAND, then unregisters
  write, read            the same as -x and -s, given before NAME

Options come before COMMAND; the first word after NAME that is not an
option begins COMMAND ("--" ends the options explicitly).

options:
  -n, --nonblock, --nb   try once, do not wait (as -w 0)
  -w, --timeout, --wait SECONDS
                         give up after SECONDS (fractional: 0.5; 0: try
                         once); without a limit, wait as long as it takes
  --timeout-ms MS        give up after MS milliseconds
  -E, --conflict-exit-code N
                         exit with N (0..255) when not admitted (default 1)
  -c, --command STRING   run STRING with /bin/sh -c instead of COMMAND
  -o, --close            accepted: COMMAND never holds the guard itself
  -v, --verbose          say on stderr when the guard is taken and given back
  -h, --help             print this help
  -V, --version          print the version
  -u, --unlock, -F, --no-fork
                         refused: the guard is given back by swmr when
                         COMMAND ends, and cannot be unlocked early or pass
                         to a COMMAND that replaces swmr

Long options may be cut to any prefix that names one option alone.

Signals sent to swmr (TERM, INT, HUP, QUIT, USR1, USR2) before COMMAND has
started or while swmr waits for the guard end swmr with 128+N, the guard
given back and COMMAND not started. Once COMMAND has started they are
passed on to it, and the guard is given back once COMMAND has ended.
Signals from the terminal reach COMMAND directly. Signals ignored when
swmr starts (as under nohup) stay ignored, for COMMAND too. If swmr is
killed outright (KILL), COMMAND gets TERM (on Linux).

exit status:
  the status of COMMAND; 128+N when COMMAND was ended by signal N, or
  when signal N ended swmr before COMMAND started
  1    not admitted within the time limit (or the -E status)
  2    bad command line
  74   swmr's own output (--help, --version, the -v lines) could not be
       written; COMMAND is not run when a -v line before it fails, and a
       failed line after it changes only a status of 0
  125  the guard could not be opened or used
  126  COMMAND could not be run
  127  COMMAND was not found
)";

struct usage_error {
  std::string text;
};

// What each option does; the letter is its short form ('m': none).
struct long_option {
  const char *name;
  char key;
  bool takes_value;
  bool from_flock; // flock's spellings win an abbreviation
};

const long_option long_options[] = {
    {"exclusive", 'x', false, true},
    {"shared", 's', false, true},
    {"unlock", 'u', false, true},
    {"nonblock", 'n', false, true},
    {"nonblocking", 'n', false, true},
    {"nb", 'n', false, true},
    {"timeout", 'w', true, true},
    {"wait", 'w', true, true},
    {"conflict-exit-code", 'E', true, true},
    {"close", 'o', false, true},
    {"command", 'c', true, true},
    {"no-fork", 'F', false, true},
    {"verbose", 'v', false, true},
    {"help", 'h', false, true},
    {"version", 'V', false, true},
    {"timeout-ms", 'm', true, false},
};

struct short_option {
  char letter;
  char key;
  bool takes_value;
};

const short_option short_options[] = {
    {'x', 'x', false}, {'e', 'x', false}, {'s', 's', false}, {'u', 'u', false},
    {'n', 'n', false}, {'w', 'w', true},  {'E', 'E', true},  {'o', 'o', false},
    {'c', 'c', true},  {'F', 'F', false}, {'v', 'v', false}, {'h', 'h', false},
    {'V', 'V', false}};

// --name or a prefix of it: the exact name, else the one option that all
// matching names mean (flock's names first).
const long_option &find_long(const std::string &given) {
  const std::string word = given.substr(2);
  for (const long_option &l : long_options)
    if (word == l.name)
      return l;
  for (bool flock_names : {true, false}) {
    const long_option *found = nullptr;
    bool ambiguous = false;
    for (const long_option &l : long_options) {
      if (l.from_flock != flock_names ||
          std::strncmp(l.name, word.c_str(), word.size()) != 0)
        continue;
      if (found && found->key != l.key)
        ambiguous = true;
      found = &l;
    }
    if (ambiguous)
      throw usage_error{"option " + given + " is ambiguous"};
    if (found)
      return *found;
  }
  throw usage_error{"unknown option " + given};
}

long long milliseconds(const std::string &opt, const std::string &v) {
  char *end = nullptr;
  errno = 0;
  long long ms = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || ms < 0 ||
      ms > 0xFFFFFFFEll)
    throw usage_error{opt + ": \"" + v +
                      "\" is not a number of milliseconds (0..4294967294)"};
  return ms;
}

long long seconds_as_ms(const std::string &opt, const std::string &v) {
  char *end = nullptr;
  errno = 0;
  double s = std::strtod(v.c_str(), &end);
  bool digits = v.find_first_of("0123456789") != std::string::npos;
  if (v.empty() || !digits || *end != '\0' || !std::isfinite(s) || s < 0 ||
      s > 4294967.294 || v.find_first_of("xXpP") != std::string::npos)
    throw usage_error{opt + ": \"" + v +
                      "\" is not a number of seconds (0..4294967.294)"};
  return std::llround(s * 1000);
}

int exit_code(const std::string &opt, const std::string &v) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || n < 0 || n > 255)
    throw usage_error{opt + ": \"" + v + "\" is not an exit status (0..255)"};
  return static_cast<int>(n);
}

// The words of the command line, taken one at a time.
struct cursor {
  int argc;
  char **argv;
  int i;
  bool more() const { return i < argc; }
};

// An option's value: what was attached to it (after '=' or the letter),
// or else the next word.
struct option_value {
  cursor &c;
  const std::string &attached;
  bool has_attached;

  std::string take(const std::string &opt) const {
    if (has_attached)
      return attached;
    if (c.i + 1 >= c.argc)
      throw usage_error{opt + " needs a value"};
    return c.argv[++c.i];
  }
  void none(const std::string &opt) const {
    if (has_attached)
      throw usage_error{opt + " takes no value"};
  }
};

struct parser {
  options &o;
  // The read/write word, which an option may not contradict.
  const char *mode_word = nullptr;
  bool have_name = false;
  int done = -1; // the exit status once --help or --version ran

  void set_mode(bool writer, const std::string &opt) {
    if (mode_word && writer != o.writer)
      throw usage_error{std::string(mode_word) + " and " + opt +
                        " both given: a guard is taken to read or to write"};
    o.writer = writer; // as with flock, the last of -s and -x counts
  }

  // Applies one option as `opt` (the spelling given) with the meaning
  // `key`; false once --help or --version has been printed.
  bool apply(char key, const std::string &opt, const option_value &v) {
    if (key != 'w' && key != 'm' && key != 'E' && key != 'c')
      v.none(opt);
    switch (key) {
    case 'h':
      done = print_stdout(help);
      return false;
    case 'V':
      done =
          print_stdout("swmr (VidEzuRariv) " VIDEZURARIV_VERSION_STRING "\n");
      return false;
    case 'v':
      o.verbose = true;
      break;
    case 's':
    case 'x':
      set_mode(key == 'x', opt);
      break;
    case 'n':
      o.have_timeout = true;
      o.timeout_ms = 0;
      break;
    case 'w':
      o.timeout_ms = seconds_as_ms(opt, v.take(opt));
      o.have_timeout = true;
      break;
    case 'm':
      o.timeout_ms = milliseconds(opt, v.take(opt));
      o.have_timeout = true;
      break;
    case 'E':
      o.conflict_status = exit_code(opt, v.take(opt));
      break;
    case 'c':
      if (o.have_shell_command)
        throw usage_error{"-c/--command given twice"};
      o.shell_command = v.take(opt);
      o.have_shell_command = true;
      break;
    case 'o':
      // The guard's descriptors are closed on exec and the guard is held
      // by swmr alone: COMMAND and what it leaves running never hold it.
      break;
    case 'u':
      throw usage_error{
          opt + ": swmr holds the guard around COMMAND and gives it back "
                "itself when COMMAND ends; there is no held descriptor to "
                "unlock"};
    case 'F':
      throw usage_error{
          opt + ": the guard belongs to swmr's process, which gives it back "
                "when COMMAND ends; it cannot pass to a COMMAND that "
                "replaces swmr"};
    }
    return true;
  }

  // A cluster of short options (-xnv, -w0.5, -xw 0.5): letters without a
  // value, then at most one that takes the rest of the word or the next.
  bool apply_short(cursor &c) {
    const std::string a = c.argv[c.i];
    for (size_t k = 1; k < a.size(); ++k) {
      const short_option *found = nullptr;
      for (const short_option &s : short_options)
        if (s.letter == a[k])
          found = &s;
      const std::string letter{'-', a[k]};
      if (!found) {
        std::string why = "unknown option " + letter;
        if (a.size() > 2)
          why += " (in " + shown(a) + ")";
        throw usage_error{why};
      }
      std::string rest = a.substr(k + 1);
      bool attached = found->takes_value && !rest.empty();
      if (!apply(found->key, letter, {c, rest, attached}))
        return false;
      if (found->takes_value)
        break;
    }
    return true;
  }

  bool apply_long(cursor &c) {
    const std::string a = c.argv[c.i];
    size_t eq = a.find('=');
    bool attached = eq != std::string::npos;
    std::string value = attached ? a.substr(eq + 1) : "";
    const std::string given = a.substr(0, eq);
    const long_option &l = find_long(shown(given));
    return apply(l.key, "--" + std::string(l.name), {c, value, attached});
  }

  void take_name(const char *word) {
    o.name = word;
    have_name = true;
  }

  // What must hold once the options are read; sets o.command.
  void check(cursor &c) {
    if (!have_name)
      throw usage_error{"missing NAME of the guard"};
    if (o.name.empty())
      throw usage_error{"NAME is empty"};
    if (o.name.size() > max_name_bytes)
      throw usage_error{"NAME has " + std::to_string(o.name.size()) +
                        " bytes; a guard name has at most " +
                        std::to_string(max_name_bytes)};
    if (o.have_shell_command) {
      if (c.more())
        throw usage_error{"-c/--command and a COMMAND both given (\"" +
                          shown(c.argv[c.i]) + "\")"};
    } else {
      if (!c.more())
        throw usage_error{"missing COMMAND to run (after NAME, or -c STRING)"};
      o.command = c.argv + c.i;
    }
  }

  // Options, NAME, then COMMAND (at the first word after NAME that is not
  // an option, or after "--"). False once help or the version was printed.
  bool parse(int argc, char **argv) {
    int first = 1;
    if (argc >= 2) {
      std::string word = argv[1];
      if (word == "read" || word == "write") {
        mode_word = argv[1];
        o.writer = word == "write";
        first = 2;
      }
    }
    cursor c{argc, argv, first};
    for (; c.more(); ++c.i) {
      const std::string a = argv[c.i];
      if (a == "--") {
        ++c.i;
        if (!have_name && c.more())
          take_name(argv[c.i++]);
        break;
      }
      if (a.rfind("--", 0) == 0) {
        if (!apply_long(c))
          return false;
      } else if (a.size() > 1 && a[0] == '-') {
        if (!apply_short(c))
          return false;
      } else if (!have_name) {
        take_name(argv[c.i]);
      } else {
        break; // COMMAND begins
      }
    }
    check(c);
    return true;
  }
};

} // namespace

int parse_command_line(int argc, char **argv, options &o) {
  // "swmr help" alone (a guard named help needs a COMMAND).
  if (argc == 2 && std::strcmp(argv[1], "help") == 0)
    return print_stdout(help);
  parser p{o};
  try {
    if (!p.parse(argc, argv))
      return p.done;
  } catch (const usage_error &e) {
    say(stderr, "swmr: %s\n(try: swmr --help)\n", e.text.c_str());
    return exit_usage;
  }
  return -1;
}

} // namespace swmr
