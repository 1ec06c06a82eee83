// SPDX-License-Identifier: MIT
// Binding of the sibling services: dlopen/dlsym on POSIX, LoadLibraryA and
// GetProcAddress on Windows. The table is filled once, under the runtime's
// guard for function-local statics, so threads that log at the same time
// see one complete table.
//
// Built with VIDEZURARIV_STATIC_SERVICES (the WebAssembly module, which has
// no loader of modules by name), the services are linked into the same
// module and the table takes their addresses instead.

#include "port/bind_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(VIDEZURARIV_STATIC_SERVICES)
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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
bound_services load() {
  bound_services s{};
#define BIND_SERVICE(field) s.field = &gen__##field;
  BOUND_SERVICE_FIELDS(BIND_SERVICE)
#undef BIND_SERVICE
  return s;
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

std::string load_error() {
  const char *e = dlerror();
  return e ? e : "unknown error";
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

bound_services load() {
  std::string tried;
  module_t m = open_module(tried);
  if (!m)
    fatal(std::string("cannot load module ") + module_name + " (tried " +
          tried + "): " + load_error());
  bound_services s{};
#define BIND_SERVICE(field) bind(m, s.field, "gen__" #field);
  BOUND_SERVICE_FIELDS(BIND_SERVICE)
#undef BIND_SERVICE
  return s;
}
#endif

} // namespace

const bound_services &gen_svc() {
  static const bound_services table = load();
  return table;
}
