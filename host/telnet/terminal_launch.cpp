#include "host/telnet/terminal_launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kestel {

namespace {

// Replaces the first occurrence of key, searching word by word.
void replaceFirst(std::vector<std::string>& words, const std::string& key, const std::string& value) {
    for (std::string& w : words) {
        const std::size_t at = w.find(key);
        if (at == std::string::npos) continue;
        w.replace(at, key.size(), value);
        return;
    }
}

} // namespace

std::vector<std::string> terminalCommandWords(const std::string& commandTemplate, const std::string& port,
                                              const std::string& title) {
    if (commandTemplate.find("%port") == std::string::npos)
        return {"xterm", "-e", "telnet", "127.0.0.1", port};
    std::vector<std::string> words;
    std::istringstream in(commandTemplate);
    for (std::string w; in >> w;) words.push_back(w);
    replaceFirst(words, "%port", port);
    replaceFirst(words, "%title", title);
    return words;
}

int spawnDetached(const std::vector<std::string>& words) {
    if (words.empty()) return EINVAL;
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // The program gets its standard descriptors and nothing of ours: not the program's files, sockets
    // or ./x's locked log, which a terminal that outlives the run would hold; nor the signal mask
    // of our threads or our ignoring of SIGPIPE.
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) return status;
    // The program outlives the call; a thread of its own collects its exit so no zombie stays.
    try {
        std::thread([pid] {
            int ignored;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return 0;
}

} // namespace kestel
