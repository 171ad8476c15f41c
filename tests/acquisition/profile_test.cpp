/*
 * Checks profile_lookup on an INI text: section and key names match in any case, spaces, quotes
 * and carriage returns around a value are dropped, the first matching key wins, and a later
 * section of the same name is still searched. profile_string gives its default for a file it
 * cannot read.
 */
#include <gtest/gtest.h>

#include "common/profile.h"

namespace {

TEST(Profile, Lookup)
{
    const char *ini =
        "; comment\n[Other]\nMODULE=wrong.dll\n[AcqDevice1]\r\n  Module =  \"pulsar acq.dll\" \r\n"
        "module=second.dll\n[ACQDEVICE1]\nName=x\n";
    struct Case {
        const char *section, *key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"ACQDEVICE1", "MODULE", "pulsar acq.dll"},
        {"acqdevice1", "module", "pulsar acq.dll"},
        {"ACQDEVICE1", "NAME", "x"},
        {"Other", "Module", "wrong.dll"},
        {"ACQDEVICE2", "MODULE", std::nullopt},
        {"ACQDEVICE1", "MOD", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(qx::common::profile_lookup(ini, c.section, c.key), c.value);
    }
    EXPECT_EQ(qx::common::profile_string("/nonexistent/ZoDer.ini", "A", "B", "pulsaracq.dll"),
              "pulsaracq.dll");
    // A key line without '=' does not match, so B's "key=" is found and gives an empty string
    // rather than no value.
    EXPECT_EQ(qx::common::profile_lookup("[A]\nkey\n[B]\nkey=\n", "B", "key"), "");
}

} // namespace
