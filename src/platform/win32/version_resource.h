// A file's version resource: the fixed file version and the string table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform::win32 {

class VersionResource {
  public:
    explicit VersionResource(std::vector<unsigned char> data) : data_(std::move(data)) {}
    // Major, minor, build, revision of the fixed file information.
    std::optional<std::array<int, 4>> file_version() const;
    // A value of the string table ("InternalName", "FileVersion"...), from the first
    // language the resource lists.
    std::optional<std::string> string_value(const std::string &name) const;

  private:
    std::vector<unsigned char> data_;
};

std::optional<VersionResource> read_version_resource(const std::string &path);

} // namespace qx::platform::win32
