// SPDX-License-Identifier: BSD-2-Clause
// The configuration reader on arbitrary bytes, against a plain model of
// the line rules.
#include "base/config.h"
#include "fuzz_util.h"

#include <cstdint>
#include <cstring>
#include <vector>

static std::string field(const std::string &value, size_t size)
{
    std::string v = value.substr(0, value.find('\0'));
    return v.substr(0, size - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    int fd = memory_file(bytes);
    DoorConfig cfg;
    init_config(&cfg);
    load_config(fd, &cfg);
    close(fd);

    // The model: lines end at LF or at the end of the file; one CR right
    // before the end is not part of the value.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    DoorConfig want;
    init_config(&want);
    for (const ConfigSetting &s : CONFIG_SETTINGS) {
        const char *got = setting_field(&cfg, &s);
        FUZZ_CHECK(strnlen(got, s.size) < s.size);
        std::string expect = setting_field(&want, &s);
        if (lines.size() >= static_cast<size_t>(s.line))
            expect = field(lines[static_cast<size_t>(s.line) - 1], s.size);
        FUZZ_CHECK(std::string(got) == expect);
    }
    std::string menu = "MENUPATH";
    if (lines.size() >= 7)
        menu = (std::string(cfg.SCREENS) + "\\TAPEMENU.BBS").substr(0, MENUPATH_SIZE - 1);
    FUZZ_CHECK(strnlen(cfg.MENUPATH, sizeof cfg.MENUPATH) < sizeof cfg.MENUPATH);
    FUZZ_CHECK(std::string(cfg.MENUPATH) == menu);
    return 0;
}
