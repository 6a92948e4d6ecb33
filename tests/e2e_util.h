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
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // everything written to standard output
};

// How a run is started, besides its arguments and input.
struct RunOptions {
    bool as_nobody = false;     // a run started by root runs as nobody
    bool stdin_closed = false;  // standard input is not open at all
    bool stdin_null = false;    // standard input is /dev/null
    bool stdout_gone = false;   // standard output is a pipe nobody reads
};

// Starts voltriev in dir with args after the program name, standard input
// read from a file holding input, and collects its standard output.
DoorRun run_voltriev(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &input, RunOptions opts = {});

// The same for the program at path bin.
DoorRun run_program(const char *bin, const ScratchDir &dir,
                    const std::vector<std::string> &args, const std::string &input,
                    RunOptions opts = {});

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

// What the door writes at its prompts and pauses, as the caller gets it.
inline const std::string DIR_PROMPT =
    "\r\n\r\n Enter Directory to view or RETURN to continue: ";
inline const std::string PAUSE_OUT = "Press RETURN to continue";
inline const std::string NAME_PROMPT =
    "\r\nPress RETURN on a blank line to exit.\r\n\r\nEnter Filename: ";
inline const std::string VOL_PROMPT = "\r\nEnter Volume Number: ";

// What a caller whose request could not be filed is told instead of the
// confirmation.
inline const std::string NOT_FILED_OUT =
    "\r\nYour request could not be filed. Please notify Sysop!\r\n";

// The confirmation of a request.
inline std::string confirm(const std::string &file, const std::string &vol)
{
    return "\r\nFilename: " + file + " \r\n    From: Volume #" + vol +
           "            will be restored.\r\n";
}

#endif
