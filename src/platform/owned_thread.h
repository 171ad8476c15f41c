// A thread the library owns.  It never outlives the library: its owner's
// destructor stops and joins it, and so does the library's teardown at process
// exit or unload, which runs before the library's statics are destroyed.  A host
// may return from main, call exit on any thread or dlclose the library without
// calling a shutdown operation, and the process still ends normally.
//
// Every thread that library code starts (device event thread, CAN callbacks, AGC,
// sleep mode, workers) is an OwnedThread; never keep a joinable std::thread in a
// static.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace qx::platform {

class OwnedThread {
  public:
    OwnedThread() = default;
    ~OwnedThread();
    OwnedThread(const OwnedThread &) = delete;
    OwnedThread &operator=(const OwnedThread &) = delete;

    // Runs body on a new thread.  stop is called from another thread (the owner's,
    // or the one that runs the teardown) and must make body return soon.  False
    // when a thread is already running or none can be created.
    bool start(std::function<void()> body, std::function<void()> stop);
    // Asks the thread to stop and waits until it has ended.  Called on the thread
    // itself it only lets the thread go, as it cannot wait for itself.  Nothing
    // happens when no thread runs.
    void stop_and_join();
    bool running();

  private:
    friend void stop_owned_threads();
    // Takes the thread and its stop request out of this object; the caller holds
    // the registry lock.
    void take(std::thread &thread, std::function<void()> &stop);

    std::mutex m_;
    std::thread thread_;
    std::function<void()> stop_;
    // Links of the registry of running threads (guarded by the registry lock).
    OwnedThread *prev_ = nullptr;
    OwnedThread *next_ = nullptr;
    bool listed_ = false;
};

// Stops and joins every running OwnedThread, newest first.  Runs by itself at
// process exit and library unload once a thread has started.
void stop_owned_threads();

} // namespace qx::platform
