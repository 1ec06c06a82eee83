// The library's entry points are bound weakly, so that the benchmark also
// runs against a library build that lacks some of them: those resolve to
// null and their figures read "n/a".
#ifndef VIDEZURARIV_BENCH_WEAK_API_H
#define VIDEZURARIV_BENCH_WEAK_API_H

#include "videzurariv/gen_2d.h"
#include "videzurariv/gen_semnv.h"

#pragma weak gen__2d_create
#pragma weak gen__2d_delete
#pragma weak gen__2d_update
#pragma weak gen__2d_sort
#pragma weak gen__2d_find
#pragma weak gen__2d_find_exact_p
#pragma weak gen__2d_locate
#pragma weak gen__2d_get_info
#pragma weak gen__2d_get_alloc_info
#pragma weak gen__semnv_create
#pragma weak gen__semnv_close
#pragma weak gen__semnv_wait2write
#pragma weak gen__semnv_donewriting
#pragma weak gen__semnv_wait2read
#pragma weak gen__semnv_donereading

#endif
