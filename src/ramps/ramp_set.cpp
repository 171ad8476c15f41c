// Loading the instrument's ramp set: from the ramp configuration file when the
// record names one that exists, otherwise from every ramp data file in the ramps
// directory that carries this instrument's scanner serial number.  Each ramp is
// checked, completed and stored; then the set is matched with the board's slots.
#include "ramps/ramp_set.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/board_slots.h"
#include "ramps/ramp_cfg_text.h"
#include "ramps/ramp_set_internal.h"

namespace qx::ramps {
namespace {

// Only the variable's presence counts: load tests has_value(), so any value, even an empty one,
// keeps the board's loaded ramps.
constexpr const char *keep_env = "KEEP_RAMPS_LOADED_IN_INSTR";

// Releases the configuration array that rr_read_ramp_cfg returns, through the same free hook as
// the rest of the set.
struct CfgFree {
    void operator()(rr_ramp_cfg_t *p) const { u_free_hook(p); }
};

struct DirCloser {
    void operator()(u_dir_t *d) const { u_dir_close(d); }
};

// The ramps being built; their points are released unless the set is handed over.
struct WorkingSet {
    std::vector<rr_ramp_info_t> ramps;
    // Frees the points of every ramp still held; load clears the vector once the ramps are copied
    // into the record, so those points are not freed here.
    ~WorkingSet()
    {
        for (auto &r : ramps)
            u_free_hook(r.data);
    }
    // Both loaders stop adding ramps once the set holds RR_MAX_RAMPS.
    bool full() const { return ramps.size() >= RR_MAX_RAMPS; }
};

// Tallies for load's summary: loaded and derived are counted while reading, swli, btw and pmi in
// complete; pmi also becomes numPmiRamps.
struct Counts {
    int loaded = 0;
    int derived = 0;
    int swli = 0;
    int btw = 0;
    int pmi = 0;
};

// The ramps directory, the separator and the name, whatever the name holds.
std::string join(const std::string &dir, const std::string &name)
{
    return dir + static_cast<char>(std::filesystem::path::preferred_separator) + name;
}

// True when a name joined to the ramps directory steps up out of it: one of its
// parts, between '/' or '\\', is "..".
bool has_parent_step(std::string_view name)
{
    // For "a/../b" the parts are "a", "..", "b", and the second returns true; a part such as "..x"
    // does not match.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

bool is_pi_scanner(const sys_info_t &s)
{
    return s.instrBdType == SB_BD_CAN && s.pifoc != nullptr &&
           (s.pifoc->pifocType == 1 || s.pifoc->pifocType == 2);
}

// Values of a read header that the loading divides by or uses as point indices.  A
// file that fails here is reported like one that could not be read.
int check_header(const rr_ramp_hdr_t &h, int systemBoard)
{
    // The trigger window must satisfy 0 <= trigStartAddr <= trigEndAddr <= nPoints; an empty
    // window passes. The !(x > 0) form also rejects NaN.
    if (h.nPoints <= 0 || !(h.sampleClkFreq > 0) || h.trigStartAddr < 0 || h.trigStartAddr > h.trigEndAddr ||
        h.trigEndAddr > h.nPoints)
        return ERR_CORRUPT_RAMP_FILE;
    // PIFOC ramps need a positive camera rate and slope, and on any board other than CAN an
    // updateRate below 65536.
    if (is_pifoc_type(h.rampType) &&
        (!(h.cameraRate > 0) || !(h.rampSlope > 0) || (systemBoard != SB_BD_CAN && h.updateRate >= 65536)))
        return ERR_CORRUPT_RAMP_FILE;
    return 0;
}

int read_ramp(const std::string &path, rr_ramp_info_t &r, int systemBoard)
{
    // On any failure, including a header that reads but fails check_header, the points are freed
    // and r.data is reset, so the caller owns r.data only when 0 is returned.
    int rc = rr_read_ramp_file(path.c_str(), &r.hdr, &r.data);
    if (rc == 0)
        rc = check_header(r.hdr, systemBoard);
    if (rc != 0) {
        u_free_hook(r.data);
        r.data = nullptr;
    }
    return rc;
}

// The text after the last dot: a free first character, then exactly a decimal
// number equal to one of the instrument's serial numbers.
bool carries_serial(const std::string &name, int pifocId, int sysSerial)
{
    auto dot = name.rfind('.');
    // A name needs at least two characters after its last dot. For "ramp.P1234" with id 1234, 'P'
    // is skipped and "1234" parses and matches; "ramp.P12a" fails because parsing stops before the
    // end.
    if (dot == std::string::npos || name.size() - dot - 1 < 2)
        return false;
    const char *first = name.data() + dot + 2;
    const char *last = name.data() + name.size();
    long long value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // A sign straight after the free character is rejected, so a negative id such as -1 for a
    // missing PIFOC never matches.
    if (ec != std::errc() || end != last || *first == '-' || *first == '+')
        return false;
    return value == pifocId || value == sysSerial;
}

class Loader {
  public:
    Loader(sys_info_t &s, std::string dir) : s_(s), dir_(std::move(dir))
    {
        // -1 marks a missing PIFOC; cfg_entry rejects PIFOC entries while pifocId_ is below zero.
        pifocId_ = s.pifoc != nullptr ? s.pifoc->id : -1;
        // On the two BRISKXR types pztSerial_ is -1, and cfg_entry then rejects every PMI entry.
        pztSerial_ = (s.sysType == SB_SYS_BRISKXR || s.sysType == SB_SYS_BRISKXRICO) ? -1 : s.sysSerial;
    }

    int from_cfg(const std::string &cfgName);
    int from_dir();
    int complete(bool sort);
    WorkingSet set;
    Counts counts;

  private:
    void cfg_entry(int k, const rr_ramp_cfg_t &e);

    sys_info_t &s_;
    std::string dir_;
    int pifocId_;
    int pztSerial_;
    int base_ = -1; // index of the ramp that "+" lines derive from
};

int Loader::from_cfg(const std::string &cfgName)
{
    u_msg_sink("Reading ramp config file \"%s\"\n", cfgName.c_str());
    rr_ramp_cfg_t *raw = nullptr;
    int count = 0;
    // The configuration name is taken relative to the ramps directory, and the unique_ptr below
    // frees the array on every return, errors included.
    int rc = rr_read_ramp_cfg(join(dir_, cfgName).c_str(), &raw, &count);
    std::unique_ptr<rr_ramp_cfg_t, CfgFree> entries(raw);
    if (rc != 0)
        return rc;
    // A configuration with no entries is an error rather than an empty set.
    if (count == 0)
        return ERR_NO_RAMP_INFO;
    set.ramps.reserve(static_cast<size_t>(std::min(count, RR_MAX_RAMPS)));
    // Entries are numbered from 1 in messages. A rejected entry adds no ramp, so it does not count
    // toward the RR_MAX_RAMPS limit.
    for (int k = 1; k <= count; ++k) {
        if (set.full()) {
            u_msg_sink("Ramp config warning: too many ramp config entries, ignoring entries %d to %d\n", k,
                       count);
            break;
        }
        cfg_entry(k, entries.get()[k - 1]);
    }
    // Set even when no entry loads; load resets it to 0 when the set ends up empty or a later step
    // fails.
    s_.rampsFromCfg = 1;
    return 0;
}

void Loader::cfg_entry(int k, const rr_ramp_cfg_t &e)
{
    const bool pifoc = is_pifoc_type(e.RampType);
    // PIFOC entries need a PIFOC id, PMI entries need a PZT serial, and any other type is
    // rejected. A rejected entry is reported and skipped, and the rest of the configuration goes
    // on.
    if (pifoc ? pifocId_ < 0 : is_pmi_type(e.RampType) ? pztSerial_ < 0 : true) {
        if (pifoc)
            u_msg_sink("Ramp config error: ramp %d can only be used with a PIFOC\n", k);
        else if (is_pmi_type(e.RampType))
            u_msg_sink("Ramp config error: ramp %d can only be used with a PZT\n", k);
        else
            u_msg_sink("Ramp config error: ramp %d is of unknown type %d\n", k, static_cast<int>(e.RampType));
        return;
    }
    // FileName may fill its array with no terminator, so strnlen bounds the copy.
    const std::string file(e.FileName, strnlen(e.FileName, sizeof e.FileName));
    // The index this ramp will take; its ID is position + 1, so rejected entries leave no gap in
    // the IDs.
    const int position = static_cast<int>(set.ramps.size());
    rr_ramp_info_t r{};
    r.instrSlot = RR_NO_SLOT;

    // A name containing "extprofile" is built by rr_make_ext_profile_ramp rather than read from a
    // file. It is allowed only on a PI scanner and becomes the base for the "+" lines after it.
    if (file.find("extprofile") != std::string::npos) {
        if (!is_pi_scanner(s_)) {
            u_msg_sink("Ramp config error: ramp %d \"%s\" is invalid for this instrument\n", k, file.c_str());
            return;
        }
        char message[RR_MESSAGE_SIZE];
        if (!rr_make_ext_profile_ramp(&s_, &e, &r, message)) {
            u_msg_sink("Ramp config error: ramp %d: %s\n", k, message);
            return;
        }
        u_msg_sink("Loaded ramp file \"%s\"\n", r.name);
        set.ramps.push_back(r);
        ++counts.loaded;
        base_ = position;
        return;
    }

    // A "+" entry derives from the most recent base ramp. The base is cleared when a file entry
    // begins, so after a failed file entry the "+" lines are rejected rather than derived from an
    // older ramp.
    if (!file.empty() && file.front() == '+') {
        if (base_ < 0) {
            u_msg_sink("Ramp config error: no loaded ramp data from which to derive config ramp %d\n", k);
            return;
        }
        const rr_ramp_info_t &base = set.ramps[static_cast<size_t>(base_)];
        if (int rc = rr_derive_ramp(&base, &r, &e); rc != 0) {
            // r starts zeroed, so r.data is null unless the failed derivation allocated points.
            u_free_hook(r.data);
            u_msg_sink("Ramp config error: cannot derive config ramp %d from ramp data file \"%s\"\n", k,
                       base.name);
            return;
        }
        std::string derived_name = "+";
        // The name is taken from base before push_back, which may move the vector's elements and
        // leave base dangling.
        derived_name += base.name;
        set_ramp_name(r, derived_name);
        r.hdr.rampID = position + 1;
        r.hide = e.Hide;
        set.ramps.push_back(r);
        ++counts.derived;
        return;
    }

    std::string expanded = file;
    if (!expanded.empty() && expanded.back() == '*') {
        expanded.pop_back();
        // A trailing '*' becomes the scanner serial: "ramp.P*" with PIFOC id 1234 reads
        // "ramp.P1234"; PMI entries use pztSerial_.
        expanded += std::to_string(pifoc ? pifocId_ : pztSerial_);
    }
    base_ = -1;
    // The ramps of a configuration are files of the ramps directory (or below it).
    if (has_parent_step(expanded)) {
        u_msg_sink("Ramp config error: ramp %d \"%s\" is outside the ramp directory\n", k, expanded.c_str());
        return;
    }
    if (int rc = read_ramp(join(dir_, expanded), r, s_.instrBdType); rc != 0) {
        u_msg_sink("Ramp config error reading ramp data file \"%s\": %s\n", expanded.c_str(),
                   u_error_name(rc));
        return;
    }
    // Until the ramp joins the set its points are ours to release.
    std::unique_ptr<uint16_t, void (*)(uint16_t *)> points(r.data, [](uint16_t *p) { u_free_hook(p); });
    // On either check failing, the unique_ptr frees the points as the function returns.
    if (rr_check_ramp_compat(&r.hdr, expanded.c_str(), s_.instrBdType, pifocId_, pztSerial_) != 0)
        return;
    if (rr_check_ramp_cfg(&e, &r) != 0) {
        u_msg_sink("Ramp config error: values not consistent with ramp data file \"%s\"\n", expanded.c_str());
        return;
    }
    // The stored name is the configured one, '*' unexpanded, while the message shows the expanded
    // file name.
    set_ramp_name(r, file);
    u_msg_sink("Loaded ramp file \"%s\"\n", expanded.c_str());
    r.hdr.rampID = position + 1;
    r.hide = e.Hide;
    set.ramps.push_back(r);
    (void)points.release();
    ++counts.loaded;
    base_ = position;
}

int Loader::from_dir()
{
    std::unique_ptr<u_dir_t, DirCloser> list(u_dir_open(dir_.c_str()));
    if (!list)
        return ERR_NO_RAMP_INFO;
    u_msg_sink("Checking all files in ramp directory\n");
    u_dir_seek(list.get(), 2);
    std::vector<std::string> names;
    while (const u_dir_entry_t *entry = u_dir_read(list.get())) {
        // The limit counts matching names, not directory entries; reading stops at RR_MAX_RAMPS
        // matches.
        if (names.size() >= RR_MAX_RAMPS) {
            u_msg_sink("Warning: too many ramp files (limit is %d), some files ignored\n", RR_MAX_RAMPS);
            break;
        }
        std::string name(entry->name);
        if (name.empty() || name.front() == '.')
            continue;
        // Directory files match the PIFOC id or the system serial, not pztSerial_.
        if (carries_serial(name, pifocId_, s_.sysSerial))
            names.push_back(std::move(name));
    }
    // The directory is closed before any file is read.
    list.reset();
    set.ramps.reserve(names.size());
    for (const std::string &name : names) {
        if (set.full())
            break;
        rr_ramp_info_t r{};
        r.instrSlot = RR_NO_SLOT;
        if (int rc = read_ramp(join(dir_, name), r, s_.instrBdType); rc != 0) {
            u_msg_sink("Error reading ramp data file \"%s\": %s\n", name.c_str(), u_error_name(rc));
            continue;
        }
        if (rr_check_ramp_compat(&r.hdr, name.c_str(), s_.instrBdType, pifocId_, pztSerial_) != 0) {
            u_free_hook(r.data);
            continue;
        }
        set_ramp_name(r, name);
        u_msg_sink("Loaded ramp file \"%s\"\n", name.c_str());
        // IDs count only the ramps kept, so a skipped file leaves no gap.
        r.hdr.rampID = static_cast<int32_t>(set.ramps.size()) + 1;
        set.ramps.push_back(r);
        ++counts.loaded;
    }
    return 0;
}

int Loader::complete(bool sort)
{
    const bool pi = is_pi_scanner(s_);
    for (rr_ramp_info_t &r : set.ramps) {
        // The first failing ramp aborts the whole load.
        if (int rc = complete_ramp(s_, r, pi); rc != 0) {
            u_msg_sink("rr_calc_time_til_offset_crossing failed: %s\n", u_error_name(rc));
            return rc;
        }
        if (is_pmi_type(r.hdr.rampType))
            ++counts.pmi;
        else if (r.hdr.rampType == type_btw)
            ++counts.btw;
        else
            ++counts.swli;
    }
    // Only directory loads are sorted (load passes !from_cfg); the stable sort keeps read order
    // for equal keys. IDs were given before sorting, so they follow read order, not sorted order.
    if (sort)
        std::stable_sort(
            set.ramps.begin(), set.ramps.end(),
            [](const rr_ramp_info_t &a, const rr_ramp_info_t &b) { return a.sortKey < b.sortKey; });
    return 0;
}

void release_set(sys_info_t &s)
{
    if (s.rampInfo != nullptr) {
        for (int i = 0; i < s.numRamps; ++i)
            u_free_hook(s.rampInfo[i].data);
        u_free_hook(s.rampInfo);
    }
    s.rampInfo = nullptr;
    s.numRamps = 0;
    s.numPmiRamps = 0;
    s.rampsFromCfg = 0;
    // Fills every byte of instrRampIds with RR_NO_SLOT, marking all slots empty.
    std::memset(s.instrRampIds, RR_NO_SLOT, sizeof s.instrRampIds);
}

// Matches the stored set with the board's slots.
int slot_step(sys_info_t &s, bool keep)
{
    switch (s.instrBdType) {
    case SB_BD_CAN:
        // A CAN board without a PI scanner has no slots, so every ramp is left unlinked; the
        // Tundra board needs no slot step.
        if (!is_pi_scanner(s))
            for (int i = 0; i < s.numRamps; ++i)
                s.rampInfo[i].instrSlot = RR_NO_SLOT;
        return 0;
    case SB_BD_TUNDRA:
        return 0;
    default:
        break;
    }
    // Without the environment variable every slot is deleted, and the ramps stay unlinked from
    // release_set.
    if (!keep) {
        for (int slot = 0; slot < board_slot_count; ++slot) {
            if (int rc = rr_ramp_delete(&s, slot); rc != 0) {
                u_msg_sink("rr_ramp_delete failed: %s\n", u_error_name(rc));
                return rc;
            }
        }
        return 0;
    }
    uint8_t ids[board_slot_count];
    std::memset(ids, RR_NO_SLOT, sizeof ids);
    // With it, the board reports the ID in each slot; a failure here leaves the stored set in
    // place but returns the error.
    if (int rc = board_slot_ops().request(&s, ids); rc != 0) {
        u_msg_sink("uz_ramp_request failed: %s\n", u_error_name(rc));
        return rc;
    }
    std::memcpy(s.instrRampIds, ids, sizeof ids);
    // Compares the low 8 bits of each ramp's ID, as each slot holds one byte.
    auto holds_id = [&](int id) {
        for (int i = 0; i < s.numRamps; ++i)
            if (static_cast<uint8_t>(s.rampInfo[i].hdr.rampID) == id)
                return true;
        return false;
    };
    for (int slot = 0; slot < board_slot_count; ++slot) {
        if (s.instrRampIds[slot] == RR_NO_SLOT || holds_id(s.instrRampIds[slot]))
            continue;
        if (int rc = rr_ramp_delete(&s, slot); rc != 0) {
            u_msg_sink("rr_ramp_delete failed: %s\n", u_error_name(rc));
            return rc;
        }
        // Marked empty so the matching loop below cannot link a ramp to a slot that was just
        // deleted.
        s.instrRampIds[slot] = RR_NO_SLOT;
    }
    for (int i = 0; i < s.numRamps; ++i) {
        rr_ramp_info_t &r = s.rampInfo[i];
        r.instrSlot = RR_NO_SLOT;
        // A ramp is linked to the first slot holding its ID; ramps with no such slot stay at
        // RR_NO_SLOT.
        for (int slot = 0; slot < board_slot_count; ++slot) {
            if (s.instrRampIds[slot] != RR_NO_SLOT &&
                s.instrRampIds[slot] == static_cast<uint8_t>(r.hdr.rampID)) {
                r.instrSlot = static_cast<uint8_t>(slot);
                u_msg_sink("Ramp ID %d already loaded in instr\n", static_cast<int>(r.hdr.rampID));
                break;
            }
        }
    }
    return 0;
}

bool needs_pifoc(int sysType)
{
    switch (sysType) {
    case SB_SYS_BRISKXR:
    case SB_SYS_BRISKXRTV:
    case SB_SYS_BRISKXRICO:
    case SB_SYS_BRISKXRTVICO:
    case SB_SYS_BRISKDELTA:
    case SB_SYS_LYRA60:
    case SB_SYS_LYRA6S:
    case SB_SYS_LYRA70:
    case SB_SYS_LYRA7S:
        return true;
    default:
        return false;
    }
}

int load(sys_info_t *sysInfo)
{
    if (sysInfo == nullptr || !sysInfo->acqReady)
        return ERR_SYS_INFO_NOT_AVAIL;
    sys_info_t &s = *sysInfo;
    if (s.pifoc == nullptr && needs_pifoc(s.sysType))
        return ERR_WRONG_SYSTEM_TYPE;
    // The old set is released before anything is read, so after any failure the record holds no
    // ramps.
    release_set(s);

    const bool keep = platform::environment(keep_env).has_value();
    if (keep)
        u_msg_sink("Found env var %s\n", keep_env);
    const char *dir = u_ramps_dir();
    if (dir == nullptr)
        return ERR_NO_RAMP_INFO;
    u_msg_sink("Ramp directory: %s\n", dir);

    Loader loader(s, dir);
    bool from_cfg = false;
    // The configuration is used only when it is named and exists in the ramps directory; otherwise
    // the directory is scanned, with a message when a named file is missing.
    if (s.rampCfgFile != nullptr && s.rampCfgFile[0] != '\0') {
        if (u_is_file(join(dir, s.rampCfgFile).c_str())) {
            from_cfg = true;
        } else {
            u_msg_sink("Cannot access ramp config file \"%s\"\n", s.rampCfgFile);
        }
    }
    if (int rc = from_cfg ? loader.from_cfg(s.rampCfgFile) : loader.from_dir(); rc != 0) {
        s.rampsFromCfg = 0;
        return rc;
    }
    if (loader.set.ramps.empty()) {
        u_msg_sink("No usable ramp data\n");
        s.rampsFromCfg = 0;
        return ERR_NO_RAMP_INFO;
    }
    if (int rc = loader.complete(!from_cfg); rc != 0) {
        s.rampsFromCfg = 0;
        return rc;
    }

    auto &ramps = loader.set.ramps;
    // Allocated with the same hook that release_set frees with. The memcpy copies each ramp's data
    // pointer, so the points move with it.
    auto *stored = static_cast<rr_ramp_info_t *>(u_malloc_hook(ramps.size() * sizeof(rr_ramp_info_t)));
    if (stored == nullptr) {
        s.rampsFromCfg = 0;
        return ERR_NO_MEM;
    }
    std::memcpy(stored, ramps.data(), ramps.size() * sizeof(rr_ramp_info_t));
    const auto total = static_cast<int32_t>(ramps.size());
    // Emptying the vector keeps the WorkingSet destructor from freeing points now held by the
    // record.
    ramps.clear(); // the points now belong to the record
    s.rampInfo = stored;
    s.numRamps = total;
    s.numPmiRamps = loader.counts.pmi;
    const Counts &c = loader.counts;
    u_msg_sink("Ramp data sets:\n");
    u_msg_sink("  %3d Total\n", static_cast<int>(s.numRamps));
    u_msg_sink("  %3d Loaded\n", c.loaded);
    u_msg_sink("  %3d Derived\n", c.derived);
    u_msg_sink("  %3d SWLI\n", c.swli);
    u_msg_sink("  %3d BTW\n", c.btw);
    u_msg_sink("  %3d PMI\n", c.pmi);
    // An error from the slot step is returned while the loaded set stays in the record.
    return slot_step(s, keep);
}

} // namespace

void release_ramp_set(sys_info_t &record)
{
    release_set(record);
}

} // namespace qx::ramps

extern "C" QX_API int rr_get_ramp_info(sys_info_t *sysInfo)
try {
    int rc = 0;
    try {
        // Running out of memory inside load is reported as ERR_NO_MEM; any other exception reaches
        // c_entry_failed below.
        rc = qx::ramps::load(sysInfo);
    } catch (const std::bad_alloc &) {
        rc = ERR_NO_MEM;
    }
    if (rc != 0)
        u_msg_sink("rr_get_ramp_info: %s\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}
