// The names the window and command-line tests use for the simulator's HID
// device (sim/sim_hid_backend.h), which stands in for hidapi.
#pragma once
#include "sim/sim_hid_backend.h"

namespace vexlo_test {

using Report = sim::HidReport;
using FakeHidDevice = sim::CSimHidDevice;
using FakeHidBackend = sim::CSimHidBackend;

}  // namespace vexlo_test
