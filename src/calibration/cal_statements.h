// The parts the calibration file's statements share: the small readers on top of the
// lexer, and the statements each file gives the dispatch.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>

#include "calibration/cal_reader.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

namespace qx::cal::statement {

constexpr double flt_max = range::flt_max;
constexpr double two_pi = 6.283185307179586;
constexpr double infinity = std::numeric_limits<double>::infinity();

// cal_statements.cpp: the dispatch and the small statements
int mag_list(ReadState &st, double *values, const char *too_many);

// cal_statement_readers.cpp: the small readers
void fail(ReadState &st, int code, const char *message = nullptr);
int read_int(ReadState &st, int lo, int hi);
double read_real(ReadState &st, double lo, double hi);
double read_real(ReadState &st, const ValueRange &r);
std::optional<std::string> read_text(ReadState &st);
bool read_text_into(ReadState &st, char **field);
TokenClass peek(ReadState &st);
bool optional_number(ReadState &st, bool quiet = false);
bool required_number(ReadState &st);
bool optional_word(ReadState &st);
Keyword read_sub_keyword(ReadState &st, bool end_messages);
int read_type(ReadState &st, std::span<const NamedCode> table, bool end_messages);
bool expect_separator(ReadState &st, char separator, bool eof_is_syntax = false);
bool needs_mags(ReadState &st, const char *message);

// A record that field points to, made on first use; a failed allocation is fatal.
template <typename T> T *ensure(ReadState &st, T *&field, T *(*make)())
{
    if (field == nullptr) {
        field = make();
        if (field == nullptr) {
            st.fatal = ERR_NO_MEM;
            st.status = ERR_NO_MEM;
        }
    }
    return field;
}

template <typename T> T *make_zeroed()
{
    return new_zeroed<T>();
}

int text_to_int(const std::string &text);
int read_duration(ReadState &st, const int *unit_seconds, int max_parts, double limit, int &parts);

// cal_statements_camera.cpp: camera, light and light-level controller
void camera(ReadState &st);
void light(ReadState &st);
void llc(ReadState &st);

// cal_statements_ftp.cpp: FTP and encoded zoom
void ftp_statement(ReadState &st, Keyword k);
void enc_zoom(ReadState &st, Keyword k);

} // namespace qx::cal::statement
