// Private to the TCP shell and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cli_socket {

/** Device port of the shell. */
constexpr uint16_t kPort = 23;
/** Shell connections open at the same time. One more closes the session idle longest (at its prompt,
 * nothing in or out for kEvictIdleMs); when none is that idle, it is refused with kTooManyText. */
constexpr size_t kMaxConnections = 8;
constexpr uint64_t kEvictIdleMs = 60000;
/** Each direction of a connection's pipe pair. */
constexpr size_t kPipeSize = 8192;

/** Word mark and notice written to a client while the network core is overloaded (467 bytes). */
inline constexpr std::string_view kOverloadText =
    "\r\n"
    "\033[1;38;2;0;200;255m  ___  _   _ ___ _    \033[38;2;255;200;0m___ _____  __\033[0m\r\n"
    "\033[1;38;2;0;170;255m / _ \\| | | |_ _| |   \033[38;2;255;170;0m| _ ) __\\ \\/ /\033[0m\r\n"
    "\033[1;38;2;0;140;255m| (_) | |_| || || |__ \033[38;2;255;140;0m| _ \\ _| >  < \033[0m\r\n"
    "\033[1;38;2;0;110;255m \\__\\_\\\\___/|___|____|\033[38;2;255;110;0m|___/___/_/\\_\\\033[0m\r\n"
    "\033[2;37m                            desk status display\033[0m\r\n"
    "\r\n"
    "\033[91mNetwork stack overloaded. Close some connections (HTTP, CLI) and try again later.\033[0m\r\n";
static_assert(kOverloadText.size() == 467);

/** Written to a client beyond kMaxConnections. */
inline constexpr std::string_view kTooManyText =
    "\033[91mToo many shell connections are open. Close one and try again later.\033[0m\r\n";

/** Shell connections open now. */
size_t open_connections();

} // namespace cli_socket
