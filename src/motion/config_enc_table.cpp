// Encoder conversion table lines: ENC_TABLE type [X|Y] {parameter value}.
#include <string>
#include <vector>

#include "motion/config_reader.h"
#include "motion/config_values.h"
#include "motion/motion_internal.h"

namespace qx::motion::cfg {
namespace {

// At most 16 ENC_TABLE lines are accepted. enc_entries_ counts the lines already accepted, so a
// 17th line is refused before any of it is scanned.
constexpr int kMaxEntries = 16;

// One row per encoder type. It says whether an X or Y selector must follow the type, whether the
// entry must be on an odd encoder number, and up to three parameter tokens that the line must
// name.
struct TypeRule {
    int token;
    bool needs_xy;
    bool odd_encoder;
    int required[3]; // parameter tokens, 0 = none
};

// Searched in order by type token. A type with no row here is reported as an invalid encoder type.
constexpr TypeRule rules[] = {
    {TK_ONE_OVER_T, false, false, {0, 0, 0}},
    {TK_PARALLEL_BIT, false, true, {0, 0, 0}},
    {TK_INCREMENTAL, false, false, {0, 0, 0}},
    {TK_ADC_REGISTER, false, false, {0, 0, 0}},
    {TK_INTEGRATED_ANALOG, false, false, {TK_BIAS, 0, 0}},
    {TK_PARALLEL_POS, true, false, {TK_ADDR, TK_SIZE, 0}},
    {TK_FILTERED_PARALLEL_POS, true, false, {TK_ADDR, TK_SIZE, TK_FILTER}},
    {TK_TIME_BASED, false, false, {TK_ADDR, TK_SCALE, 0}},
    {TK_EXPONENTIAL, false, false, {TK_ADDR, TK_MAX_CHANGE, TK_FILTER}},
};

// These are the parameter names that may follow the type. Any other word ends the line with
// ERR_CORRUPT_DATA_FILE and no message.
bool is_parameter(int token)
{
    switch (token) {
    case TK_ADDR:
    case TK_SUM:
    case TK_SIGNED:
    case TK_BIAS:
    case TK_SHIFT:
    case TK_FILTER:
    case TK_SCALE:
    case TK_MAX_CHANGE:
    case TK_SIZE:
        return true;
    default:
        return false;
    }
}

} // namespace

int ConfigReader::enc_table_line(std::string_view value)
{
    // Everything from '#' onward is a comment and is cut off before scanning.
    if (const auto hash = value.find('#'); hash != std::string_view::npos)
        value = value.substr(0, hash);
    if (enc_entries_ >= kMaxEntries) {
        u_msg_sink("Too many encoder table entries.\n");
        return ERR_CORRUPT_DATA_FILE;
    }
    // Encoder numbers start at 1, so the first accepted line describes encoder 1 (odd) and the
    // second describes encoder 2 (even).
    const int encoder = enc_entries_ + 1;
    ValueScanner s(value);
    std::string type(s.word());
    std::string type_upper = type;
    // mc_config_keyword upper-cases its argument in place. type_upper therefore becomes the
    // upper-case form used in later messages, while type keeps the spelling as written.
    const int type_token = type.empty() ? TK_BLANK : mc_config_keyword(type_upper.data());
    const TypeRule *rule = nullptr;
    for (const TypeRule &r : rules)
        if (r.token == type_token)
            rule = &r;
    if (!rule) {
        u_msg_sink("Invalid encoder type: %s\n", type.c_str());
        return ERR_INVALID_PARAM;
    }
    // Example: PARALLEL_BIT on the second accepted line gets encoder 2, which is even, so the line
    // is refused.
    if (rule->odd_encoder && encoder % 2 == 0) {
        u_msg_sink("%s must be on an ODD encoder.\n", type_upper.c_str());
        return ERR_CORRUPT_DATA_FILE;
    }
    // The X/Y selector is optional. A copy of the scanner looks ahead one word, and s moves past
    // it only when it is X or Y. Any other word is read again below as a parameter name.
    ValueScanner rest = s;
    std::string next(rest.word());
    const bool xy = next == "X" || next == "x" || next == "Y" || next == "y";
    if (xy)
        s = rest;
    else if (rule->needs_xy) {
        u_msg_sink("Expected an X or Y after %s.\n", type_upper.c_str());
        return ERR_CORRUPT_DATA_FILE;
    }
    std::vector<int> given;
    for (;;) {
        std::string name(s.word());
        if (name.empty())
            break;
        std::string upper = name;
        const int p = mc_config_keyword(upper.data());
        if (!is_parameter(p))
            return ERR_CORRUPT_DATA_FILE;
        long long v = 0;
        if (s.at_end()) {
            u_msg_sink("Expected a value for %s.\n", upper.c_str());
            return ERR_CORRUPT_DATA_FILE;
        }
        // Values are scanned over the span of both signed and unsigned 32-bit ranges. ADDR and
        // SIZE then get their own narrower checks, and every value must still fit a signed 32-bit
        // integer.
        int rc = s.integer(-2147483648LL, 4294967295LL, v, 0);
        if (rc == ERR_CORRUPT_DATA_FILE) {
            u_msg_sink("Expected a value for %s.\n", upper.c_str());
            return rc;
        }
        // Example: "ADDR 70000" scans but is above 65535, so it is refused here.
        if (p == TK_ADDR && (rc != 0 || v < 0 || v > 65535)) {
            u_msg_sink("Expected an Unsigned 16-Bit integer value for %s\n", upper.c_str());
            return ERR_CORRUPT_DATA_FILE;
        }
        if (p == TK_SIZE && (rc != 0 || v < 1 || v > 24)) {
            u_msg_sink("Invalid size value.\n");
            return ERR_PARAM_OUT_OF_RANGE;
        }
        // Example: "SCALE 3000000000" passes the scan but exceeds 2147483647, so it is refused.
        if (rc != 0 || v > 2147483647LL)
            return ERR_CORRUPT_DATA_FILE;
        // Only the parameter names are kept, for the required-name check. The values are checked
        // and then dropped.
        given.push_back(p);
    }
    std::string missing;
    // Every missing required name is collected so that one message lists them all. For example, a
    // FILTERED_PARALLEL_POS line naming only FILTER reports ADDR and SIZE.
    for (int req : rule->required) {
        if (req == 0)
            continue;
        bool found = false;
        for (int g : given)
            found = found || g == req;
        if (!found) {
            if (!missing.empty())
                missing += ", ";
            missing += mc_config_keyword_name(req);
        }
    }
    if (!missing.empty()) {
        u_msg_sink("Missing required information for %s: %s\n", type_upper.c_str(), missing.c_str());
        return ERR_CORRUPT_DATA_FILE;
    }
    // The count grows only when a line is fully accepted, so a refused line does not use up an
    // encoder number.
    ++enc_entries_;
    return 0;
}

} // namespace qx::motion::cfg
