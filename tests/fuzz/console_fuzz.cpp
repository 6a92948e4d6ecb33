// SPDX-License-Identifier: BSD-2-Clause
// The console's line reading on an arbitrary byte stream cut into reads at
// arbitrary points. The first byte chooses the rules (pipe, terminal, or
// telnet with the door's echo and BS editing) and the buffer size; then
// each read is a length byte followed by that many bytes.
#include "base/console.h"
#include "fuzz_util.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <vector>

struct Answer {
    long len;
    std::string text;
};

// Lines as a pipe delivers them: up to each LF, one CR before it dropped,
// BS and DEL erasing, input ending at a Ctrl-Z, a line cut by the end
// dropped.
static std::vector<Answer> pipe_model(const std::string &stream)
{
    std::vector<Answer> out;
    std::string s = stream.substr(0, stream.find('\x1a'));
    size_t start = 0;
    for (;;) {
        size_t lf = s.find('\n', start);
        if (lf == std::string::npos)
            break;
        std::string typed = s.substr(start, lf - start);
        if (!typed.empty() && typed.back() == '\r')
            typed.pop_back();
        // BS and DEL erase the byte before them.
        std::string line;
        for (char c : typed) {
            if (c == '\b' || c == '\x7f') {
                if (!line.empty())
                    line.pop_back();
            } else {
                line += c;
            }
        }
        out.push_back({static_cast<long>(line.size()), line});
        start = lf + 1;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool terminal = data[0] & 1;
    bool telnet = data[0] & 0x80;
    size_t bufsize = 1 + ((data[0] >> 1) & 0x3f) % 90;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        abort();
    std::string stream;
    size_t i = 1;
    size_t packets = 0;
    while (i < size && packets < 200) {
        size_t n = data[i++];
        if (n == 0)
            n = 1;
        if (n > size - i)
            n = size - i;
        if (n == 0)
            break;
        if (send(sv[0], data + i, n, 0) != static_cast<ssize_t>(n))
            break;
        stream.append(reinterpret_cast<const char *>(data + i), n);
        i += n;
        packets++;
    }
    shutdown(sv[0], SHUT_WR);

    int null_fd = open("/dev/null", O_WRONLY);
    console_init(sv[1], null_fd);
    if (telnet)
        console_use_telnet();
    else
        console_use_terminal_rules(terminal);
    std::vector<Answer> got;
    for (;;) {
        std::vector<char> buf(bufsize);  // exact size: ASan sees any overrun
        long n = read_input_line(buf.data(), buf.size());
        if (n < 0)
            break;
        size_t kept = static_cast<size_t>(n) < bufsize - 1 ? static_cast<size_t>(n)
                                                          : bufsize - 1;
        FUZZ_CHECK(buf[kept] == '\0');
        FUZZ_CHECK(memchr(buf.data(), '\n', kept) == nullptr);
        got.push_back({n, std::string(buf.data(), kept)});
        FUZZ_CHECK(got.size() <= stream.size());
    }
    char after[4];
    FUZZ_CHECK(read_input_line(after, sizeof after) == -1);
    close(sv[0]);
    close(sv[1]);
    close(null_fd);

    if (telnet) {
        // Commands and erased bytes only take away: no answer is longer
        // than the stream.
        for (const Answer &a : got)
            FUZZ_CHECK(static_cast<size_t>(a.len) <= stream.size());
    } else if (!terminal) {
        std::vector<Answer> want = pipe_model(stream);
        FUZZ_CHECK(got.size() == want.size());
        for (size_t k = 0; k < got.size(); k++) {
            FUZZ_CHECK(got[k].len == want[k].len);
            FUZZ_CHECK(got[k].text == want[k].text.substr(0, bufsize - 1));
        }
    } else {
        // Every answer is ended by an LF or a CR, and no answer is longer
        // than the stream.
        size_t ends = 0;
        for (char c : stream)
            ends += c == '\n' || c == '\r';
        FUZZ_CHECK(got.size() <= ends);
        for (const Answer &a : got)
            FUZZ_CHECK(static_cast<size_t>(a.len) <= stream.size());
    }
    return 0;
}
