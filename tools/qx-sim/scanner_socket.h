// Where the scanner was, for a camera in another process: a local socket that
// answers "frame N" with the scanner position at frame N of the current grab
// (a number and a line end), "light" with the light's irradiance at the camera (a
// number) and "camera" with the camera commands given on the control channel (one
// line, separated by ';').  One request a connection.  The frame-grabber stand-in
// asks it when the host's environment names it (FGSIM_SCANNER).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace qx::sim {

class ScannerSocket {
  public:
    struct Answers {
        std::function<double(long)> frame; // the position of frame n
        std::function<double()> light;
        std::function<std::string()> camera;
    };
    // Listens at path.  Throws std::runtime_error when the socket cannot be made.
    ScannerSocket(std::string path, Answers answers);
    ~ScannerSocket();
    ScannerSocket(const ScannerSocket &) = delete;
    ScannerSocket &operator=(const ScannerSocket &) = delete;

    const std::string &path() const { return path_; }

  private:
    void run();
    void serve(int fd);

    std::string path_;
    Answers answers_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace qx::sim
