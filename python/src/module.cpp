// SPDX-License-Identifier: MIT
// The extension module videzurariv._core. The public API is the Python
// package around it; see videzurariv/__init__.py.

#include "binding.h"

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

namespace py = pybind11;

// Runs once, when Python first imports the module: it installs the log sink, lets the two bind
// functions add the index and guard bindings, then copies the C headers' result codes and defaults
// in as plain attributes.
PYBIND11_MODULE(_core, m) {
  m.doc() = "Native layer of videzurariv over the library's C functions.";
  m.attr("__version__") = VIDEZURARIV_PYTHON_VERSION;
  vz::install_log_sink();
  vz::bind_index(m);
  vz::bind_guard(m);
  m.attr("BAD_ARG") = GEN_2D_BAD_ARG;
  m.attr("NO_MEMORY") = GEN_2D_NO_MEMORY;
  m.attr("GUARD_BAD") = GEN_SEMNV_BAD;
  m.attr("GUARD_FULL") = GEN_SEMNV_FULL;
  m.attr("WAIT_OBJECT") = GEN_SEMNV_WAIT_OBJECT;
  m.attr("WAIT_ABANDONED") = GEN_SEMNV_WAIT_ABANDONED;
  m.attr("WAIT_TIMEOUT") = GEN_SEMNV_TIMEOUT;
  // Position alone tells the four values apart: build threshold, merge threshold, B quant, index
  // quant.
  m.attr("DEFAULT_PARAMS") =
      py::make_tuple(GEN_2D_DEFAULT_BUILD_THRESH, GEN_2D_DEFAULT_MERGE_THRESH,
                     GEN_2D_DEFAULT_B_QUANT, GEN_2D_DEFAULT_INDEX_QUANT);
  m.def("err_sound_count", &gen__err_sound_count,
        "Number of error signals the services library has given so far.");
  m.def(
      "set_debug",
      [](const std::string &name, bool on) {
        // The pointer comes from pybind11's temporary string and is valid only during this call.
        gen__log_set_debug(name.c_str(), on ? 1 : 0);
      },
      py::arg("name"), py::arg("on"),
      "Switches the services library's debug output for name.");
}
