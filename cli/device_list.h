// vexlo-cli list: the matching USB HID devices (node, ids, serial number,
// manufacturer, product; with --probe each one's versions) and the serial
// ports that may lead to a device, as lines or, with --json, as one JSON
// array.
#pragma once
#include "cli/loader_session.h"
#include "links/hid_backend.h"

#include <cstdio>

// EXIT_OK when a matching USB device is attached, EXIT_LINK when none is
// (the serial ports are listed either way; a port cannot be told to be a
// device's without talking to it).
int ListDevices(const LinkChoice& usb, links::IHidBackend& hid, bool probe, bool json, std::FILE* out);
