// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/Agent.h"

// Passes the command line unchanged to Agent::main; whatever it returns becomes the process's exit
// status.
int main(int argc, char** argv) {
    return Agent::main(argc, argv);
}
