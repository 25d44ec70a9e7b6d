// What a child of the test bed is started with, made before the fork: a child of a program with
// threads may only call what is safe in a signal handler until it runs its program.
#pragma once

#include <string>
#include <vector>

namespace testbed {

// Our environment with the entries added, a later entry of a name replacing what came before.
std::vector<std::string> MergedEnvironment(std::vector<std::string> entries);

// What execve takes: the strings' own characters, then a null.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

}  // namespace testbed
