// SPDX-License-Identifier: MIT
// What the POSIX named-object layer adds beside the common interface: the
// mapping of an object name to its shared-memory name, for tests and tools
// that inspect the namespace.
#ifndef VIDEZURARIV_PORT_KOBJ_POSIX_H
#define VIDEZURARIV_PORT_KOBJ_POSIX_H

#include <stddef.h>

// Every shared-memory name of the layer starts with this, then the user id
// and a dot, e.g. "VidEzuRariv.kobj.1000.".
#define KOBJ_POSIX_PREFIX "VidEzuRariv.kobj."

// Writes the shared-memory name (with its one leading '/') of the object
// `name` for the calling user into buf. False if the name is too long for
// the layer or buf is too small.
bool kobj_posix_shm_name(const char *name, char *buf, size_t buf_size);

#endif
