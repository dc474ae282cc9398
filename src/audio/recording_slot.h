#pragma once
// The running recording, held by AppState behind the recording mutex. The recording module
// fills in ActiveRecording; here only the slot's shape is fixed.

#include <memory>
#include <string>

namespace tolmare::audio {

struct ActiveRecording;

struct RecordingSlot {
    std::shared_ptr<ActiveRecording> active;
    std::string local_id;
    std::string started_at;
};

}  // namespace tolmare::audio
