// The command shell on TCP port 23.
//
// The listener and every socket operation run on the TCP/IP thread. Each accepted connection gets a
// thread "CliSocketClient" with its own event loop, a pipe pair and a shell on the far side of the
// pipe. The connection thread never touches the socket: it hands jobs to the TCP/IP thread and waits
// until each has run. The TCP/IP thread never waits for the connection thread or the shell: it moves
// only as many bytes into the pipe as there is room for and takes only what is already there.
#include "cli_socket.h"
#include "cli_socket_internal.h"

#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <cli_main_commands.h>
#include <containers/pipe.h>
#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <network.h>
#include <network_host.h>
#include <sysctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#define TAG_SERVER "CliSocketServer"
#define TAG_CLIENT "CliSocketClient"

namespace cli_socket {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using network::TcpConnectionPtr;
using network::TcpipBusy;

/** Largest batch of output handed to the socket at once. */
constexpr size_t kBatchMax = 65535;
/** Output is taken from the pipe in pieces of this size. */
constexpr size_t kCopyPiece = 256;
/** Largest move of input into the pipe at once. */
constexpr size_t kInputMax = 8192;
/** How long the last output may take to leave before the connection is reset. */
constexpr auto kCloseLinger = std::chrono::seconds(5);

enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    CliSocketClientEventAll = 7,
};

std::atomic<size_t> g_open{0};

/** The connection's side on the TCP/IP thread; only the TCP/IP thread reads or changes it. Socket
 * completions hold it, so it outlives the connection thread's objects: `flag` and `pipe` are valid
 * only while `attached`. */
struct TcpSide {
    TcpConnectionPtr connection; // null once the connection is gone
    bool attached = false;
    PipeSide* pipe = nullptr; // own_pipe
    OrvoEventFlag* flag = nullptr; // the connection thread's event flag
    bool reading = false; // a wait for input is pending
    // The pipe is full: input waits in the socket's receive window. Also read by the connection
    // thread, which asks for a move only then (the shell frees space at every read).
    std::atomic<bool> input_blocked{false};
    bool writing = false; // a batch is on its way to the client
    bool closing = false; // the thread has torn down: close after the last batch
    std::vector<uint8_t> batch;
    std::vector<uint8_t> tail; // output left in the pipe at the tear-down
    std::shared_ptr<asio::steady_timer> linger;
    std::vector<uint8_t> input;
    // For the eviction of idle sessions
    uint64_t last_activity = 0; // tick of the last input or output
    std::atomic<CliShell*> shell{nullptr}; // valid while `attached`
    bool evicted = false; // closed to make room; on its way out
};
using TcpSidePtr = std::shared_ptr<TcpSide>;

/** The sessions that hold a shell, TCP/IP thread only. */
std::vector<TcpSidePtr> g_sessions;

void forget_session(const TcpSidePtr& side) {
    g_sessions.erase(std::remove(g_sessions.begin(), g_sessions.end(), side), g_sessions.end());
}

struct CliSocketClient {
    TcpSidePtr side;
    std::string address; // peer, for the log lines
    uint16_t port = 0;
    network::SharedSemaphore tcpip_semaphore; // each job holds it too: see network::shared_semaphore
    OrvoEventLoop* event_loop = nullptr;
    PipeSide* own_pipe = nullptr;
    PipeSide* shell_pipe = nullptr;
    CliRegistry* main_registry = nullptr;
    CliShell* shell = nullptr;
    OrvoEventFlag* event_flag = nullptr;
};

/** Runs `job` on the TCP/IP thread and waits until it has run. */
template <typename Job>
void run_job(CliSocketClient* client, Job job) {
    TcpSidePtr side = client->side;
    network::SharedSemaphore done = client->tcpip_semaphore;
    network::tcpip_post([side, done, job] {
        job(side);
        orvo_semaphore_release(done.get());
    });
    orvo_check(orvo_semaphore_acquire(done.get(), OrvoWaitForever) == OrvoStatusOk);
}

void raise(const TcpSidePtr& side, uint32_t events) {
    if(side->attached) orvo_event_flag_set(side->flag, events);
}

/** Writes a fixed text to a client that gets no shell, then closes its connection. */
void send_and_close(const TcpConnectionPtr& connection, std::string_view text) {
    asio::async_write(connection->socket(), asio::buffer(text.data(), text.size()),
                      [connection](const boost::system::error_code&, size_t) {
                          TcpipBusy busy;
                          if(connection->close()) connection->abort();
                      });
}

// ---- Closing, TCP/IP thread ----

void close_now(const TcpSidePtr& side) {
    if(side->linger) side->linger->cancel();
    if(!side->connection) return;
    if(boost::system::error_code error = side->connection->close()) {
        ORVO_LOG_W(TAG_CLIENT, "tcp_close failed with err %d, aborting", error.value());
        side->connection->abort();
    }
    side->connection.reset();
}

/** From the tear-down on, a client that stops reading cannot keep the connection: whatever is still
 * on its way after kCloseLinger is dropped with a reset. */
void arm_linger(const TcpSidePtr& side) {
    side->linger = std::make_shared<asio::steady_timer>(network::tcpip_context(), kCloseLinger);
    side->linger->async_wait([side](const boost::system::error_code& error) {
        TcpipBusy busy;
        if(error || !side->connection) return;
        side->connection->abort();
        side->connection.reset();
    });
}

/** After the tear-down: the last output still goes out before our FIN. */
void finish_close(const TcpSidePtr& side) {
    if(!side->connection) return;
    if(side->tail.empty()) {
        close_now(side);
        return;
    }
    side->writing = true;
    asio::async_write(side->connection->socket(), asio::buffer(side->tail),
                      [side](const boost::system::error_code&, size_t) {
                          TcpipBusy busy;
                          side->writing = false;
                          close_now(side);
                      });
}

/** The TCP stack reported an error: the connection is gone. */
void connection_gone(const TcpSidePtr& side) {
    if(side->connection) side->connection->abort();
    side->connection.reset();
    raise(side, CliSocketClientEventDisconnected);
}

// ---- Input (client -> shell), TCP/IP thread ----

void input_move(const TcpSidePtr& side);

void input_wait(const TcpSidePtr& side) {
    if(!side->attached || !side->connection || side->reading || side->input_blocked) return;
    side->reading = true;
    side->connection->socket().async_wait(tcp::socket::wait_read, [side](const boost::system::error_code& error) {
        TcpipBusy busy;
        side->reading = false;
        if(!side->attached || !side->connection || error == asio::error::operation_aborted) return;
        if(error) {
            connection_gone(side);
            return;
        }
        input_move(side);
    });
}

/** Moves as much input as the pipe has room for; what does not fit stays in the socket, whose
 * receive window holds the client back until the shell reads. */
void input_move(const TcpSidePtr& side) {
    if(!side->attached || !side->connection) return;
    size_t space = std::min(pipe_spaces_available(side->pipe), kInputMax);
    if(space == 0) {
        side->input_blocked = true;
        // The shell may have read between the look and the flag, without seeing the flag: look again.
        space = std::min(pipe_spaces_available(side->pipe), kInputMax);
        if(space == 0) return;
        side->input_blocked = false;
    }
    side->input.resize(space);
    boost::system::error_code error;
    const size_t received = side->connection->socket().read_some(asio::buffer(side->input), error);
    if(error == asio::error::would_block || error == asio::error::try_again) {
        input_wait(side);
        return;
    }
    if(error == asio::error::eof) {
        // The client closed its side.
        raise(side, CliSocketClientEventDisconnected);
        return;
    }
    if(error) {
        connection_gone(side);
        return;
    }
    // Never blocks: the pipe had room for `space` bytes and only this thread fills it.
    pipe_send(side->pipe, side->input.data(), received);
    side->last_activity = orvo_get_tick();
    input_wait(side);
}

// ---- Output (shell -> client), TCP/IP thread ----

/** Takes up to `limit` bytes from the pipe in pieces of kCopyPiece. */
void take_output(const TcpSidePtr& side, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    uint8_t copy_buf[kCopyPiece];
    size_t left = std::min(limit, pipe_bytes_available(side->pipe));
    while(left > 0) {
        const size_t piece = pipe_receive(side->pipe, copy_buf, std::min(left, kCopyPiece));
        if(piece == 0) break;
        out.insert(out.end(), copy_buf, copy_buf + piece);
        left -= piece;
    }
}

void output_start(const TcpSidePtr& side) {
    if(!side->connection) {
        ORVO_LOG_E(TAG_CLIENT, "Socket is null, not copying sh->cl");
        return;
    }
    if(!side->connection->is_open()) {
        ORVO_LOG_E(TAG_CLIENT, "%s:%d not established: %d", side->connection->remote_address().c_str(),
                   side->connection->remote_port(), 0);
        return;
    }
    if(side->writing || pipe_bytes_available(side->pipe) == 0) return;
    take_output(side, side->batch, kBatchMax);
    side->last_activity = orvo_get_tick();
    side->writing = true;
    asio::async_write(side->connection->socket(), asio::buffer(side->batch),
                      [side](const boost::system::error_code& error, size_t) {
                          TcpipBusy busy;
                          side->writing = false;
                          side->batch.clear();
                          if(side->closing) {
                              finish_close(side);
                              return;
                          }
                          if(error && error != asio::error::operation_aborted) {
                              // The peer is gone: the session ends, whatever command runs.
                              ORVO_LOG_E(TAG_CLIENT, "tcp_write error");
                              connection_gone(side);
                              return;
                          }
                          if(!error) raise(side, CliSocketClientEventTcpTxDone);
                      });
}

// ---- Connection thread ----

void on_data_arrived(PipeSide*, void* context) {
    run_job(static_cast<CliSocketClient*>(context), [](const TcpSidePtr& side) { output_start(side); });
}

void on_space_freed(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(!client->side->input_blocked.exchange(false)) return;
    run_job(client, [](const TcpSidePtr& side) { input_move(side); });
}

void on_pipe_broken(PipeSide*, void* context) {
    orvo_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

void stop_watching_pipe(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, OrvoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, nullptr, OrvoEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, nullptr, OrvoEventLoopEventFlagEdge);
}

void on_event(OrvoEventLoopObject*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = orvo_event_flag_clear(client->event_flag, CliSocketClientEventAll);
    if(events & OrvoFlagError) return;
    if(events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        stop_watching_pipe(client);
        orvo_event_loop_stop(client->event_loop);
        return;
    }
    if((events & CliSocketClientEventTcpTxDone) && pipe_bytes_available(client->own_pipe) > 0) {
        run_job(client, [](const TcpSidePtr& side) { output_start(side); });
    }
}

int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->tcpip_semaphore = network::shared_semaphore(1, 0);

    if(netstat_is_overloaded(true)) {
        run_job(client, [](const TcpSidePtr& side) {
            if(side->connection) send_and_close(side->connection, kOverloadText);
            side->connection.reset();
            forget_session(side);
        });
        delete client;
        g_open--;
        return 0;
    }

    client->event_loop = orvo_event_loop_alloc();
    client->event_flag = orvo_event_flag_alloc();
    orvo_event_loop_subscribe_event_flag(client->event_loop, client->event_flag, OrvoEventLoopEventIn, on_event, client);
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, on_data_arrived, OrvoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, on_space_freed, OrvoEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, on_pipe_broken, OrvoEventLoopEventFlagEdge);
    run_job(client, [pipe = client->own_pipe, flag = client->event_flag](const TcpSidePtr& side) {
        side->pipe = pipe;
        side->flag = flag;
        side->attached = true;
        if(!side->connection) {
            raise(side, CliSocketClientEventDisconnected);
            return;
        }
        boost::system::error_code error;
        side->connection->socket().non_blocking(true, error);
        // A terminal: each batch leaves at once instead of waiting for the ACK of the last one.
        side->connection->socket().set_option(tcp::no_delay(true), error);
        input_wait(side);
    });

    client->main_registry = static_cast<CliRegistry*>(orvo_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    client->side->shell = client->shell;
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);

    ORVO_LOG_D(TAG_CLIENT, "Started for %s:%d", client->address.c_str(), client->port);
    orvo_event_loop_run(client->event_loop);

    bool gone = false;
    run_job(client, [&gone](const TcpSidePtr& side) {
        gone = !side->connection;
        side->attached = false;
        side->shell = nullptr;
        forget_session(side);
        side->closing = true;
        if(side->connection) take_output(side, side->tail, kBatchMax);
        side->pipe = nullptr;
        side->flag = nullptr;
        if(side->connection) arm_linger(side);
        // With a batch on its way, its completion closes the connection.
        if(!side->writing) finish_close(side);
    });
    ORVO_LOG_D(TAG_CLIENT, "Stopped for %s:%d", gone ? "NULL" : client->address.c_str(), gone ? 0 : client->port);

    stop_watching_pipe(client);
    pipe_detach_from_event_loop(client->own_pipe);
    // Breaks the shell's side: the shell ends and frees it.
    pipe_free(client->own_pipe);
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    orvo_event_loop_unsubscribe(client->event_loop, client->event_flag);
    orvo_event_flag_free(client->event_flag);
    orvo_event_loop_free(client->event_loop);
    orvo_record_close(RECORD_CLI);
    delete client;
    g_open--;
    return 0;
}

void client_thread_state(OrvoThread* thread, OrvoThreadState state, void*) {
    if(state == OrvoThreadStateStopped) orvo_thread_free(thread);
}

// ---- Listener, TCP/IP thread ----

/** Sessions that hold their place: those closed to make room are on their way out. */
size_t live_sessions() {
    return static_cast<size_t>(
        std::count_if(g_sessions.begin(), g_sessions.end(), [](const TcpSidePtr& side) { return !side->evicted; }));
}

/** Closes the session that has been idle longest, if one is idle enough: at its prompt, no command
 * running, no input or output for kEvictIdleMs. False when every session is in use. */
bool evict_idle_session() {
    const uint64_t now = orvo_get_tick();
    TcpSidePtr oldest;
    for(const TcpSidePtr& side : g_sessions) {
        CliShell* shell = side->shell.load();
        if(side->evicted || !side->attached || !shell) continue;
        if(cli_shell_is_running_command(shell) || now - side->last_activity < kEvictIdleMs) continue;
        if(!oldest || side->last_activity < oldest->last_activity) oldest = side;
    }
    if(!oldest) return false;
    ORVO_LOG_I(TAG_SERVER, "Closing a session idle for %llu s to make room",
               static_cast<unsigned long long>((now - oldest->last_activity) / 1000));
    oldest->evicted = true;
    raise(oldest, CliSocketClientEventDisconnected);
    return true;
}

void on_accept(const boost::system::error_code& error, TcpConnectionPtr connection) {
    if(error) {
        ORVO_LOG_E(TAG_SERVER, "Error accepting connection: %d", error.value());
        return;
    }
    const char* address = connection->remote_address().c_str();
    const int port = connection->remote_port();
    // The interface whose listener took the connection decides, never the peer's address.
    if(connection->iface() == network::Iface::Wifi && !sysctl_get_cli_wifi_enabled()) {
        ORVO_LOG_I(TAG_SERVER, "Rejected WiFi CLI from %s:%d (disabled by sysctl)", address, port);
        connection->abort();
        return;
    }
    if(!connection->counted()) {
        // The socket pools are full: the same answer as an overloaded stack.
        ORVO_LOG_W(TAG_SERVER, "Refused %s:%d: socket pools full", address, port);
        send_and_close(connection, kOverloadText);
        return;
    }
    if(live_sessions() >= kMaxConnections && !evict_idle_session()) {
        ORVO_LOG_W(TAG_SERVER, "Refused %s:%d: %u shell connections open", address, port,
                   static_cast<unsigned>(kMaxConnections));
        send_and_close(connection, kTooManyText);
        return;
    }
    ORVO_LOG_I(TAG_SERVER, "Accepted %s:%d", address, port);
    g_open++;
    auto* client = new CliSocketClient;
    client->side = std::make_shared<TcpSide>();
    client->side->connection = std::move(connection);
    client->side->last_activity = orvo_get_tick();
    g_sessions.push_back(client->side);
    client->address = client->side->connection->remote_address();
    client->port = client->side->connection->remote_port();
    OrvoThread* thread = orvo_thread_alloc_ex("CliSocketClient", 2048, client_thread, client);
    orvo_thread_set_state_callback(thread, client_thread_state);
    orvo_thread_start(thread);
}

} // namespace

size_t open_connections() {
    return g_open.load();
}

} // namespace cli_socket

extern "C" void cli_socket_on_system_start(void) {
    // Kept open: the network core stays up for the listener's whole run.
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    network::TcpListenerConfig config;
    config.device_port = cli_socket::kPort;
    // The device's own loopback has no shell: nothing running on the device can reach it.
    config.ifaces = {network::Iface::Usb, network::Iface::Wifi};
    config.backlog = 32;
    config.tag = TAG_SERVER;
    config.on_accept = cli_socket::on_accept;
    network::tcp_listen(std::move(config));
    ORVO_LOG_I(TAG_SERVER, "Started");
    network_deinit_current_thread(network);
}
