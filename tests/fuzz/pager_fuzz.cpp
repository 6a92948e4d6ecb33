// The pager's cutting of a byte stream into pieces against a plain
// byte-at-a-time reader of 80-byte lines: the same bytes shown and the
// pause at the same place.
#include "browser/pager.h"
#include "door/console.h"
#include "fuzz_util.h"

#include <cstdint>

static std::string model(const std::string &file)
{
    std::string out, piece;
    int pieces = 0;
    auto show = [&]() {
        for (char c : piece.substr(0, piece.find('\0'))) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        piece.clear();
        if (++pieces == PAGE_LINES)
            out += "Press RETURN to continue";
    };
    for (char c : file) {
        piece += c;
        if (c == '\n' || piece.size() == PIECE_SIZE)
            show();
    }
    if (!piece.empty())
        show();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Repeating the input makes files that cross the pager's blocks.
    std::string unit(reinterpret_cast<const char *>(data), size);
    std::string file;
    size_t copies = size > 0 ? 1 + data[0] % 4 : 1;
    if (size > 0 && data[0] >= 0xf0)
        copies = 1 + (PAGER_BLOCK_SIZE * 2) / size;
    for (size_t i = 0; i < copies; i++)
        file += unit;

    int display = memory_file(file);
    int in = memory_file("typed at the pause\n");
    int out = memory_file("");
    console_init(in, out);
    PhaseResult r = page_screen_file(display);
    flush_output();
    FUZZ_CHECK(r == PHASE_DONE);
    FUZZ_CHECK(file_bytes(out) == model(file));
    close(display);
    close(in);
    close(out);
    return 0;
}
