// SPDX-License-Identifier: MIT
// Binding of the sibling services: dlopen/dlsym on POSIX, LoadLibraryA and
// GetProcAddress on Windows. The table is filled once, under a lock, and
// published complete, so threads that log at the same time see one whole
// table.
//
// A load that fails for want of a resource (no free descriptor, no memory)
// says nothing about the module: until a later call binds it, the calls go
// to a stand-in table that fails as exhausted services would (no memory,
// nothing logged), so the caller returns its status. A missing module or
// function stays fatal.
//
// Built with VIDEZURARIV_STATIC_SERVICES (the WebAssembly module, which has
// no loader of modules by name), the services are linked into the same
// module and the table takes their addresses instead.

#include "port/bind_services.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(VIDEZURARIV_STATIC_SERVICES)
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Every field of bound_services; each binds the function named "gen__"
// followed by the field's name.
// clang-format off
#define BOUND_SERVICE_FIELDS(X)                                                \
  X(mem_malloc) X(mem_calloc) X(mem_realloc) X(mem_free) X(mem_memcpy)         \
  X(log_write) X(log_write_severity) X(log_print_debug) X(log_status_check)    \
  X(err_sound) X(unix_start_time) X(unix_end_time) X(sort_ind_list_add)
// clang-format on

#if defined(VIDEZURARIV_STATIC_SERVICES)
bool load(bound_services &s) {
#define BIND_SERVICE(field) s.field = &gen__##field;
  BOUND_SERVICE_FIELDS(BIND_SERVICE)
#undef BIND_SERVICE
  return true;
}
#else

#if defined(_WIN32)
// A host that brings its own services library provides a DLL of this name,
// beside this DLL or on the DLL search path.
constexpr const char *module_name = "lumivant.win64.opt.DudIzeVidor.dll";
using module_t = HMODULE;

std::string own_dir() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&own_dir), &self))
    return {};
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return {};
  std::string p(path, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

module_t open_module(std::string &tried) {
  std::string beside = own_dir() + module_name;
  tried = beside;
  module_t m = LoadLibraryA(beside.c_str());
  if (!m) {
    tried += " or ";
    tried += module_name;
    m = LoadLibraryA(module_name);
  }
  return m;
}

void *symbol(module_t m, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(m, name));
}

std::string load_error() { return "error " + std::to_string(GetLastError()); }

bool for_want_of_resources() {
  DWORD e = GetLastError();
  return e == ERROR_TOO_MANY_OPEN_FILES || e == ERROR_NOT_ENOUGH_MEMORY ||
         e == ERROR_OUTOFMEMORY || e == ERROR_COMMITMENT_LIMIT;
}
#else
// The run-time name (SONAME) of the services library: a host that brings its
// own services library provides a file of this name, beside this library or
// on the loader's search path. The unversioned libDudIzeVidor.so is only the
// link-time name for developers.
constexpr const char *module_name = "libDudIzeVidor.so.0";
using module_t = void *;

std::string own_dir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&own_dir), &info) || !info.dli_fname)
    return {};
  std::string p(info.dli_fname);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

module_t open_module(std::string &tried) {
  std::string dir = own_dir();
  module_t m = nullptr;
  tried.clear();
  if (!dir.empty()) {
    tried = dir + module_name;
    m = dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!m) {
    tried += tried.empty() ? module_name : std::string(" or ") + module_name;
    m = dlopen(module_name, RTLD_NOW | RTLD_LOCAL);
  }
  return m;
}

void *symbol(module_t m, const char *name) { return dlsym(m, name); }

std::string last_load_error;

std::string load_error() { return last_load_error; }

// The loader keeps no errno; its message ends with the failed call's
// strerror text (in the same locale as ours). A descriptor that cannot be
// opened now tells the same.
bool for_want_of_resources() {
  const char *e = dlerror();
  last_load_error = e ? e : "unknown error";
  for (int code : {EMFILE, ENFILE, ENOMEM})
    if (last_load_error.find(std::strerror(code)) != std::string::npos)
      return true;
  int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}
#endif

[[noreturn]] void fatal(const std::string &what) {
  std::fprintf(stderr, "VidEzuRariv: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

template <typename F> void bind(module_t m, F &slot, const char *name) {
  void *p = symbol(m, name);
  if (!p)
    fatal(std::string("module ") + module_name + " lacks function " + name);
  slot = reinterpret_cast<F>(p);
}

// False when the module could not be loaded for want of resources.
bool load(bound_services &s) {
  std::string tried;
  module_t m = open_module(tried);
  if (!m && for_want_of_resources())
    return false;
  if (!m)
    fatal(std::string("cannot load module ") + module_name + " (tried " +
          tried + "): " + load_error());
#define BIND_SERVICE(field) bind(m, s.field, "gen__" #field);
  BOUND_SERVICE_FIELDS(BIND_SERVICE)
#undef BIND_SERVICE
  return true;
}
#endif
// The stand-in while the module cannot be loaded.
void *no_malloc(uint64_t, int32_t, const char *, int32_t) { return nullptr; }
void *no_calloc(uint64_t, uint64_t, int32_t, const char *, int32_t) {
  return nullptr;
}
void *no_realloc(void *, uint64_t, int32_t, const char *, int32_t) {
  return nullptr;
}
void no_free(void *, int32_t, const char *, int32_t) {}
void plain_memcpy(void *d, const void *s, uint64_t n) {
  std::memcpy(d, s, (size_t)n);
}
void no_log(const char *, const char *, ...) {}
void no_log_severity(int32_t, const char *, ...) {}
uint8_t no_debug(const char *) { return 0; }
void no_status_check(const char *, int32_t) {}
void no_sound() {}
void no_start_time() {}
void no_end_time(uint32_t *t) { *t = 0; }
int32_t no_list_add(sort_ind_list *, int32_t) { return 1; }

const bound_services unbound = {
    no_malloc,     no_calloc,       no_realloc, no_free,         plain_memcpy,
    no_log,        no_log_severity, no_debug,   no_status_check, no_sound,
    no_start_time, no_end_time,     no_list_add};

std::atomic<const bound_services *> bound_table{nullptr};
std::mutex bind_mutex;
bound_services table;

const bound_services *try_bind() {
  const bound_services *t = bound_table.load(std::memory_order_acquire);
  if (t)
    return t;
  std::lock_guard<std::mutex> lock(bind_mutex);
  t = bound_table.load(std::memory_order_relaxed);
  if (t)
    return t;
  if (!load(table))
    return nullptr;
  bound_table.store(&table, std::memory_order_release);
  return &table;
}

} // namespace

const bound_services &gen_svc() {
  const bound_services *t = try_bind();
  return t ? *t : unbound;
}

bool gen_svc_bound() { return try_bind() != nullptr; }
