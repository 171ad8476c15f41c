// qxcheck lcdmi FILE: reads an LCDMI card configuration file; prints the reader's
// error text (status 1) or the configuration listing (status 0).
#include <cstdio>

#include "commands.h"
#include "qx/qx.h"

namespace qx::tools::check {

int run_lcdmi(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-')
        return 2;
    lcdmi_card_t card{};
    char error[LCDMI_ERROR_TEXT_SIZE];
    if (pi_lcdmi_read_config(argv[1], &card, error) != 0) {
        // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
        (void)std::fputs(error, stdout); // the reader's text ends with its own line end
        return 1;
    }
    char listing[LCDMI_LISTING_SIZE];
    pi_lcdmi_format_config(&card, listing, sizeof listing);
    (void)std::fputs(listing, stdout);
    return 0;
}

} // namespace qx::tools::check
