// SPDX-License-Identifier: MIT
// Named kernel objects for Linux, over POSIX shared memory: the object files
// and their names, their locks, the sweep, this process's table of mappings,
// create and close. (The other parts: see kobj_posix_int.h.)
//
// Each named object is a file of shared memory, "/VidEzuRariv.kobj.<uid>."
// followed by the name: bytes [A-Za-z0-9_] as they are and every other byte
// as "-hh" (so the mapping is one-to-one and no byte can leave the
// namespace), after "n."; a name whose form would pass NAME_MAX is named
// "h." plus its 128-bit FNV-1a hash instead. The first page holds the full
// name, which every opener compares, so even a hash collision cannot join
// two names. A file is made new (O_EXCL) with mode 0600; an existing one is
// used only while it is a regular file of one link, mode 0600 and the
// calling user's, checked when opened and again once locked, and the layer
// never changes the mode of a file it did not make.
//
// Lifetime: every process's mapping of an object holds a shared OFD lock on
// its first obj_size bytes. Whoever gets that lock exclusively at create is
// alone with the file (new, or left by holders that were killed) and
// initialises it; an opener waits for an initialiser only a bounded time
// (and not past a signal handler); the last closer gets it exclusively and
// unlinks the file. Unlinking happens only under the exclusive lock, so an
// opener that finds its file no longer behind the name (checked after
// locking) simply starts over. Files left by killed holders are also
// removed by a sweep at the first create of each process. A child made by
// fork opens and maps what it inherits anew, from descriptors of its own
// (after_fork_child). The bytes past obj_size carry the slot locks: each
// process claims a slot of each object when it opens it (claim_slot); a
// process that closes its last handle of a semaphore with units
// outstanding keeps that mapping, its slot lock and its lifetime lock,
// while it lives. A file of another size than obj_size, or a name whose
// file is no longer the one this process maps, is refused (5).
//
// Within a process, all handles of one object share one mapping, and so one
// record of which thread of ours owns its mutex. A mapping is never
// unmapped while a live thread of this process owns its mutex (its give,
// or its exit hook, still needs the word and the record); such an object is
// kept until a later close or create finds it free.

#include "port/kobj.h"
#include "port/kobj_posix.h"
#include "port/kobj_posix_int.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kobj_posix {

std::mutex table_mutex;

namespace {
thread_local uint32_t last_error = error_success;
} // namespace

uint32_t fail(uint32_t error) {
  last_error = error;
  return error;
}

bool ofd_lock_range(int fd, short type, bool wait, off_t start, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
      return true;
    if (errno != EINTR)
      return false;
  }
}

} // namespace kobj_posix

using namespace kobj_posix;

namespace {

// Stored last by the initialiser. Each layout of the pages has its own, so
// processes built with two layouts never share an object: the mutex word
// (kobj_posix_mutex.cpp) took the place of a C library mutex, then the
// slots and the journal came (and the file grew to obj_size).
constexpr uint32_t obj_magic = 0x6b6f6233;
constexpr long init_wait_ms = 1000; // longest wait for another's set-up
constexpr int max_open_rounds = 100;
constexpr char shm_dir[] = "/dev/shm"; // where shm_open keeps its files

local_obj *table_head = nullptr; // under table_mutex
// Held while a create has a file open that is not in the table yet; taken
// before table_mutex.
std::mutex opening_mutex;
std::once_flag sweep_once;

uint32_t error_from_errno(int e) {
  switch (e) {
  case ENOENT: // no shared-memory file system
    return error_path_not_found;
  case EACCES:
  case EPERM:
  case ELOOP:  // a symbolic link at the name
  case EISDIR: // a directory
  case ENXIO:  // a socket or a device
    return error_access_denied;
  case EMFILE:
  case ENFILE:
    return error_too_many_open_files;
  case ENOMEM:
  case ENOSPC:
    return error_not_enough_memory;
  case ENAMETOOLONG:
    return error_filename_exced_range;
  case EINVAL:
    return error_invalid_parameter;
  default:
    return error_gen_failure;
  }
}

// --- Names -------------------------------------------------------------

bool kept_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

bool shm_name_of(const char *name, size_t len, char *buf, size_t buf_size) {
  static const char hex[] = "0123456789abcdef";
  char head[64];
  int head_len = std::snprintf(head, sizeof head, "/" KOBJ_POSIX_PREFIX "%u.",
                               (unsigned)geteuid());
  size_t plain = 0;
  for (size_t i = 0; i < len; i++)
    plain += kept_byte((unsigned char)name[i]) ? 1 : 3;
  // Without the leading '/', the name must fit NAME_MAX.
  bool readable = (size_t)head_len - 1 + 2 + plain <= NAME_MAX;
  size_t need = (size_t)head_len + 2 + (readable ? plain : 32) + 1;
  if (need > buf_size)
    return false;
  std::memcpy(buf, head, (size_t)head_len);
  char *p = buf + head_len;
  if (readable) {
    *p++ = 'n';
    *p++ = '.';
    for (size_t i = 0; i < len; i++) {
      unsigned char c = (unsigned char)name[i];
      if (kept_byte(c)) {
        *p++ = (char)c;
      } else {
        *p++ = '-';
        *p++ = hex[c >> 4];
        *p++ = hex[c & 15];
      }
    }
  } else {
    unsigned __int128 h = ((unsigned __int128)0x6c62272e07bb0142ull << 64) |
                          0x62b821756295c58dull;
    const unsigned __int128 prime =
        ((unsigned __int128)0x0000000001000000ull << 64) |
        0x000000000000013bull;
    for (size_t i = 0; i < len; i++) {
      h ^= (unsigned char)name[i];
      h *= prime;
    }
    *p++ = 'h';
    *p++ = '.';
    for (int i = 31; i >= 0; i--)
      *p++ = hex[(unsigned)(h >> (4 * i)) & 15];
  }
  *p = '\0';
  return true;
}

// --- Files and locks ---------------------------------------------------

// The lifetime lock: the object's bytes, not the slot locks past them.
bool ofd_lock(int fd, short type, bool wait) {
  return ofd_lock_range(fd, type, wait, 0, (off_t)obj_size);
}

// Takes the shared lifetime lock, waiting out another's set-up for at most
// init_wait_ms. Polls with short sleeps, since a blocked fcntl would be
// restarted after a signal handler (SA_RESTART) and a sleep never is: a
// handler that runs meanwhile ends the wait (error 995), so a program that
// bounds or stops its waits by signals bounds this one too. Sets the last
// error when false.
bool lock_shared_bounded(int fd) {
  timespec pause{0, 1000000L}; // 1 ms, doubling up to 16 ms
  for (long waited_ms = 0;;) {
    if (ofd_lock(fd, F_RDLCK, false))
      return true;
    if (errno != EAGAIN && errno != EACCES) {
      fail(error_from_errno(errno));
      return false;
    }
    if (waited_ms >= init_wait_ms) {
      fail(error_timeout);
      return false;
    }
    if (nanosleep(&pause, nullptr) != 0) {
      fail(error_operation_aborted);
      return false;
    }
    waited_ms += pause.tv_nsec / 1000000L;
    if (pause.tv_nsec < 16000000L)
      pause.tv_nsec *= 2;
  }
}

// Whether shm_name still names the file open at fd. Looked up by path, so
// it needs no descriptor of its own (and works with the table full).
bool same_file(const char *shm_name, int fd) {
  char path[sizeof shm_dir + NAME_MAX + 2];
  if (std::snprintf(path, sizeof path, "%s%s", shm_dir, shm_name) >=
      (int)sizeof path)
    return false;
  struct stat a, b;
  return stat(path, &b) == 0 && fstat(fd, &a) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Gives up our lock; the last holder of the file removes it.
void release_file(int fd, const char *shm_name) {
  if (ofd_lock(fd, F_WRLCK, false))
    shm_unlink(shm_name);
  close(fd);
}

// Every descriptor of the layer is close-on-exec (shm_open and the opens
// below make them so) and above the standard three: with 0, 1 or 2 closed
// the kernel hands that number out, and the program's writes to its
// standard streams would land in our pages. A low one is moved up; if that
// fails (the table is full), a file this open may have made is removed
// again unless someone else holds it, and -1 is returned with errno set.
int above_std(int fd, const char *shm_name) {
  if (fd < 0 || fd > 2)
    return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  if (high < 0 && shm_name)
    release_file(fd, shm_name);
  else
    close(fd);
  errno = e;
  return high;
}

int open_shm(const char *shm_name, int flags, mode_t mode) {
  return above_std(shm_open(shm_name, flags, mode),
                   (flags & O_CREAT) ? shm_name : nullptr);
}

// Removes the files of this user that no process holds any more.
void sweep() {
  char prefix[64];
  int n = std::snprintf(prefix, sizeof prefix, KOBJ_POSIX_PREFIX "%u.",
                        (unsigned)geteuid());
  int dir_fd =
      above_std(open(shm_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), nullptr);
  DIR *dir = dir_fd < 0 ? nullptr : fdopendir(dir_fd);
  if (!dir) {
    if (dir_fd >= 0)
      close(dir_fd);
    return;
  }
  while (struct dirent *e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix, (size_t)n) != 0)
      continue;
    char shm_name[NAME_MAX + 2];
    if (std::snprintf(shm_name, sizeof shm_name, "/%s", e->d_name) >=
        (int)sizeof shm_name)
      continue;
    int fd = open_shm(shm_name, O_RDWR, 0);
    if (fd < 0)
      continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
        ofd_lock(fd, F_WRLCK, false) && same_file(shm_name, fd))
      shm_unlink(shm_name);
    close(fd);
  }
  closedir(dir);
}

// --- Object set-up -----------------------------------------------------

struct init_args {
  uint32_t kind;
  bool manual_reset;
  bool initially_set;
  int32_t initial_count;
  int32_t maximum_count;
};

void init_shared(shared_obj *s, const init_args &a, const char *name,
                 size_t len) {
  std::memset(static_cast<void *>(s), 0, page_size);
  s->kind = a.kind;
  s->name_len = (uint32_t)len;
  std::memcpy(s->name, name, len);
  if (a.kind == kind_event) {
    s->event_signalled = a.initially_set ? 1 : 0;
    s->event_manual = a.manual_reset ? 1 : 0;
  } else if (a.kind == kind_semaphore) {
    s->sem_count = a.initial_count;
    s->sem_maximum = a.maximum_count;
  }
  word(s->magic).store(obj_magic, std::memory_order_release);
}

shared_obj *map_file(int fd) {
  void *p = mmap(nullptr, obj_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<shared_obj *>(p);
}

// --- The table of mappings ---------------------------------------------

// Drops o if no handle and no owning thread of ours needs it. Under
// table_mutex.
void dispose_if_free(local_obj *o) {
  if (o->refs > 0 || owned_here(o))
    return;
  // Units outstanding stay this process's while it lives, and so does the
  // object while another process holds it: the mapping keeps its slot's
  // lock and its lifetime lock, so neither the last close of that process
  // nor a sweep removes the file under them. Units released by the held
  // form (the guard's registrations) keep it even when we are its last
  // holder. It goes once its units are taken back.
  o->detached =
      holds_units(o) && (o->held_units.load(std::memory_order_relaxed) ||
                         !ofd_lock(o->fd, F_WRLCK, false));
  if (o->detached) {
    ofd_lock(o->fd, F_RDLCK, false); // back to shared, if it was upgraded
    return;
  }
  for (local_obj **pp = &table_head; *pp; pp = &(*pp)->next) {
    if (*pp == o) {
      *pp = o->next;
      break;
    }
  }
  munmap(o->s, obj_size);
  if (o->fd >= 0)
    release_file(o->fd, o->shm_name);
  delete o;
}

void reap_kept() {
  local_obj *o = table_head;
  while (o) {
    local_obj *next = o->next;
    if (o->refs == 0)
      dispose_if_free(o);
    o = next;
  }
}

// A child made by fork shares its parent's open file descriptions, and so
// its locks: a close in the child would find itself alone and remove a file
// the parent still uses, and while the child kept a description (its
// descriptor, or a mapping made from it) the parent's slot locks would
// outlive the parent. The child therefore opens each object anew, takes a
// lifetime lock of its own, maps the new description over the inherited
// mapping in place (its handles stay valid, as inherited handles would)
// and closes the inherited descriptor: nothing of the parent's is left in
// it. Its slots it claims at its first use. An object it cannot open again
// (removed meanwhile) is unmapped: its handles then fail.
//
// No fork happens while a create of ours has a file open that is not yet
// in the table (opening_mutex): the child would keep that description, on
// which the parent then takes its locks.
void before_fork() {
  opening_mutex.lock();
  table_mutex.lock();
}
void after_fork_parent() {
  table_mutex.unlock();
  opening_mutex.unlock();
}
void after_fork_child() {
  for (local_obj **pp = &table_head; *pp;) {
    local_obj *o = *pp;
    // Units, slots and owned mutexes stay the parent's; the locks are on
    // its descriptions.
    o->slot.store(-1);
    o->held_units.store(false);
    forget_mutex_owners(o);
    if (o->detached) {
      *pp = o->next;
      munmap(o->s, obj_size);
      close(o->fd);
      delete o;
      continue;
    }
    pp = &o->next;
    if (o->fd < 0)
      continue;
    int fd = open_shm(o->shm_name, O_RDWR, 0);
    struct stat st;
    bool same = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == o->dev &&
                st.st_ino == o->ino && ofd_lock(fd, F_RDLCK, true) &&
                mmap(o->s, obj_size, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    if (!same) {
      if (fd >= 0)
        close(fd);
      // Nothing of the parent's may stay: the pages go too. An anonymous
      // mapping keeps the address taken, so no other mapping lands there
      // while a stale handle still points at it.
      (void)mmap(o->s, obj_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      fd = -1;
    }
    close(o->fd);
    o->fd = fd;
    if (!same)
      o->kind = 0; // no kind: every call through its handles fails
  }
  table_mutex.unlock();
  opening_mutex.unlock();
}

kobj_handle new_handle(local_obj *o) {
  handle_rec *h = new (std::nothrow) handle_rec{handle_magic, o};
  return h;
}

kobj_handle create_unnamed(const init_args &a) {
  void *p = mmap(nullptr, obj_size, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    fail(error_not_enough_memory);
    return nullptr;
  }
  shared_obj *s = static_cast<shared_obj *>(p);
  init_shared(s, a, "", 0);
  local_obj *o = new (std::nothrow) local_obj{};
  if (!o) {
    munmap(p, obj_size);
    fail(error_not_enough_memory);
    return nullptr;
  }
  o->fd = -1;
  o->s = s;
  o->kind = a.kind;
  o->refs = 1;
  o->slot.store(-1);
  kobj_handle h = new_handle(o);
  if (!h) {
    delete o;
    munmap(p, obj_size);
    fail(error_not_enough_memory);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(table_mutex);
  o->next = table_head;
  table_head = o;
  last_error = error_success;
  return h;
}

// --- Opening a named object --------------------------------------------

// The steps of opening a named object. A step that fails has set the last
// error and closed the file; one that asks to go again found the name
// meanwhile bound to another file, or a file whose set-up died half-way.
enum class step { done, again, failed };

// Whether the file open at fd can be one of our objects: a regular file of
// one link (no name elsewhere through which another program reaches it),
// mode 0600 and ours. A file of no link was unlinked since it was opened by
// a holder that came and went meanwhile (it may even be one made here, not
// yet locked): it is gone, not planted, and the caller goes again. Sets the
// last error (5 when not acceptable) on failure.
step check_file(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) {
    fail(error_from_errno(errno));
    return step::failed;
  }
  if (st->st_nlink == 0)
    return step::again;
  if (!S_ISREG(st->st_mode) || st->st_nlink != 1 ||
      (st->st_mode & 07777) != 0600 || st->st_uid != geteuid()) {
    fail(error_access_denied);
    return step::failed;
  }
  return step::done;
}

// Opens the file of shm_name: a new one made here (*made), or an existing
// one that passes check_file().
step open_own_file(const char *shm_name, int *fd_out, struct stat *st,
                   bool *made) {
  int fd = open_shm(shm_name, O_RDWR | O_CREAT | O_EXCL, 0600);
  *made = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = open_shm(shm_name, O_RDWR, 0);
    if (fd < 0 && errno == ENOENT)
      return step::again; // removed meanwhile by its last holder
    // Something at the name that cannot be opened as a file of ours.
    if (fd < 0 && errno != EMFILE && errno != ENFILE && errno != ENOMEM) {
      fail(error_access_denied);
      return step::failed;
    }
  }
  if (fd < 0) {
    fail(error_from_errno(errno));
    return step::failed;
  }
  // The umask may have narrowed the mode of the file made here.
  if (*made && fstat(fd, st) == 0 && (st->st_mode & 07777) != 0600)
    fchmod(fd, 0600);
  // No lock is held yet, so the last holder may have unlinked the file
  // since it was opened: that file is gone, not planted.
  if (!*made && fstat(fd, st) == 0 && st->st_nlink == 0) {
    close(fd);
    return step::again;
  }
  step checked = check_file(fd, st);
  if (checked == step::failed && *made)
    release_file(fd, shm_name);
  else if (checked != step::done)
    close(fd);
  if (checked != step::done)
    return checked;
  *fd_out = fd;
  return step::done;
}

// With a lock on fd taken: whether it is still the file at the name (not
// unlinked meanwhile by its last holder: again) and usable (check_file,
// into *st). Closes fd unless done.
step still_at_name(int fd, const char *shm_name, struct stat *st) {
  if (!same_file(shm_name, fd)) {
    close(fd);
    return step::again;
  }
  step checked = check_file(fd, st);
  if (checked != step::done)
    close(fd);
  return checked;
}

// Under our exclusive lock we are alone with the file: it is new, or left
// behind by killed holders. Sets the object up afresh and keeps a shared
// lock.
step set_up_alone(int fd, const char *shm_name, const init_args &a,
                  const char *name, size_t len, shared_obj **s_out) {
  struct stat st;
  if (step held = still_at_name(fd, shm_name, &st); held != step::done)
    return held;
  // A file left by killed holders is emptied first, so that its ledger
  // starts as zeros. Reserving the first page now turns a full file system
  // into ENOSPC here rather than SIGBUS at the first write through the
  // mapping; the ledger's pages are reserved as slots are handed out.
  shared_obj *s = nullptr;
  int e = ftruncate(fd, 0) == 0 ? 0 : errno;
  while (e == 0 && (e = posix_fallocate(fd, 0, page_size)) == EINTR) {
  }
  if (e == 0 && ftruncate(fd, (off_t)obj_size) != 0)
    e = errno;
  if (e == 0 && !(s = map_file(fd)))
    e = errno;
  if (e != 0) {
    release_file(fd, shm_name);
    fail(error_from_errno(e));
    return step::failed;
  }
  init_shared(s, a, name, len);
  ofd_lock(fd, F_RDLCK, false); // atomic downgrade: cannot conflict
  *s_out = s;
  return step::done;
}

// Others hold the file: our shared lock waits out a set-up in progress.
// Maps the file and checks that it is the object asked for.
step join_existing(int fd, const char *shm_name, const init_args &a,
                   const char *name, size_t len, shared_obj **s_out) {
  if (!lock_shared_bounded(fd)) {
    close(fd);
    return step::failed;
  }
  struct stat st;
  if (step held = still_at_name(fd, shm_name, &st); held != step::done)
    return held;
  // An initialiser that died half-way leaves a short or unmarked file,
  // which we are then alone with. A file of the wrong size that others
  // hold was cut or grown behind the layer's back (mapping it could end us
  // with SIGBUS): refused, and left to its holders.
  shared_obj *s = nullptr;
  if (st.st_size != (off_t)obj_size || !(s = map_file(fd)) ||
      word(s->magic).load(std::memory_order_acquire) != obj_magic) {
    if (s)
      munmap(s, obj_size);
    if (ofd_lock(fd, F_WRLCK, false)) {
      shm_unlink(shm_name);
      close(fd);
      return step::again;
    }
    close(fd);
    fail(error_access_denied);
    return step::failed;
  }
  if (s->kind != a.kind || s->name_len != len ||
      std::memcmp(s->name, name, len) != 0) {
    munmap(s, obj_size);
    release_file(fd, shm_name);
    fail(kobj_error_invalid_handle);
    return step::failed;
  }
  *s_out = s;
  return step::done;
}

// A handle of the object mapped at s from the file open at fd. If this
// process maps that file already, the handle shares the older mapping and
// the new one is given up.
kobj_handle adopt_mapping(int fd, const struct stat &st, shared_obj *s,
                          uint32_t kind, const char *shm_name, bool created) {
  std::lock_guard<std::mutex> lock(table_mutex);
  reap_kept();
  local_obj *o = table_head;
  while (o && !(o->fd >= 0 && o->dev == st.st_dev && o->ino == st.st_ino))
    o = o->next;
  if (o) {
    munmap(s, obj_size);
    o->detached = false; // a mapping kept for its units kept its locks
    close(fd);
  } else {
    o = new (std::nothrow) local_obj{};
    if (!o) {
      munmap(s, obj_size);
      release_file(fd, shm_name);
      fail(error_not_enough_memory);
      return nullptr;
    }
    o->dev = st.st_dev;
    o->ino = st.st_ino;
    o->fd = fd;
    o->s = s;
    o->kind = kind;
    o->slot.store(-1);
    std::memcpy(o->shm_name, shm_name, std::strlen(shm_name) + 1);
    o->next = table_head;
    table_head = o;
  }
  // The slot is claimed here, so that no wait or release ever scans for
  // one, and a process beyond the limit is refused now rather than left
  // unable to be taken back later.
  int slot = claim_slot_locked(o);
  kobj_handle h = slot >= 0 ? new_handle(o) : nullptr;
  if (!h) {
    dispose_if_free(o);
    fail(slot == -1 ? error_too_many_semaphores : error_not_enough_memory);
    return nullptr;
  }
  o->refs++;
  last_error = created ? error_success : error_already_exists;
  return h;
}

// Whether the name still leads to the file this process maps for it, if it
// maps one: a name whose file was removed (a clean-up script, the login
// manager removing a user's objects at logout) or replaced while we hold
// it would join a second, separate object. Refused (5) rather than split.
bool still_ours(const char *shm_name) {
  std::lock_guard<std::mutex> lock(table_mutex);
  for (local_obj *o = table_head; o; o = o->next)
    if (o->fd >= 0 && std::strcmp(o->shm_name, shm_name) == 0)
      return same_file(shm_name, o->fd);
  return true;
}

kobj_handle create_object(const char *name, const init_args &a) {
  if (!name || !*name)
    return create_unnamed(a);
  size_t len = strnlen(name, max_name + 1);
  char shm_name[NAME_MAX + 2];
  if (len > max_name || !shm_name_of(name, len, shm_name, sizeof shm_name)) {
    fail(error_filename_exced_range);
    return nullptr;
  }
  std::call_once(sweep_once, [] {
    sweep();
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  });
  std::lock_guard<std::mutex> opening(opening_mutex);
  if (!still_ours(shm_name)) {
    fail(error_access_denied);
    return nullptr;
  }

  for (int round = 0; round < max_open_rounds; round++) {
    int fd = -1;
    struct stat st;
    bool made = false;
    step opened = open_own_file(shm_name, &fd, &st, &made);
    if (opened == step::failed)
      return nullptr;
    if (opened == step::again)
      continue;
    shared_obj *s = nullptr;
    bool alone = ofd_lock(fd, F_WRLCK, false);
    step r = alone ? set_up_alone(fd, shm_name, a, name, len, &s)
                   : join_existing(fd, shm_name, a, name, len, &s);
    if (r == step::failed)
      return nullptr;
    if (r == step::done)
      return adopt_mapping(fd, st, s, a.kind, shm_name, alone);
  }
  fail(error_gen_failure);
  return nullptr;
}

} // namespace

namespace kobj_posix {

local_obj *table_first() { return table_head; }

local_obj *bad_handle() {
  fail(kobj_error_invalid_handle);
  return nullptr;
}

} // namespace kobj_posix

// --- The interface -----------------------------------------------------

kobj_handle kobj_create_mutex(const char *name) {
  init_args a{kind_mutex, false, false, 0, 0};
  return create_object(name, a);
}

kobj_handle kobj_create_event(const char *name, bool manual_reset,
                              bool initially_set) {
  init_args a{kind_event, manual_reset, initially_set, 0, 0};
  return create_object(name, a);
}

kobj_handle kobj_create_semaphore(const char *name, int32_t initial_count,
                                  int32_t maximum_count) {
  if (maximum_count <= 0 || initial_count < 0 ||
      initial_count > maximum_count) {
    fail(error_invalid_parameter);
    return nullptr;
  }
  init_args a{kind_semaphore, false, false, initial_count, maximum_count};
  return create_object(name, a);
}

bool kobj_close(kobj_handle h) {
  // Also a handle whose object a child made by fork could not open again.
  handle_rec *r = static_cast<handle_rec *>(h);
  local_obj *o = r && r->magic == handle_magic ? r->o : bad_handle();
  if (!o)
    return false;
  r->magic = 0;
  delete r;
  std::lock_guard<std::mutex> lock(table_mutex);
  o->refs--;
  dispose_if_free(o);
  reap_kept();
  return true;
}

uint32_t kobj_last_error() { return last_error; }

#if defined(KOBJ_STEP_HOOK)
void (*kobj_step_hook)(int step) = nullptr;
#endif

bool kobj_posix_shm_name(const char *name, char *buf, size_t buf_size) {
  size_t len = strnlen(name, max_name + 1);
  return len <= max_name && shm_name_of(name, len, buf, buf_size);
}
