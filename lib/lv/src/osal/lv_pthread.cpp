// Default OS layer of the library over pthreads.
#include <pthread.h>

#include <cstring>

#include "lv_os.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(lv_mutex_t::storage), "mutex storage too small");
static_assert(sizeof(pthread_mutex_t) + sizeof(pthread_cond_t) <= sizeof(lv_thread_sync_t::storage), "sync storage too small");

namespace {
pthread_mutex_t* mx(lv_mutex_t* m) { return reinterpret_cast<pthread_mutex_t*>(m->storage.bytes); }
struct Sync {
    pthread_mutex_t m;
    pthread_cond_t c;
};
Sync* sy(lv_thread_sync_t* s) { return reinterpret_cast<Sync*>(s->storage.bytes); }

void* thread_entry(void* arg) {
    auto* t = static_cast<lv_thread_t*>(arg);
    t->callback(t->user_data);
    return nullptr;
}
} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t, void (*callback)(void*), size_t stack_size,
                           void* user_data) {
    thread->callback = callback;
    thread->user_data = user_data;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t host_stack = stack_size * 16;
    if (host_stack < 64 * 1024) host_stack = 64 * 1024;
    pthread_attr_setstacksize(&attr, host_stack);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, thread_entry, thread);
    pthread_attr_destroy(&attr);
    if (r != 0) return LV_RESULT_INVALID;
    pthread_detach(tid);
    if (name) {
        char n[16];
        std::strncpy(n, name, 15);
        n[15] = '\0';
        pthread_setname_np(tid, n);
    }
    thread->handle = reinterpret_cast<void*>(static_cast<uintptr_t>(tid));
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) { return LV_RESULT_INVALID; }

lv_result_t lv_mutex_init(lv_mutex_t* m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_NORMAL);
    int r = pthread_mutex_init(mx(m), &a);
    pthread_mutexattr_destroy(&a);
    m->initialized = (r == 0);
    return r == 0 ? LV_RESULT_OK : LV_RESULT_INVALID;
}
lv_result_t lv_mutex_lock(lv_mutex_t* m) { return pthread_mutex_lock(mx(m)) == 0 ? LV_RESULT_OK : LV_RESULT_INVALID; }
lv_result_t lv_mutex_lock_isr(lv_mutex_t* m) { return lv_mutex_lock(m); }
lv_result_t lv_mutex_unlock(lv_mutex_t* m) { return pthread_mutex_unlock(mx(m)) == 0 ? LV_RESULT_OK : LV_RESULT_INVALID; }
lv_result_t lv_mutex_delete(lv_mutex_t* m) {
    if (!m->initialized) return LV_RESULT_INVALID;
    m->initialized = false;
    return pthread_mutex_destroy(mx(m)) == 0 ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* s) {
    if (pthread_mutex_init(&sy(s)->m, nullptr) != 0) return LV_RESULT_INVALID;
    if (pthread_cond_init(&sy(s)->c, nullptr) != 0) {
        pthread_mutex_destroy(&sy(s)->m);
        return LV_RESULT_INVALID;
    }
    s->v = false;
    s->initialized = true;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* s) {
    pthread_mutex_lock(&sy(s)->m);
    while (!s->v) pthread_cond_wait(&sy(s)->c, &sy(s)->m);
    s->v = false;
    pthread_mutex_unlock(&sy(s)->m);
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* s) {
    pthread_mutex_lock(&sy(s)->m);
    s->v = true;
    pthread_cond_signal(&sy(s)->c);
    pthread_mutex_unlock(&sy(s)->m);
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* s) { return lv_thread_sync_signal(s); }
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* s) {
    if (!s->initialized) return LV_RESULT_INVALID;
    s->initialized = false;
    pthread_cond_destroy(&sy(s)->c);
    pthread_mutex_destroy(&sy(s)->m);
    return LV_RESULT_OK;
}

} // extern "C"
