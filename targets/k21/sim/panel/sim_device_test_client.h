// Test helper: a running quilbex-sim on a fresh device folder with a connection to its control
// socket and a shell session on its USB interface.
#pragma once

#include "sim_panel_test_client.h"
#include "sim_process.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace panel_test {

struct RunningDevice {
    quilbex_test::SimProcess sim;
    Stream control;
    Stream shell;
    std::string control_dir; // the control socket's temporary folder, removed at the end

    ~RunningDevice() {
        control.close();
        shell.close();
        std::error_code ec;
        if(!control_dir.empty()) std::filesystem::remove_all(control_dir, ec);
    }

    // Starts it (the control socket in a temporary folder named after `name`), waits for "Startup
    // complete" and connects the control socket and the shell; false, with the reason in `error`,
    // when any of that fails. `options` may name a device folder (and more arguments).
    bool start(const char* name, std::string& error, quilbex_test::SimProcess::Options options = {}) {
        control_dir = quilbex_test::SimProcess::make_temp_dir(name);
        const std::string socket_path = control_dir + "/control.sock";
        options.extra_args.insert(options.extra_args.end(), {"--control", socket_path});
        if(!sim.start(options) || !sim.wait_for("Startup complete", std::chrono::seconds(30))) {
            error = "no \"Startup complete\":\n" + sim.output();
            return false;
        }
        if(!control.connect_unix(socket_path)) {
            error = "no control socket";
            return false;
        }
        if(!shell.connect_tcp("127.0.2.1", sim.host_port(23)) || !shell.wait_for(">: ")) {
            error = "no shell prompt: " + shell.received();
            return false;
        }
        return true;
    }

    // One shell command: what comes back up to and with the next prompt ("<no prompt>" when it
    // does not come within 10 s).
    std::string run(const std::string& command) {
        const size_t start = shell.received().size();
        if(!shell.send_text(command + "\r\n") || !shell.wait_for("\r\n>: ", std::chrono::seconds(10)))
            return "<no prompt>";
        return shell.received().substr(start);
    }
};

} // namespace panel_test
