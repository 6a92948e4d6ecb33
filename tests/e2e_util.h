// Running the built door the way a board does, in a scratch directory.
#ifndef VOLTRIEV_E2E_UTIL_H
#define VOLTRIEV_E2E_UTIL_H

#include <string>
#include <vector>

// A directory of its own for one test, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Writes bytes to the file name (relative to the directory), making
    // the directories on the way.
    void put(const std::string &name, const std::string &bytes) const;
    // The bytes of the file name, or "<missing>" when it does not exist.
    std::string get(const std::string &name) const;
    bool has(const std::string &name) const;
};

struct DoorRun {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;
    std::string out;      // everything written to standard output
};

// Starts voltriev in dir with args after the program name, standard input
// read from a file holding input, and collects its standard output. With
// as_nobody, a run started by root runs as the user nobody.
DoorRun run_voltriev(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &input, bool as_nobody = false);

// The text with each LF turned into CR LF, as the caller receives it.
std::string crlf(const std::string &text);

// Configuration file bytes: each line followed by CR LF.
std::string config_lines(const std::vector<std::string> &lines);

// The bytes of a string literal, zero bytes inside it included.
template <size_t N> std::string B(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// The sign-on line the door starts every run with.
inline const std::string BANNER_OUT =
    "VOLTRIEV 1.00  tape volume restore requests \r\n";

#endif
