/*
 * Lists mounted directories from the mount table and sorts the failure of statvfs on a path into a
 * volume status.
 */
#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <memory>

#include "platform/utilities.h"

namespace qx::platform {

std::vector<std::string> mount_points()
{
    std::vector<std::string> points;
    std::unique_ptr<FILE, int (*)(FILE *)> table(setmntent("/proc/self/mounts", "r"), endmntent);
    // /etc/mtab is read when /proc/self/mounts cannot be opened; with neither, only the root is
    // reported.
    if (!table)
        table.reset(setmntent("/etc/mtab", "r"));
    if (!table)
        return {"/"};
    mntent entry{};
    char buf[4096];
    // getmntent_r keeps each entry's strings in buf, so the directory is copied before the next
    // entry overwrites them.
    while (getmntent_r(table.get(), &entry, buf, sizeof buf) != nullptr) {
        std::string dir = entry.mnt_dir;
        // Files mounted over files (a container's host files, say) are not drives.
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // A directory mounted more than once is listed once, in the place of its first mount.
        if (std::find(points.begin(), points.end(), dir) == points.end())
            points.push_back(std::move(dir));
    }
    return points;
}

VolumeStatus file_system_status(const std::string &path)
{
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) == 0)
        return VolumeStatus::ready;
    // The errno of the failed statvfs picks the status; any error not listed reads as other.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return VolumeStatus::no_path;
    case EIO:
        return VolumeStatus::data_error;
    case EACCES:
    case EPERM:
        return VolumeStatus::access_denied;
    case ENODEV:
    case ENXIO:
        return VolumeStatus::no_device;
    case ENOMEDIUM:
        return VolumeStatus::no_medium;
    default:
        return VolumeStatus::other;
    }
}

} // namespace qx::platform
