// Test support of the animation reader: a builder of ".anim" bytes frame by frame (for files the
// encoder would never write) and host file reading. Private to tests and benchmarks.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace anim_test {

inline std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline uint32_t read_u32_at(const std::string& s, size_t offset) {
    return uint32_t(uint8_t(s[offset])) | (uint32_t(uint8_t(s[offset + 1])) << 8) |
           (uint32_t(uint8_t(s[offset + 2])) << 16) | (uint32_t(uint8_t(s[offset + 3])) << 24);
}

/** One frame as stored: joint encoding, mask bytes and bit count, pixel bytes; a declared pixel
 * length other than the bytes given (0: the bytes' length). */
struct FrameSpec {
    uint8_t joint;
    std::vector<uint8_t> mask;
    uint16_t mask_bits;
    std::vector<uint8_t> pixels;
    uint16_t declared_pixel_length = 0;

    /** Fully white mask, raw pixels. */
    static FrameSpec raw_white(std::vector<uint8_t> pixels) {
        return FrameSpec{0x10, {}, 0, std::move(pixels)};
    }
};

class FileBuilder {
public:
    FileBuilder(uint8_t width, uint8_t height, uint8_t color_format)
        : width_(width), height_(height), color_format_(color_format) {}

    void frame(FrameSpec f) {
        frames_.push_back(std::move(f));
    }
    void section(std::string name, uint32_t first, uint32_t last) {
        sections_.push_back({std::move(name), first, last});
    }

    uint16_t max_mask = 0;
    uint16_t max_pixels = 0;
    uint8_t fps = 10;
    std::string sections_tail; /**< bytes appended to the sections chunk */
    std::string raw_sections; /**< when set: the whole sections chunk as given */

    std::string bytes() const {
        std::vector<std::string> frames;
        uint16_t mask_max = max_mask, pixel_max = max_pixels;
        for(const FrameSpec& f : frames_) {
            std::string s;
            s += char(f.joint);
            put16(s, f.mask_bits);
            const uint16_t length = f.declared_pixel_length ? f.declared_pixel_length : uint16_t(f.pixels.size());
            put16(s, length);
            s.append(f.mask.begin(), f.mask.end());
            s.append(f.pixels.begin(), f.pixels.end());
            frames.push_back(s);
        }
        std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> all;
        all.push_back({"default", {0, uint32_t(frames_.size() - 1)}});
        for(const auto& s : sections_) all.push_back({s.name, {s.first, s.last}});
        size_t chunk_length = 0;
        for(const auto& s : all) chunk_length += 12 + s.first.size() + 1;
        chunk_length += sections_tail.size();
        if(!raw_sections.empty()) chunk_length = raw_sections.size();
        std::vector<uint32_t> offsets;
        uint32_t pos = uint32_t(34 + chunk_length);
        for(const auto& f : frames) {
            offsets.push_back(pos);
            pos += uint32_t(f.size());
        }
        std::string chunk;
        for(const auto& s : all) {
            put32(chunk, s.second.first);
            put32(chunk, s.second.second);
            put32(chunk, s.second.first < offsets.size() ? offsets[s.second.first] : 0);
            chunk += s.first;
            chunk += '\0';
        }
        chunk += sections_tail;
        if(!raw_sections.empty()) chunk = raw_sections;
        std::string body;
        for(const auto& f : frames) body += f;

        std::string out = "bicycle1";
        out += char(0);
        out += char(width_);
        out += char(height_);
        out += char(color_format_);
        put16(out, mask_max);
        put16(out, pixel_max);
        out += char(fps);
        out += char(0);
        put32(out, uint32_t(chunk.size()));
        put32(out, uint32_t(body.size()));
        put32(out, uint32_t(all.size()));
        put32(out, uint32_t(frames_.size()));
        return out + chunk + body;
    }

private:
    struct Section {
        std::string name;
        uint32_t first, last;
    };
    static void put16(std::string& s, uint16_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    }
    static void put32(std::string& s, uint32_t v) {
        for(int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 0xFF);
    }
    uint8_t width_, height_, color_format_;
    std::vector<FrameSpec> frames_;
    std::vector<Section> sections_;
};

} // namespace anim_test
