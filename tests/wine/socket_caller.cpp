// SPDX-License-Identifier: BSD-2-Clause
// socket_caller VOLTRIEV_EXE: the caller on a telnet socket for the door on
// Windows. Opens a loopback TCP connection, writes DOOR32.SYS naming the
// door's end as an inherited socket handle, starts the door with it, runs
// one request through it and checks the bytes. Exit 0 when all came as
// expected; otherwise it says what differed.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Plays both the board and its caller in one process: run makes the connection, hands one end to
// the door and types at the other. The conversation goes in steps, each send_all waiting until
// expect has found the door's last prompt. What arrives gathers in seen, which is never cleared,
// so expect also finds text that came earlier and fail can print the whole exchange. Once the door
// has ended, its exit status and the batch file are checked.
SOCKET caller = INVALID_SOCKET;
std::string seen;

bool fail(const char *what)
{
    fprintf(stderr, "socket_caller: %s\nseen so far: %zu bytes\n", what, seen.size());
    // Bytes outside printable ASCII come out in hex, so a CR shows as \x0D and telnet commands
    // stay readable. The result is false so that a caller can return it directly.
    for (unsigned char c : seen)
        fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
    fprintf(stderr, "\n");
    return false;
}

// Reads from the door until text has come; false after 20 s or at its end.
bool expect(const std::string &text)
{
    DWORD start = GetTickCount();
    while (seen.find(text) == std::string::npos) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
        // 0x200, or 512 ms.
        if (GetTickCount() - start > 20000)
            return false;
        // Built anew on each pass because select overwrites the set. The 100 ms wait lets the time
        // limit be checked while the door is silent.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(caller, &set);
        struct timeval tick = {0, 100 * 1000};
        if (select(0, &set, nullptr, nullptr, &tick) <= 0)
            continue;
        char buf[4096];
        int got = recv(caller, buf, sizeof buf, 0);
        if (got <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(got));
    }
    return true;
}

bool send_all(const std::string &bytes)
{
    return send(caller, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
}

bool run(const char *door)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return fail("WSAStartup");
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one; getsockname then writes it into addr,
    // which connect uses below.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return fail("cannot listen on loopback");
    caller = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts, because the listener's queue completes the
    // connection.
    if (connect(caller, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail("cannot connect");
    SOCKET accepted = accept(listener, nullptr, nullptr);
    HANDLE inheritable = nullptr;
    // The board's way: an inheritable duplicate of the accepted socket.
    if (accepted == INVALID_SOCKET ||
        !DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(accepted),
                         GetCurrentProcess(), &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail("cannot accept");
    SOCKET line = reinterpret_cast<SOCKET>(inheritable);
    FILE *drop = fopen("DOOR32.SYS", "wb");
    if (drop == nullptr)
        return fail("cannot write DOOR32.SYS");
    // An inherited handle has the same value in the child, so this number is valid there. The cast
    // fits %llu whatever the width of SOCKET.
    fprintf(drop, "2\r\n%llu\r\n38400\r\nNight Owl\r\n1\r\nJo Caller\r\n",
            static_cast<unsigned long long>(line));
    if (fclose(drop) != 0)
        return fail("cannot write DOOR32.SYS");

    std::string cmd = std::string("\"") + door + "\" door.cfg DOOR32.SYS";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The TRUE lets the child inherit handles; without it the number in DOOR32.SYS would mean
    // nothing to the door.
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return fail("cannot start the door");
    CloseHandle(inheritable);

    // Telnet's IAC WILL ECHO and IAC WILL SUPPRESS GO AHEAD, expected ahead of the banner.
    const std::string offer = "\xff\xfb\x01\xff\xfb\x03";
    if (!expect(offer + "VOLTRIEV 1.00  tape volume restore requests \r\n\r\n\r\n"
                        "Press RETURN on a blank line to exit.\r\n\r\nEnter Filename: "))
        return fail("no banner and file-name prompt");
    // Answers with IAC DO ECHO, then a name in which BS erases the X, leaving GAME.ZIP. RETURN
    // goes as CR NUL; the NUL is added as a string of length one because a plain literal would end
    // at it.
    if (!send_all(std::string("\xff\xfd\x01", 3) + "GAMX\bE.ZIP\r" + std::string(1, '\0')))
        return fail("send");
    if (!expect("GAMX\b \bE.ZIP\r\n\r\nEnter Volume Number: "))
        return fail("no echo of the name and no volume prompt");
    // RETURN goes as CR LF this time, so both telnet forms are tried.
    if (!send_all("12\r\n"))
        return fail("send");
    if (!expect("12\r\n\r\nFilename: GAME.ZIP \r\n    From: Volume #12            "
                "will be restored.\r\n"))
        return fail("no confirmation");
    // A blank answer to the file-name prompt ends the door.
    if (!send_all("\r\n"))
        return fail("send");
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0)
        return fail("the door did not end");
    // Starts at 1 so that a failed GetExitCodeProcess does not pass for success.
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    if (status != 0)
        return fail("the door's exit status was not 0");
    FILE *batch = fopen("RESTORE.BAT", "rb");
    char bytes[256] = {};
    size_t got = batch != nullptr ? fread(bytes, 1, sizeof bytes - 1, batch) : 0;
    if (batch != nullptr)
        fclose(batch);
    const char *want = "tape restore \\BBS\\FILES\\GAME.ZIP C:\\RESTORE\\ /P/V=12 > NUL\r\n";
    // A missing file gives length 0 and fails here, as does a second line, since the buffer has
    // room beyond the one expected.
    if (got != strlen(want) || memcmp(bytes, want, got) != 0)
        return fail("the batch file is not the one line filed");
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: socket_caller VOLTRIEV_EXE\n");
        return 2;
    }
    if (!run(argv[1]))
        return 1;
    printf("socket_caller: one request filed over the socket, bytes as expected\n");
    return 0;
}
