// Board model: interrupt controller, pins and external-interrupt lines.
#include <core/isr.h>

#include "sim_internal.h"

namespace sim {
namespace {

constexpr uint32_t kExtiFirstIrq = 11; // EXTI0 .. EXTI15 are device lines 11 .. 26

// Chips outside the board watching a port's pins (see sim_gpio_set_port_hook)
struct PortHook {
    SimGpioPortHook hook = nullptr;
    void* context = nullptr;
};
// Kept outside Board, so regs_reset leaves the hooks in place; reads and writes of this table
// happen under the board lock all the same.
PortHook port_hooks[SIM_GPIO_PORT_COUNT];

// Runs in the kernel layer's interrupt context.
void line_trampoline(void* context) {
    // The line number travels in the pointer value itself, so nothing has to stay allocated until
    // the interrupt runs.
    auto line = (uint32_t)(uintptr_t)context;
    auto& b = board();
    SimVector handler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        // Enable and pending are checked again here because the lock was free between queueing and
        // running; another thread may have disabled, cleared or already served the line.
        if(line >= SIM_NVIC_LINES || !b.nvic_enabled[line] || !b.nvic_pending[line]) return;
        // The running instance looks at the pending flag after its handler returns, so this
        // request is picked up there and handlers of one line do not nest.
        if(b.nvic_active[line]) return; // already being served: stays pending
        b.nvic_pending[line] = false;
        b.nvic_active[line] = true;
        if(16 + line < b.vectors.size()) handler = b.vectors[16 + line];
    }
    // Called with the lock released, so other threads can use the board while the handler runs.
    if(handler) handler();
    bool again = false;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        b.nvic_active[line] = false;
        // Raised again while it ran: tail-chain
        again = b.nvic_pending[line] && b.nvic_enabled[line];
    }
    if(again) sim_isr_run_number(16 + line, line_trampoline, context);
}

// MODER holds two bits per pin: pin 5 sits at bits 10 and 11.
uint32_t pin_mode(const Board& b, uint32_t port, uint32_t pin) {
    return (b.regs[SIM_GPIO_REG(port, SimGpioMODER)] >> (pin * 2)) & 3u;
}

} // namespace

// Must run after the board lock is released: the lock is recursive, so a caller still holding it
// would keep it through the whole handler. A line listed twice finds its pending flag already
// clear the second time, unless it was raised again.
void nvic_dispatch(const std::vector<uint32_t>& lines) {
    for(uint32_t line : lines) {
        sim_isr_run_number(16 + line, line_trampoline, (void*)(uintptr_t)line);
    }
}

// Works out the level of all 16 pins from the port's registers and the outside drive, stores IDR,
// then turns level changes into EXTI edges. The caller holds the lock, passes a valid port and
// dispatches the appended lines after unlocking.
void gpio_update_inputs_locked(Board& b, uint32_t port, std::vector<uint32_t>& to_dispatch) {
    SimReg idr_reg = SIM_GPIO_REG(port, SimGpioIDR);
    uint32_t old_idr = b.regs[idr_reg];
    uint32_t odr = b.regs[SIM_GPIO_REG(port, SimGpioODR)];
    uint32_t pupdr = b.regs[SIM_GPIO_REG(port, SimGpioPUPDR)];
    uint32_t otyper = b.regs[SIM_GPIO_REG(port, SimGpioOTYPER)];
    uint32_t idr = 0;
    for(uint32_t pin = 0; pin < 16; pin++) {
        uint32_t bit = 1u << pin;
        uint32_t mode = pin_mode(b, port, pin);
        bool level;
        bool pulled_up = ((pupdr >> (pin * 2)) & 3u) == 1u;
        bool pulled_down = ((pupdr >> (pin * 2)) & 3u) == 2u;
        // An open-drain output set high drives nothing, so it falls through to the branches below,
        // where an outside chip can still pull it low. A push-pull output ignores the outside
        // drive altogether.
        if(mode == SIM_GPIO_MODE_OUTPUT && !((otyper & bit) && (odr & bit))) {
            // Push-pull drives both levels; open drain drives only low
            level = (odr & bit) != 0;
        } else if(mode == SIM_GPIO_MODE_ANALOG) {
            level = false; // the input buffer is off in analog mode
        } else if(b.driven[port] & bit) {
            // An outside drive is tested before the pulls, so it wins over both of them.
            level = (b.external[port] & bit) != 0;
        } else if(pulled_up || (mode == SIM_GPIO_MODE_OUTPUT)) {
            level = true; // open-drain high floats to the pull-up of the line
        } else if(pulled_down) {
            level = false;
        } else {
            // A floating input keeps its last level, so recomputing the port produces no edge out
            // of nothing.
            level = (old_idr & bit) != 0;
        }
        if(level) idr |= bit;
    }
    b.regs[idr_reg] = idr;
    // Runs under the board lock on every recompute, even when no level changed. IDR is already
    // stored, so a hook that reads pin levels sees the new ones.
    if(port_hooks[port].hook) port_hooks[port].hook(port, port_hooks[port].context);

    uint32_t changed = (old_idr ^ idr) & 0xFFFFu;
    for(uint32_t pin = 0; pin < 16 && changed; pin++) {
        uint32_t bit = 1u << pin;
        if(!(changed & bit)) continue;
        // Only the line routed to this port sees the edge
        uint32_t cr = b.regs[SIM_EXTI_EXTICR1 + pin / 4];
        // Each EXTICR register routes four pins with eight bits each: pin 6 is in the second
        // register at bits 16 to 23.
        uint32_t routed = (cr >> ((pin % 4) * 8)) & 0xFFu;
        if(routed != port) continue;
        bool rising = (idr & bit) != 0;
        uint32_t trigger = b.regs[rising ? SIM_EXTI_RTSR1 : SIM_EXTI_FTSR1];
        if(!(trigger & bit)) continue;
        // The edge flag is latched before the mask is looked at, so a masked line still records
        // its edge but raises no interrupt.
        b.regs[rising ? SIM_EXTI_RPR1 : SIM_EXTI_FPR1] |= bit;
        if(b.regs[SIM_EXTI_IMR1] & bit) {
            uint32_t line = kExtiFirstIrq + pin;
            // Pending is set even while the NVIC line is disabled; a later write to the enable
            // register finds it and dispatches the line.
            b.nvic_pending[line] = true;
            if(b.nvic_enabled[line]) to_dispatch.push_back(line);
        }
    }
}

} // namespace sim

using sim::board;

extern "C" void sim_nvic_set_vectors(const SimVector* table, size_t count) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // The table is copied, so the caller's array need not outlive the call.
    b.vectors.assign(table, table + count);
}

extern "C" void sim_nvic_raise(uint32_t irq) {
    if(irq >= SIM_NVIC_LINES) return;
    auto& b = board();
    bool dispatch;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        // A disabled line only becomes pending here and runs once it is enabled.
        b.nvic_pending[irq] = true;
        dispatch = b.nvic_enabled[irq];
    }
    if(dispatch) sim::nvic_dispatch({irq});
}

extern "C" uint32_t sim_nvic_active_exception(void) {
    return sim_isr_get_number();
}

extern "C" bool sim_nvic_is_enabled(uint32_t irq) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return irq < SIM_NVIC_LINES && b.nvic_enabled[irq];
}

extern "C" bool sim_nvic_is_pending(uint32_t irq) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return irq < SIM_NVIC_LINES && b.nvic_pending[irq];
}

extern "C" uint8_t sim_nvic_get_priority(uint32_t irq) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    if(irq >= SIM_NVIC_LINES) return 0;
    // The priority is the upper half of the line's byte: a stored 0x50 gives 5.
    return (uint8_t)((b.regs[SIM_NVIC_IPR0 + irq] >> 4) & 0xFu);
}

extern "C" void sim_gpio_drive(uint32_t port, uint32_t pin_number, bool level) {
    if(port >= SIM_GPIO_PORT_COUNT || pin_number > 15) return;
    auto& b = board();
    std::vector<uint32_t> dispatch;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        // From here on the outside level decides the pin, unless it is in analog mode or an output
        // that is itself driving.
        b.driven[port] |= (uint16_t)(1u << pin_number);
        if(level) {
            b.external[port] |= (uint16_t)(1u << pin_number);
        } else {
            b.external[port] &= (uint16_t) ~(1u << pin_number);
        }
        sim::gpio_update_inputs_locked(b, port, dispatch);
    }
    if(!dispatch.empty()) sim::nvic_dispatch(dispatch);
}

extern "C" void sim_gpio_release(uint32_t port, uint32_t pin_number) {
    if(port >= SIM_GPIO_PORT_COUNT || pin_number > 15) return;
    auto& b = board();
    std::vector<uint32_t> dispatch;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        // The pin goes back to its pull, or keeps its last level if it has none. Falling back to a
        // pull can be an edge too, which is why release also dispatches.
        b.driven[port] &= (uint16_t) ~(1u << pin_number);
        sim::gpio_update_inputs_locked(b, port, dispatch);
    }
    if(!dispatch.empty()) sim::nvic_dispatch(dispatch);
}

extern "C" bool sim_gpio_level(uint32_t port, uint32_t pin_number) {
    if(port >= SIM_GPIO_PORT_COUNT || pin_number > 15) return false;
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return (b.regs[SIM_GPIO_REG(port, SimGpioIDR)] >> pin_number) & 1u;
}

extern "C" void sim_gpio_set_port_hook(uint32_t port, SimGpioPortHook hook, void* context) {
    if(port >= SIM_GPIO_PORT_COUNT) return;
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // One hook per port: a new one replaces the old, and a null hook turns the notification off.
    // Nothing is called at registration.
    sim::port_hooks[port] = {hook, context};
}

extern "C" void sim_exti_set_mask_hook(SimExtiMaskHook hook, void* context) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // regs_write_locked calls this hook with the new mask while holding the board lock; null
    // removes it.
    b.exti_mask_hook = hook;
    b.exti_mask_hook_context = context;
}

// True only while the pin really drives its line. On false, `level` is left untouched, and it may
// be null when just the answer matters.
extern "C" bool sim_gpio_output_level(uint32_t port, uint32_t pin_number, bool* level) {
    if(port >= SIM_GPIO_PORT_COUNT || pin_number > 15) return false;
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    if(sim::pin_mode(b, port, pin_number) != SIM_GPIO_MODE_OUTPUT) return false;
    const uint32_t bit = 1u << pin_number;
    const bool high = (b.regs[SIM_GPIO_REG(port, SimGpioODR)] & bit) != 0;
    const bool open_drain = (b.regs[SIM_GPIO_REG(port, SimGpioOTYPER)] & bit) != 0;
    if(open_drain && high) return false; // released: the line floats
    if(level) *level = high;
    return true;
}
