#pragma once
// The tray icon: a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem at
// /StatusNotifierItem, under the name org.kde.StatusNotifierItem-<pid>-1), with its menu
// exported over com.canonical.dbusmenu at /MenuBar. The panel that shows tray icons (the host)
// finds the item through the StatusNotifierWatcher, with which the item registers whenever a
// watcher appears; with none on the bus the item waits, which is no failure.
//
// The item is not a menu: a host sends a left click as Activate and opens the menu itself on a
// right click (ContextMenu). Main thread only; the callbacks run there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tolmare::platform {

// Square RGBA image, rows from the top, `size` pixels wide.
struct TrayImage {
    std::vector<std::uint8_t> rgba;
    int size = 0;
};

// What the host reports of a click on the icon.
enum class TrayEvent { activate, context_menu, secondary_activate, scroll };

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayOptions {
    std::string id;
    TrayImage icon;
    std::string tooltip;
    std::string title;
    std::vector<TrayMenuItem> menu;  // in this order, all enabled
    // A menu item was clicked: its id.
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(TrayEvent)> on_event;
};

class Tray {
public:
    // Exports the item and its menu; fails without a session bus, with a malformed icon, or
    // when the bus refuses the export.
    static Result<std::unique_ptr<Tray>> create(TrayOptions options);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const;
    // Each change is announced to the host with the item's signal for it.
    void set_tooltip(const std::string& text);
    void set_title(const std::string& text);
    Status set_icon(const TrayImage& icon);

    struct Impl;

private:
    Tray();
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolmare::platform
