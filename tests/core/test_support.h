// Everything the core tests share, in one include: notification recorder,
// scratch directory, HEX file writer, independent frame checks, reference
// tools and the UDP peer.
#pragma once
#include "tests/core/frame_check.h"
#include "tests/core/hex_writer.h"
#include "tests/core/notification_recorder.h"
#include "tests/core/temp_dir.h"
#include "tests/core/tool_runner.h"
#include "tests/core/udp_peer.h"
