// SPDX-License-Identifier: BSD-2-Clause
// The file-name and volume judges against a second, deliberately plain
// reading of their rules, and the restore line of every accepted request.
#include "base/config.h"
#include "fuzz_util.h"
#include "base/text.h"
#include "base/restore_line.h"

#include <cstdint>
#include <cstring>

static const std::string NAME_SIGNS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-$~!#'(){}^";

// One or more components joined by single backslashes; each made only of
// the allowed letters, digits and signs, and not of periods alone.
static bool plain_by_the_words(const std::string &name)
{
    if (name.empty())
        return false;
    size_t start = 0;
    for (;;) {
        size_t bs = name.find('\\', start);
        std::string comp = name.substr(start, bs == std::string::npos ? std::string::npos
                                                                     : bs - start);
        if (comp.empty() || comp.find_first_not_of(NAME_SIGNS) != std::string::npos ||
            comp.find_first_not_of('.') == std::string::npos)
            return false;
        if (bs == std::string::npos)
            return true;
        start = bs + 1;
    }
}

static bool volume_by_the_words(const std::string &vol)
{
    return vol.size() <= 3 && vol.find_first_not_of("0123456789") == std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t split = data[0] % (size);
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (split > rest.size())
        split = rest.size();
    std::string name = rest.substr(0, split);
    std::string vol = rest.substr(split);

    bool plain = is_plain_name(name.data(), name.size());
    FUZZ_CHECK(plain == plain_by_the_words(name));
    bool volume = is_volume_number(vol.data(), vol.size());
    FUZZ_CHECK(volume == volume_by_the_words(vol));
    if (!plain || !volume || name.size() > FILENAME_SIZE - 1)
        return 0;

    DoorConfig cfg;
    init_config(&cfg);
    copy_text(cfg.INPATH, sizeof cfg.INPATH, "BBS\\FILES", 9);
    copy_text(cfg.OUTPATH, sizeof cfg.OUTPATH, "C:\\RESTORE", 10);
    copy_text(cfg.REDIRFILE, sizeof cfg.REDIRFILE, "NUL", 3);
    if (data[0] & 1)
        copy_text(cfg.REDIRECT, sizeof cfg.REDIRECT, "N", 1);
    char line[RESTORE_LINE_SIZE];
    size_t len = build_restore_line(&cfg, name.c_str(), vol.c_str(), line, sizeof line);
    std::string got(line, len);
    // Printable ASCII only, and exactly one CR LF, at the end.
    FUZZ_CHECK(len >= 2 && got.substr(len - 2) == "\r\n");
    for (size_t i = 0; i + 2 < len; i++)
        FUZZ_CHECK(line[i] >= 0x20 && line[i] < 0x7f);
    std::string want = "tape restore \\BBS\\FILES\\" + name + " C:\\RESTORE\\ /P/V=" + vol +
                       ((data[0] & 1) ? "" : " > NUL") + "\r\n";
    FUZZ_CHECK(got == want);
    // The redirection and the switches stay where the shell looks for them.
    FUZZ_CHECK(got.find('>') == ((data[0] & 1) ? std::string::npos : got.size() - 7));
    FUZZ_CHECK(got.find('%') == std::string::npos && got.find('|') == std::string::npos &&
               got.find('<') == std::string::npos && got.find('"') == std::string::npos);
    return 0;
}
