// System tests' handle on the cloud stand-in (tools/cloud_standin.py): starts the test broker and
// the stand-in on a loopback address of their own, and sends it control commands.
//
//   CloudStandin cloud;
//   ASSERT_TRUE(cloud.start(device_dir + "/coprocessor/keystore/root.pem", dir));
//   ... point the device at cloud.broker_url(), trust cloud.ca_pem() ...
//   const std::string reply = cloud.command("code");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quilbex_test {

class CloudStandin {
public:
    static constexpr const char* kHost = "127.0.3.1";

    CloudStandin() = default;
    ~CloudStandin();
    CloudStandin(const CloudStandin&) = delete;
    CloudStandin& operator=(const CloudStandin&) = delete;

    // Starts broker and stand-in with `device_ca` as the broker's CA file; work files go to `dir`.
    bool start(const std::string& device_ca, const std::string& dir);
    void stop();

    // One command line; its JSON reply line ("" when the stand-in did not answer).
    std::string command(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(60));

    std::string broker_url() const {
        return "mqtts://" + std::string(kHost) + ":" + std::to_string(tls_port_);
    }
    // The test CA that signed the broker's certificate (PEM text).
    std::string ca_pem() const;
    const std::string& log_path() const {
        return log_;
    }

    // A member of a JSON reply: a string as it stands, a number or bool as text; "" when missing.
    static std::string field(const std::string& json, const char* name);
    // The decoded "payload" (base64) of a message reply.
    static std::string payload(const std::string& json);
    static std::string base64(const std::string& bytes);

private:
    pid_t pid_ = -1;
    int control_fd_ = -1;
    int out_fd_ = -1;
    int tls_port_ = 0;
    std::string ca_path_;
    std::string log_;
    std::string pending_;
};

} // namespace quilbex_test
