/*
 * Gives the process's executable path, host name and user name, and converts seconds since the
 * epoch to local calendar time.
 */
#include <limits.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/system.h"

namespace qx::platform {

std::optional<std::string> executable_path()
{
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminator, so its returned length sets the string's end; nothing is
    // given on failure.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::optional<std::string> host_name()
{
    char buf[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the name stays terminated even when gethostname fills the rest; an
    // empty name counts as none.
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> user_name()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    // The password entry of the effective user comes first; USER from the environment is used only
    // when that lookup fails or gives an empty name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return std::string(found->pw_name);
    if (const char *env = std::getenv("USER"); env != nullptr && env[0] != '\0')
        return std::string(env);
    return std::nullopt;
}

std::tm local_time(std::int64_t seconds)
{
    static std::once_flag tz_once;
    // tzset runs once per process before the first conversion, since localtime_r need not read the
    // time zone itself.
    std::call_once(tz_once, [] { tzset(); });
    time_t t = static_cast<time_t>(seconds);
    std::tm out{};
    // A time that cannot be converted yields a value-initialized tm.
    if (localtime_r(&t, &out) == nullptr)
        out = std::tm{};
    return out;
}

} // namespace qx::platform
