#pragma once
// Native desktop notifications. The body is always shown as plain text.

#include <memory>
#include <string_view>

#include "common/error.h"

namespace tolmare::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification; the error carries the notification service's own description.
    virtual Status show(std::string_view title, std::string_view body) = 0;
};

// The freedesktop notification service on the session bus (libnotify).
std::unique_ptr<Notifier> make_desktop_notifier(std::string_view app_name);

}  // namespace tolmare::platform
