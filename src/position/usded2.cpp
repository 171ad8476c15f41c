// USDED2 quadrature readout card, through the card maker's library loaded at run time.
#include <cctype>
#include <cstring>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "platform/utilities.h"
#include "position/quadrature_card.h"
#include "position/readout_link.h"
#include "qx/common.h"

namespace qx::position {
namespace {

// The library and its nine functions (process-wide, like the library itself).
struct Card {
    // Filled only after all nine look-ups succeed, so a non-null library means every pointer is
    // set.
    void *library = nullptr;
    sei_initialize_fn InitializeSEI = nullptr;
    sei_is_initialized_fn IsInitialized = nullptr;
    sei_close_fn CloseSEI = nullptr;
    sei_reset_fn ResetSEI = nullptr;
    ed2_set_origin_fn ED2SetOrigin = nullptr;
    ed2_get_position_fn ED2GetPosition1 = nullptr;
    ed2_get_position_fn ED2GetPosition2 = nullptr;
    ed2_set_position_fn ED2SetPosition1 = nullptr;
    ed2_set_position_fn ED2SetPosition2 = nullptr;
} card;

bool loaded()
{
    return card.library != nullptr;
}

// Fn is one of the function pointer types; the result is null when the name is not exported.
template <class Fn> bool look_up(void *lib, const char *name, Fn &fn)
{
    fn = reinterpret_cast<Fn>(platform::find_symbol(lib, name));
    return fn != nullptr;
}

// Once loaded, a call returns 0 at once. Otherwise the path comes from the environment variable
// when it is set, and from the platform's file name for the library when it is not.
int load()
{
    if (loaded())
        return 0;
    const std::string path = platform::secure_environment(quadrature_library_variable)
                                 .value_or(platform::library_file_name(quadrature_library));
    void *lib = platform::open_library(path);
    if (!lib)
        return ERR_USDED2_UNABLE_TO_LOAD_LIB;
    // The look-ups fill a local Card and card is assigned only on full success, so a partial load
    // never becomes visible to loaded().
    Card c;
    c.library = lib;
    // All nine or none: a library that lacks one is not the card's.
    const bool all = look_up(lib, "InitializeSEI", c.InitializeSEI) &&
                     look_up(lib, "IsInitialized", c.IsInitialized) && look_up(lib, "CloseSEI", c.CloseSEI) &&
                     look_up(lib, "ResetSEI", c.ResetSEI) && look_up(lib, "ED2SetOrigin", c.ED2SetOrigin) &&
                     look_up(lib, "ED2GetPosition1", c.ED2GetPosition1) &&
                     look_up(lib, "ED2GetPosition2", c.ED2GetPosition2) &&
                     look_up(lib, "ED2SetPosition1", c.ED2SetPosition1) &&
                     look_up(lib, "ED2SetPosition2", c.ED2SetPosition2);
    if (!all) {
        platform::close_library(lib);
        return ERR_USDED2_UNABLE_TO_LOAD_LIB;
    }
    card = c;
    return 0;
}

// The card's device digit: the last character of posInstrDevice.
int device_digit(const sys_info_t *r, int32_t *device)
{
    const char *text = r->posInstrDevice;
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || !std::isdigit(static_cast<unsigned char>(text[n - 1]))) {
        u_msg_sink("\"%s\" does not end with a digit\r\n", text ? text : "");
        return ERR_INVALID_PARAM;
    }
    *device = text[n - 1] - '0';
    return 0;
}

int open_card(sys_info_t *r, int option)
{
    if (int rc = load(); rc != 0)
        return rc;
    int32_t device = 0;
    if (int rc = device_digit(r, &device); rc != 0)
        return rc;
    int32_t mode = 44;
    // Option 1 resets a card that is already initialised, and passes mode 4 instead of 44 to
    // InitializeSEI.
    if (option == 1) {
        if (card.IsInitialized() != 0)
            (void)card.ResetSEI();
        mode = 4;
    }
    // InitializeSEI must return 0 and IsInitialized must then report nonzero; either failure
    // becomes ERR_POS_INSTR_COMM.
    if (card.InitializeSEI(device, mode) != 0) {
        u_msg_sink("InitializeSEI() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    if (card.IsInitialized() == 0) {
        u_msg_sink("IsInitialized() returned NOT INITIALIZED\n");
        return ERR_POS_INSTR_COMM;
    }
    return 0;
}

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

int pi_usded2_open(sys_info_t *r, int option)
try {
    if (int rc = check_kind(r, PI_USDED2); rc != 0)
        return rc;
    // An open that fails after the library loaded closes the card, but the library stays loaded
    // for the next attempt.
    const int rc = open_card(r, option);
    if (rc != 0 && loaded())
        (void)card.CloseSEI();
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_usded2_pos(sys_info_t *r, double *position)
try {
    // Another kind has no position to give: a caller must not take 0 for one.
    if (int rc = check_kind(r, PI_USDED2); rc != 0)
        return rc;
    if (!loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    int32_t device = 0;
    if (int rc = device_digit(r, &device); rc != 0)
        return rc;
    int32_t value = 0;
    if (card.ED2GetPosition1(device, &value) != 0) {
        u_msg_sink("pi_usded2_pos() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    // The card's raw count is returned as a double, unscaled.
    if (position)
        *position = value;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_usded2_reset(sys_info_t *r)
try {
    // Reset and zero return 0 for a record of another kind, while pi_usded2_pos returns the
    // check's error.
    if (check_kind(r, PI_USDED2) != 0)
        return 0;
    if (!loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    if (card.ResetSEI() != 0) {
        u_msg_sink("pi_usded2_reset() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_usded2_zero(sys_info_t *r)
try {
    if (check_kind(r, PI_USDED2) != 0)
        return 0;
    if (!loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    int32_t device = 0;
    if (int rc = device_digit(r, &device); rc != 0)
        return rc;
    // The origin is set on the card's device digit taken from posInstrDevice.
    if (card.ED2SetOrigin(device) != 0) {
        u_msg_sink("pi_usded2_zero() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Resetting card after closing makes loaded() false again. Until the next open reloads the
// library, pos, reset and zero return ERR_USDED2_LIB_NOT_LOADED.
int pi_usded2_unload(void)
try {
    if (!loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    qx::platform::close_library(card.library);
    card = Card{};
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
