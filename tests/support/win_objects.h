// SPDX-License-Identifier: MIT
// Windows: whether a named kernel object exists. The namespace cannot be
// listed, so tests check the names they made one by one; an object of any
// of the three kinds counts.
#ifndef VIDEZURARIV_TESTS_WIN_OBJECTS_H
#define VIDEZURARIV_TESTS_WIN_OBJECTS_H

#if defined(_WIN32)
#include <windows.h>

#include <string>

inline bool win_object_exists(const std::string &name) {
  HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (!h)
    h = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (!h)
    h = OpenSemaphoreA(SYNCHRONIZE, FALSE, name.c_str());
  if (h) {
    CloseHandle(h);
    return true;
  }
  return false;
}

// The three objects of the guard with this suffix.
inline bool win_guard_objects_exist(const std::string &suffix) {
  return win_object_exists("SWMRGMutexNoWriter" + suffix) ||
         win_object_exists("SWMRGEventNoReaders" + suffix) ||
         win_object_exists("SWMRGSemNumReaders" + suffix);
}
#endif

#endif
