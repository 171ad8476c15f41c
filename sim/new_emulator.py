#!/usr/bin/env python3
"""Writes the files of a new serial device emulator, to be filled in with its protocol:

  sim/NAME/CMakeLists.txt           the library qx_sim_NAME and the program qx-sim-NAME
  sim/NAME/NAME_emulator.h, .cpp    the device: state, faults, requests, control commands
  sim/NAME/main.cpp                 the program: its options and start on the program frame
  docs/man/qx-sim-NAME.1            the program's manual page
  tests/serial/NAME_emulator_test.cpp  a test of the device over its port and its channel

The skeleton is a device that answers text lines ("VALUE?" and "VALUE n"), with two
faults and the control commands of the one answer style; it builds and its test passes
as written.  Add the test file to a suite in tests/serial/CMakeLists.txt (the line to add
is printed).  Usage: sim/new_emulator.py [--root DIR] NAME  (NAME: lower case, digits and
underscores, starting with a letter).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

CMAKE = """\
# The {title} emulator: qx_sim_{name} for in-process tests and the standalone
# qx-sim-{program}.  It speaks on a pseudo-terminal: POSIX only.
if(NOT WIN32)
  qx_line_device_emulator(qx_sim_{name} qx-sim-{program} {name}_emulator.cpp)
endif()
"""

HEADER = """\
// The {title} on the master side of a pseudo-terminal: it answers text lines
// ("VALUE?" with its value, "VALUE n" sets it), injects faults on request and records
// every request and reply.
#pragma once

#include <string>

#include "control_channel.h"
#include "line_device.h"

namespace qx::sim {{

enum class {klass}Fault {{
    none,    // answered normally (to skip answers in a sequence)
    silence, // no reply
    garble,  // the reply's first byte changed to '?'
}};

class {klass}Emulator : public FaultyLineDevice<{klass}Fault> {{
  public:
    {klass}Emulator();
    ~{klass}Emulator() override;

    int value() const;
    void set_value(int value);

    // The control commands, in the one answer style (word_channel): returns why it
    // refuses the words, or "" when it takes them, with any output appended to out.
    std::string control(const ControlWords &words, std::string &out);
    static const char *const control_help;

  private:
    void on_input(Bytes &pending) override;
    void handle(const std::string &request);

    int value_ = 0; // under lock_
}};

}} // namespace qx::sim
"""

SOURCE = """\
#include "{name}_emulator.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "../control_text.h"

namespace qx::sim {{

const char *const {klass}Emulator::control_help =
    "Control commands (one a line on standard input; each answer ends with \\"ok\\" or\\n"
    "\\"error: ...\\"):\\n"
    "  value [N]      prints the value, or sets it\\n"
    "  fault NAME     once: the next reply gets NAME: silence, garble\\n"
    "  clear          drops the faults not yet used\\n"
    "  help           this list\\n"
    "  quit           ends the program\\n";

{klass}Emulator::{klass}Emulator()
{{
    start();
}}

{klass}Emulator::~{klass}Emulator()
{{
    stop();
}}

int {klass}Emulator::value() const
{{
    std::lock_guard l(lock_);
    return value_;
}}

void {klass}Emulator::set_value(int value)
{{
    std::lock_guard l(lock_);
    value_ = value;
}}

std::string {klass}Emulator::control(const ControlWords &words, std::string &out)
{{
    static const std::pair<const char *, {klass}Fault> faults[] = {{
        {{"silence", {klass}Fault::silence}},
        {{"garble", {klass}Fault::garble}},
    }};
    if (words[0] == "value" && words.size() == 1) {{
        out += "value " + std::to_string(value()) + "\\n";
        return "";
    }}
    if (words[0] == "value" && words.size() == 2) {{
        int v = 0;
        if (!control_text::number(words[1], v, -1000000, 1000000))
            return "not a value: " + words[1];
        set_value(v);
        return "";
    }}
    if (words[0] == "fault" && words.size() == 2) {{
        const auto fault = fault_named(faults, words[1]);
        if (!fault)
            return "unknown fault " + words[1];
        inject(*fault);
        return "";
    }}
    if (words[0] == "clear" && words.size() == 1) {{
        clear_faults();
        return "";
    }}
    return unknown_command(words);
}}

void {klass}Emulator::on_input(Bytes &pending)
{{
    for (auto nl = std::find(pending.begin(), pending.end(), '\\n'); nl != pending.end();
         nl = std::find(pending.begin(), pending.end(), '\\n')) {{
        const std::string line(pending.begin(), nl + 1);
        pending.erase(pending.begin(), nl + 1);
        handle(line);
    }}
}}

void {klass}Emulator::handle(const std::string &request)
{{
    record(true, Bytes(request.begin(), request.end()));
    if (down())
        return;
    std::string reply;
    {klass}Fault fault = {klass}Fault::none;
    {{
        std::lock_guard l(lock_);
        if (request == "VALUE?\\n")
            reply = std::to_string(value_) + "\\r\\n";
        else if (request.rfind("VALUE ", 0) == 0)
            value_ = std::atoi(request.c_str() + 6);
        if (!reply.empty())
            fault = next_fault().value_or(std::pair{{{klass}Fault::none, 0}}).first;
    }}
    if (reply.empty() || fault == {klass}Fault::silence)
        return;
    if (fault == {klass}Fault::garble)
        reply[0] = '?';
    send(Bytes(reply.begin(), reply.end()));
}}

}} // namespace qx::sim
"""

MAIN = """\
// qx-sim-{program}: the emulated {title} on a pseudo-terminal.  It prints the path to
// give the library as the device's serial port, then serves the control channel on
// its standard input until the input ends, "quit" or a signal.
#include <memory>
#include <string>

#include "{name}_emulator.h"
#include "program.h"

int main(int argc, char **argv)
{{
    int value = 0;
    const qx::sim::Program program{{
        "qx-sim-{program}",
        QX_VERSION_TEXT,
        "Prints the emulated {title}'s serial device path, then serves commands until its\\n"
        "input ends.\\n",
        {{
            {{"--value", "N", "the value it starts with (0 when not given)",
             [&](const std::string &text) -> std::string {{
                 try {{
                     value = std::stoi(text);
                     return "";
                 }} catch (const std::exception &) {{
                     return "not a value: " + text;
                 }}
             }}}},
        }},
        qx::sim::{klass}Emulator::control_help,
    }};
    return qx::sim::run_program(program, argc, argv, [&] {{
        auto emu = std::make_shared<qx::sim::{klass}Emulator>();
        emu->set_value(value);
        qx::sim::Started s;
        s.banner = emu->port_path() + "\\n";
        s.on_line = qx::sim::control_lines(qx::sim::word_channel(
            qx::sim::{klass}Emulator::control_help,
            [e = emu.get()](const qx::sim::ControlWords &words, std::string &out) {{ return e->control(words, out); }}));
        s.device = emu;
        return s;
    }});
}}
"""

MAN = """\
.TH QX\\-SIM\\-{upper} 1 "2026" "qx 0.1" "qx tools"
.SH NAME
qx\\-sim\\-{program_roff} \\- emulated {title} on a pseudo\\-terminal
.SH SYNOPSIS
.B qx\\-sim\\-{program_roff}
.RB [ \\-\\-value
.IR n ]
.br
.B qx\\-sim\\-{program_roff}
.BR \\-\\-help " | " \\-\\-version
.SH DESCRIPTION
.B qx\\-sim\\-{program_roff}
emulates the {title} on the master side of a pseudo\\-terminal.  It prints the path
of the serial device to open, then reads control lines from its standard input
until the input ends or a line reads
.BR quit .
Each line is answered once, ending in a line
.B ok
or
.BI "error: " why .
.SH OPTIONS
.TP
.BI \\-\\-value " n"
The value it starts with.
.TP
.BR \\-h ", " \\-\\-help
Print the usage text, the options and the control commands and exit with status 0.
.TP
.B \\-\\-version
Print the version and exit with status 0.
.SH EXIT STATUS
0 after quit, the end of input, SIGINT, SIGTERM or SIGHUP; 1 when no
pseudo\\-terminal can be had; 2 for wrong arguments.
"""

TEST = """\
// The {title} emulator: its requests over the port and its control commands.
#include <gtest/gtest.h>

#include <string>

#include "{name}_emulator.h"
#include "qx/serial.h"

namespace {{

// Sends one request on the port and reads a reply of size bytes (empty when none came).
std::string exchange(const std::string &port, const std::string &request, int size)
{{
    sio_handle_t h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(sio_open(port.c_str(), &h), 0);
    int n = 0;
    EXPECT_EQ(sio_send_data(h, request.data(), static_cast<int>(request.size()), &n), 0);
    std::string reply(static_cast<std::size_t>(size), '\\0');
    int got = 0;
    if (size > 0)
        (void)sio_read_data(h, reply.data(), size, &got);
    reply.resize(static_cast<std::size_t>(got));
    sio_close(&h);
    return reply;
}}

TEST({klass}Emulator, AnswersItsValueAndTakesFaults)
{{
    qx::sim::{klass}Emulator emu;
    emu.set_value(42);
    EXPECT_EQ(exchange(emu.port_path(), "VALUE?\\n", 4), "42\\r\\n");
    emu.inject(qx::sim::{klass}Fault::garble);
    EXPECT_EQ(exchange(emu.port_path(), "VALUE?\\n", 4), "?2\\r\\n");
    EXPECT_EQ(exchange(emu.port_path(), "VALUE?\\n", 4), "42\\r\\n") << "a fault is once";
}}

TEST({klass}Emulator, ControlCommandsAnswerInOneStyle)
{{
    qx::sim::{klass}Emulator emu;
    const auto on_line = qx::sim::control_lines(qx::sim::word_channel(
        qx::sim::{klass}Emulator::control_help,
        [&emu](const qx::sim::ControlWords &w, std::string &out) {{ return emu.control(w, out); }}));
    struct Case {{
        const char *line;
        const char *reply;
    }};
    const Case cases[] = {{
        {{"value 7", "ok\\n"}},
        {{"value", "value 7\\nok\\n"}},
        {{"value x", "error: not a value: x\\n"}},
        {{"fault nothing", "error: unknown fault nothing\\n"}},
        {{"bogus", "error: unknown command bogus\\n"}},
    }};
    for (const auto &c : cases) {{
        SCOPED_TRACE(c.line);
        std::string reply;
        EXPECT_TRUE(on_line(c.line, reply));
        EXPECT_EQ(reply, c.reply);
    }}
    EXPECT_EQ(emu.value(), 7);
}}

}} // namespace
"""


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes a new serial device emulator's files.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree (the one this script is in when not given)")
    parser.add_argument("--title", help="what it emulates, in words (NAME's words when not given)")
    parser.add_argument("name")
    args = parser.parse_args(argv)
    if not re.fullmatch(r"[a-z][a-z0-9_]*", args.name) or args.name.endswith("_") or "__" in args.name:
        print(f"new_emulator.py: not a name: {args.name} (lower case, digits and single underscores)",
              file=sys.stderr)
        return 2
    name = args.name
    program = name.replace("_", "-")
    values = {
        "name": name,
        "program": program,
        "program_roff": program.replace("-", "\\-"),
        "upper": program.upper().replace("-", "\\-"),
        "klass": camel(name),
        "title": args.title or name.replace("_", " "),
    }
    files = {
        os.path.join("sim", name, "CMakeLists.txt"): CMAKE,
        os.path.join("sim", name, f"{name}_emulator.h"): HEADER,
        os.path.join("sim", name, f"{name}_emulator.cpp"): SOURCE,
        os.path.join("sim", name, "main.cpp"): MAIN,
        os.path.join("docs", "man", f"qx-sim-{program}.1"): MAN,
        os.path.join("tests", "serial", f"{name}_emulator_test.cpp"): TEST,
    }
    taken = [path for path in files if os.path.exists(os.path.join(args.root, path))]
    if taken:
        print(f"new_emulator.py: {taken[0]} exists; nothing written", file=sys.stderr)
        return 1
    for path, template in files.items():
        full = os.path.join(args.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(template.format(**values))
        print(f"wrote {path}")
    # The templates' line breaks suit a short name; the project's format settles them.
    formatter = shutil.which("clang-format")
    if formatter:
        sources = [os.path.join(args.root, p) for p in files if p.endswith((".cpp", ".h"))]
        subprocess.run([formatter, "-i"] + sources, check=False)
    print(f"add to tests/serial/CMakeLists.txt:\n"
          f"  qx_add_gtest({name}_tests {name}_emulator_test.cpp)\n"
          f"  target_link_libraries({name}_tests PRIVATE qx_sim_{name})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
