// SPDX-License-Identifier: MIT
// The commands of gen2d: each takes the arguments after its name and
// returns the exit status; a bad command line throws usage_error.
#ifndef GEN2D_COMMANDS_H
#define GEN2D_COMMANDS_H

#include "options.h"

namespace gen2d {

int cmd_demo(args &a);
int cmd_query(args &a);
int cmd_stats(args &a);

} // namespace gen2d

#endif
