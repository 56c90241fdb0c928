// The co-processor stand-in as a separate process: serves the socket line at `path` (listening;
// the device connects), one device at a time. The chip keeps running between connections.
#pragma once

#include <atomic>
#include <string>

#include "sim_coprocessor.h"

struct SimCoprocessorServerOptions {
    std::string socket_path;
    std::string build_hash; // empty: this build's hash
    SimCoprocessorFault fault = SimCoprocessorFault::None;
    std::string state_dir; // the chip's state (key store); empty: kept in memory
};

// Runs until `stop` becomes true (checked every few milliseconds). Returns 0, or 1 when the socket
// cannot be set up (the reason on stderr). The control functions of sim_coprocessor.h act on this
// chip while it runs.
int sim_coprocessor_serve(const SimCoprocessorServerOptions& options, const std::atomic<bool>& stop);

// Parses a fault name: "none", "absent", "wrong-hash", "corrupt-frame", "stalled-flow".
bool sim_coprocessor_parse_fault(const std::string& name, SimCoprocessorFault& fault);

// One line of the stand-in process's command input (its standard input), acting on the chip of this
// process. Returns the reply line: "ok", a value, or "error: ..." with the usage.
//   button <ok|back|start> <press|release>   a key of the co-processor
//   switch <kivo|status|off|apps|settings|0-4>  the mode switch
//   encoder <detents>                         one message per detent, sign = direction
//   fault <none|absent|wrong-hash|corrupt-frame|stalled-flow>
//   lights                                    what the status lights show
//   linked                                    "yes" or "no"
//   tls-silent <on|off>                       TlsCrypto requests go unanswered or are served
std::string sim_coprocessor_command(const std::string& line);
