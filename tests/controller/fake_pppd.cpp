// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for pppd that tests copy to a file named "pppd", so that the
// process it runs as has a program of its own, as the real pppd has.
//
//   pppd call PEER linkname ID   notes its arguments, writes the pid file pppd
//                                keeps for "linkname", then lives on
//   pppd                         just lives on (a pppd whose pid file a test
//                                writes itself)
//
// Where the notes and the pid files go is read from PROGRAM.conf next to the
// copy: the file for the arguments on the first line, the run folder on the
// second. The daemon starts pppd with an environment of its own, so nothing
// can come from ours.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <climits>
#include <fstream>
#include <unistd.h>

namespace {

std::string ownProgram() {
    char path[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool writeFile(const std::string& path, const std::string& text) {
    // Written aside and renamed, so that a reader never sees half a pid file.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string_view(argv[1]) == "call" &&
        std::string_view(argv[3]) == "linkname") {
        std::ifstream conf(ownProgram() + ".conf");
        std::string argsFile, runFolder;
        if (!std::getline(conf, argsFile) || !std::getline(conf, runFolder))
            return 2;
        std::string args;
        for (int i = 1; i < argc; ++i)
            args += std::string(argv[i]) + "\n";
        if (!writeFile(argsFile, args) ||
            !writeFile(runFolder + "/ppp-" + argv[4] + ".pid", std::to_string(::getpid()) + "\n"))
            return 2;
    }
    for (int i = 0; i < 3600; ++i)
        ::sleep(1);
    return 0;
}
