// SPDX-License-Identifier: MIT
// The table a person reads: one row per workload, our figure, then each
// peer's figure with the ratio ours/peer.
#ifndef VIDEZURARIV_BENCH_TABLE_H
#define VIDEZURARIV_BENCH_TABLE_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

enum class Unit { rate, bytes };

struct Row {
  std::string label;
  Unit unit = Unit::rate;
  std::vector<double> v;   // column 0 is ours; NaN = not measured
  std::vector<bool> wrong; // the column's results failed the check
};

std::string fmt_rate(double r);
std::string fmt_value(double v, Unit u);
void print_table(const std::vector<std::string> &cols,
                 const std::vector<Row> &rows);

} // namespace bench

#endif
