// Software renderer: blends rectangles, text, images and lines into RGB888, L8 and ARGB8888 buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "../misc/lv_text.h"
#include "../stdlib/lv_mem.h"
#include "lv_draw.h"
#include "lv_image_decoder.h"

// The per-pixel functions of the row loops are inlined into them.
#define PIXEL_FN __attribute__((always_inline))

namespace {

inline uint8_t mul8(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

// v / 255 rounded to nearest for v in 0..65025, by shifts (the same as (v + 127) / 255).
inline uint32_t div255(uint32_t v) {
    v += 128;
    return (v + (v >> 8)) >> 8;
}

inline uint8_t blend_ch(uint8_t dst, uint8_t src, lv_blend_mode_t mode) {
    switch (mode) {
        case LV_BLEND_MODE_ADDITIVE: return uint8_t(LV_MIN(255, int(dst) + src));
        case LV_BLEND_MODE_SUBTRACTIVE: return uint8_t(LV_MAX(0, int(dst) - src));
        case LV_BLEND_MODE_MULTIPLY: return mul8(dst, src);
        case LV_BLEND_MODE_DIFFERENCE: return uint8_t(LV_ABS(int(dst) - int(src)));
        default: return src;
    }
}

inline uint8_t mix_ch(uint8_t fg, uint8_t bg, uint8_t opa) {
    return uint8_t((uint32_t(fg) * opa + uint32_t(bg) * (255 - opa) + 127) / 255);
}

bool clip_of(const lv_layer_t* layer, lv_area_t* out) {
    lv_area_t buf_area = layer->buf_area;
    return lv_area_intersect(out, &layer->_clip_area, &buf_area);
}

// Colour of a draw call in the target's terms: converted once, not per pixel.
inline uint8_t luma(lv_color_t c) {
    // Same weights as lv_color_luminance.
    return uint8_t((uint32_t(c.red) * 77 + uint32_t(c.green) * 150 + uint32_t(c.blue) * 29) >> 8);
}

inline lv_color_t mix_color(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_t{mix_ch(c1.blue, c2.blue, mix), mix_ch(c1.green, c2.green, mix), mix_ch(c1.red, c2.red, mix)};
}

// Where a draw call writes: the buffer, its origin on the screen and the clip inside it.
struct Target {
    uint8_t* data = nullptr;
    uint32_t stride = 0;
    lv_color_format_t cf = LV_COLOR_FORMAT_UNKNOWN;
    int32_t x0 = 0, y0 = 0; // screen coordinates of the buffer's first pixel
    lv_area_t clip{};       // screen coordinates, inside the layer's clip and the buffer

    uint8_t* row(int32_t y) const { return data + size_t(y - y0) * stride; }
};

// The target of a draw on `layer` limited to `area` (NULL: the whole clip). False when nothing is visible.
bool target_of(lv_layer_t* layer, const lv_area_t* area, Target* t) {
    lv_draw_buf_t* b = layer->draw_buf;
    if (!b || !b->data) return false;
    lv_area_t clip;
    if (!clip_of(layer, &clip)) return false;
    lv_area_t buf{layer->buf_area.x1, layer->buf_area.y1, layer->buf_area.x1 + int32_t(b->header.w) - 1,
                  layer->buf_area.y1 + int32_t(b->header.h) - 1};
    if (!lv_area_intersect(&clip, &clip, &buf)) return false;
    if (area && !lv_area_intersect(&clip, &clip, area)) return false;
    t->data = b->data;
    t->stride = b->header.stride;
    t->cf = lv_color_format_t(b->header.cf);
    t->x0 = layer->buf_area.x1;
    t->y0 = layer->buf_area.y1;
    t->clip = clip;
    return true;
}

// One pixel of each target format; `c` and `lum` are the source colour, `opa` > 0.
template <bool Normal>
inline void px_rgb(uint8_t* p, lv_color_t c, uint8_t opa, lv_blend_mode_t mode) {
    uint8_t s0 = c.blue, s1 = c.green, s2 = c.red;
    if (!Normal) {
        s0 = blend_ch(p[0], s0, mode);
        s1 = blend_ch(p[1], s1, mode);
        s2 = blend_ch(p[2], s2, mode);
    }
    if (opa >= LV_OPA_MAX) {
        p[0] = s0;
        p[1] = s1;
        p[2] = s2;
    } else {
        p[0] = mix_ch(s0, p[0], opa);
        p[1] = mix_ch(s1, p[1], opa);
        p[2] = mix_ch(s2, p[2], opa);
    }
}

template <bool Normal>
inline void px_l8(uint8_t* p, uint8_t lum, uint8_t opa, lv_blend_mode_t mode) {
    uint8_t s = Normal ? lum : blend_ch(*p, lum, mode);
    *p = opa >= LV_OPA_MAX ? s : mix_ch(s, *p, opa);
}

template <bool Normal>
inline void px_argb(uint8_t* p, lv_color_t c, uint8_t opa, lv_blend_mode_t mode) {
    uint8_t da = p[3];
    if (!Normal && da) {
        uint8_t s[3] = {blend_ch(p[0], c.blue, mode), blend_ch(p[1], c.green, mode), blend_ch(p[2], c.red, mode)};
        for (int k = 0; k < 3; k++) p[k] = mix_ch(s[k], p[k], opa);
        p[3] = uint8_t(opa + mul8(da, 255 - opa));
        return;
    }
    if (opa >= LV_OPA_MAX || da == 0) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = opa;
        return;
    }
    uint32_t out_a = opa + mul8(da, 255 - opa);
    uint32_t bw = mul8(da, 255 - opa);
    p[0] = uint8_t((uint32_t(c.blue) * opa + uint32_t(p[0]) * bw) / out_a);
    p[1] = uint8_t((uint32_t(c.green) * opa + uint32_t(p[1]) * bw) / out_a);
    p[2] = uint8_t((uint32_t(c.red) * opa + uint32_t(p[2]) * bw) / out_a);
    p[3] = uint8_t(out_a);
}

// Blends the pixels x1..x2 of row y. `src(x, &c)` gives the opacity of pixel x (0: untouched) and
// sets its colour. The format and the blend mode are decided once per row, not per pixel.
template <bool Normal, class Src>
void blend_row_t(const Target& t, int32_t y, int32_t x1, int32_t x2, Src&& src, lv_blend_mode_t mode) {
    uint8_t* row = t.row(y);
    const int32_t bx = x1 - t.x0;
    lv_color_t c{};
    switch (t.cf) {
        case LV_COLOR_FORMAT_RGB888: {
            uint8_t* p = row + size_t(bx) * 3;
            for (int32_t x = x1; x <= x2; x++, p += 3)
                if (uint8_t o = src(x, &c)) px_rgb<Normal>(p, c, o, mode);
            break;
        }
        case LV_COLOR_FORMAT_XRGB8888: {
            uint8_t* p = row + size_t(bx) * 4;
            for (int32_t x = x1; x <= x2; x++, p += 4)
                if (uint8_t o = src(x, &c)) {
                    px_rgb<Normal>(p, c, o, mode);
                    p[3] = 0xFF;
                }
            break;
        }
        case LV_COLOR_FORMAT_L8: {
            uint8_t* p = row + bx;
            for (int32_t x = x1; x <= x2; x++, p++)
                if (uint8_t o = src(x, &c)) px_l8<Normal>(p, luma(c), o, mode);
            break;
        }
        case LV_COLOR_FORMAT_A8: {
            uint8_t* p = row + bx;
            for (int32_t x = x1; x <= x2; x++, p++)
                if (uint8_t o = src(x, &c)) *p = uint8_t(o + mul8(*p, 255 - o));
            break;
        }
        case LV_COLOR_FORMAT_ARGB8888: {
            uint8_t* p = row + size_t(bx) * 4;
            for (int32_t x = x1; x <= x2; x++, p += 4)
                if (uint8_t o = src(x, &c)) px_argb<Normal>(p, c, o, mode);
            break;
        }
        default: break;
    }
}

template <class Src>
inline void blend_row(const Target& t, int32_t y, int32_t x1, int32_t x2, Src&& src, lv_blend_mode_t mode) {
    if (x1 > x2) return;
    if (mode == LV_BLEND_MODE_NORMAL)
        blend_row_t<true>(t, y, x1, x2, src, mode);
    else
        blend_row_t<false>(t, y, x1, x2, src, mode);
}

// Pixels x1..x2 of row y from an ARGB8888 source row `src` (its pixel for x1 first), normal blending
// into RGB888 or L8, weighed by `opa`. The same results as blend_row with px_rgb / px_l8.
void argb_row(const Target& t, int32_t y, int32_t x1, int32_t x2, const uint8_t* src, uint8_t opa) {
    const int32_t n = x2 - x1 + 1;
    const bool full = opa >= LV_OPA_MAX;
    if (t.cf == LV_COLOR_FORMAT_RGB888) {
        uint8_t* p = t.row(y) + size_t(x1 - t.x0) * 3;
        for (int32_t i = 0; i < n; i++, p += 3, src += 4) {
            const uint32_t a = full ? src[3] : div255(uint32_t(src[3]) * opa);
            if (a == 0) continue;
            if (a >= LV_OPA_MAX) {
                p[0] = src[0];
                p[1] = src[1];
                p[2] = src[2];
                continue;
            }
            const uint32_t ia = 255 - a;
            p[0] = uint8_t(div255(src[0] * a + p[0] * ia));
            p[1] = uint8_t(div255(src[1] * a + p[1] * ia));
            p[2] = uint8_t(div255(src[2] * a + p[2] * ia));
        }
        return;
    }
    uint8_t* p = t.row(y) + (x1 - t.x0);
    for (int32_t i = 0; i < n; i++, p++, src += 4) {
        const uint32_t a = full ? src[3] : div255(uint32_t(src[3]) * opa);
        if (a == 0) continue;
        const uint32_t lum = (uint32_t(src[2]) * 77 + uint32_t(src[1]) * 150 + uint32_t(src[0]) * 29) >> 8;
        *p = a >= LV_OPA_MAX ? uint8_t(lum) : uint8_t(div255(lum * a + *p * (255 - a)));
    }
}

// Mixes a fixed source over n bytes at p: p[i] = (src[i % 3] * opa + p[i] * (255 - opa)) / 255 rounded,
// src cycling over three channel values (all three the same for one-channel targets). Sixteen
// bytes a step in 16-bit lanes; the rounding division is done by shifts.
typedef uint16_t u16x16 __attribute__((vector_size(32)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));
void mix_bytes(uint8_t* p, size_t n, const uint8_t src[3], uint8_t opa) {
    const uint16_t inv = uint16_t(255 - opa);
    uint16_t s[3];
    for (int k = 0; k < 3; k++) s[k] = uint16_t(src[k] * opa + 128);
    size_t i = 0;
    if (n >= 48) {
        u16x16 sv[3];
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 16; j++) sv[k][j] = s[(k * 16 + j) % 3];
        for (; i + 48 <= n; i += 48)
            for (int k = 0; k < 3; k++) {
                u8x16 b;
                std::memcpy(&b, p + i + size_t(k) * 16, 16);
                u16x16 v = __builtin_convertvector(b, u16x16) * inv + sv[k];
                v = (v + (v >> 8)) >> 8;
                const u8x16 o = __builtin_convertvector(v, u8x16);
                std::memcpy(p + i + size_t(k) * 16, &o, 16);
            }
    }
    for (; i < n; i++) {
        const uint32_t v = s[i % 3] + uint32_t(p[i]) * inv;
        p[i] = uint8_t((v + (v >> 8)) >> 8);
    }
}

// A span of one colour and one opacity: opaque spans of the common formats become row fills.
void fill_span(const Target& t, int32_t y, int32_t x1, int32_t x2, lv_color_t c, uint8_t lum, uint8_t opa, lv_blend_mode_t mode) {
    if (x1 > x2 || opa == 0) return;
    const size_t n = size_t(x2 - x1 + 1);
    uint8_t* row = t.row(y);
    const int32_t bx = x1 - t.x0;
    if (mode == LV_BLEND_MODE_NORMAL) {
        switch (t.cf) {
            case LV_COLOR_FORMAT_L8:
                if (opa >= LV_OPA_MAX) {
                    std::memset(row + bx, lum, n);
                    return;
                }
                {
                    const uint8_t src[3] = {lum, lum, lum};
                    mix_bytes(row + bx, n, src, opa);
                }
                return;
            case LV_COLOR_FORMAT_RGB888:
                if (opa >= LV_OPA_MAX) {
                    uint8_t* p = row + size_t(bx) * 3;
                    if (c.blue == c.green && c.green == c.red) {
                        std::memset(p, c.blue, n * 3);
                        return;
                    }
                    for (size_t i = 0; i < n; i++, p += 3) {
                        p[0] = c.blue;
                        p[1] = c.green;
                        p[2] = c.red;
                    }
                    return;
                }
                {
                    const uint8_t src[3] = {c.blue, c.green, c.red};
                    mix_bytes(row + size_t(bx) * 3, n * 3, src, opa);
                }
                return;
            case LV_COLOR_FORMAT_ARGB8888:
            case LV_COLOR_FORMAT_XRGB8888:
                if (opa >= LV_OPA_MAX) {
                    const uint8_t a = t.cf == LV_COLOR_FORMAT_XRGB8888 ? 0xFF : opa;
                    const uint32_t v = uint32_t(c.blue) | uint32_t(c.green) << 8 | uint32_t(c.red) << 16 | uint32_t(a) << 24;
                    uint8_t* p = row + size_t(bx) * 4;
                    for (size_t i = 0; i < n; i++) std::memcpy(p + i * 4, &v, 4);
                    return;
                }
                break;
            case LV_COLOR_FORMAT_A8:
                if (opa == LV_OPA_COVER) {
                    std::memset(row + bx, 0xFF, n);
                    return;
                }
                break;
            default: break;
        }
    }
    (void)lum;
    blend_row(
        t, y, x1, x2,
        [&](int32_t, lv_color_t* o) PIXEL_FN {
            *o = c;
            return opa;
        },
        mode);
}

// Blend one pixel of colour c and opacity opa at screen (x, y) (the pixel paths of lines).
inline void put_px(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, uint8_t opa, lv_blend_mode_t mode) {
    if (opa == 0) return;
    lv_draw_buf_t* b = layer->draw_buf;
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    if (bx < 0 || by < 0 || bx >= int32_t(b->header.w) || by >= int32_t(b->header.h)) return;
    Target t;
    t.data = b->data;
    t.stride = b->header.stride;
    t.cf = lv_color_format_t(b->header.cf);
    t.x0 = layer->buf_area.x1;
    t.y0 = layer->buf_area.y1;
    blend_row(
        t, y, x, x,
        [&](int32_t, lv_color_t* o) PIXEL_FN {
            *o = c;
            return opa;
        },
        mode);
}

// Coverage of the pixels of one corner of radius r, LVGL's way: each pixel is looked at in 4 x 4
// sub-pixels. With R = 4r and (u, v) a sub-pixel's distances from the circle's centre along and
// across (u >= v), the sub-pixel counts when u <= X(v), X(y) the largest x with x (x - 1) + y^2
// <= R^2 (the edge traced along the flatter eighth of the circle, mirrored for the other). The
// pixel on the diagonal takes the area under the exact arc in sixteenths, rounded down.
// Coverage is counts times 255 / 16.
struct CornerMask {
    int32_t r = 0;
    // Per row dy (from the corner's outer edge): columns below zero_to are outside, from full_from
    // on inside; the columns between have their coverage in aa, from off[dy].
    std::vector<int32_t> zero_to, full_from;
    std::vector<uint32_t> off;
    std::vector<uint8_t> aa;
    uint8_t at(int32_t dx, int32_t dy) const {
        const size_t row = size_t(dy);
        if (dx < zero_to[row]) return 0;
        if (dx >= full_from[row]) return 255;
        return aa[off[row] + size_t(dx - zero_to[row])];
    }
};

// Area of the pixel [d, d + 1]^2 of a corner (d from the outer edges) inside the arc of radius r.
double diagonal_area(int32_t r, int32_t d) {
    const double rr = double(r) * r, s0 = double(r - d - 1), s1 = double(r - d);
    auto prim = [&](double u) { return 0.5 * (u * std::sqrt(std::max(0.0, rr - u * u)) + rr * std::asin(std::min(1.0, u / r))); };
    // Over u in [s0, s1] the arc's height above s0 is sqrt(r^2 - u^2) - s0, clamped to [0, 1].
    const double ua = std::clamp(std::sqrt(std::max(0.0, rr - s1 * s1)), s0, s1); // height 1 up to here
    const double ub = std::clamp(std::sqrt(std::max(0.0, rr - s0 * s0)), s0, s1); // height 0 from here
    return (ua - s0) + (prim(ub) - prim(ua)) - s0 * (ub - ua);
}

void build_corner(CornerMask* m, int32_t r) {
    m->r = r;
    const int64_t big = 4 * int64_t(r), r2 = big * big;
    // edge[y] = X(y) for y in 0..R.
    std::vector<int32_t> edge(size_t(big) + 1);
    int64_t x = big + 1;
    for (int64_t y = 0; y <= big; y++) {
        while (x > 0 && x * (x - 1) + y * y > r2) x--;
        edge[size_t(y)] = int32_t(x);
    }
    auto inside = [&](int64_t u, int64_t v) { return u >= v ? u <= edge[size_t(v)] : v <= edge[size_t(u)]; };
    auto coverage = [&](int32_t dx, int32_t dy) -> uint8_t {
        int32_t cnt = 0;
        if (dx == dy) {
            cnt = int32_t(std::floor(diagonal_area(r, dx) * 16 + 1e-9));
        } else {
            for (int32_t j = 0; j < 4; j++)
                for (int32_t i = 0; i < 4; i++)
                    if (inside(big - (4 * dx + i), big - (4 * dy + j))) cnt++;
        }
        return uint8_t(std::min(255, cnt * 255 / 16));
    };
    // Only a band of each row around the arc is worked out: the arc's left end within the row
    // lies between its heights at the row's bottom and top edge, and the sub-pixel edge stays
    // within a quarter pixel of it.
    auto arc_x = [&](double y) {
        const double k = double(r) - y;
        return double(r) - std::sqrt(std::max(0.0, double(r) * r - k * k));
    };
    m->zero_to.assign(size_t(r), 0);
    m->full_from.assign(size_t(r), r);
    m->off.assign(size_t(r), 0);
    m->aa.clear();
    std::vector<uint8_t> band;
    for (int32_t dy = 0; dy < r; dy++) {
        const int32_t lo = std::max(0, int32_t(std::floor(arc_x(dy + 1))) - 1);
        const int32_t hi = std::min(r, int32_t(std::ceil(arc_x(dy))) + 2);
        band.clear();
        for (int32_t dx = lo; dx < hi; dx++) band.push_back(coverage(dx, dy));
        size_t a = 0, b = band.size();
        while (a < b && band[a] == 0) a++;
        while (b > a && band[b - 1] == 255) b--;
        m->zero_to[size_t(dy)] = lo + int32_t(a);
        m->full_from[size_t(dy)] = lo + int32_t(b);
        m->off[size_t(dy)] = uint32_t(m->aa.size());
        m->aa.insert(m->aa.end(), band.begin() + ptrdiff_t(a), band.begin() + ptrdiff_t(b));
    }
}

// The corner coverage of radius r (> 0), built once and kept for the few radii in use.
const CornerMask& corner_mask(int32_t r) {
    thread_local CornerMask cache[8];
    thread_local unsigned next = 0;
    for (auto& m : cache)
        if (m.r == r) return m;
    CornerMask& m = cache[next++ % 8];
    build_corner(&m, r);
    return m;
}

// A rounded rectangle: its area and, when it has a radius, the coverage of its corners.
struct RRect {
    lv_area_t a;
    int32_t r;
    const CornerMask* m;
    RRect(const lv_area_t& area, int32_t radius) : a(area), r(radius), m(radius > 0 ? &corner_mask(radius) : nullptr) {}
};

// Coverage (0..255) of pixel (x, y) inside a rounded rectangle.
inline uint8_t rrect_cov(const RRect& q, int32_t x, int32_t y) {
    const lv_area_t& a = q.a;
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    if (!q.m) return 255;
    const int32_t r = q.r;
    int32_t dx, dy;
    if (x < a.x1 + r)
        dx = x - a.x1;
    else if (x > a.x2 - r)
        dx = a.x2 - x;
    else
        return 255;
    if (y < a.y1 + r)
        dy = y - a.y1;
    else if (y > a.y2 - r)
        dy = a.y2 - y;
    else
        return 255;
    return q.m->at(dx, dy);
}

int32_t clamp_radius(int32_t r, const lv_area_t& a) {
    int32_t m = LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a)) / 2;
    if (r > m) r = m;
    return r < 0 ? 0 : r;
}

void grad_at(const lv_grad_dsc_t& g, int32_t pos, int32_t len, lv_color_t* c, uint8_t* opa) {
    int32_t frac = len > 1 ? pos * 255 / (len - 1) : 0;
    const lv_grad_stop_t& s0 = g.stops[0];
    const lv_grad_stop_t& s1 = g.stops[g.stops_count > 1 ? 1 : 0];
    if (frac <= s0.frac) {
        *c = s0.color;
        *opa = s0.opa;
        return;
    }
    if (frac >= s1.frac) {
        *c = s1.color;
        *opa = s1.opa;
        return;
    }
    int32_t span = s1.frac - s0.frac;
    uint8_t mix = uint8_t(255 - (frac - s0.frac) * 255 / span); // 255 = all s0
    *c = lv_color_mix(s0.color, s1.color, mix);
    *opa = uint8_t((uint32_t(s0.opa) * mix + uint32_t(s1.opa) * (255 - mix) + 127) / 255);
}

// Columns [*l, *r] of row y that a rounded rectangle covers fully (empty when *l > *r): the
// corner columns of corner rows are the only ones that need a coverage per pixel.
inline void solid_cols(const RRect& q, int32_t y, int32_t* l, int32_t* rr) {
    const lv_area_t& a = q.a;
    if (y < a.y1 || y > a.y2) {
        *l = 1;
        *rr = 0;
        return;
    }
    const int32_t r = q.r;
    if (!q.m || (y >= a.y1 + r && y <= a.y2 - r)) {
        *l = a.x1;
        *rr = a.x2;
        return;
    }
    const int32_t dy = y < a.y1 + r ? y - a.y1 : a.y2 - y;
    const int32_t f = q.m->full_from[size_t(dy)];
    *l = a.x1 + f;
    *rr = a.x2 - f;
}

void fill_rrect(lv_layer_t* layer, const lv_area_t& a, int32_t r, const lv_draw_rect_dsc_t* d) {
    Target t;
    if (!target_of(layer, &a, &t)) return;
    const lv_area_t clip = t.clip;
    const bool grad = d->bg_grad.dir != LV_GRAD_DIR_NONE && d->bg_grad.stops_count >= 1;
    const bool hor = grad && d->bg_grad.dir == LV_GRAD_DIR_HOR;
    const int32_t w = lv_area_get_width(&a), h = lv_area_get_height(&a);
    const uint8_t bg_opa = d->bg_opa;
    const lv_blend_mode_t mode = d->blend_mode;

    // A horizontal gradient depends on the column only: colours and opacities once per call.
    thread_local std::vector<lv_color_t> cols;
    thread_local std::vector<uint8_t> opas;
    bool same_rows = false; // every column opaque: a full middle row does not depend on what is below
    if (hor) {
        const size_t n = size_t(clip.x2 - clip.x1 + 1);
        cols.resize(n);
        opas.resize(n);
        same_rows = mode == LV_BLEND_MODE_NORMAL && t.cf != LV_COLOR_FORMAT_A8;
        for (size_t i = 0; i < n; i++) {
            uint8_t gopa;
            grad_at(d->bg_grad, clip.x1 + int32_t(i) - a.x1, w, &cols[i], &gopa);
            opas[i] = mul8(bg_opa, gopa);
            same_rows = same_rows && opas[i] >= LV_OPA_MAX;
        }
    }
    const uint32_t px_size = lv_color_format_get_size(t.cf);
    const RRect q(a, r);
    int32_t tpl_y = -1, tpl_l = 0, tpl_r = -1; // a middle row already drawn that others may copy

    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        lv_color_t c = d->bg_color;
        uint8_t opa = bg_opa;
        if (grad && !hor) {
            uint8_t gopa;
            grad_at(d->bg_grad, y - a.y1, h, &c, &gopa);
            opa = mul8(opa, gopa);
        }
        auto edge = [&](int32_t x, lv_color_t* o) PIXEL_FN -> uint8_t {
            uint8_t cov = rrect_cov(q, x, y);
            if (!cov) return 0;
            if (hor) {
                *o = cols[size_t(x - clip.x1)];
                return mul8(opas[size_t(x - clip.x1)], cov);
            }
            *o = c;
            return mul8(opa, cov);
        };
        int32_t l, rr;
        solid_cols(q, y, &l, &rr);
        l = LV_MAX(l, clip.x1);
        rr = LV_MIN(rr, clip.x2);
        if (l > rr) {
            blend_row(t, y, clip.x1, clip.x2, edge, mode);
            continue;
        }
        blend_row(t, y, clip.x1, l - 1, edge, mode);
        blend_row(t, y, rr + 1, clip.x2, edge, mode);
        if (!hor) {
            fill_span(t, y, l, rr, c, luma(c), opa, mode);
        } else if (same_rows && tpl_y >= 0 && tpl_l == l && tpl_r == rr) {
            std::memcpy(t.row(y) + size_t(l - t.x0) * px_size, t.row(tpl_y) + size_t(l - t.x0) * px_size, size_t(rr - l + 1) * px_size);
        } else {
            blend_row(
                t, y, l, rr,
                [&](int32_t x, lv_color_t* o) PIXEL_FN {
                    *o = cols[size_t(x - clip.x1)];
                    return opas[size_t(x - clip.x1)];
                },
                mode);
            if (same_rows && px_size) {
                tpl_y = y;
                tpl_l = l;
                tpl_r = rr;
            }
        }
    }
}

void ring(lv_layer_t* layer, const lv_area_t& outer, int32_t r_out, const lv_area_t& inner, int32_t r_in, lv_color_t c, uint8_t opa,
          lv_blend_mode_t mode) {
    Target t;
    if (!target_of(layer, &outer, &t)) return;
    const lv_area_t clip = t.clip;
    const bool inner_ok = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
    const uint8_t lum = luma(c);
    const RRect qo(outer, r_out), qi(inner, inner_ok ? r_in : 0);
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        auto px = [&](int32_t x, lv_color_t* o) PIXEL_FN -> uint8_t {
            uint8_t co = rrect_cov(qo, x, y);
            if (!co) return 0;
            uint8_t ci = inner_ok ? rrect_cov(qi, x, y) : 0;
            *o = c;
            return mul8(opa, mul8(co, 255 - ci));
        };
        // A stretch of the row: rows the inner shape does not reach are full where the outer one is solid.
        auto stretch = [&](int32_t x1, int32_t x2) {
            if (x1 > x2) return;
            if (inner_ok && y >= inner.y1 && y <= inner.y2) {
                blend_row(t, y, x1, x2, px, mode);
                return;
            }
            int32_t l, rr;
            solid_cols(qo, y, &l, &rr);
            l = LV_MAX(l, x1);
            rr = LV_MIN(rr, x2);
            if (l > rr) {
                blend_row(t, y, x1, x2, px, mode);
                return;
            }
            blend_row(t, y, x1, l - 1, px, mode);
            fill_span(t, y, l, rr, c, lum, opa, mode);
            blend_row(t, y, rr + 1, x2, px, mode);
        };
        // Columns where the inner shape covers fully get nothing.
        int32_t il = 1, ir = 0;
        if (inner_ok) solid_cols(qi, y, &il, &ir);
        if (il > ir) {
            stretch(clip.x1, clip.x2);
        } else {
            stretch(clip.x1, LV_MIN(clip.x2, il - 1));
            stretch(LV_MAX(clip.x1, ir + 1), clip.x2);
        }
    }
}

// Glyph coverage bitmap scratch buffer.
struct GlyphBuf {
    std::vector<uint8_t> mem;
    lv_draw_buf_t buf{};
    lv_draw_buf_t* get(uint32_t w, uint32_t h) {
        size_t need = size_t(w) * h;
        if (mem.size() < need) mem.resize(need);
        std::memset(mem.data(), 0, need);
        lv_draw_buf_init(&buf, w, h, LV_COLOR_FORMAT_A8, w, mem.data(), uint32_t(mem.size()));
        return &buf;
    }
};
thread_local GlyphBuf t_glyph;

// Draws one letter with its top-left at the pen position (x, y); returns the pen advance (what
// lv_font_get_glyph_width gives, from the same glyph look-up).
// `vis` is the target of the label's draw call (NULL: nothing of it is visible).
int32_t draw_letter(lv_layer_t* layer, const Target* vis, const lv_draw_label_dsc_t* dsc, const lv_font_t* font, int32_t x, int32_t y,
                    uint32_t letter, uint32_t next, lv_color_t color) {
    lv_font_glyph_dsc_t g;
    bool ok = lv_font_get_glyph_dsc(font, &g, letter, next);
    if (!ok && !g.is_placeholder) return 0;
    const int32_t adv = g.adv_w;
    if (!vis || letter == ' ' || letter == 0x200A || letter == '\t') return adv;
    const lv_font_t* f = g.resolved_font ? g.resolved_font : font;
    int32_t top = y + (f->line_height - f->base_line) - g.box_h - g.ofs_y;
    int32_t left = x + g.ofs_x;
    if (g.is_placeholder) {
        lv_area_t o{left, top, left + g.box_w - 1, top + g.box_h - 1};
        lv_area_t i{o.x1 + 1, o.y1 + 1, o.x2 - 1, o.y2 - 1};
        ring(layer, o, 0, i, 0, color, dsc->opa, dsc->blend_mode);
        return adv;
    }
    if (g.box_w == 0 || g.box_h == 0) return adv;
    Target t = *vis;
    t.clip.x1 = LV_MAX(t.clip.x1, left);
    t.clip.y1 = LV_MAX(t.clip.y1, top);
    t.clip.x2 = LV_MIN(t.clip.x2, left + int32_t(g.box_w) - 1);
    t.clip.y2 = LV_MIN(t.clip.y2, top + int32_t(g.box_h) - 1);
    if (t.clip.x1 > t.clip.x2 || t.clip.y1 > t.clip.y2) return adv;
    lv_draw_buf_t* db = t_glyph.get(g.box_w, g.box_h);
    g.req_raw_bitmap = 0;
    const void* res = lv_font_get_glyph_bitmap(&g, db);
    if (res) {
        const uint8_t* bm = db->data;
        uint32_t stride = db->header.stride;
        if (res != db) { // a font returned its own A8 buffer
            auto* rb = static_cast<const lv_draw_buf_t*>(res);
            bm = rb->data;
            stride = rb->header.stride ? rb->header.stride : g.box_w;
        }
        const uint8_t opa = dsc->opa;
        for (int32_t yy = t.clip.y1; yy <= t.clip.y2; yy++) {
            const uint8_t* row = bm + size_t(yy - top) * stride - left;
            blend_row(
                t, yy, t.clip.x1, t.clip.x2,
                [&](int32_t xx, lv_color_t* o) PIXEL_FN -> uint8_t {
                    uint8_t cov = row[xx];
                    if (!cov) return 0;
                    *o = color;
                    return mul8(cov, opa);
                },
                dsc->blend_mode);
        }
    }
    lv_font_glyph_release_draw_data(&g);
    return adv;
}

// Bytes of the line at txt (at most len) when lines break only at line ends, as lv_text_get_next_line
// counts them: the break and a "\r\n" pair belong to the line.
uint32_t line_end(const char* txt, uint32_t len) {
    uint32_t i = 0;
    while (i < len && txt[i]) {
        const char ch = txt[i++];
        if (ch == '\n') return i;
        if (ch == '\r') return txt[i] == '\n' ? i + 1 : i;
    }
    return i;
}

bool parse_hex6(const char* s, lv_color_t* c) {
    uint32_t v = 0;
    for (int i = 0; i < 6; i++) {
        char ch = s[i];
        int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                           : -1;
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    *c = lv_color_hex(v);
    return true;
}

template <lv_color_format_t CF>
inline lv_color32_t read_px_t(const uint8_t* row, int32_t x) {
    switch (CF) {
        case LV_COLOR_FORMAT_ARGB8888: {
            const uint8_t* p = row + size_t(x) * 4;
            return {p[0], p[1], p[2], p[3]};
        }
        case LV_COLOR_FORMAT_XRGB8888: {
            const uint8_t* p = row + size_t(x) * 4;
            return {p[0], p[1], p[2], 255};
        }
        case LV_COLOR_FORMAT_RGB888: {
            const uint8_t* p = row + size_t(x) * 3;
            return {p[0], p[1], p[2], 255};
        }
        case LV_COLOR_FORMAT_L8: {
            uint8_t l = row[x];
            return {l, l, l, 255};
        }
        case LV_COLOR_FORMAT_AL88: {
            const uint8_t* p = row + size_t(x) * 2;
            return {p[0], p[0], p[0], p[1]};
        }
        case LV_COLOR_FORMAT_A8: return {0, 0, 0, row[x]};
        case LV_COLOR_FORMAT_RGB565: {
            uint16_t v = uint16_t(row[size_t(x) * 2] | (row[size_t(x) * 2 + 1] << 8));
            uint8_t r = uint8_t(((v >> 11) & 0x1F) * 255 / 31), g = uint8_t(((v >> 5) & 0x3F) * 255 / 63),
                    bl = uint8_t((v & 0x1F) * 255 / 31);
            return {bl, g, r, 255};
        }
        default: return {0, 0, 0, 0};
    }
}

// Calls fn.template operator()<CF>() for the source formats the renderer reads; false for others.
template <class Fn>
bool with_src_format(lv_color_format_t cf, Fn&& fn) {
    switch (cf) {
        case LV_COLOR_FORMAT_ARGB8888: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_ARGB8888>{}); return true;
        case LV_COLOR_FORMAT_XRGB8888: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_XRGB8888>{}); return true;
        case LV_COLOR_FORMAT_RGB888: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_RGB888>{}); return true;
        case LV_COLOR_FORMAT_L8: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_L8>{}); return true;
        case LV_COLOR_FORMAT_AL88: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_AL88>{}); return true;
        case LV_COLOR_FORMAT_A8: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_A8>{}); return true;
        case LV_COLOR_FORMAT_RGB565: fn(std::integral_constant<lv_color_format_t, LV_COLOR_FORMAT_RGB565>{}); return true;
        default: return false;
    }
}
} // namespace

extern "C" {

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* d) {
    std::memset(d, 0, sizeof *d);
    d->bg_color = lv_color_white();
    d->bg_opa = LV_OPA_COVER;
    d->border_opa = LV_OPA_COVER;
    d->outline_opa = LV_OPA_COVER;
    d->shadow_opa = LV_OPA_COVER;
    d->border_side = LV_BORDER_SIDE_FULL;
    d->base.dsc_size = sizeof *d;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* d) {
    std::memset(d, 0, sizeof *d);
    d->opa = LV_OPA_COVER;
    d->color = lv_color_black();
    d->font = lv_font_get_default();
    d->sel_start = d->sel_end = 0xFFFFFFFF;
    d->base.dsc_size = sizeof *d;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* d) {
    std::memset(d, 0, sizeof *d);
    d->opa = LV_OPA_COVER;
    d->scale_x = d->scale_y = LV_SCALE_NONE;
    d->antialias = 1;
    d->base.dsc_size = sizeof *d;
}

void lv_draw_line_dsc_init(lv_draw_line_dsc_t* d) {
    std::memset(d, 0, sizeof *d);
    d->width = 1;
    d->opa = LV_OPA_COVER;
    d->color = lv_color_black();
    d->base.dsc_size = sizeof *d;
}

void lv_layer_init_buf(lv_layer_t* layer, lv_draw_buf_t* buf, const lv_area_t* area) {
    std::memset(layer, 0, sizeof *layer);
    layer->draw_buf = buf;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    layer->phy_clip_area = *area;
    layer->color_format = lv_color_format_t(buf->header.cf);
    layer->opa = LV_OPA_COVER;
}

void lv_draw_px(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode) {
    lv_area_t clip;
    if (!clip_of(layer, &clip)) return;
    lv_point_t p{x, y};
    if (!lv_area_is_point_on(&clip, &p, 0)) return;
    put_px(layer, x, y, color, opa, mode);
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* d, const lv_area_t* coords) {
    if (!layer || !layer->draw_buf || !d || !coords) return;
    if (coords->x1 > coords->x2 || coords->y1 > coords->y2) return;
    int32_t r = clamp_radius(d->radius, *coords);
    // Outline (outside the object).
    if (d->outline_width > 0 && d->outline_opa > LV_OPA_MIN) {
        lv_area_t in = *coords;
        lv_area_increase(&in, d->outline_pad, d->outline_pad);
        lv_area_t out = in;
        lv_area_increase(&out, d->outline_width, d->outline_width);
        int32_t rin = r > 0 ? r + d->outline_pad : 0;
        int32_t rout = r > 0 ? rin + d->outline_width : 0;
        ring(layer, out, clamp_radius(rout, out), in, clamp_radius(rin, in), d->outline_color, d->outline_opa, d->blend_mode);
    }
    auto draw_border = [&]() {
        if (d->border_width <= 0 || d->border_opa <= LV_OPA_MIN || d->border_side == LV_BORDER_SIDE_NONE) return;
        lv_area_t in = *coords;
        int32_t bw = d->border_width;
        if (d->border_side & LV_BORDER_SIDE_LEFT) in.x1 += bw;
        if (d->border_side & LV_BORDER_SIDE_RIGHT) in.x2 -= bw;
        if (d->border_side & LV_BORDER_SIDE_TOP) in.y1 += bw;
        if (d->border_side & LV_BORDER_SIDE_BOTTOM) in.y2 -= bw;
        // Sides without a border extend the inner area past the edge.
        if (!(d->border_side & LV_BORDER_SIDE_LEFT)) in.x1 -= r + 1;
        if (!(d->border_side & LV_BORDER_SIDE_RIGHT)) in.x2 += r + 1;
        if (!(d->border_side & LV_BORDER_SIDE_TOP)) in.y1 -= r + 1;
        if (!(d->border_side & LV_BORDER_SIDE_BOTTOM)) in.y2 += r + 1;
        ring(layer, *coords, r, in, clamp_radius(LV_MAX(0, r - bw), in), d->border_color, d->border_opa, d->blend_mode);
    };
    if (d->bg_opa > LV_OPA_MIN) {
        lv_area_t bg = *coords;
        fill_rrect(layer, bg, r, d);
    }
    if (!d->border_post)
        draw_border();
    else
        draw_border();
}

void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* d) {
    if (!layer || !d || d->width <= 0 || d->opa <= LV_OPA_MIN) return;
    int32_t x0 = d->p1.x, y0 = d->p1.y, x1 = d->p2.x, y1 = d->p2.y;
    int32_t w = d->width;
    auto stamp = [&](int32_t x, int32_t y, int32_t step) {
        if (d->dash_width > 0 && d->dash_gap > 0) {
            int32_t period = d->dash_width + d->dash_gap;
            if (step % period >= d->dash_width) return;
        }
        int32_t o = (w - 1) / 2;
        for (int32_t yy = y - o; yy < y - o + w; yy++)
            for (int32_t xx = x - o; xx < x - o + w; xx++) lv_draw_px(layer, xx, yy, d->color, d->opa, d->blend_mode);
    };
    // Bresenham along the line; thickness by square stamps.
    int32_t dx = LV_ABS(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int32_t dy = -LV_ABS(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy, step = 0;
    if (w == 1) {
        // Single-pixel lines: each pixel once (no double blending).
        for (;;) {
            stamp(x0, y0, step++);
            if (x0 == x1 && y0 == y1) break;
            int32_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
        return;
    }
    // Thick lines: mark covered pixels once, then blend.
    lv_area_t bb{LV_MIN(x0, x1) - w, LV_MIN(y0, y1) - w, LV_MAX(x0, x1) + w, LV_MAX(y0, y1) + w};
    int32_t bw = lv_area_get_width(&bb), bh = lv_area_get_height(&bb);
    std::vector<uint8_t> mask(size_t(bw) * size_t(bh), 0);
    int32_t o = (w - 1) / 2;
    for (;;) {
        bool on = true;
        if (d->dash_width > 0 && d->dash_gap > 0) on = (step % (d->dash_width + d->dash_gap)) < d->dash_width;
        step++;
        if (on)
            for (int32_t yy = y0 - o; yy < y0 - o + w; yy++)
                for (int32_t xx = x0 - o; xx < x0 - o + w; xx++) mask[size_t(yy - bb.y1) * bw + size_t(xx - bb.x1)] = 1;
        if (x0 == x1 && y0 == y1) break;
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    for (int32_t yy = 0; yy < bh; yy++)
        for (int32_t xx = 0; xx < bw; xx++)
            if (mask[size_t(yy) * bw + size_t(xx)]) lv_draw_px(layer, bb.x1 + xx, bb.y1 + yy, d->color, d->opa, d->blend_mode);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (!layer || !dsc || !dsc->text || !dsc->font || dsc->opa <= LV_OPA_MIN) return;
    const lv_font_t* font = dsc->font;
    const char* txt = dsc->text;
    int32_t w = lv_area_get_width(coords);
    int32_t lh = lv_font_get_line_height(font);
    lv_text_flag_t flag = dsc->flag;
    int32_t max_w = (flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : w;
    int32_t y = coords->y1 + dsc->ofs_y;
    uint32_t pos = 0, total = uint32_t(std::strlen(txt));
    lv_area_t clip;
    if (!clip_of(layer, &clip)) return;
    Target vis_t;
    const Target* vis = target_of(layer, nullptr, &vis_t) ? &vis_t : nullptr;
    bool recolor = (flag & LV_TEXT_FLAG_RECOLOR) != 0;
    // One line without wrapping, placed from the left: its end is the next line break and its
    // width is not needed, so the letters are not measured first.
    const bool unmeasured = (flag & LV_TEXT_FLAG_EXPAND) && dsc->align != LV_TEXT_ALIGN_CENTER && dsc->align != LV_TEXT_ALIGN_RIGHT;
    enum {
        WAIT,
        PAR,
        IN
    } state = WAIT;
    lv_color_t cur = dsc->color;
    uint32_t par_start = 0;
    while (pos < total) {
        int32_t used = 0;
        uint32_t n = unmeasured ? line_end(txt + pos, total - pos)
                                : lv_text_get_next_line(txt + pos, total - pos, font, dsc->letter_space, max_w, &used, flag);
        if (n == 0) break;
        if (y > clip.y2) break;
        if (y + lh > clip.y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            // Trailing spaces and line ends do not count for alignment.
            int32_t line_w = used;
            if (dsc->align == LV_TEXT_ALIGN_CENTER)
                x += (w - line_w) / 2;
            else if (dsc->align == LV_TEXT_ALIGN_RIGHT)
                x += w - line_w;
            uint32_t i = pos;
            uint32_t end = pos + n;
            while (i < end) {
                uint32_t start = i;
                uint32_t l = lv_text_encoded_next(txt, &i);
                uint32_t j = i;
                uint32_t next = i < end ? lv_text_encoded_next(txt, &j) : 0;
                if (l == '\n' || l == '\r') continue;
                if (recolor) {
                    if (l == '#') {
                        if (state == WAIT) {
                            state = PAR;
                            par_start = i;
                            continue;
                        }
                        if (state == IN) {
                            state = WAIT;
                            cur = dsc->color;
                            continue;
                        }
                        if (state == PAR) state = WAIT; // "##" prints '#'
                    } else if (state == PAR) {
                        if (l == ' ') {
                            if (start - par_start == 6 && parse_hex6(txt + par_start, &cur)) {
                            } else {
                                cur = dsc->color;
                            }
                            state = IN;
                        }
                        continue;
                    }
                }
                x += draw_letter(layer, vis, dsc, font, x, y, l, next, cur) + dsc->letter_space;
            }
        } else if (recolor) {
            // Keep the recolour state across skipped lines.
            uint32_t i = pos;
            while (i < pos + n) {
                uint32_t l = lv_text_encoded_next(txt, &i);
                if (l == '#')
                    state = state == WAIT ? PAR : WAIT;
                else if (state == PAR && l == ' ')
                    state = IN;
            }
        }
        pos += n;
        y += lh + dsc->line_space;
    }
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (!layer || !dsc || !dsc->src || dsc->opa <= LV_OPA_MIN) return;
    const lv_draw_buf_t* img = lv_image_decoder_get_decoded(dsc->src);
    if (!img) return;
    const int32_t iw = int32_t(img->header.w), ih = int32_t(img->header.h);
    if (iw <= 0 || ih <= 0) return;
    Target t;
    if (!target_of(layer, coords, &t)) return;
    const lv_area_t clip = t.clip;
    const int32_t sx = dsc->scale_x > 0 ? dsc->scale_x : LV_SCALE_NONE;
    const int32_t sy = dsc->scale_y > 0 ? dsc->scale_y : LV_SCALE_NONE;
    const lv_area_t ia = (dsc->image_area.x2 >= dsc->image_area.x1 && lv_area_get_size(&dsc->image_area) > 0) ? dsc->image_area : *coords;
    const bool is_a8 = img->header.cf == LV_COLOR_FORMAT_A8;
    const bool tile = dsc->tile;
    const bool recolor = !is_a8 && dsc->recolor_opa > LV_OPA_MIN;
    const lv_color_t rc = dsc->recolor;
    const uint8_t rc_opa = dsc->recolor_opa, opa = dsc->opa;
    if (sx == LV_SCALE_NONE && sy == LV_SCALE_NONE && !tile && !recolor && !is_a8) {
        // The common case: pixels one to one. The source row and the columns the image covers are
        // worked out once per row, so the pixel loop only reads, weighs and blends.
        const int32_t x1 = LV_MAX(clip.x1, ia.x1), x2 = LV_MIN(clip.x2, ia.x1 + iw - 1);
        const int32_t y1 = LV_MAX(clip.y1, ia.y1), y2 = LV_MIN(clip.y2, ia.y1 + ih - 1);
        if (x1 > x2 || y1 > y2) return;
        if (img->header.cf == LV_COLOR_FORMAT_ARGB8888 && dsc->blend_mode == LV_BLEND_MODE_NORMAL &&
            (t.cf == LV_COLOR_FORMAT_RGB888 || t.cf == LV_COLOR_FORMAT_L8)) {
            for (int32_t y = y1; y <= y2; y++)
                argb_row(t, y, x1, x2, img->data + size_t(y - ia.y1) * img->header.stride + size_t(x1 - ia.x1) * 4, opa);
            return;
        }
        with_src_format(lv_color_format_t(img->header.cf), [&](auto cf_tag) {
            constexpr lv_color_format_t CF = decltype(cf_tag)::value;
            const bool full = opa >= LV_OPA_MAX;
            for (int32_t y = y1; y <= y2; y++) {
                const uint8_t* srow = img->data + size_t(y - ia.y1) * img->header.stride;
                blend_row(
                    t, y, x1, x2,
                    [&](int32_t x, lv_color_t* o) PIXEL_FN -> uint8_t {
                        const lv_color32_t p = read_px_t<CF>(srow, x - ia.x1);
                        *o = lv_color_t{p.blue, p.green, p.red};
                        return full ? p.alpha : mul8(p.alpha, opa);
                    },
                    dsc->blend_mode);
            }
        });
        return;
    }
    with_src_format(lv_color_format_t(img->header.cf), [&](auto cf_tag) {
        constexpr lv_color_format_t CF = decltype(cf_tag)::value;
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            int64_t ry = int64_t(y - ia.y1) * 256 / sy;
            if (tile) ry = ((ry % ih) + ih) % ih;
            if (ry < 0 || ry >= ih) continue;
            const uint8_t* srow = img->data + size_t(ry) * img->header.stride;
            blend_row(
                t, y, clip.x1, clip.x2,
                [&](int32_t x, lv_color_t* o) PIXEL_FN -> uint8_t {
                    int64_t rx = sx == LV_SCALE_NONE ? int64_t(x - ia.x1) : int64_t(x - ia.x1) * 256 / sx;
                    if (tile) rx = ((rx % iw) + iw) % iw;
                    if (rx < 0 || rx >= iw) return 0;
                    lv_color32_t p = read_px_t<CF>(srow, int32_t(rx));
                    if (p.alpha == 0) return 0;
                    lv_color_t c = is_a8 ? rc : lv_color_t{p.blue, p.green, p.red};
                    if (recolor) c = mix_color(rc, c, rc_opa);
                    *o = c;
                    return mul8(p.alpha, opa);
                },
                dsc->blend_mode);
        }
    });
}

void lv_draw_layer_compose(lv_layer_t* dest, const lv_draw_buf_t* src, const lv_area_t* area, lv_opa_t opa, lv_blend_mode_t mode) {
    if (!dest || !src || opa <= LV_OPA_MIN) return;
    Target t;
    if (!target_of(dest, area, &t)) return;
    const lv_area_t clip = t.clip;
    const int32_t sw = int32_t(src->header.w), sh = int32_t(src->header.h);
    with_src_format(lv_color_format_t(src->header.cf), [&](auto cf_tag) {
        constexpr lv_color_format_t CF = decltype(cf_tag)::value;
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            const int32_t ry = y - area->y1;
            if (ry >= sh) continue;
            const uint8_t* srow = src->data + size_t(ry) * src->header.stride;
            blend_row(
                t, y, clip.x1, clip.x2,
                [&](int32_t x, lv_color_t* o) PIXEL_FN -> uint8_t {
                    const int32_t rx = x - area->x1;
                    if (rx >= sw) return 0;
                    lv_color32_t p = read_px_t<CF>(srow, rx);
                    if (!p.alpha) return 0;
                    *o = lv_color_t{p.blue, p.green, p.red};
                    return mul8(p.alpha, opa);
                },
                mode);
        }
    });
}

void lv_draw_dispatch_wait_for_request(void) {}

} // extern "C"
