/* A shared library for the on-demand loading's tests: functions whose arguments fill every
 * argument register of the calling convention and the stack. */
#include <stdarg.h>

long on_demand_test_sum(long a, long b, long c, long d, long e, long f, long g, long h) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double on_demand_test_mix(double a, long b, double c, long d, double e, long f, double g, long h, double i, long j,
                          double k, double l, double m, double n, double o) {
    return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + j * 10 + k * 11 + l * 12 + m * 13 +
           n * 14 + o * 15;
}

double on_demand_test_varargs(int count, ...) {
    va_list args;
    va_start(args, count);
    double total = 0;
    for(int i = 0; i < count; i++) total += va_arg(args, double);
    va_end(args);
    return total;
}

static int calls;

int on_demand_test_count(void) {
    return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
}
