#include "light_model.h"

#include <cmath>

namespace qx::fgsim {

double Lamp::output(double commanded, double now, double tau)
{
    std::lock_guard l(lock_);
    if (!commanded_) { // a lamp first seen is already burning
        commanded_ = from_ = commanded;
        changedAt_ = now;
    }
    auto at = [&](double t) {
        const double dt = t - changedAt_;
        if (tau <= 0 || dt >= 20 * tau) // settled to a part in 10^8
            return *commanded_;
        return *commanded_ + (from_ - *commanded_) * std::exp(-std::max(dt, 0.0) / tau);
    };
    if (commanded != *commanded_) {
        from_ = at(now);
        commanded_ = commanded;
        changedAt_ = now;
    }
    return at(now);
}

} // namespace qx::fgsim
