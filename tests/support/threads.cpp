/*
 * Finds a thread by comparing the comm file of each task under /proc/self/task with the name; a
 * thread that ends during the scan cannot be read and is passed over.
 */
#include "support/threads.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace tolmare::test {

bool thread_runs(std::string_view name) {
    bool found = false;
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    while (const dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm_name;
        if (std::getline(comm, comm_name) && comm_name == name) found = true;
    }
    closedir(d);
    return found;
}

}  // namespace tolmare::test
