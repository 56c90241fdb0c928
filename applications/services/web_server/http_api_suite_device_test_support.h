// One running device for a whole test suite: started with its control socket in the suite's folder,
// and ready once its API answers. Private to the API system tests.
#pragma once

#include "http_api_test_client.h"

#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace http_api_test {

/** Starts `sim` with the control socket "<dir>/control.sock" and waits (with bounds for a loaded
 * host running the sanitizer builds) for "Startup complete" and the first answer of the API. */
inline void start_suite_device(quilbex_test::SimProcess& sim, const std::string& dir) {
    quilbex_test::SimProcess::Options options;
    options.extra_args = {"--control", dir + "/control.sock"};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(60))) << sim.output() << sim.error_output();
    ASSERT_TRUE(wait_until_answering("127.0.2.1", sim.host_port(80))) << sim.output();
}

} // namespace http_api_test
