// gen2d stats: loads a box file and prints the index statistics and the
// size-group histogram.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "load.h"
#include "output.h"

namespace gen2d {

namespace {

const char *const stats_help = R"(usage: gen2d stats FILE [--groups B1,B2,...]

Loads the boxes of FILE ('-' reads standard input), builds the index and
prints its statistics (gen__2d_get_info, gen__2d_get_alloc_info), the extent
of the boxes and how many boxes fall in each size group on each axis.
The file format and --groups are those of gen2d query (see its --help).

exit status: 0 success, 1 file not read or lines refused, 2 bad command
line, 3 library failure or out of memory, 4 standard output not written.
)";

} // namespace

int cmd_stats(args &a) {
  file_command c;
  if (!parse_file_command(a, c, stats_help))
    return exit_ok;
  progress p;
  loaded l;
  vz::Index index(index_options(c.groups));
  if (!load_and_store(c, l, index, p))
    return exit_input;
  print_loaded(c.file, l);
  if (!l.objects.empty()) {
    int32_t e[4] = {32767, 32767, -32768, -32768};
    for (const object &o : l.objects) {
      e[0] = std::min<int32_t>(e[0], o.x1);
      e[1] = std::min<int32_t>(e[1], o.y1);
      e[2] = std::max<int32_t>(e[2], o.x2);
      e[3] = std::max<int32_t>(e[3], o.y2);
    }
    std::printf("extent: %d %d %d %d\n", e[0], e[1], e[2], e[3]);
  }
  std::printf("\n");
  print_statistics(stdout, index, l.objects, c.groups);
  return exit_ok;
}

} // namespace gen2d
