// IdKeeper's entry: CoreLink passes the command-line text as the one argument, and it is split
// here the way the program has always split its command line.
#include <string>
#include <vector>

#include "IdKeeper.h"
#include "protocol/CommandLine.h"

int main(int argc, char** argv) {
    const std::vector<std::string> entries =
        argc == 2 ? protocol::SplitCommandLine(argv[1]) : std::vector<std::string>(argv, argv + argc);
    return idkeeper::Run(entries, idkeeper::Options{});
}
