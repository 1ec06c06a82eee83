// SPDX-License-Identifier: MIT
#include "table.h"

#include <algorithm>

namespace bench {

// Turns benchmark figures into text and prints them as aligned columns. print_table formats every
// cell before it prints anything, because a column's width is known only once its longest cell is.
// fmt_value picks the format by unit and passes rates on to fmt_rate, which scales them: 1500
// reads 1.5k. NaN marks a figure that is absent and reads n/a.
std::string fmt_rate(double r) {
  char s[32];
  if (std::isnan(r))
    return "n/a";
  if (r >= 1e9)
    std::snprintf(s, sizeof s, "%.2fG", r / 1e9);
  else if (r >= 1e6)
    std::snprintf(s, sizeof s, "%.2fM", r / 1e6);
  else if (r >= 1e3)
    std::snprintf(s, sizeof s, "%.1fk", r / 1e3);
  else
    std::snprintf(s, sizeof s, "%.1f", r);
  return s;
}

std::string fmt_value(double v, Unit u) {
  if (std::isnan(v))
    return "n/a";
  if (u == Unit::rate)
    return fmt_rate(v);
  char s[32];
  std::snprintf(s, sizeof s, "%.1fB", v);
  return s;
}

void print_table(const std::vector<std::string> &cols,
                 const std::vector<Row> &rows) {
  // The length of the heading "workload", the least the label column needs.
  size_t lw = 8;
  for (const Row &r : rows)
    lw = std::max(lw, r.label.size());
  // Each cell: figure, then the ratio; '!' marks results that failed the
  // check against the brute force.
  std::vector<std::vector<std::string>> cells(rows.size());
  std::vector<size_t> w(cols.size());
  for (size_t c = 0; c < cols.size(); c++)
    w[c] = cols[c].size();
  for (size_t i = 0; i < rows.size(); i++) {
    const Row &r = rows[i];
    for (size_t c = 0; c < cols.size(); c++) {
      // A row may have fewer figures than there are columns; the rest count as not measured.
      double v = c < r.v.size() ? r.v[c] : NAN;
      std::string s = fmt_value(v, r.unit);
      if (c < r.wrong.size() && r.wrong[c])
        s += "!";
      // Column 0 is the reference and gets no ratio. Requiring v > 0 avoids a division by zero.
      if (c > 0 && !std::isnan(v) && v > 0 && !std::isnan(r.v[0])) {
        char q[32];
        std::snprintf(q, sizeof q, " x%.2f", r.v[0] / v);
        s += q;
      }
      cells[i].push_back(s);
      w[c] = std::max(w[c], s.size());
    }
  }
  std::printf("  %-*s", int(lw), "workload");
  for (size_t c = 0; c < cols.size(); c++)
    std::printf("  %*s", int(w[c]), cols[c].c_str());
  std::printf("\n");
  for (size_t i = 0; i < rows.size(); i++) {
    std::printf("  %-*s", int(lw), rows[i].label.c_str());
    for (size_t c = 0; c < cols.size(); c++)
      std::printf("  %*s", int(w[c]), cells[i][c].c_str());
    std::printf("\n");
  }
}

} // namespace bench
