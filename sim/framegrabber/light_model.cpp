/*
 * Eases a lamp's output from its value at the last change toward the commanded level along a cubic
 * ease-out, under the lamp's lock.
 */
#include "light_model.h"

#include <algorithm>

namespace qx::sim::fgsim {

double Lamp::output(double commanded, double now, double settle)
{
    std::lock_guard l(lock_);
    if (!commanded_) { // a lamp first seen is already burning
        commanded_ = from_ = commanded;
        changedAt_ = now;
    }
    auto at = [&](double t) {
        const double x = settle > 0 ? std::clamp((t - changedAt_) / settle, 0.0, 1.0) : 1;
        if (x >= 1)
            return *commanded_;
        return from_ + (*commanded_ - from_) * (1 - (1 - x) * (1 - x) * (1 - x));
    };
    if (commanded != *commanded_) {
        // Starts the new ease from where the old one had got to, so a change mid-ease has no jump.
        from_ = at(now);
        commanded_ = commanded;
        changedAt_ = now;
    }
    return at(now);
}

} // namespace qx::sim::fgsim
