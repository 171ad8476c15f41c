// Narrow text crosses the Win32 layer in the ANSI code page, as the host passes it
// (and as the C run-time reads it), and meets the system as UTF-16 through the "W"
// calls: one encoding for every path qx opens, writes or lists.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qx::platform::win32 {

std::wstring to_wide(std::string_view text);
// Characters the code page lacks become its default character.
std::string to_narrow(std::wstring_view text);

// Closes a kernel handle when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&o) noexcept : h_(o.release()) {}
    Handle &operator=(Handle &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr)
    {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

} // namespace qx::platform::win32
