// Starting the terminal program that connects to a terminal's port: the command is a list of
// words run without a shell, so a port or an instance name can never change what runs.
#pragma once

#include <string>
#include <vector>

namespace kestel {

// The words of the command for a template: with "%port" in it, the template split at white
// space, its first "%port" replaced by the port and then its first "%title" by the title,
// each inside its own word; otherwise (empty, or no "%port") the default client.
std::vector<std::string> terminalCommandWords(const std::string& commandTemplate, const std::string& port,
                                              const std::string& title);

// Starts the program of words[0] (looked up on PATH) in a session of its own, standard
// streams on /dev/null and no other descriptor open, no signal blocked, without waiting for
// it; it is reaped when it ends. 0, or the error number of the failure.
int spawnDetached(const std::vector<std::string>& words);

} // namespace kestel
