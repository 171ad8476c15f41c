// The fake GigE Vision camera program Aravis ships, run as a separate process on
// 127.0.0.1 for the length of a test, and stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::test {

class FakeCamera {
  public:
    // Starts the program with "-i 127.0.0.1" and the extra arguments, and waits until
    // its control channel answers.  started() is false when it does not.
    explicit FakeCamera(const std::vector<std::string> &extra = {});
    ~FakeCamera();
    FakeCamera(const FakeCamera &) = delete;
    FakeCamera &operator=(const FakeCamera &) = delete;

    static bool available();
    bool started() const { return answered_; }
    void kill();

  private:
    pid_t pid_ = -1;
    bool answered_ = false;
};

// True when a GigE Vision control channel at 127.0.0.1 answers a register read.
bool gvcp_answers(int timeoutMs);

} // namespace qx::test
