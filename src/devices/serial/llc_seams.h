// What the light-level instrument's link asks of the board beside it: whether the
// Tundra board is up, as its light writes need it.  Filled in wiring.cpp; an empty
// entry (a test's override) makes the write report ERR_HW_FAIL.
#pragma once

namespace qx::serial {

struct LlcSeams {
    // True once the Tundra board has been initialised.
    bool (*tundraInitialised)() = nullptr;
};

// The table in force (process-wide).
LlcSeams &llc_seams();

class ScopedLlcSeams {
  public:
    explicit ScopedLlcSeams(LlcSeams seams) : saved_(llc_seams()) { llc_seams() = seams; }
    ~ScopedLlcSeams() { llc_seams() = saved_; }
    ScopedLlcSeams(const ScopedLlcSeams &) = delete;
    ScopedLlcSeams &operator=(const ScopedLlcSeams &) = delete;

  private:
    LlcSeams saved_;
};

} // namespace qx::serial
