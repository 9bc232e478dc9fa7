// Restarting the program in place. `remember_launch` records, first thing in main, the path the
// kernel started (/proc/self/exe) and the arguments; an update may rename a new file over that
// path later, and the restart runs whatever stands there then. `restart_process` puts the original
// standard output and error back on fds 1 and 2 (the stdout guard had moved them), closes every
// other descriptor on exec and re-executes the remembered path with the same arguments: the pid
// stays, so a popup started by Tervane still answers its caller through the same pipe.
#pragma once

#include <string>
#include <vector>

namespace tv::shell {

void remember_launch(int argc, char** argv);
// The remembered path and arguments (argv[0] included); empty before `remember_launch`.
const std::string& launch_executable();
const std::vector<std::string>& launch_arguments();
// Does not return on success; the error text of exec (or of a missing launch) otherwise.
std::string restart_process();

}  // namespace tv::shell
