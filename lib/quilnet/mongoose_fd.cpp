// Descriptors of other libraries watched by a manager, and name lookups for them.
#include "mongoose_fd.h"
#include "mongoose_internal.h"

#include <core/log.h>

#include <memory>
#include <string>

// Wraps descriptors in Asio waits and turns their completions into C callbacks, without reading or
// writing any data itself. A watch starts one-shot waits through arm; each completion goes to
// ready, which calls the owner's function and arms again. Name lookups are separate: literals,
// empty names and resolver answers are all posted to the manager's context, then meet in one final
// step that applies the address check. The last function sets up a connection that has no socket.
#define TAG "MgFd"

using namespace mg_impl;

// The part that pending waits need is held in a shared State, because their handlers can run after
// the watch itself has been deleted. Each handler keeps its own reference.
struct mg_fd_watch {
    struct State {
        std::optional<asio::posix::stream_descriptor> descriptor;
        mg_fd_watch* owner = nullptr; // cleared when the watch is freed
        unsigned wanted = 0;
        bool read_armed = false;
        bool write_armed = false;
    };
    std::shared_ptr<State> state;
    mg_fd_fn fn = nullptr;
    void* arg = nullptr;
};

namespace {

void arm(mg_fd_watch* w);

void ready(const std::shared_ptr<mg_fd_watch::State>& state, unsigned what, const boost::system::error_code& e) {
    HandlerScope scope;
    // The wait is used up whatever its result, so the flag is cleared before the early return;
    // left set, it would stop arm from ever waiting for this event again.
    if(what == MG_FD_READ) state->read_armed = false;
    if(what == MG_FD_WRITE) state->write_armed = false;
    mg_fd_watch* w = state->owner;
    if(!w || e == asio::error::operation_aborted) return;
    // An error on the descriptor is reported as readiness: the owner's read finds it
    w->fn(w, what, w->arg);
    // The callback may have freed the watch, so the owner is read again from the shared state
    // instead of using w.
    if(state->owner) arm(state->owner);
}

// Starts only the waits that are wanted and not yet pending. If wanted grows from read to read and
// write while a read wait is pending, only the write wait is added.
void arm(mg_fd_watch* w) {
    std::shared_ptr<mg_fd_watch::State> state = w->state;
    if((state->wanted & MG_FD_READ) && !state->read_armed) {
        state->read_armed = true;
        state->descriptor->async_wait(asio::posix::descriptor_base::wait_read,
                                      [state](const boost::system::error_code& e) { ready(state, MG_FD_READ, e); });
    }
    if((state->wanted & MG_FD_WRITE) && !state->write_armed) {
        state->write_armed = true;
        state->descriptor->async_wait(asio::posix::descriptor_base::wait_write,
                                      [state](const boost::system::error_code& e) { ready(state, MG_FD_WRITE, e); });
    }
}

} // namespace

// Returns null for a negative fd or a missing callback. A wanted of 0 is accepted: nothing is
// awaited until mg_fd_watch_want sets a bit.
extern "C" struct mg_fd_watch* mg_fd_watch_add(struct mg_mgr* mgr, int fd, unsigned wanted, mg_fd_fn fn, void* arg) {
    if(fd < 0 || !fn) return nullptr;
    auto* w = new mg_fd_watch();
    w->state = std::make_shared<mg_fd_watch::State>();
    w->state->descriptor.emplace(mgr_impl(mgr)->context, fd);
    w->state->owner = w;
    w->state->wanted = wanted;
    w->fn = fn;
    w->arg = arg;
    arm(w);
    return w;
}

extern "C" void mg_fd_watch_want(struct mg_fd_watch* watch, unsigned wanted) {
    if(!watch) return;
    watch->state->wanted = wanted;
    arm(watch);
}

extern "C" void mg_fd_watch_free(struct mg_fd_watch* watch) {
    if(!watch) return;
    // Cleared first, so that a completion already queued finds no owner and returns without
    // touching the deleted watch.
    watch->state->owner = nullptr;
    boost::system::error_code e;
    watch->state->descriptor->cancel(e);
    // The descriptor belongs to its library: released, never closed here
    (void)watch->state->descriptor->release();
    delete watch;
}

extern "C" void mg_resolve(struct mg_mgr* mgr, const char* host, mg_resolve_fn fn, void* arg) {
    MgrImpl* impl = mgr_impl(mgr);
    const std::string name = host ? host : "";
    auto finish = [fn, arg](const char* error, const asio::ip::address& address) {
        if(error) {
            fn(error, nullptr, arg);
        } else if(!address_allowed(address)) {
            ORVO_LOG_W(TAG, "Not connecting to %s: outside loopback and the device is not online",
                       address.to_string().c_str());
            fn("unreachable (the device is not online)", nullptr, arg);
        } else {
            // The text is a temporary that lasts only for this call, so the callback must copy it
            // to keep it.
            fn(nullptr, address.to_string().c_str(), arg);
        }
    };
    boost::system::error_code e;
    const asio::ip::address literal = asio::ip::make_address(name, e);
    if(!e) {
        // Posted so that the callback does not run inside mg_resolve itself, even though the
        // answer is already known.
        asio::post(impl->context, [finish, literal] {
            HandlerScope scope;
            finish(nullptr, literal);
        });
        return;
    }
    if(name.empty()) {
        asio::post(impl->context, [finish] {
            HandlerScope scope;
            finish("empty host name", {});
        });
        return;
    }
    if(!impl->resolver) impl->resolver = std::make_unique<Resolver>(mgr);
    // The resolver may answer from inside lookup: the answer always goes through the manager's queue
    impl->resolver->lookup(name, [impl, finish](const char* error, const asio::ip::address& found) {
        // The error is copied into a string because the posted handler runs later, when the
        // resolver's pointer may no longer be valid.
        std::optional<std::string> text;
        if(error) text = error;
        asio::post(impl->context, [finish, text, found] {
            HandlerScope scope;
            finish(text ? text->c_str() : nullptr, found);
        });
    });
}

extern "C" struct mg_connection* mg_wakeup_listener(struct mg_mgr* mgr, mg_event_handler_t fn, void* fn_data) {
    mg_wakeup_init(mgr);
    mg_connection* c = conn_alloc(mgr, fn, fn_data);
    // A null return means that no connection was allocated, and no open event is raised.
    if(!c) return nullptr;
    c->is_listening = 1; // no socket: nothing to read or write
    mg_call(c, MG_EV_OPEN, nullptr);
    return c;
}
