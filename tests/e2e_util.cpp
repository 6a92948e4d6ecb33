#include "e2e_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;


ScratchDir::ScratchDir()
{
    std::string tmpl = (fs::temp_directory_path() / "voltriev-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void ScratchDir::put(const std::string &name, const std::string &bytes) const
{
    fs::path p = fs::path(path) / name;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDir::get(const std::string &name) const
{
    std::ifstream f(fs::path(path) / name, std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::has(const std::string &name) const
{
    return fs::exists(fs::path(path) / name);
}

DoorRun run_voltriev(const ScratchDir &dir, const std::vector<std::string> &args,
                     const std::string &input, RunOptions opts)
{
    return run_program(VOLTRIEV_BIN, dir, args, input, opts);
}

DoorRun run_program(const char *bin, const ScratchDir &dir,
                    const std::vector<std::string> &args, const std::string &input,
                    RunOptions opts)
{
    DoorRun run;
    std::string in_path = dir.path + "/.stdin";
    {
        std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
        f.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    int out[2];
    int gone[2];
    if (pipe(out) != 0 || pipe(gone) != 0)
        throw std::runtime_error("pipe failed");
    close(gone[0]);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        unlink(in_path.c_str());
        if (in < 0 || chdir(dir.path.c_str()) != 0)
            _exit(127);
        if (opts.as_nobody && geteuid() == 0 &&
            (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (opts.stdin_null)
            in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(opts.stdout_gone ? gone[1] : out[1], 1);
        close(in);
        close(out[0]);
        close(out[1]);
        close(gone[1]);
        if (opts.stdin_closed)
            close(0);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(bin));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(gone[1]);
    char buf[65536];
    for (;;) {
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got > 0)
            run.out.append(buf, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string config_lines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\r\n";
    return out;
}
