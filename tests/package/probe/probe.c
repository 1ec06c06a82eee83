// SPDX-License-Identifier: MIT
/* Prints the version the installed header states, after checking that the
   string and the three numbers say the same. */
#include <stdio.h>
#include <string.h>

#include "videzurariv/version.h"

int main(void) {
  char joined[64];
  snprintf(joined, sizeof joined, "%d.%d.%d", VIDEZURARIV_VERSION_MAJOR,
           VIDEZURARIV_VERSION_MINOR, VIDEZURARIV_VERSION_PATCH);
  if (strcmp(joined, VIDEZURARIV_VERSION_STRING) != 0) {
    fprintf(stderr,
            "version.h: VIDEZURARIV_VERSION_STRING is \"%s\" but the "
            "numbers give %s\n",
            VIDEZURARIV_VERSION_STRING, joined);
    return 1;
  }
  printf("%s\n", VIDEZURARIV_VERSION_STRING);
  return 0;
}
