// qx-console: a service console for an instrument, served as one page to a browser
// on this machine.  Every request carries the random token of the URL printed at
// start; a request from another site (its Host or Origin not this server's) is
// refused.  One worker thread makes every library call (console.h).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../output_check.h"
#include "console.h"
#include "page.h"
#include "platform/system.h"
#include "request_check.h"

namespace {

// The name passed to finish_output at each normal exit.
constexpr const char *tool = "qx-console";

// Set by a signal, "quit" or the server's end; read by several threads.
std::atomic<int> signalled{0};
// A store to a std::atomic from a signal handler is defined only if the atomic is lock-free, hence
// the check at compile time.
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store to it");
// Only sets the flag; the watch thread in main sees it and stops the server.
void on_signal(int)
{
    signalled = 1;
}

// Prints the synopsis to stdout for --help and to stderr before an exit with status 2 on a bad
// argument.
void usage(std::FILE *to)
{
    // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
    (void)std::fprintf(
        to, "usage: qx-console [--sim FAMILY [--camera COMMAND]... | --config DIR [--cal FILE]] [--port N]\n"
            "                  [--listen ADDRESS]\n");
}

const char *help_text = "Serves a service console for the instrument to a browser: power, light, stage,\n"
                        "position instrument, ramps, live camera, link trace, messages and (simulation)\n"
                        "faults.  The first line printed is the console's URL, its token included.\n"
                        "  --sim FAMILY      a simulated instrument in this process (xrtv, tvr, kst, jif,\n"
                        "                    ftp, tundra, can)\n"
                        "  --camera COMMAND  a command to the simulated camera, as qx-sim's --camera takes\n"
                        "                    them ('size 640 480', 'bits 8', 'noise read 30', ...)\n"
                        "  --config DIR      the instrument of configuration directory DIR\n"
                        "  --cal FILE        its calibration file (default: DIR/system.cal)\n"
                        "  --port N          the port (default 8737; 0: a free one)\n"
                        "  --listen ADDRESS  serve on ADDRESS instead of 127.0.0.1 (other machines can\n"
                        "                    then reach it; the token still guards it)\n"
                        "'quit' on standard input, its end, or Ctrl-C powers off and ends the console.\n";

// Builds 32 lowercase hex digits, each from the low four bits of one random_device draw, so the
// token carries 128 random bits.
std::string random_token()
{
    std::random_device rd;
    std::string t;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        t += hex[rd() & 15u];
    return t;
}

// Copies a console Answer into the response. The job header is sent only for a nonzero job, and a
// filename makes the answer a download.
void send(httplib::Response &res, const qx::tools::console::Answer &a)
{
    res.status = a.status;
    if (a.job != 0)
        res.set_header("X-Qx-Job", std::to_string(a.job)); // the order jobs ran in, for tests and traces
    if (!a.filename.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
    res.set_content(a.body, a.type.c_str());
}

// Refuses a request whose parameters fail their check with 400 and {"error": why}, the shape the
// page's showError reads.
void bad(httplib::Response &res, const std::string &why)
{
    res.status = 400;
    res.set_content("{\"error\":" + qx::tools::console::json_quote(why) + "}", "application/json");
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<std::string> family, config, cal;
    std::vector<std::string> camera;
    std::string listen = "127.0.0.1";
    bool listenAsked = false;
    int port = 8737;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given as the last argument has no value, so it falls to the final else: for
        // example, "qx-console --port" prints usage and exits 2.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            (void)std::fputs(help_text, stdout);
            return qx::tools::finish_output(tool, 0);
        } else if (a == "--version") {
            std::printf("qx-console (qx) %s\n", QX_VERSION_TEXT);
            return qx::tools::finish_output(tool, 0);
        } else if (a == "--sim" && hasValue) {
            family = argv[++i];
        } else if (a == "--config" && hasValue) {
            config = argv[++i];
        } else if (a == "--cal" && hasValue) {
            cal = argv[++i];
        } else if (a == "--port" && hasValue) {
            // Port 0 is accepted and later means any free port.
            const auto p = qx::tools::console::parse_int(argv[++i], 0, 65535);
            if (!p) {
                (void)std::fprintf(stderr, "qx-console: --port takes 0 to 65535\n");
                return 2;
            }
            port = *p;
        } else if (a == "--camera" && hasValue) {
            camera.push_back(argv[++i]);
        } else if (a == "--listen" && hasValue) {
            listen = argv[++i];
            listenAsked = true;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // Exit statuses: 2 for bad arguments, 3 for an unavailable simulated family, and 1 for a
    // failure to open the console or to listen.
    if ((family || !camera.empty()) && (config || cal)) {
        (void)std::fprintf(
            stderr, "qx-console: --sim and --camera are for a simulated instrument; --config and --cal "
                    "a real one\n");
        return 2;
    }
    qx::tools::console::Console::Options o;
    if (config || cal) {
        // --cal wins when given. Otherwise "--config /x" gives "/x/system.cal".
        o.calFile = cal ? *cal : *config + "/system.cal";
    } else {
#if QX_CONSOLE_SIM
        // With no --sim and no --config or --cal, the xrtv family is simulated.
        const auto f = qx::sim::family_from_name(family.value_or("xrtv"));
        if (!f) {
            (void)std::fprintf(stderr, "qx-console: unknown family %s\n", family->c_str());
            return 2;
        }
        if (const std::string why = qx::sim::family_unavailable(*f); !why.empty()) {
            (void)std::fprintf(stderr, "qx-console: family %s is not available: %s\n",
                               qx::sim::family_name(*f), why.c_str());
            return 3;
        }
        o.sim = *f;
        o.camera = camera;
#else
        if (family)
            (void)std::fprintf(stderr,
                               "qx-console: --sim: this build has no simulated instruments (they run on "
                               "pseudo-terminals, which Windows lacks); give --config DIR or --cal FILE\n");
        else
            (void)std::fprintf(stderr, "qx-console: give --config DIR or --cal FILE (this build has no "
                                       "simulated instruments)\n");
        return 2;
#endif
    }
    // The link trace goes to the sink, for the trace panel.
    if (!std::getenv("QX_TRACE"))
        qx::platform::set_environment("QX_TRACE", "all");
    qx::tools::console::install_sink();
    std::unique_ptr<qx::tools::console::Console> console;
    // A Console constructor that throws ends the program with status 1 before any port is opened.
    try {
        console = std::make_unique<qx::tools::console::Console>(o);
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "qx-console: %s\n", e.what());
        return 1;
    }
    // A failed start is only reported: the server still runs, so the page can show the state and
    // power on again.
    if (const auto a = console->start(); a.status != 200)
        (void)std::fprintf(stderr, "qx-console: the instrument did not open: %s\n", a.body.c_str());

    httplib::Server server;
    // Live pages hold a thread each for their event stream.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Request bodies are capped at 4096 bytes; the page sends its parameters in the query string.
    server.set_payload_max_length(4096);
    server.set_keep_alive_max_count(100);
    const std::string token = random_token();
    // bind_to_any_port returns the port chosen, or a negative number on failure; bind_to_port only
    // reports success, so the asked port or -1 is used. Either way, a result of 0 or below means
    // no port.
    int bound = port == 0 ? server.bind_to_any_port(listen) : (server.bind_to_port(listen, port) ? port : -1);
    if (bound <= 0) {
        (void)std::fprintf(stderr, "qx-console: cannot listen on %s port %d\n", listen.c_str(), port);
        console->shutdown();
        return 1;
    }
    // The guard is given the token, the listen address and the port actually bound, which it
    // checks each request's Host, Origin and token against.
    const qx::tools::console::Guard guard{token, listen, bound};

    // Runs before routing for each request, the page at "/" included. An empty reason lets routing
    // go on; otherwise the request ends with 403. Origin is passed as a pointer only when the
    // header is present, so an absent Origin and an empty one reach refusal() differently.
    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        const std::string origin = req.has_header("Origin") ? req.get_header_value("Origin") : std::string();
        const std::string why =
            guard.refusal(req.get_header_value("Host"), req.has_header("Origin") ? &origin : nullptr,
                          req.get_param_value("token"));
        if (why.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content(why + "\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Added to each routed answer. The policy admits the page's inline style and script, data: for
    // its empty icon and blob: for the live frames.
    server.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                       "script-src 'self' 'unsafe-inline'; img-src 'self' data: blob:");
    });

    // The handlers below capture this reference. The console is shut down only after
    // listen_after_bind returns.
    qx::tools::console::Console &c = *console;
    using R = const httplib::Request &;
    using W = httplib::Response &;
    server.Get(
        "/", [](R, W res) { res.set_content(qx::tools::console::page_html(), "text/html; charset=utf-8"); });
    server.Get("/api/state", [&](R, W res) { res.set_content(c.state_json(), "application/json"); });
    // Each chunk is one server-sent event carrying the whole state, sent every 200 ms. Returning
    // false ends the stream when the page is gone or once signalled is set, which frees its pool
    // thread so the server can stop.
    server.Get("/api/events", [&](R, W res) {
        res.set_chunked_content_provider("text/event-stream", [&c](std::size_t, httplib::DataSink &sink) {
            const std::string ev = "data: " + c.state_json() + "\n\n";
            if (!sink.write(ev.data(), ev.size()))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return !signalled;
        });
    });
    // Each POST checks its parameters here, before c.call, and passes only checked values into the
    // lambda it hands to the console.
    server.Post("/api/power", [&](R req, W res) {
        const auto on = qx::tools::console::parse_bool(req.get_param_value("on"));
        if (!on)
            return bad(res, "on must be 0 or 1");
        send(res, c.call([&c, v = *on] { return c.power(v); }));
    });
    server.Post("/api/light", [&](R req, W res) {
        const auto p = qx::tools::console::parse_double(req.get_param_value("percent"), 0, 100);
        if (!p)
            return bad(res, "percent must be a number from 0 to 100");
        send(res, c.call([&c, v = *p] { return c.light_percent(v); }));
    });
    server.Post("/api/light/agc", [&](R req, W res) {
        const auto on = qx::tools::console::parse_bool(req.get_param_value("on"));
        if (!on)
            return bad(res, "on must be 0 or 1");
        // A target is read and range-checked only when AGC is being turned on; turning it off
        // passes 0.
        int target = 0;
        if (*on) {
            const auto t = qx::tools::console::parse_int(req.get_param_value("target"), 1, 254);
            if (!t)
                return bad(res, "target must be a whole number from 1 to 254");
            target = *t;
        }
        send(res, c.call([&c, v = *on, target] { return c.agc(v, target); }));
    });
    // Moves: the axis by its label, the place within the axis's travel.
    auto moveTo = [&](R req, W res, bool relative) {
        // The axis is matched by its one-character label against a fresh snapshot. If two axes
        // shared a label, the last would be used.
        const std::string label = req.get_param_value("axis");
        const qx::tools::console::Snapshot s = c.snapshot();
        const qx::tools::console::Axis *axis = nullptr;
        for (const auto &a : s.axes)
            if (label.size() == 1 && a.label == label[0])
                axis = &a;
        if (!axis)
            return bad(res, s.axes.empty() ? "no stage axes (power on first)"
                                           : "axis must be one of the stage's axes");
        // The span is the axis's travel when it is known, and 1e6 otherwise. For example, travel
        // -10..15 gives a span of 25, so a jog "by" must lie within -25..25.
        const double span = axis->max > axis->min ? axis->max - axis->min : 1e6;
        const auto v = relative ? qx::tools::console::parse_double(req.get_param_value("by"), -span, span)
                                : qx::tools::console::parse_double(req.get_param_value("to"), -1e6, 1e6);
        if (!v)
            return bad(res,
                       relative ? "by must be a number within the axis's travel" : "to must be a number");
        // An absolute move is checked against the travel only when max exceeds min, so an axis
        // with unknown travel accepts any "to" within ±1e6.
        if (!relative && axis->max > axis->min && (*v < axis->min || *v > axis->max))
            return bad(res, qx::tools::console::range_text(label, *v, axis->min, axis->max));
        // The axis index is copied into the lambda because the snapshot s is local to this call.
        send(res, c.call([&c, i = axis->index, to = *v, relative] { return c.move(i, to, relative); }));
    };
    server.Post("/api/stage/move", [&](R req, W res) { moveTo(req, res, false); });
    server.Post("/api/stage/jog", [&](R req, W res) { moveTo(req, res, true); });
    server.Post("/api/stage/home", [&](R, W res) { send(res, c.call([&c] { return c.home(); })); });
    server.Post("/api/stage/stop", [&](R, W res) { send(res, c.call([&c] { return c.stop(); }, true)); });
    // Writes the 400 itself and returns nullopt, so callers only send on success. With no ramps
    // the range is 0..-1, which no index meets, so the "power on first" text is given.
    auto rampIndex = [&](R req, W res) -> std::optional<int> {
        const int n = static_cast<int>(c.snapshot().ramps.size());
        const auto i = qx::tools::console::parse_int(req.get_param_value("index"), 0, n - 1);
        if (!i)
            bad(res, n == 0 ? "no ramps (power on first)"
                            : "index must be a ramp's number, 0 to " + std::to_string(n - 1));
        return i;
    };
    server.Get("/api/ramps/plot", [&](R req, W res) {
        if (const auto i = rampIndex(req, res))
            send(res, c.call([&c, v = *i] { return c.ramp_plot(v); }));
    });
    server.Post("/api/ramps/load", [&](R req, W res) {
        if (const auto i = rampIndex(req, res))
            send(res, c.call([&c, v = *i] { return c.ramp_load(v); }));
    });
    server.Post("/api/ramps/start", [&](R req, W res) {
        if (const auto i = rampIndex(req, res))
            send(res, c.call([&c, v = *i] { return c.ramp_start(v); }));
    });
    // The next live frame after frame `after` (0: any), as it comes: a watching page
    // asks again as soon as it has one.  No new frame within a second: 204.
    server.Get("/api/camera/live.bmp", [&](R req, W res) {
        long after = 0;
        if (req.has_param("after")) {
            // The same bounds that afterParam uses for lines.
            const auto a = qx::tools::console::parse_int(req.get_param_value("after"), 0, 2000000000);
            if (!a)
                return bad(res, "after must be a frame's number");
            after = *a;
        }
        // Marks the live view as wanted before asking for a frame newer than after; seq receives
        // that frame's number.
        c.want_live();
        long seq = 0;
        std::string bmp = c.live_bmp(after, &seq);
        if (bmp.empty()) {
            res.status = 204;
            return;
        }
        // The page sends this number back as "after" on its next request.
        res.set_header("X-Frame-Seq", std::to_string(seq));
        res.set_content(bmp, "image/bmp");
    });
    // Only keeps the live view wanted; the page posts here every second while it is visible.
    server.Post("/api/camera/live", [&](R, W res) {
        c.want_live();
        res.set_content("{\"ok\":true}", "application/json");
    });
    server.Post("/api/camera/grab", [&](R req, W res) {
        // At most 64 frames, matching the index range 0..63 that /api/camera/frame accepts.
        const auto n = qx::tools::console::parse_int(req.get_param_value("frames"), 1, 64);
        if (!n)
            return bad(res, "frames must be a whole number from 1 to 64");
        send(res, c.call([&c, v = *n] { return c.grab(v); }));
    });
    server.Get("/api/camera/frame", [&](R req, W res) {
        const auto i = qx::tools::console::parse_int(req.get_param_value("index"), 0, 63);
        if (!i)
            return bad(res, "index must be a whole number from 0 to 63");
        const std::string f = req.get_param_value("format");
        if (f != "png" && f != "pgm")
            return bad(res, "format must be png or pgm");
        send(res, c.call([&c, v = *i, png = f == "png"] { return c.grab_frame(v, png); }));
    });
    // Renders lines as a JSON array of {seq, text}; the page sends the last seq back as "after".
    auto lines = [](const std::vector<qx::tools::console::Console::Line> &v) {
        std::string o = "[";
        for (std::size_t i = 0; i < v.size(); ++i)
            o += std::string(i ? "," : "") + "{\"seq\":" + std::to_string(v[i].seq) +
                 ",\"text\":" + qx::tools::console::json_quote(v[i].text) + "}";
        return o + "]";
    };
    // No "after" means from the start (0); an "after" that does not parse gives nullopt, which the
    // callers refuse.
    auto afterParam = [](R req) -> std::optional<long> {
        if (!req.has_param("after"))
            return 0L;
        const auto a = qx::tools::console::parse_int(req.get_param_value("after"), 0, 2000000000);
        return a ? std::optional<long>(*a) : std::nullopt;
    };
    server.Get("/api/messages", [&](R req, W res) {
        const auto after = afterParam(req);
        if (!after)
            return bad(res, "after must be a line's number");
        // At most 500 lines per answer; the page's next poll continues from the last one's seq.
        res.set_content(lines(c.messages(*after, 500)), "application/json");
    });
    server.Get("/api/trace", [&](R req, W res) {
        const auto after = afterParam(req);
        if (!after)
            return bad(res, "after must be a line's number");
        const std::string filter = req.get_param_value("filter");
        if (filter.size() > 64)
            return bad(res, "filter must be at most 64 characters");
        res.set_content(lines(c.trace(*after, filter, 500)), "application/json");
    });
    server.Post("/api/sim/fault", [&](R req, W res) {
        const std::string kind = req.get_param_value("kind");
        // An empty fault list marks a configured (real) instrument. The kind must be one that this
        // family lists before it is passed to the console.
        const auto faults = c.snapshot().faults;
        if (faults.empty())
            return bad(res, "faults are for a simulated family (--sim)");
        if (std::find(faults.begin(), faults.end(), kind) == faults.end())
            return bad(res, "kind must be a fault this family offers");
        send(res, c.call([&c, kind] { return c.fault(kind); }));
    });
    server.Post("/api/sim/clear", [&](R, W res) {
        if (c.snapshot().faults.empty())
            return bad(res, "faults are for a simulated family (--sim)");
        send(res, c.call([&c] { return c.clear_faults(); }));
    });

    const std::string shown = listen == "0.0.0.0"                     ? "127.0.0.1"
                              : listen.find(':') != std::string::npos ? "[" + listen + "]"
                                                                      : listen;
    // The URL is the first line on stdout and is flushed at once, so a process reading the output
    // gets it while the console runs.
    std::printf("http://%s:%d/?token=%s\n", shown.c_str(), bound, token.c_str());
    (void)std::fflush(stdout);
    // The warning is given only when --listen was asked for and the address is not a loopback
    // name.
    if (listenAsked && listen != "127.0.0.1" && listen != "::1" && listen != "localhost")
        (void)std::fprintf(
            stderr,
            "qx-console: warning: serving on %s: other machines can reach the console; anyone with "
            "the token can drive the instrument\n",
            listen.c_str());

    // without the handlers a signal ends the console at once, as it did before they were set
    (void)std::signal(SIGINT, on_signal);
    (void)std::signal(SIGTERM, on_signal);
#ifdef SIGPIPE
    (void)std::signal(SIGPIPE, SIG_IGN); // a page that goes away mid-answer
#endif
    // "quit" or the end of the input ends the console as a signal does.
    std::thread input([] {
        // Ends at "quit" or the end of input. The thread is detached because getline may block
        // until the process exits.
        std::string line;
        while (std::getline(std::cin, line))
            if (line == "quit")
                break;
        signalled = 1;
    });
    input.detach();
    // A stop before the server runs would be lost: it waits for the server to run.
    std::atomic<bool> served{false};
    // First waits for a signal, "quit", the end of input or the end of listening. Then it waits
    // until the server is running or has already returned, and calls stop only in the first case.
    std::thread watch([&] {
        while (!signalled)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!served && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!served)
            server.stop();
    });
    // Blocks until server.stop() or a failure of the server.
    server.listen_after_bind();
    // Setting served and then signalled lets the watch thread finish when listening ended by
    // itself, and ends any event streams still open.
    served = true;
    signalled = 1;
    watch.join();
    // The console is shut down only after the server and the watch thread are done, so no handler
    // still uses it.
    console->shutdown();
    console.reset();
    return qx::tools::finish_output(tool, 0);
}
