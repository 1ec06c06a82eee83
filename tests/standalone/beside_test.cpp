// SPDX-License-Identifier: MIT
// The product binds the services library that lies beside it before any
// other copy. This program links neither library: it copies both into a
// fresh folder, loads the product from there, makes one call that needs the
// services and checks which copy of the services library came in.
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "videzurariv/gen_2d.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const char *product_name = "lumivant.win64.opt.VidEzuRariv.dll";
const char *services_name = "lumivant.win64.opt.DudIzeVidor.dll";

fs::path own_dir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, n)).parent_path();
}

void *load(const fs::path &p) { return LoadLibraryA(p.string().c_str()); }
void *find(void *lib, const char *name) {
  return reinterpret_cast<void *>(
      GetProcAddress(static_cast<HMODULE>(lib), name));
}

// Folder of the loaded services library; empty if none is loaded.
fs::path services_dir() {
  HMODULE m = GetModuleHandleA(services_name);
  if (!m)
    return {};
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
  return fs::path(std::string(path, n)).parent_path();
}
int own_pid() { return static_cast<int>(GetCurrentProcessId()); }
#else
// The run-time names: the product is loaded by its SONAME, the services
// library by the name the product asks for.
const char *product_name = "libVidEzuRariv.so.0";
const char *services_name = "libDudIzeVidor.so.0";

fs::path own_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void *load(const fs::path &p) {
  return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *find(void *lib, const char *name) { return dlsym(lib, name); }

fs::path services_dir() {
  void *m = dlopen(services_name, RTLD_NOW | RTLD_NOLOAD);
  if (!m)
    return {};
  void *f = dlsym(m, "gen__mem_malloc");
  Dl_info info{};
  fs::path dir;
  if (f && dladdr(f, &info) && info.dli_fname)
    dir = fs::path(info.dli_fname).parent_path();
  dlclose(m);
  return dir;
}
int own_pid() { return static_cast<int>(getpid()); }
#endif

bool same_dir(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

} // namespace

int main() {
  int failures = 0;
  auto expect = [&](bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += !ok;
  };
  fs::path bin = own_dir();
  fs::path dir = fs::temp_directory_path() /
                 ("videzurariv-beside." + std::to_string(own_pid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::copy_file(bin / product_name, dir / product_name);
  fs::copy_file(bin / services_name, dir / services_name);

  void *lib = load(dir / product_name);
  expect(lib != nullptr, "product loads from the copy folder");
  if (lib) {
    expect(services_dir().empty(), "services library not loaded yet");
    auto create = reinterpret_cast<decltype(&gen__2d_create)>(
        find(lib, "gen__2d_create"));
    uint32_t id = 0;
    expect(create && create(nullptr, 0, nullptr, &id) == 0 && id == 10000,
           "first create returns 10000");
    fs::path got = services_dir();
    std::printf("services library loaded from %s\n", got.string().c_str());
    expect(same_dir(got, dir), "the copy beside the product was bound");
    auto remove = reinterpret_cast<decltype(&gen__2d_delete)>(
        find(lib, "gen__2d_delete"));
    expect(remove && remove(static_cast<int32_t>(id)) == 0, "delete");
  }
  // Both libraries stay loaded (the registry lives until the process ends).
  // Windows cannot remove a loaded DLL; there the folder stays behind in the
  // temporary folder.
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("%d failed\n", failures);
  return failures ? 1 : 0;
}
