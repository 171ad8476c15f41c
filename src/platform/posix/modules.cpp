/*
 * Covers loaded code on POSIX: listing the files of loaded objects, loading libraries and finding
 * symbols through dlopen and dlsym, reading a version from the numbers after a file name's .so.,
 * and reading an ELF file's DT_SONAME. collect feeds dl_iterate_phdr and keeps the first slot for
 * the executable, which loaded_module_paths then fills from /proc/self/exe. Reader bounds every
 * read by the file's size at open, and soname_of walks the section headers to the dynamic section
 * and its string table. The last loader error is kept per thread.
 */
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/open_file.h"
#include "platform/utilities.h"

namespace qx::platform {
namespace {

int collect(dl_phdr_info *info, size_t, void *data)
{
    auto *paths = static_cast<std::vector<std::string> *>(data);
    const char *name = info->dlpi_name;
    // The first object reported is taken as the executable; an empty placeholder holds its slot
    // whatever name it was given.
    if (paths->empty()) {
        paths->push_back(std::string()); // the executable, named below
        return 0;
    }
    // Objects without a file (the kernel's vDSO) have no path to show.
    if (name != nullptr && std::strchr(name, '/') != nullptr)
        paths->push_back(name);
    return 0;
}

// Bounded reads from a file; any read outside it fails.
class Reader {
  public:
    // The size is measured once at open; when the file cannot be opened the size stays zero and
    // every read fails.
    explicit Reader(const std::string &path) : in_(open_input(path, std::ios::binary))
    {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<std::uint64_t>(in_.tellg());
        }
    }
    bool read(std::uint64_t offset, void *out, std::uint64_t n)
    {
        // Written as n > size_ - offset so that offset + n cannot overflow; with size 100, offset
        // 90 and n 20 the read is refused.
        if (!in_ || offset > size_ || n > size_ - offset)
            return false;
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char *>(out), static_cast<std::streamsize>(n));
        return static_cast<bool>(in_);
    }

  private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

template <class Ehdr, class Shdr, class Dyn> std::optional<std::string> soname_of(Reader &r)
{
    Ehdr eh{};
    // A section header size that differs from the struct's means a layout these structures cannot
    // read.
    if (!r.read(0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr))
        return std::nullopt;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh{};
        // Header offsets are computed in 64 bits; a header past the file's end ends the search
        // with nothing.
        if (!r.read(eh.e_shoff + std::uint64_t(i) * sizeof(Shdr), &sh, sizeof sh))
            return std::nullopt;
        // Only dynamic sections are searched, and their sh_link must name an existing section, the
        // string table their entries point into.
        if (sh.sh_type != SHT_DYNAMIC || sh.sh_link >= eh.e_shnum)
            continue;
        Shdr strtab{};
        if (!r.read(eh.e_shoff + std::uint64_t(sh.sh_link) * sizeof(Shdr), &strtab, sizeof strtab))
            return std::nullopt;
        // Entries are read while a whole entry fits in the section; DT_NULL or a failed read ends
        // the table.
        for (std::uint64_t off = 0; off + sizeof(Dyn) <= sh.sh_size; off += sizeof(Dyn)) {
            Dyn d{};
            if (!r.read(sh.sh_offset + off, &d, sizeof d) || d.d_tag == DT_NULL)
                break;
            // The soname is an offset into the string table and must lie inside it.
            if (d.d_tag != DT_SONAME || d.d_un.d_val >= strtab.sh_size)
                continue;
            std::string name;
            // The string is read byte by byte up to its terminator; reaching the table's end or
            // 4096 bytes without one gives nothing, as does an empty name.
            for (std::uint64_t k = d.d_un.d_val; k < strtab.sh_size && name.size() < 4096; ++k) {
                char c = 0;
                if (!r.read(strtab.sh_offset + k, &c, 1))
                    return std::nullopt;
                if (c == '\0')
                    return name.empty() ? std::nullopt : std::optional<std::string>(name);
                name.push_back(c);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::string>> loaded_module_paths()
{
    std::vector<std::string> paths;
    dl_iterate_phdr(collect, &paths);
    // The vector stays empty only when no object was reported at all.
    if (paths.empty())
        return std::nullopt;
    char exe[4096];
    // readlink writes no terminator, so its returned length sets the string's end; a failure
    // leaves the executable's slot empty.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    paths[0] = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return paths;
}

namespace {
thread_local std::string last_library_error;
}

void *open_library(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        // dlerror's text is copied at once, since a later loader call may replace it, and is kept
        // for this thread only.
        last_library_error = why ? why : "unknown loader error";
    }
    return h;
}

std::string library_error()
{
    return last_library_error;
}

std::string library_file_name(const std::string &stem)
{
    // Example: stem qx_rtio gives libqx_rtio.so.
    return "lib" + stem + ".so";
}

void close_library(void *handle)
{
    if (handle != nullptr)
        dlclose(handle);
}

void *find_symbol(void *handle, const char *name)
{
    return handle ? dlsym(handle, name) : nullptr;
}

void *loaded_library(const std::string &path)
{
    // RTLD_NOLOAD only finds a library that is already loaded, and a found one gains a reference
    // that close_library releases.
    return dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

std::optional<std::array<int, 4>> module_file_version(const std::string &path)
{
    std::error_code ec;
    // Links are resolved so the version is read from the real file's name; when that fails the
    // given name is used.
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    std::string name = (ec ? std::filesystem::path(path) : real).filename().string();
    auto at = name.rfind(".so.");
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view rest(name);
    rest.remove_prefix(at + 4);
    std::array<int, 4> parts{0, 0, 0, 0};
    // Up to four dot-separated numbers, each at most 65535, are read after the last .so. and
    // missing parts stay zero. Example: libx.so.1.2 gives 1, 2, 0, 0, while libx.so.1.a or a fifth
    // number gives nothing.
    for (int i = 0; i < 4; ++i) {
        int value = 0;
        auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (err != std::errc() || end == rest.data() || value > 65535)
            return std::nullopt;
        parts[static_cast<std::size_t>(i)] = value;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (rest.empty())
            break;
        if (rest[0] != '.' || i == 3)
            return std::nullopt;
        rest.remove_prefix(1);
    }
    return parts;
}

std::optional<std::string> elf_soname(const std::string &path)
{
    Reader r(path);
    unsigned char ident[EI_NIDENT] = {};
    // The magic bytes are checked before any header is interpreted.
    if (!r.read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // Only files in this machine's byte order are read.
    const unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != native)
        return std::nullopt;
    // The class byte picks 64- or 32-bit structures; any other class gives nothing.
    if (ident[EI_CLASS] == ELFCLASS64)
        return soname_of<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(r);
    if (ident[EI_CLASS] == ELFCLASS32)
        return soname_of<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(r);
    return std::nullopt;
}

} // namespace qx::platform
