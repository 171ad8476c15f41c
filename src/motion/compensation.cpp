// Compensation tables: lookup with linear interpolation, and their release.
#include <cmath>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace {

void free_table(mc_comp_table_t *&t)
{
    if (!t)
        return;
    u_array_pair_f32_free(t);
    u_free_hook(t);
    t = nullptr;
}

} // namespace

extern "C" {

int mc_free_comp_tables(mc_info_t *mci, uint16_t axis)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (axis >= MC_MAX_AXES)
        return ERR_MC_INVALID_AXIS;
    free_table(mci->axis[axis].cmd_comp_table);
    free_table(mci->axis[axis].pos_comp_table);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The first guess assumes equal spacing; the walk from there finds the bracketing
// pair.  Inputs must increase strictly and be finite, so the walk always ends and the
// spacing is never zero; a table of one entry answers only its own input.
int mc_comp_lookup(const mc_comp_table_t *table, double x, double *y)
try {
    if (!table || table->n <= 0 || !table->data || !y)
        return ERR_INVALID_PARAM;
    const int n = table->n;
    const u_pair_f32_t *e = table->data;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(e[i].x) || !std::isfinite(e[i].y) || (i > 0 && !(e[i].x > e[i - 1].x)))
            return ERR_INVALID_PARAM;
    if (std::isnan(x) || x < e[0].x || x > e[n - 1].x)
        return ERR_PARAM_OUT_OF_RANGE;
    if (n == 1) {
        *y = e[0].y;
        return 0;
    }
    const double spacing = (static_cast<double>(e[n - 1].x) - e[0].x) / (n - 1);
    double p = (x - e[0].x) / spacing;
    int lo = static_cast<int>(std::floor(p));
    int hi = static_cast<int>(std::ceil(p));
    lo = lo < 0 ? 0 : (lo > n - 1 ? n - 1 : lo);
    hi = hi < 0 ? 0 : (hi > n - 1 ? n - 1 : hi);
    while (lo > 0 && x < e[lo].x)
        --lo;
    while (hi < n - 1 && x > e[hi].x)
        ++hi;
    // now e[lo].x <= x <= e[hi].x; narrow to neighbours
    while (lo + 1 < n && e[lo + 1].x <= x)
        ++lo;
    while (hi - 1 >= 0 && e[hi - 1].x >= x)
        --hi;
    if (x == e[lo].x) {
        *y = e[lo].y;
        return 0;
    }
    if (x == e[hi].x) {
        *y = e[hi].y;
        return 0;
    }
    *y = e[lo].y +
         (x - e[lo].x) * (static_cast<double>(e[hi].y) - e[lo].y) / (static_cast<double>(e[hi].x) - e[lo].x);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
