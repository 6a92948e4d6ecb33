// SPDX-License-Identifier: BSD-2-Clause
// The pager's cutting of a byte stream into pieces against a plain
// byte-at-a-time reader of 80-byte lines: the same bytes shown and the
// pause at the same place.
#include "browser/pager.h"
#include "base/console.h"
#include "fuzz_util.h"
#include "pager_model.h"

#include <cstdint>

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
    FUZZ_CHECK(file_bytes(out) == model_pager(file));
    close(display);
    close(in);
    close(out);
    return 0;
}
