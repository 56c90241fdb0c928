// Host tool: wraps a file into a heatshrink archive file ("HSDS" header + stream)
// or unwraps one.
//   toolbox-heatshrink [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] pack INPUT OUTPUT
//   toolbox-heatshrink unpack INPUT OUTPUT
#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kVersion = 1;

int usage() {
    std::fprintf(stderr, "usage: toolbox-heatshrink [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] pack INPUT OUTPUT\n"
                         "       toolbox-heatshrink unpack INPUT OUTPUT\n");
    // Exit code 2 stands for wrong usage or parameters, 1 for a file that cannot be read, unpacked
    // or written.
    return 2;
}

bool read_file(const char* path, std::vector<uint8_t>& data) {
    std::ifstream f(path, std::ios::binary);
    if(!f) return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const char* path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// Takes the window and look-ahead sizes from bytes 5 and 6 of the seven-byte header, then
// alternates between feeding the decoder and draining it.
bool unpack(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    if(in.size() < 7 || std::memcmp(in.data(), "HSDS", 4) != 0) return false;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4096, in[5], in[6]);
    // Sizes out of range in the header end here, because the allocation returns null for them.
    if(!hsd) return false;
    size_t pos = 7;
    uint8_t chunk[4096];
    for(;;) {
        if(pos < in.size()) {
            size_t fed = 0;
            heatshrink_decoder_sink(hsd, in.data() + pos, in.size() - pos, &fed);
            // The decoder may take less than it was offered, so pos moves on only by what was
            // accepted.
            pos += fed;
        }
        HSD_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_decoder_poll(hsd, chunk, sizeof(chunk), &n);
            out.insert(out.end(), chunk, chunk + n);
        } while(res == HSDR_POLL_MORE);
        // Finish is asked only after all input has been handed over; before that, an idle decoder
        // merely needs the next piece.
        if(pos >= in.size() && heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) break;
    }
    heatshrink_decoder_free(hsd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // These defaults give an 8192-byte window and matches of up to 64 bytes. They and the options
    // matter to pack only, since unpack reads the sizes from the header.
    int window = 13;
    int lookahead = 6;
    int i = 1;
    // Options come in pairs of name and value, and the first argument without a leading dash ends
    // them.
    for(; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if(std::strcmp(argv[i], "-w") == 0) {
            window = std::atoi(argv[i + 1]);
        } else if(std::strcmp(argv[i], "-l") == 0) {
            lookahead = std::atoi(argv[i + 1]);
        } else {
            return usage();
        }
    }
    if(argc - i != 3) return usage();
    const std::string command = argv[i];
    std::vector<uint8_t> in;
    if(!read_file(argv[i + 1], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
        return 1;
    }
    std::vector<uint8_t> out;
    if(command == "pack") {
        // The range is checked on the int, before the cast: 269 would otherwise be cut to 13 and
        // accepted. Text that atoi() turns into 0 is refused as well.
        if(window < 0 || window > 255 || lookahead < 0 || lookahead > 255 ||
           !heatshrink_decoder_params_valid(static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead))) {
            std::fprintf(stderr, "window must be 4 to 15 bits, look-ahead 3 to window - 1\n");
            return 2;
        }
        out = {'H', 'S', 'D', 'S', kVersion, static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead)};
        std::vector<uint8_t> stream;
        // The result can be ignored, as the parameters have just passed the same check that
        // encode() makes.
        heatshrink::encode(in.data(), in.size(), static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead), stream);
        out.insert(out.end(), stream.begin(), stream.end());
    } else if(command == "unpack") {
        if(!unpack(in, out)) {
            std::fprintf(stderr, "%s is not a heatshrink archive file\n", argv[i + 1]);
            return 1;
        }
    } else {
        return usage();
    }
    // The output file is opened only once the whole result is in memory, so a failed unpack leaves
    // an existing file untouched.
    if(!write_file(argv[i + 2], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[i + 2]);
        return 1;
    }
    return 0;
}
