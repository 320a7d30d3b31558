// Transports for the simulated device: UDP (every system), a serial port
// (every system: a tty device on Linux, a COM port on Windows) and a
// pseudo-terminal (Linux).
#pragma once
#include "sim/sim_pty_server.h"
#include "sim/sim_serial_server.h"
#include "sim/sim_udp_server.h"
