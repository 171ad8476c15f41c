// Looking for GigE Vision cameras: one discovery broadcast on one named network
// interface, for the user's command that lists cameras.  The frame-grabber library
// never does this (it opens cameras by address); tests never do it either.
#pragma once

#include <string>
#include <vector>

namespace qx::gige {

struct CameraInfo {
    std::string address; // IPv4, dotted
    std::string mac;     // aa:bb:cc:dd:ee:ff
    std::string manufacturer, model, version, serial, userName;
};

// Sends the broadcast from the interface's IPv4 address to its broadcast address and
// gathers the answers that arrive within timeoutMs.  False, with *error, when the
// interface has no IPv4 broadcast address or the socket fails.
bool discover(const std::string &interface, int timeoutMs, std::vector<CameraInfo> *found,
              std::string *error);

} // namespace qx::gige
