// The Win32 layer against the system itself: values the test writes to the
// registry, a module with a version resource, names in the ANSI code page,
// COM names, a replace-by-rename that cannot happen and the cross-process lock.
#include <gtest/gtest.h>
// after GoogleTest, which defines NOMINMAX for itself
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "platform/platform.h"
#include "platform/serial_port.h"
#include "platform/system.h"
#include "platform/utilities.h"
#include "platform/win32/version_resource.h"
#include "qx/common.h"
#include "qx/serial.h"
#include "qx/utils.h"
#include "test_support.h"

namespace {

using qx::test::read_file;
using qx::test::TempDir;
using qx::test::write_file;

// Converts UTF-8 to UTF-16 for the wide Win32 calls. The buffer of size + 1 is always enough,
// because UTF-8 never uses fewer bytes than UTF-16 uses code units, and the extra slot holds the
// terminator. With a length of -1 the count n includes the terminator, so "ab" gives n = 3 and is
// cut to 2. A failed conversion returns 0 and leaves an empty string.
std::wstring wide(const std::string &utf8)
{
    std::wstring out(utf8.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

// Opening the target without FILE_SHARE_DELETE blocks the rename that commit needs. The test then
// checks that the refused commit leaves both the old text and the directory as they were.
TEST(Win32Replace, ALockedTargetKeepsItsContentAndNoTemporaryStays)
{
    TempDir dir;
    const std::string target = dir.file("ramp.cfg");
    write_file(target, "the configuration that was there");
    // Held open without delete sharing, the target cannot be renamed over.
    HANDLE held = CreateFileW(wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        // This runs in an inner scope, so the refused PendingFile is destroyed before the handle
        // closes and before the directory is counted. The count of 1 afterwards shows that
        // destroying it removes its temporary file.
        auto pending = qx::platform::PendingFile::create(target);
        ASSERT_NE(pending, nullptr);
        std::fputs("the new configuration", pending->stream());
        // commit reports the failure as false, and the old content read back below shows that
        // nothing was partly written.
        EXPECT_FALSE(pending->commit());
    }
    CloseHandle(held);
    EXPECT_EQ(read_file(target), "the configuration that was there");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // Released, the same replace goes through whole.
    auto pending = qx::platform::PendingFile::create(target);
    ASSERT_NE(pending, nullptr);
    std::fputs("the new configuration", pending->stream());
    EXPECT_TRUE(pending->commit());
    EXPECT_EQ(read_file(target), "the new configuration");
    // The successful commit also leaves only the target behind, with no temporary file next to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Win32Replace, AReadOnlyTargetIsRefused)
{
    TempDir dir;
    const std::string target = dir.file("cal.txt");
    write_file(target, "kept");
    // The read-only attribute makes create refuse at once and return null. It never writes, so the
    // content stays "kept".
    ASSERT_TRUE(SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(qx::platform::PendingFile::create(target), nullptr);
    EXPECT_EQ(read_file(target), "kept");
    // Puts back a normal attribute so the file is not left read-only in the temporary directory.
    SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Registry values written by the test under a key of its own in HKEY_CURRENT_USER.
class Win32Registry : public testing::Test {
  protected:
    void SetUp() override
    {
        // The process ID in the key name keeps concurrent test processes apart. Creating the
        // "Inner" subkey also creates the key itself, which is then opened a second time to write
        // the values.
        key_ = L"Software\\qx-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\Inner").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &inner_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_ALL_ACCESS, &key_handle_),
                  ERROR_SUCCESS);
        set(L"InstallDir", REG_SZ, L"C:\\Program Files\\Kaltrane");
        set(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
        set(L"", REG_SZ, L"the default");
        set(L"Empty", REG_SZ, L"");
        set(L"Name", REG_SZ, L"Mess\u00e9 \u6e2c");
        // Count is stored as a REG_DWORD, a value whose type is not a string.
        const DWORD count = 22;
        RegSetValueExW(key_handle_, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&count),
                       sizeof count);
        // Stored without its terminator, as a careless writer leaves it.
        const wchar_t bare[] = {L'a', L'b', L'c'};
        // sizeof bare is 6 bytes: three wide characters and no terminating zero.
        RegSetValueExW(key_handle_, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE *>(bare), sizeof bare);
    }
    void TearDown() override
    {
        // Both handles are closed before RegDeleteTreeW removes the per-process key, its Inner
        // subkey and all values.
        if (inner_)
            RegCloseKey(inner_);
        if (key_handle_)
            RegCloseKey(key_handle_);
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    }
    void set(const wchar_t *name, DWORD type, const std::wstring &text)
    {
        // The byte size counts the terminator, so an empty text is stored as 2 bytes and "ab" as
        // 6.
        ASSERT_EQ(RegSetValueExW(key_handle_, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Narrows the key name by cutting each wide character down to a char. The name is only ASCII
    // letters, digits, a hyphen and backslashes, so nothing is lost.
    std::string key() const
    {
        std::string k;
        for (wchar_t c : key_)
            k += static_cast<char>(c);
        return k;
    }
    std::wstring key_;
    HKEY key_handle_ = nullptr;
    HKEY inner_ = nullptr;
};

TEST_F(Win32Registry, StringValuesOnly)
{
    const int cu = QX_REG_CURRENT_USER;
    const std::string k = key();
    std::string slashed = k;
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    struct Case {
        int root;
        std::string key;
        const char *value;
        int capacity;
        int result;
        const char *text;
    };
    // Narrow text is the ANSI code page's (a character it lacks is its default one).
    char ansi[64];
    // The expected text is converted with the same ANSI code page that the reader uses for its
    // narrow output. The Name case therefore holds on any machine's code page.
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, L"Mess\u00e9 \u6e2c", -1, ansi, sizeof ansi, nullptr, nullptr),
              0);
    const std::string name = ansi;
    // Each case gives a root, key, value name, capacity, expected return (0 found, 1 not) and
    // text. Forward slashes and a lowercase value name still find the value, and a null or empty
    // name reads the default value. The InstallDir text has 25 characters, so a capacity of 26
    // holds it with its terminator and 25 does not. Inner exists but has no values, Nowhere does
    // not exist, and the key exists only under the current user.
    const Case cases[] = {
        {cu, k, "InstallDir", 64, 0, "C:\\Program Files\\Kaltrane"},
        {cu, slashed, "installdir", 64, 0, "C:\\Program Files\\Kaltrane"},
        {cu, k, "Expand", 64, 0, "%SystemRoot%\\x"}, // as stored, not expanded
        {cu, k, nullptr, 64, 0, "the default"},
        {cu, k, "", 64, 0, "the default"},
        {cu, k, "Empty", 64, 0, ""},
        {cu, k, "Name", 64, 0, name.c_str()},
        {cu, k, "Bare", 64, 0, "abc"},
        {cu, k, "Count", 64, 1, ""}, // not a string
        {cu, k, "Missing", 64, 1, ""},
        {cu, k, "InstallDir", 26, 0, "C:\\Program Files\\Kaltrane"},
        {cu, k, "InstallDir", 25, 1, ""}, // does not fit with its terminator
        {cu, k + "\\Inner", "InstallDir", 64, 1, ""},
        {cu, k + "\\Nowhere", "InstallDir", 64, 1, ""},
        {QX_REG_LOCAL_MACHINE, k, "InstallDir", 64, 1, ""}, // another root
        {17, k, "InstallDir", 64, 1, ""},                   // no such root
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key + " : " + (c.value ? c.value : "(null)") + " in " + std::to_string(c.capacity));
        // buf starts empty and its text is compared only when the read succeeds.
        char buf[64] = "";
        EXPECT_EQ(u_read_registry_string(c.root, c.key.c_str(), c.value, buf, c.capacity), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.text);
        }
    }
}

TEST(Win32VersionResource, FixedVersionAndInternalName)
{
    // QX_TEST_WINVER names the test module that carries the version resource.
    auto info = qx::platform::win32::read_version_resource(QX_TEST_WINVER);
    ASSERT_TRUE(info.has_value());
    auto version = info->file_version();
    ASSERT_TRUE(version.has_value());
    // The four fixed-version fields must agree with the FileVersion string read from the string
    // table.
    EXPECT_EQ(*version, (std::array<int, 4>{6, 1, 7601, 17514}));
    EXPECT_EQ(info->string_value("FileVersion"), "6.1.7601.17514");
    EXPECT_EQ(info->string_value("NoSuchValue"), std::nullopt);

    // The U.S. English table, though the resource lists a German one first.
    char name[QX_PATH_MAX + 1] = "";
    // A return of 0 means the InternalName was found and copied into name.
    EXPECT_EQ(u_file_internal_name(QX_TEST_WINVER, name), 0);
    EXPECT_STREQ(name, "qxtestver");
    EXPECT_EQ(info->string_value("FileDescription"), "qx version resource test module");
}

TEST(Win32Names, TheComputerNameIsTheNetBiosName)
{
    wchar_t netbios[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, n is the name's length without its terminator.
    ASSERT_TRUE(GetComputerNameW(netbios, &n));
    // Each wide character is cut to a char, which assumes a plain ASCII computer name.
    std::string expected;
    for (DWORD i = 0; i < n; ++i)
        expected += static_cast<char>(netbios[i]);
    char name[32] = "";
    ASSERT_EQ(u_computer_name(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), expected);
    // The name reported must contain no lowercase letter, just like the system's upper-case
    // NetBIOS form.
    for (const char *p = name; *p != '\0'; ++p)
        EXPECT_FALSE(*p >= 'a' && *p <= 'z') << name;
}

TEST(Win32VersionResource, AFileWithoutOneHasNoName)
{
    TempDir dir;
    write_file(dir.file("plain.dll"), "MZ but nothing more");
    char name[QX_PATH_MAX + 1] = "unchanged";
    // Both a file with no version resource and a missing file return 1.
    EXPECT_EQ(u_file_internal_name(dir.file("plain.dll").c_str(), name), 1);
    EXPECT_EQ(u_file_internal_name(dir.file("missing.dll").c_str(), name), 1);
    EXPECT_FALSE(qx::platform::win32::read_version_resource(dir.file("plain.dll")).has_value());
}

TEST(Win32Names, NarrowTextIsTheAnsiCodePage)
{
    TempDir dir;
    // A name in the ANSI code page (its narrow bytes are not UTF-8's) reaches the
    // file the system knows by the wide name.
    const std::wstring wname = L"Mess\u00e9-\u00df.ramp";
    char narrow[64];
    BOOL lost = FALSE;
    // Skips when the machine's code page cannot hold é or ß. The flag lost reports that a default
    // character was put in their place.
    if (WideCharToMultiByte(CP_ACP, 0, wname.c_str(), -1, narrow, sizeof narrow, nullptr, &lost) <= 0 || lost)
        GTEST_SKIP() << "the ANSI code page (" << GetACP() << ") has no \u00e9 or \u00df";
    const std::string name = narrow;
    // Checks that the narrow bytes are not the UTF-8 ones, so the checks below prove that the
    // narrow calls use the ANSI code page.
    ASSERT_NE(name, "Mess\xc3\xa9-\xc3\x9f.ramp");
    const std::wstring wpath = wide(dir.file("")) + wname;
    // The file is made only through the wide API, with CREATE_NEW, and gets the 3 bytes "abc".
    HANDLE h =
        CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "abc", 3, &n, nullptr);
    CloseHandle(h);

    const std::string path = dir.file("") + name;
    EXPECT_TRUE(qx::platform::is_regular_file(path));
    auto st = qx::platform::file_status(path);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->size, 3);
    auto names = qx::platform::list_directory(dir.path().string());
    ASSERT_TRUE(names.has_value());
    // The listing gives "." and ".." first, then the single file under its ANSI name.
    EXPECT_EQ(*names, (std::vector<std::string>{".", "..", name}));

    const std::wstring wcopy = L"copie-\u00e9.ramp";
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wcopy.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr), 0);
    const std::string copy = dir.file("") + narrow;
    // The copy's narrow target must land under the wide name copie-é.ramp, which
    // GetFileAttributesW then finds.
    EXPECT_EQ(u_copy_file(path.c_str(), copy.c_str()), 0);
    EXPECT_NE(GetFileAttributesW((wide(dir.file("")) + wcopy).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(qx::platform::file_status(copy)->size, 3);
}

TEST(Win32Names, CopyFailuresGiveTheSystemErrorNumber)
{
    TempDir dir;
    qx::test::CapturedMessages messages;
    // A missing source still gives ERR_CANT_WRITE_FILE. The message carries the system's number,
    // where 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(u_copy_file(dir.file("missing").c_str(), dir.file("to").c_str()), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(messages.text(), "u_copy_file failed: win_err = 2\n");
}

TEST(Win32Serial, ComNamesAreTheSystemsDevices)
{
    // QX_COM9 is cleared so that no leftover value can change the COM9 case. QX_COM5 redirects
    // COM5 to COM12.
    SetEnvironmentVariableW(L"QX_COM9", nullptr);
    SetEnvironmentVariableW(L"QX_COM5", L"\\\\.\\COM12");
    struct Case {
        const char *name;
        const char *device;
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"com2", "\\\\.\\COM2"},
        {"\\\\.\\COM9", "\\\\.\\COM9"},
        {"COM10", "\\\\.\\COM10"},
        {"COM5", "\\\\.\\COM12"},
        {"COM0", "COM0"},
        {"COMX", "COMX"},
        {"C:\\dev\\port", "C:\\dev\\port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::platform::serial_device_path(c.name), c.device);
    }
    // Removes the override so it does not reach later tests.
    SetEnvironmentVariableW(L"QX_COM5", nullptr);
    // A port that is not there fails to open; a file that is not a port opens but
    // refuses the port's settings, and stays open for the caller to close.
    sio_handle_t h = QX_INVALID_HANDLE;
    // A failed open leaves h invalid.
    EXPECT_EQ(sio_open("COM250", &h), ERR_CANT_OPEN_SERIAL);
    EXPECT_EQ(h, QX_INVALID_HANDLE);
    TempDir dir;
    write_file(dir.file("not-a-port"), "x");
    // The file opens, so h becomes valid, but applying the port settings fails.
    EXPECT_EQ(sio_open(dir.file("not-a-port").c_str(), &h), ERR_CANT_SET_SERIAL);
    EXPECT_NE(h, QX_INVALID_HANDLE);
    // sio_close returns 0 and resets h to invalid.
    EXPECT_EQ(sio_close(&h), 0);
    EXPECT_EQ(h, QX_INVALID_HANDLE);
}

TEST(Win32Errors, SystemTextsAreTheSystemsOwn)
{
    char text[QX_ERROR_TEXT_SIZE];
    u_system_error_text(ERROR_FILE_NOT_FOUND, text);
    const std::string found(text);
    EXPECT_FALSE(found.empty());
    // The system text has its trailing line breaks removed and is not the fallback text.
    EXPECT_EQ(found.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(found.rfind("System error code", 0), std::string::npos);
    u_system_error_text(0x20001234, text); // no such message
    EXPECT_STREQ(text, "System error code 0x20001234");
}

TEST(Win32Drives, DriveRootsAndVolumes)
{
    char buf[512];
    // buf is filled with roots such as "C:\" one after another, each ending in a zero byte, and an
    // empty string ends the list. The loop steps past each terminator until it reaches that empty
    // string.
    int n = u_logical_drives(sizeof buf, buf);
    ASSERT_GT(n, 0);
    bool c_drive = false;
    for (const char *p = buf; *p != '\0'; p += std::strlen(p) + 1) {
        SCOPED_TRACE(p);
        EXPECT_EQ(std::strlen(p), 3u);
        EXPECT_EQ(p[1], ':');
        EXPECT_EQ(p[2], '\\');
        c_drive = c_drive || (p[0] == 'C' || p[0] == 'c');
    }
    EXPECT_TRUE(c_drive);
    char root[16];
    // Returns 1 with the drive root copied out.
    EXPECT_EQ(u_path_root("C:\\data\\x.ramp", root, sizeof root), 1);
    EXPECT_STREQ(root, "C:\\");
    // Returns 0 when the volume is ready. This assumes the machine has a C: drive.
    EXPECT_EQ(u_volume_ready("C:\\data\\x.ramp"), 0);
}

// Paths as the system writes them: the relative path is the shell's own answer, with
// backslashes; the executable's path is in lower case; a bare drive lists the drive's
// current directory, not its root.
TEST(Win32Paths, RelativeModuleAndBareDrive)
{
    TempDir dir;
    // A new current directory with one subdirectory keeps the relative answers predictable. old
    // keeps the process's directory so it can be restored.
    const std::string cwd = dir.path().string() + "\\cwd";
    ASSERT_TRUE(CreateDirectoryW(wide(cwd).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(wide(cwd + "\\sub").c_str(), nullptr));
    wchar_t old[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(cwd).c_str()));

    char out[QX_PATH_MAX + 1];
    // Seen from cwd, a file inside it has no prefix, one below it starts with ".\", and one in the
    // parent starts with "..\".
    EXPECT_EQ(u_relative_path((cwd + "\\x.dat").c_str(), out), 1);
    EXPECT_STREQ(out, "x.dat");
    EXPECT_EQ(u_relative_path((cwd + "\\sub\\y.txt").c_str(), out), 1);
    EXPECT_STREQ(out, ".\\sub\\y.txt");
    EXPECT_EQ(u_relative_path((dir.path().string() + "\\z.txt").c_str(), out), 1);
    EXPECT_STREQ(out, "..\\z.txt");

    // The drive of the current directory, bare: its listing is the current directory's.
    write_file(cwd + "\\marker.txt", "x");
    // The first two characters, such as "D:", make the bare drive of the current directory.
    const std::string bare = cwd.substr(0, 2);
    ASSERT_EQ(bare[1], ':');
    u_dir_t *list = u_dir_open(bare.c_str());
    ASSERT_NE(list, nullptr);
    bool marker = false;
    for (const u_dir_entry_t *e = u_dir_read(list); e != nullptr; e = u_dir_read(list))
        marker = marker || std::strcmp(e->name, "marker.txt") == 0;
    u_dir_close(list);
    EXPECT_TRUE(marker) << "listed the root of " << bare;
    // Restores the current directory that was saved at the start.
    SetCurrentDirectoryW(old);

    const std::string module = u_module_path();
    ASSERT_FALSE(module.empty());
    // The module path is all lowercase, yet it names the same file as GetModuleFileNameW when
    // compared without case.
    for (char c : module)
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << module;
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    EXPECT_EQ(_wcsicmp(wide(module).c_str(), exe), 0) << module;
}

TEST(Win32Process, ExitStatusAndShell)
{
    // The shell's exit status reaches r.code unchanged.
    auto r = qx::platform::run_process(qx::platform::shell_command("exit 7"), true, false);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.code, 7);
    // A program that cannot start gives started as false and puts the system's error number in
    // code.
    auto missing = qx::platform::run_process({"qx-no-such-program.exe"}, true, true);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.code, ERROR_FILE_NOT_FOUND);
}

TEST(Win32Modules, TheListingStartsWithTheExecutable)
{
    auto paths = qx::platform::loaded_module_paths();
    ASSERT_TRUE(paths.has_value());
    // The listing holds at least the executable and one more module, and the executable comes
    // first.
    ASSERT_GE(paths->size(), 2u);
    EXPECT_EQ(paths->front(), qx::platform::executable_path());
    void *lib = qx::platform::open_library(QX_TEST_WINVER);
    ASSERT_NE(lib, nullptr);
    using marker_fn = int (*)();
    // The module exports qx_test_module_marker, which returns 42. A missing symbol gives null.
    auto marker = reinterpret_cast<marker_fn>(qx::platform::find_symbol(lib, "qx_test_module_marker"));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker(), 42);
    EXPECT_EQ(qx::platform::find_symbol(lib, "no_such_symbol"), nullptr);
    // Looking up the module that is already loaded returns the same handle that open_library gave.
    void *again = qx::platform::loaded_library(QX_TEST_WINVER);
    EXPECT_EQ(again, lib);
    qx::platform::close_library(again);
    qx::platform::close_library(lib);
}

} // namespace

namespace {

using qx::platform::NamedLock;

// Lock names include the process ID so that parallel test processes never share a lock.
std::string lock_test_name(const char *what)
{
    return std::string("qxtest-") + what + "-" + std::to_string(GetCurrentProcessId());
}

} // namespace

TEST(Win32NamedLock, LocksOfOneNameExcludeEachOtherAndAnyThreadReleases)
{
    const std::string name = lock_test_name("threads");
    auto a = NamedLock::open(name);
    auto b = NamedLock::open(name);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(NamedLock::path_of(name), name);
    // Taken on another thread, which then ends: the lock stays taken (a mutex would
    // be abandoned with its thread) until this thread releases it.
    std::thread([&] { EXPECT_EQ(a->acquire(0), NamedLock::Result::acquired); }).join();
    EXPECT_TRUE(a->owned());
    // A second acquire by the owner succeeds without nesting, so one release frees the lock for b.
    EXPECT_EQ(a->acquire(0), NamedLock::Result::acquired); // again: no second ownership
    EXPECT_EQ(b->acquire(0), NamedLock::Result::timed_out);
    a->release();
    EXPECT_EQ(b->acquire(0), NamedLock::Result::acquired);
    // With b owning the lock, a now times out.
    EXPECT_EQ(a->acquire(0), NamedLock::Result::timed_out);
    // Destroying the owner frees the lock.
    b.reset();
    EXPECT_EQ(a->acquire(0), NamedLock::Result::acquired);
}

TEST(Win32NamedLock, ALockHeldByAProcessThatDiedIsTakenOver)
{
    // In the child (this test, run again by itself): take the lock and die holding it.
    if (const char *child = std::getenv("QX_TEST_LOCK_CHILD"); child != nullptr && *child != '\0') {
        auto lock = NamedLock::open(child);
        const bool got = lock && lock->acquire(0) == NamedLock::Result::acquired;
        // Exit status 7 means the child got the lock and 8 that it did not. TerminateProcess ends
        // the child without any release.
        TerminateProcess(GetCurrentProcess(), got ? 7 : 8);
    }
    const std::string name = lock_test_name("abandoned");
    // Held open here, the mutex outlives the child, abandoned.
    auto here = NamedLock::open(name);
    ASSERT_TRUE(here);
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    char utf8[4 * MAX_PATH];
    ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, self, -1, utf8, sizeof utf8, nullptr, nullptr), 0);
    TempDir dir;
    // The child inherits the variable, which is removed again once the child has ended.
    ASSERT_EQ(setenv("QX_TEST_LOCK_CHILD", name.c_str(), 1), 0);
    // The test binary runs itself, filtered down to this one test, inside a temporary directory.
    auto r = qx::test::run_program(
        utf8, {utf8, "--gtest_filter=Win32NamedLock.ALockHeldByAProcessThatDiedIsTakenOver"}, dir);
    unsetenv("QX_TEST_LOCK_CHILD");
    ASSERT_EQ(r.status, 7) << r.out << r.err;
    // The lock left held by the dead child is taken here at once.
    EXPECT_EQ(here->acquire(0), NamedLock::Result::acquired);
}
