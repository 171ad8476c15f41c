// The INI file's devices: each a camera reached at the address the file gives (never
// looked for by a broadcast), its one input (the stream) and its modes.
#include <algorithm>
#include <cstdlib>

#include "gige_internal.h"

namespace qx::gige {

State &state()
{
    // Built on first call and shared by every function that takes a State.
    static State s;
    return s;
}

// Records the error and its text and returns 0, so callers report a failure with one return
// statement; a later failure overwrites the earlier record.
int fail(State &s, int error, const std::string &text)
{
    s.error = error;
    s.text = text;
    return 0;
}

namespace {

// Used only to give the routing socket a destination; nothing is sent to it.
constexpr guint16 gvcp_port = 3956;

std::string value_of(const Keys &k, const char *key, const std::string &fallback = {})
{
    // Only a missing key gives the fallback; a key present with an empty value returns the empty
    // string.
    auto it = k.find(key);
    return it == k.end() ? fallback : it->second;
}

// A whole number in [lo, hi], or nullopt.
std::optional<long> number_of(const std::string &text, long lo, long hi)
{
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text and trailing characters are refused, so "8" within 1..4096 gives 8, while "8x"
    // and "" give nullopt.
    if (text.empty() || *end != '\0' || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<double> real_of(const std::string &text)
{
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // !(v > 0) refuses zero, negative values and NaN alike.
    if (text.empty() || *end != '\0' || !(v > 0))
        return std::nullopt;
    return v;
}

// The local address the system would send to the camera from: a UDP socket
// "connected" to the camera's control port (nothing is sent).
std::string local_address_for(GInetAddress *camera)
{
    GError *err = nullptr;
    GPtr<GSocket> sock(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &err));
    if (!sock) {
        g_clear_error(&err);
        return {};
    }
    GPtr<GSocketAddress> to(g_inet_socket_address_new(camera, gvcp_port));
    // Connecting a UDP socket only selects the route and local address; on any failure an empty
    // string comes back, which then fails the INTERFACE check in connect.
    if (!g_socket_connect(sock.get(), to.get(), nullptr, &err)) {
        g_clear_error(&err);
        return {};
    }
    GPtr<GSocketAddress> local(g_socket_get_local_address(sock.get(), &err));
    if (!local) {
        g_clear_error(&err);
        return {};
    }
    gchar *text =
        g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local.get())));
    std::string s = text;
    g_free(text);
    return s;
}

void on_control_lost(ArvDevice *, gpointer data)
{
    // data is the Device passed at connection; it lives on the heap inside a unique_ptr, so the
    // pointer stays valid while s.devices grows.
    static_cast<Device *>(data)->lost = true;
}

std::vector<std::string> offered_formats(ArvCamera *camera)
{
    std::vector<std::string> names;
    guint n = 0;
    GError *err = nullptr;
    const char **list = arv_camera_dup_available_pixel_formats_as_strings(camera, &n, &err);
    // A failure leaves the list empty; only the array is freed, after its names are copied.
    g_clear_error(&err);
    for (guint i = 0; list && i < n; ++i)
        names.emplace_back(list[i]);
    g_free(list);
    return names;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    // {"Mono8", "Mono16"} gives "Mono8, Mono16".
    for (const auto &x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

// Connects the device's camera; 1, or 0 with the failure recorded.
int connect(State &s, Device &d, const std::string &section)
{
    GPtr<GInetAddress> address(g_inet_address_new_from_string(d.address.c_str()));
    if (!address || g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV4)
        return fail(s, e_config_invalid,
                    "[" + section + "] ADDRESS " + d.address + " is not an IPv4 address");
    // With no INTERFACE given, the address the system would route from is used and stored in the
    // device.
    if (d.interface.empty())
        d.interface = local_address_for(address.get());
    GPtr<GInetAddress> local(g_inet_address_new_from_string(d.interface.c_str()));
    if (!local)
        return fail(s, e_config_invalid,
                    "[" + section + "] INTERFACE " + d.interface + " is not an IPv4 address");
    GError *err = nullptr;
    // Opens the camera directly from the local interface at the configured address, with no
    // discovery.
    d.device.reset(arv_gv_device_new(local.get(), address.get(), &err));
    if (!d.device) {
        const std::string why = err ? err->message : "no answer";
        g_clear_error(&err);
        return fail(s, e_device_initialize,
                    "no GigE Vision camera answers at " + d.address + " (from " + d.interface + "): " + why);
    }
    d.camera.reset(arv_camera_new_with_device(d.device.get(), &err));
    if (!d.camera) {
        const std::string why = err ? err->message : "";
        g_clear_error(&err);
        return fail(s, e_device_initialize, "the camera at " + d.address + " cannot be used: " + why);
    }
    // Connected before the device ID check, so a camera that fails that check still holds the
    // handler; free_devices disconnects it.
    d.lostHandler = g_signal_connect(d.device.get(), "control-lost", G_CALLBACK(on_control_lost), &d);
    const char *serial = arv_camera_get_device_serial_number(d.camera.get(), nullptr);
    const char *id = arv_camera_get_device_id(d.camera.get(), nullptr);
    // An empty DEVICE ID accepts any camera; otherwise it must equal the serial number or the
    // device ID.
    if (!d.deviceId.empty() && !(serial && d.deviceId == serial) && !(id && d.deviceId == id))
        return fail(s, e_device_initialize,
                    "the camera at " + d.address + " is " + (id ? id : "?") + ", not " + d.deviceId);
    return 1;
}

// The input's modes: the mode sections, else every format the camera offers that qx takes.
int read_modes(State &s, const Sections &ini, Device &d, Input &in, const std::string &section)
{
    ArvCamera *camera = d.camera.get();
    const std::vector<std::string> offered = offered_formats(camera);
    gint sensorW = 0, sensorH = 0;
    GError *err = nullptr;
    arv_camera_get_sensor_size(camera, &sensorW, &sensorH, &err);
    g_clear_error(&err);
    const bool binning = arv_camera_is_binning_available(camera, nullptr);
    // Mode sections are read from MODE1 and stop at the first gap: MODE1, MODE2 and MODE4 give two
    // modes.
    for (int k = 1; k <= 8; ++k) {
        const std::string name = section + " MODE" + std::to_string(k);
        auto it = ini.find(name);
        if (it == ini.end())
            break;
        const Keys &keys = it->second;
        Mode m;
        // Input 11 with MODE3 gives mode ID 113.
        m.id = in.id * 10 + k;
        m.keys = keys;
        const std::string format = value_of(keys, "PIXEL FORMAT");
        if (format.empty())
            return fail(s, e_config_invalid, "[" + name + "] gives no PIXEL FORMAT");
        m.format = find_pixel_format(format);
        if (!m.format)
            return fail(s, e_invalid_mode,
                        "pixel format " + format + " is not one qx takes (" + pixel_format_names() + ")");
        if (std::find(offered.begin(), offered.end(), format) == offered.end())
            return fail(s, e_invalid_mode,
                        "the camera at " + d.address + " does not offer pixel format " + format +
                            " (it offers " + joined(offered) + ")");
        const auto bin = number_of(value_of(keys, "BINNING", "1"), 1, 16);
        // BINNING defaults to 1, must be 1..16, and above 1 needs a camera that offers binning.
        if (!bin || (*bin > 1 && !binning))
            return fail(s, e_invalid_mode,
                        "[" + name + "] BINNING " + value_of(keys, "BINNING") + " is not one the camera at " +
                            d.address + " takes");
        m.binning = static_cast<int>(*bin);
        // Width and height default to the sensor size and must lie in 1..sensor; if the sensor
        // size could not be read it stays 0, and every value, the default included, fails.
        const auto w = number_of(value_of(keys, "WIDTH", std::to_string(sensorW)), 1, sensorW);
        const auto h = number_of(value_of(keys, "HEIGHT", std::to_string(sensorH)), 1, sensorH);
        if (!w || !h)
            return fail(s, e_config_invalid,
                        "[" + name + "] WIDTH or HEIGHT is beyond the sensor (" + std::to_string(sensorW) +
                            " x " + std::to_string(sensorH) + ")");
        m.width = static_cast<int>(*w);
        m.height = static_cast<int>(*h);
        // Rate and exposure are set only when their keys are present, and the assignment inside
        // the test stores the parsed value.
        if (keys.count("DATA RATE") && !(m.rate = real_of(value_of(keys, "DATA RATE"))))
            return fail(s, e_config_invalid, "[" + name + "] DATA RATE is not a positive number");
        if (keys.count("EXPOSURE") && !(m.exposure = real_of(value_of(keys, "EXPOSURE"))))
            return fail(s, e_config_invalid, "[" + name + "] EXPOSURE is not a positive number");
        m.name =
            value_of(keys, "NAME", m.binning > 1 ? format + " binning " + std::to_string(m.binning) : format);
        in.modes.push_back(std::move(m));
    }
    // The fallback runs only when no mode section exists: each offered format qx takes becomes a
    // full-sensor mode, with IDs in.id*10+1 up to +7, at most seven.
    if (in.modes.empty()) {
        for (const auto &format : offered) {
            const PixelFormat *f = find_pixel_format(format);
            if (!f || in.modes.size() == 7)
                continue;
            Mode m;
            m.id = in.id * 10 + static_cast<int>(in.modes.size()) + 1;
            m.name = format;
            m.format = f;
            m.width = sensorW;
            m.height = sensorH;
            in.modes.push_back(std::move(m));
        }
        if (in.modes.empty())
            return fail(s, e_invalid_mode,
                        "the camera at " + d.address + " offers none of the pixel formats qx takes (" +
                            pixel_format_names() + "); it offers " + joined(offered));
    }
    return 1;
}

} // namespace

int init_devices(State &s, const std::string &iniName)
{
    std::string path = iniName;
    // A bare file name with no slash or backslash is looked for under SystemRoot; any path is used
    // as given.
    if (iniName.find_first_of("/\\") == std::string::npos) {
        const char *root = std::getenv("SystemRoot");
        if (!root)
            return fail(s, e_no_file, "SystemRoot is not set: cannot find " + iniName);
        path = std::string(root) + "/" + iniName;
    }
    const auto ini = read_ini(path);
    if (!ini)
        return fail(s, e_no_file, "cannot read " + path);
    // ACQDEVICE1 to ACQDEVICE3, stopping at the first missing section.
    for (int n = 1; n <= 3; ++n) {
        const std::string section = "ACQDEVICE" + std::to_string(n);
        auto it = ini->find(section);
        if (it == ini->end())
            break;
        const Keys &keys = it->second;
        auto d = std::make_unique<Device>();
        d->id = n;
        d->keys = keys;
        d->name = value_of(keys, "NAME", section);
        d->address = value_of(keys, "ADDRESS");
        d->interface = value_of(keys, "INTERFACE");
        d->deviceId = value_of(keys, "DEVICE ID");
        if (d->address.empty())
            return fail(s, e_config_invalid,
                        "[" + section +
                            "] gives no ADDRESS (cameras are opened by address, never looked for)");
        const auto buffers = number_of(value_of(keys, "GRAB DATA BUFFERS", "8"), 1, 4096);
        if (!buffers)
            return fail(s, e_config_invalid, "[" + section + "] GRAB DATA BUFFERS is not 1 to 4096");
        d->buffers = static_cast<int>(*buffers);
        const std::string trigger = value_of(keys, "TRIGGER", "FREE");
        // Only the all-upper and all-lower spellings are accepted.
        if (trigger == "FREE" || trigger == "free")
            d->trigger = Trigger::free_run;
        else if (trigger == "SOFTWARE" || trigger == "software")
            d->trigger = Trigger::software;
        else if (trigger == "HARDWARE" || trigger == "hardware")
            d->trigger = Trigger::hardware;
        else
            return fail(s, e_config_invalid,
                        "[" + section + "] TRIGGER " + trigger + " is not FREE, SOFTWARE or HARDWARE");
        d->triggerSource = value_of(keys, "TRIGGER SOURCE", "Line0");
        Device &dev = *d;
        // The device is stored before connecting, so a failure below leaves it in s.devices for
        // free_devices to release; dev still refers to it after the move.
        s.devices.push_back(std::move(d));
        if (!connect(s, dev, section))
            return 0;
        Input in;
        // ACQDEVICE2 gives input ID 21.
        in.id = dev.id * 10 + 1;
        const char *model = arv_camera_get_model_name(dev.camera.get(), nullptr);
        const char *serial = arv_camera_get_device_serial_number(dev.camera.get(), nullptr);
        const std::string inputSection = section + " INPUT1";
        if (auto ik = ini->find(inputSection); ik != ini->end())
            in.keys = ik->second;
        in.name =
            value_of(in.keys, "NAME", std::string(model ? model : "camera") + " " + (serial ? serial : ""));
        if (!read_modes(s, *ini, dev, in, inputSection))
            return 0;
        dev.inputs.push_back(std::move(in));
    }
    // Reached with no devices only when ACQDEVICE1 is missing.
    if (s.devices.empty())
        return fail(s, e_config_invalid, path + " names no camera (section [ACQDEVICE1], key ADDRESS)");
    return 1;
}

void free_devices(State &s)
{
    // The device is closed first; the handlers are disconnected while their devices still exist,
    // and only then are the devices released.
    close_device(s);
    for (auto &d : s.devices)
        if (d->device && d->lostHandler)
            g_signal_handler_disconnect(d->device.get(), d->lostHandler);
    s.devices.clear();
    s.device = nullptr;
    s.input = nullptr;
    s.mode = nullptr;
    // The cursors and the selection are reset so that nothing points into the released devices.
    s.deviceCursor = s.inputCursor = s.modeCursor = 0;
    s.cfgPath.clear();
}

} // namespace qx::gige
