// Where the scanner was, for a camera in another process: a local socket that
// answers "frame N" with the scanner position at frame N of the current grab
// (a number and a line end).  The frame-grabber stand-in asks it when the host's
// environment names it (FGSIM_SCANNER).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace qx::sim {

class ScannerSocket {
  public:
    // Listens at path; answer gives the position of frame n.  Throws
    // std::runtime_error when the socket cannot be made.
    ScannerSocket(std::string path, std::function<double(long)> answer);
    ~ScannerSocket();
    ScannerSocket(const ScannerSocket &) = delete;
    ScannerSocket &operator=(const ScannerSocket &) = delete;

    const std::string &path() const { return path_; }

  private:
    void run();
    void serve(int fd);

    std::string path_;
    std::function<double(long)> answer_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace qx::sim
