// The PMAC card variables: the maps from a logical variable (family, id, motor) to a
// card variable for the running program version, and the read and write operations
// built on them.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "motion/pmac_internal.h"
#include "platform/c_entry.h"

using namespace qx::motion::pmac;

namespace {

// Card variables as text: a letter, a number and "/D" (double) or "/S" (string).
// Motor entries: "I07" is I(n x 100 + 7), "I+902" is I(10n + 902), "P~966" is P(n + 966).
constexpr const char *kGeneral[] = {
    "P938",  "P27",   "P12",   "P38",   "P39", "P965", "P966",  "Q107", "P89",  "P88",  "P87",
    "P86",   "P85",   "P77",   "P80",   "P79", "P78",  "P67",   "P56",  "P21",  "P22",  "P23",
    "P24",   "P25",   "P26",   "P28",   "P29", "P912", "P913",  "P914", "P915", "P946", "P947",
    "P1",    "P2",    "P90",   "P91",   "P92", "I51",  "P958",  "P962", "P963", "P964", "M999",
    "M1010", "M1011", "M1012", "M1013", "I64", "I900", "I901",  "I902", "I903", "I907", "I905",
    "I909",  "P73",   "P74",   "P87",   "P93", "P86",  "M1009", "M986", "M987"};
// Entry 8 ("M113") supplies only its letter in use, because map_var overwrites its number
// according to the firmware version.
constexpr const char *kInterrupt[] = {"M112", "M111", "P995", "P996", "P997",
                                      "P987", "P975", "P976", "M113", "M1002"};
constexpr const char *kAction[] = {"P30", "P31", "P32", "P950", "P951", "P952", "P953", "P954", "P955"};
constexpr const char *kJoystick[] = {"P71",    "P72",    "P73",    "P74",    "P75",    "P76",    "P68", "P69",
                                     "P60",    "P59",    "P58",    "P57",    "P949/D", "P956/D", "P70", "P65",
                                     "P929/D", "P930/D", "P931/D", "P932/D", "P62",    "P52"};
constexpr const char *kConfig[] = {"P3/S", "P4/S", "P5/S", "P6/S", "P7",  "P8",  "P9",  "P10",
                                   "P33",  "P34",  "P35",  "P36",  "P37", "P62", "P80", "M1008"};
constexpr const char *kMotorConfig[] = {
    "P00",   "P01",   "P02",   "P03/D", "P04/D", "P05", "P06",  "P07", "P08", "P09",   "P10",
    "P11",   "P12",   "P13",   "P16",   "P17",   "P18", "P19",  "P20", "P21", "P22/D", "P23/D",
    "P24/D", "P25/D", "P26/D", "P14",   "P15/D", "P27", "P77",  "P78", "P79", "P80",   "P81",
    "P82",   "P83",   "P84",   "P85/D", "P86",   "P87", "P88",  "P89", "P90", "P91/D", "P92/D",
    "P93",   "P73/D", "P74/D", "P72/D", "P06/D", "P82", "P14/D"};
constexpr const char *kMotor[] = {
    "I07",   "I08",   "I09",   "M01",   "M20",   "M21",   "M22",   "M30",   "M31",   "M32",   "M33",
    "M35",   "M40",   "M42",   "M45",   "M62",   "M64",   "M66",   "M69",   "M67",   "M75",   "M72/D",
    "I13",   "I14",   "I22/D", "I25",   "I26",   "I23/D", "I+902", "I+903", "I+908", "I30",   "I31",
    "I32",   "I33",   "I34",   "I35",   "I38/D", "I39/D", "I36/D", "I37/D", "I00",   "I16/D", "I17/D",
    "I15/D", "I19/D", "I86",   "I03",   "I04",   "I+900", "P50/D", "P51",   "P52",   "P53/D", "P54/D",
    "P55/D", "P56",   "P57",   "P58",   "P59",   "P60/D", "P61",   "P62",   "P63",   "P64",   "P65",
    "P66",   "P67/D", "P68",   "P69",   "P28/D", "P29/D", "P30",   "P31",   "P32",   "P40",   "P41",
    "P42",   "P70",   "P71",   "P33",   "P34",   "P35",   "P36/D", "P37/D", "P38/D", "P39/D", "P43",
    "P44",   "P45",   "P46/D", "P47/D", "P48/D", "P49/D", "I11",   "I12",   "P~966", "I65",   "M37",
    "P07",   "P07",   "P12",   "I69",   "I+904", "I+905", "I+906", "I+907", "I64",   "I01",   "I02",
    "I29",   "I79",   "I70",   "I71",   "I72",   "I80",   "I81",   "I83",   "M97"};

// These counts must match the sizes written into map_var's switch. A table changed without its
// count fails the build here, so both places change together.
static_assert(std::size(kGeneral) == 64 && std::size(kInterrupt) == 10 && std::size(kAction) == 9 &&
              std::size(kJoystick) == 22 && std::size(kConfig) == 16 && std::size(kMotorConfig) == 51 &&
              std::size(kMotor) == 119);

// Splits one table entry into letter, number and kind. The first character is the letter. An
// optional '+' or '~' selects the motor form, the digits give n, and a "/D" or "/S" tail sets the
// kind; any other tail leaves the kind at VarRef's default. With motor 0 the number is n whatever
// the form. For motor 3, "I07" gives 307, "I+902" gives 932 and "P~966" gives 969.
VarRef parse(std::string_view text, int motor)
{
    VarRef r;
    r.letter = text[0];
    std::string_view rest = text.substr(1);
    char form = 0;
    if (rest[0] == '+' || rest[0] == '~') {
        form = rest[0];
        rest.remove_prefix(1);
    }
    unsigned n = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        n = n * 10 + static_cast<unsigned>(rest[i] - '0');
    if (rest.substr(i) == "/D")
        r.kind = VarKind::double_value;
    else if (rest.substr(i) == "/S")
        r.kind = VarKind::string_value;
    // map_var passes a motor from 1 to 8 for the per-motor tables and 0 otherwise, so this cast
    // never receives a negative value from there.
    const auto m = static_cast<unsigned>(motor);
    if (motor == 0)
        r.number = n;
    else if (form == '+')
        r.number = 10 * m + n;
    else if (form == '~')
        r.number = m + n;
    else
        r.number = 100 * m + n;
    return r;
}

// Tells whether entry id of family f exists on firmware major.minor. at_least(a, b) asks
// version_at_least about a.b. Ids not listed exist on every version. Some appear from a version on
// (general 44 to 47 from 0.7), some only before one (general 10, 11, 14 and 18 before 2.0), and
// motor 99 exists from 1.0 up to but not including 1.4.
bool defined_for(Family f, int id, unsigned major, unsigned minor)
{
    auto at_least = [&](unsigned a, unsigned b) { return version_at_least(major, minor, a, b); };
    auto in = [&](std::initializer_list<int> ids) {
        for (int i : ids)
            if (i == id)
                return true;
        return false;
    };
    switch (f) {
    case Family::general:
        if (in({10, 11, 14, 18}))
            return !at_least(2, 0);
        if (id >= 44 && id <= 47)
            return at_least(0, 7);
        if (in({56, 57}))
            return at_least(2, 2);
        if (in({58, 59, 60}))
            return at_least(3, 0);
        if (id == 61)
            return at_least(3, 1);
        if (in({62, 63}))
            return at_least(3, 2);
        return true;
    case Family::interrupt:
        // Interrupt ids 0 to 7 always exist; 8 and 9 need 2.0.
        return id < 8 || at_least(2, 0);
    case Family::action:
        return true;
    case Family::joystick:
        // From 2.0 on, only joystick ids 0, 1, 4 and 21 remain.
        return in({0, 1, 4, 21}) || !at_least(2, 0);
    case Family::config:
        // Config ids 13 to 15 need 3.0.
        return id < 13 || at_least(3, 0);
    case Family::motor_config:
        if (in({6, 7, 12, 13, 25, 28, 29, 30, 31, 33}))
            return !at_least(1, 0);
        if (id == 35)
            return !at_least(3, 0);
        if (in({48, 49}))
            return at_least(1, 0);
        if (id == 50)
            return at_least(2, 1);
        return true;
    case Family::motor:
        if (in({98, 100, 101}))
            return at_least(1, 4);
        if (id == 99)
            return at_least(1, 0) && !at_least(1, 4);
        if (id == 118)
            return at_least(2, 2);
        return true;
    }
    // Reached only when f matches none of the cases above.
    return true;
}

// What prepare fills in for one library call: the device number from device_of and the mapped card
// variable.
struct Access {
    int device = 0;
    VarRef ref;
};

// The common steps before a library call: the open description and the mapped
// variable of the wanted kind.
int prepare(const mc_info_t *mci, Family f, int id, int motor, VarKind kind, Access *a)
{
    if (int rc = device_of(mci, &a->device); rc != 0)
        return rc;
    if (int rc = map_var(f, id, motor, mci->fw_major, mci->fw_minor, &a->ref); rc != 0)
        return rc;
    // An entry absent on this firmware fails with ERR_MC_WRONG_VERSION before the kind test, so a
    // missing entry reports the version even when its kind would also be wrong.
    if (!a->ref.defined)
        return ERR_MC_WRONG_VERSION;
    // A long accessor on a "/D" or "/S" entry stops here, so each entry can be reached only
    // through accessors of its own kind.
    if (a->ref.kind != kind)
        return ERR_PMAC_WRONG_VAR_TYPE;
    return 0;
}

// Logs the entry point's name and error text on failure and returns rc unchanged; success logs
// nothing.
int report(const char *name, int rc)
{
    if (rc != 0)
        u_msg_sink("%s() failed - %s\n", name, u_error_name(rc));
    return rc;
}

// A null value fails with ERR_INVALID_PARAM before device_of or map_var runs. After the checks
// pass, drain runs on the device and mci->state, then the caller's current *value goes in as the
// read's last argument. The returned code comes from the checks alone.
int get_long(const char *name, mc_info_t *mci, Family f, int id, int motor, int32_t *value)
{
    Access a;
    int rc = value ? prepare(mci, f, id, motor, VarKind::long_value, &a) : ERR_INVALID_PARAM;
    if (rc == 0) {
        drain(a.device, &mci->state);
        *value =
            fn().PmacGetVariableLong(static_cast<uint32_t>(a.device), a.ref.letter, a.ref.number, *value);
    }
    return report(name, rc);
}

// Makes the same checks as get_long, without a pointer to test. drain again runs first, and
// whatever the set call returns is not used.
int put_long(const char *name, mc_info_t *mci, Family f, int id, int motor, int32_t value)
{
    Access a;
    int rc = prepare(mci, f, id, motor, VarKind::long_value, &a);
    if (rc == 0) {
        drain(a.device, &mci->state);
        fn().PmacSetVariableLong(static_cast<uint32_t>(a.device), a.ref.letter, a.ref.number, value);
    }
    return report(name, rc);
}

} // namespace

namespace qx::motion::pmac {

// Picks the table and its size for f. It rejects an id outside the table with
// ERR_MC_VAR_NOT_DEFINED, then, for the motor and motor-config tables only, a motor outside 1 to 8
// with ERR_PARAM_OUT_OF_RANGE. Other families ignore motor and parse with 0. An entry absent on
// this firmware still maps with return 0 and defined false, and the caller decides what that
// means.
int map_var(Family f, int id, int motor, unsigned major, unsigned minor, VarRef *ref)
{
    // An f that matches no case leaves size 0, so every id fails the range test and the table is
    // never read.
    const char *const *table = nullptr;
    int size = 0;
    bool per_motor = false;
    switch (f) {
    case Family::general:
        table = kGeneral, size = 64;
        break;
    case Family::interrupt:
        table = kInterrupt, size = 10;
        break;
    case Family::action:
        table = kAction, size = 9;
        break;
    case Family::joystick:
        table = kJoystick, size = 22;
        break;
    case Family::config:
        table = kConfig, size = 16;
        break;
    case Family::motor_config:
        table = kMotorConfig, size = 51, per_motor = true;
        break;
    case Family::motor:
        table = kMotor, size = 119, per_motor = true;
        break;
    }
    if (id < 0 || id >= size)
        return ERR_MC_VAR_NOT_DEFINED;
    if (per_motor && (motor < 1 || motor > 8))
        return ERR_PARAM_OUT_OF_RANGE;
    *ref = parse(table[id], per_motor ? motor : 0);
    ref->defined = defined_for(f, id, major, minor);
    // Interrupt entry 8 has a number that depends on the version. From 3.0 the number is 813, from
    // 2.4 it is 513, and below that it is 113; the letter still comes from the table. On 2.5 the
    // first test fails and the second passes, giving 513.
    if (f == Family::interrupt && id == 8)
        ref->number = version_at_least(major, minor, 3, 0)   ? 813
                      : version_at_least(major, minor, 2, 4) ? 513
                                                             : 113;
    return 0;
}

} // namespace qx::motion::pmac

extern "C" {

// Maps a variable without touching a device. family must be 0 to 6 before the cast to Family. var
// is written only when map_var succeeds, so on failure it keeps what the caller put there. Any
// exception becomes c_entry_failed()'s answer.
int mc_pmac_map_var(int family, int id, int motor, uint16_t major, uint16_t minor, mc_pmac_var_t *var)
try {
    if (!var || family < 0 || family > 6)
        return ERR_INVALID_PARAM;
    VarRef r;
    int rc = map_var(static_cast<Family>(family), id, motor, major, minor, &r);
    if (rc == 0) {
        var->letter = r.letter;
        var->number = r.number;
        var->kind = static_cast<int>(r.kind);
        var->defined = r.defined ? 1 : 0;
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Each wrapper fixes the family, with motor 0 where the family has no motor, and passes its own
// name for report's failure message.
int mc_pmac_get_action_var_long(mc_info_t *mci, int id, int32_t *value)
try {
    return get_long("mc_pmac_get_action_var_long", mci, Family::action, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_action_var_long(mc_info_t *mci, int id, int32_t value)
try {
    return put_long("mc_pmac_put_action_var_long", mci, Family::action, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_get_general_var_long(mc_info_t *mci, int id, int32_t *value)
try {
    return get_long("mc_pmac_get_general_var_long", mci, Family::general, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_general_var_long(mc_info_t *mci, int id, int32_t value)
try {
    return put_long("mc_pmac_put_general_var_long", mci, Family::general, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_get_interrupt_var_long(mc_info_t *mci, int id, int32_t *value)
try {
    return get_long("mc_pmac_get_interrupt_var_long", mci, Family::interrupt, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_interrupt_var_long(mc_info_t *mci, int id, int32_t value)
try {
    return put_long("mc_pmac_put_interrupt_var_long", mci, Family::interrupt, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_joy_var_long(mc_info_t *mci, int id, int32_t value)
try {
    return put_long("mc_pmac_put_joy_var_long", mci, Family::joystick, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_get_config_var_long(mc_info_t *mci, int id, int32_t *value)
try {
    return get_long("mc_pmac_get_config_var_long", mci, Family::config, id, 0, value);
} catch (...) {
    return qx::c_entry_failed();
}
// text must hold five bytes: four characters and the terminator written to text[4]. Its first four
// bytes are packed into an int32_t and passed as the read's last argument. The result is unpacked
// low byte first, so a returned 0x41 puts 0x41 in text[0] and zeros in text[1] to text[3].
int mc_pmac_get_config_var_string(mc_info_t *mci, int id, char text[5])
try {
    Access a;
    int rc = text ? prepare(mci, Family::config, id, 0, VarKind::string_value, &a) : ERR_INVALID_PARAM;
    if (rc == 0) {
        drain(a.device, &mci->state);
        int32_t previous = 0;
        std::memcpy(&previous, text, 4); // little-endian: the first character is the low byte
        const auto v = static_cast<uint32_t>(
            fn().PmacGetVariableLong(static_cast<uint32_t>(a.device), a.ref.letter, a.ref.number, previous));
        for (int i = 0; i < 4; ++i)
            text[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        text[4] = 0;
    }
    return report("mc_pmac_get_config_var_string", rc);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_get_motor_config_var_long(mc_info_t *mci, int id, int motor, int32_t *value)
try {
    return get_long("mc_pmac_get_motor_config_var_long", mci, Family::motor_config, id, motor, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_get_motor_var_long(mc_info_t *mci, int id, int motor, int32_t *value)
try {
    return get_long("mc_pmac_get_motor_var_long", mci, Family::motor, id, motor, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_motor_var_long(mc_info_t *mci, int id, int motor, int32_t value)
try {
    return put_long("mc_pmac_put_motor_var_long", mci, Family::motor, id, motor, value);
} catch (...) {
    return qx::c_entry_failed();
}
// Works like get_long, but asks prepare for a "/D" entry of the motor table. A null value gives
// ERR_INVALID_PARAM.
int mc_pmac_get_motor_var_double(mc_info_t *mci, int id, int motor, double *value)
try {
    Access a;
    int rc = value ? prepare(mci, Family::motor, id, motor, VarKind::double_value, &a) : ERR_INVALID_PARAM;
    if (rc == 0) {
        drain(a.device, &mci->state);
        *value =
            fn().PmacGetVariableDouble(static_cast<uint32_t>(a.device), a.ref.letter, a.ref.number, *value);
    }
    return report("mc_pmac_get_motor_var_double", rc);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_pmac_put_motor_var_double(mc_info_t *mci, int id, int motor, double value)
try {
    Access a;
    int rc = prepare(mci, Family::motor, id, motor, VarKind::double_value, &a);
    if (rc == 0) {
        drain(a.device, &mci->state);
        fn().PmacSetVariableDouble(static_cast<uint32_t>(a.device), a.ref.letter, a.ref.number, value);
    }
    return report("mc_pmac_put_motor_var_double", rc);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
