// One callback with its context, set from the application thread and called from service threads.
// Clearing it waits only for a call that is running, so once set(nullptr, ...) returns the old
// callback is not running and is not called again. The callback must not set the slot itself.
#pragma once

#include <mutex>

template <typename Callback>
class SettingsCallbackSlot {
public:
    void set(Callback callback, void* context) {
        std::lock_guard<std::mutex> running(running_);
        std::lock_guard<std::mutex> guard(lock_);
        callback_ = callback;
        context_ = context;
    }

    /** Calls the callback (when one is set) with `args...` and the context. */
    template <typename... Args>
    void call(Args... args) {
        std::lock_guard<std::mutex> running(running_);
        Callback callback;
        void* context;
        {
            std::lock_guard<std::mutex> guard(lock_);
            callback = callback_;
            context = context_;
        }
        if(callback) callback(args..., context);
    }

private:
    std::mutex lock_; // guards the callback and its context
    std::mutex running_; // held while the callback runs
    Callback callback_ = nullptr;
    void* context_ = nullptr;
};
