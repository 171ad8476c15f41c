// Programs started with CreateProcess.  The argument list is joined into one command
// line with the quoting the C run-time's parser undoes.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/utilities.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

// One argument as the C run-time parses it back: quoted when it holds blanks or
// quotes; backslashes doubled only where they precede a quote.
std::wstring quote(const std::wstring &arg)
{
    // An empty argument is still quoted, or it would vanish from the line; one without blanks or
    // quotes passes as is, backslashes included.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b".
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring interpreter()
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buf, MAX_PATH);
    // An unset variable, or a value too long for the buffer (n then counts the size needed), falls
    // back to cmd.exe.
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"cmd.exe");
}

std::wstring command_line(const std::vector<std::string> &argv)
{
    std::wstring line;
    // The command interpreter parses its own command text: it goes after /c as given.
    const bool shell = argv.size() == 3 && win32::to_wide(argv[0]) == interpreter() && argv[1] == "/c";
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += L' ';
        // Only the exact three-argument shape that shell_command builds counts, with the
        // interpreter path matching character for character.
        line += shell && i == 2 ? win32::to_wide(argv[i]) : quote(win32::to_wide(argv[i]));
    }
    return line;
}

// The standard handles that a child without inheritance still gets.
struct StdHandles {
    std::vector<HANDLE> list;
    StdHandles()
    {
        // Each standard handle is marked inheritable, since a handle-list attribute may hold only
        // inheritable handles.
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            HANDLE h = GetStdHandle(which);
            DWORD flags = 0;
            // Handles that are absent or invalid are skipped, and one handle shared by two
            // streams, such as output and error on one console, is listed once.
            if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags))
                continue;
            if (std::find(list.begin(), list.end(), h) != list.end())
                continue;
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            list.push_back(h);
        }
    }
};

class AttributeList {
  public:
    explicit AttributeList(std::vector<HANDLE> &handles)
    {
        SIZE_T size = 0;
        // The first call only reports the buffer size for one attribute; any failure leaves get()
        // null.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        list_ = list;
        if (!handles.empty() &&
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~AttributeList()
    {
        if (list_ != nullptr)
            DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList &) = delete;
    AttributeList &operator=(const AttributeList &) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

std::vector<std::string> shell_command(const std::string &text)
{
    return {win32::to_narrow(interpreter()), "/c", text};
}

ProcessResult run_process(const std::vector<std::string> &argv, bool wait, bool inherit, StartWindow window)
{
    if (argv.empty() || argv[0].empty())
        return {false, ERROR_FILE_NOT_FOUND};
    std::wstring line = command_line(argv);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    // show 0 starts minimized without taking focus, 2 hidden, any other value normal.
    si.StartupInfo.wShowWindow = static_cast<WORD>(window.show == 0   ? SW_SHOWMINNOACTIVE
                                                   : window.show == 2 ? SW_HIDE
                                                                      : SW_SHOWNORMAL);
    StdHandles std_handles;
    std::unique_ptr<AttributeList> attributes;
    DWORD flags = NORMAL_PRIORITY_CLASS | (window.new_console ? CREATE_NEW_CONSOLE : 0);
    BOOL inherit_handles = TRUE;
    // When the handle list cannot be built or is empty, the child inherits no handle at all.
    if (!inherit) {
        // Only the standard handles pass to the child.
        attributes = std::make_unique<AttributeList>(std_handles.list);
        if (attributes->get() != nullptr && !std_handles.list.empty()) {
            // cb grows to the extended size so that lpAttributeList is read.
            si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
            si.lpAttributeList = attributes->get();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            inherit_handles = FALSE;
        }
    }
    PROCESS_INFORMATION pi{};
    // line.data() gives the writable buffer CreateProcessW requires for its command line.
    if (!win32::api().create_process(nullptr, line.data(), nullptr, nullptr, inherit_handles, flags, nullptr,
                                     nullptr, &si.StartupInfo, &pi))
        return {false, static_cast<int>(GetLastError())};
    // The thread handle is closed at once; the process handle closes with its wrapper on every
    // return below.
    CloseHandle(pi.hThread);
    win32::Handle process(pi.hProcess);
    if (!wait)
        return {true, 0}; // a process handle closed early leaves nothing behind
    // A failed wait or exit-code query still reports a started process, with code 0.
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return {true, 0};
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return {true, 0};
    return {true, static_cast<int>(code)};
}

} // namespace qx::platform
