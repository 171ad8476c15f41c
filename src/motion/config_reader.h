// The motion configuration reader's state while it reads one file.
#pragma once

#include <string_view>

#include "motion/config_keywords.h"
#include "qx/motion.h"

namespace qx::motion::cfg {

class ValueScanner;

// What an axis needs besides the kept values to check the file when the body ends.
struct AxisExtra {
    int got_encoder = 0;
    int got_driver = 0;
    bool pitch_mm = false;
    bool comp_given = false;
    int raw_group = 0; // AXIS_GROUP as written, 0 unset
    long long command_output_address = 0;
    long long commutation_pos_addr = 0;
};

class ConfigReader {
  public:
    void start(mc_config_t *out, const sys_info_t *cal);
    int read_file(const char *path);
    int read_text(std::string_view text);

  private:
    int line(std::string_view raw, bool &done);
    int keyword_line(const Keyword &k, std::string_view value);
    int plain_value(const Keyword &k, ValueScanner &s);
    int axis_line(ValueScanner &s);
    int copy_line(ValueScanner &s);
    int pid_line(const Keyword &k, ValueScanner &s);
    int enc_table_line(std::string_view value);
    int close_axis();
    int finish();
    int end();
    int fail(int rc);

    mc_config_t *out_ = nullptr;
    const sys_info_t *cal_ = nullptr;
    AxisExtra ext_[MC_MAX_AXES];
    int current_ = -1;
    int line_ = 0;
    bool in_body_ = false;
    bool ended_blank_ = false;
    int enc_entries_ = 0;
};

} // namespace qx::motion::cfg
