#pragma once
// The single-instance service: one running client per user and desktop. The first client
// listens on a Unix socket in a 0700 folder under $XDG_RUNTIME_DIR; a later launch on the same
// desktop hands its arguments and working folder over and ends. Both sides check that the
// peer runs as the same user (SO_PEERCRED).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace tolmare::platform {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// The first client's side: owns the socket for the life of the process.
class InstanceService {
public:
    explicit InstanceService(int listen_fd) : fd_(listen_fd) {}
    ~InstanceService();
    InstanceService(const InstanceService&) = delete;
    InstanceService& operator=(const InstanceService&) = delete;

    // Answers later launches on a thread of its own; `on_launch` runs on that thread.
    void serve(std::function<void(Handover)> on_launch);

private:
    int fd_;
};

struct InstanceClaim {
    // Set when this process is the first; null when it has handed over to the running one.
    std::unique_ptr<InstanceService> service;
};

// The desktop this process shows its window on: the Wayland or X display, as a file-name part.
std::string desktop_key();

// Becomes the first client, or hands `mine` to the running one. `runtime_dir` is
// $XDG_RUNTIME_DIR; the socket lies in its folder `app_id`.
Result<InstanceClaim> claim_instance(const std::filesystem::path& runtime_dir, const std::string& app_id,
                                     const std::string& key, const Handover& mine);

}  // namespace tolmare::platform
