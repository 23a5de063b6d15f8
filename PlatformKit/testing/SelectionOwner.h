#pragma once
// Another X client that owns a selection (PRIMARY, CLIPBOARD) and answers every conversion
// request until it goes: each of its forms in one property, or with `piece` > 0 incrementally
// (INCR) in pieces of that many bytes, as owners send what is larger than they put in one request;
// TARGETS lists its forms, and a form it lacks is refused. A silent owner answers nothing, as a
// hung program would; a single form may be left unanswered or refused alone. A focused owner is the program the user
// works in: a window of its own has the input focus.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellory::platform::testing {

struct SelectionOwnerOptions {
    std::size_t piece = 0;  // 0: in one property
    bool silent = false;
    bool focused = false;
    // When it claims the selection; a time before the user's latest press makes an old selection.
    xcb_timestamp_t claimedAt = XCB_CURRENT_TIME;
};

class SelectionOwner {
public:
    using Options = SelectionOwnerOptions;
    enum class Reply { sent, refused, unanswered };
    struct Form {
        std::string bytes;
        // The type the bytes are sent with; empty: the target's own name.
        std::string type;
        Reply reply = Reply::sent;
    };
    SelectionOwner(const std::string& display, std::string_view selection, std::map<std::string, Form> forms,
                   Options options = {})
        : options_(options) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        selection_ = atom(selection);
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        for (auto& [target, form] : forms)
            forms_[atom(target)] = {std::move(form.bytes), atom(form.type.empty() ? target : form.type), form.reply};
        if (options_.focused) {
            shown_ = xcb_generate_id(connection_);
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, shown_, screen->root, 0, 0, 20, 20, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(connection_, shown_);
            xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, shown_, XCB_CURRENT_TIME);
        }
        owns_ = claim(options_.claimedAt);
        server_ = std::jthread([this] { serve(); });
    }
    // Its text in UTF-8, the form every program offers.
    SelectionOwner(const std::string& display, std::string_view selection, std::string text, Options options = {})
        : SelectionOwner(display, selection, {{"UTF8_STRING", {std::move(text), {}}}}, options) {}

    ~SelectionOwner() {
        // Ends the server thread whatever it waits for.
        xcb_client_message_event_t stop{};
        stop.response_type = XCB_CLIENT_MESSAGE;
        stop.window = window_;
        stop.format = 32;
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
        xcb_flush(connection_);
        server_.join();
        xcb_disconnect(connection_);
    }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    bool owns() const { return owns_; }
    // A focused owner's window, which a window manager makes active; 0 for another owner.
    xcb_window_t shownWindow() const { return shown_; }
    // Takes the selection again (a new selection of the same program); true when it owns it.
    bool claim(xcb_timestamp_t at = XCB_CURRENT_TIME) {
        xcb_set_selection_owner(connection_, window_, selection_, at);
        auto* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
        const bool owns = owner && owner->owner == window_;
        std::free(owner);
        return owns;
    }

private:
    struct Sent {
        std::string bytes;
        xcb_atom_t type;
        Reply reply;
    };

    xcb_atom_t atom(std::string_view name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    void put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }

    void notify(const xcb_selection_request_event_t& asked, bool given) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = asked.requestor;
        notify.selection = asked.selection;
        notify.target = asked.target;
        notify.property = given ? asked.property : xcb_atom_t{XCB_ATOM_NONE};
        notify.time = asked.time;
        xcb_send_event(connection_, 0, asked.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void answer(const xcb_selection_request_event_t& asked) {
        if (asked.target == targets_) {
            std::vector<xcb_atom_t> offered{targets_};
            for (const auto& [target, form] : forms_) offered.push_back(target);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, asked.requestor, asked.property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(offered.size()), offered.data());
            notify(asked, true);
            return;
        }
        const auto form = forms_.find(asked.target);
        if (form != forms_.end() && form->second.reply == Reply::unanswered) return;
        if (form == forms_.end() || form->second.reply == Reply::refused) {
            notify(asked, false);
            return;
        }
        if (options_.piece > 0) {
            // Property changes of the requestor's window say when a piece was taken.
            const std::uint32_t changes = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(connection_, asked.requestor, XCB_CW_EVENT_MASK, &changes);
            const auto size = static_cast<std::uint32_t>(form->second.bytes.size());
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, asked.requestor, asked.property, incr_, 32, 1,
                                &size);
            sending_ = asked;
            sent_ = 0;
            incremental_ = &form->second;
        } else {
            put(asked.requestor, asked.property, form->second.type, form->second.bytes);
        }
        notify(asked, true);
    }

    void serve() {
        while (auto* event = xcb_wait_for_event(connection_)) {
            const auto type = event->response_type & 0x7f;
            const bool done = type == XCB_CLIENT_MESSAGE;
            if (type == XCB_SELECTION_REQUEST && !options_.silent) {
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            } else if (type == XCB_PROPERTY_NOTIFY && incremental_) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->window == sending_.requestor && change->atom == sending_.property &&
                    change->state == XCB_PROPERTY_DELETE) {
                    // The last piece is an empty one.
                    const auto part = std::string_view(incremental_->bytes)
                                          .substr(std::min(sent_, incremental_->bytes.size()), options_.piece);
                    put(sending_.requestor, sending_.property, incremental_->type, part);
                    sent_ += options_.piece;
                    if (part.empty()) incremental_ = nullptr;
                }
            }
            xcb_flush(connection_);
            std::free(event);
            if (done) return;
        }
    }

    Options options_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_window_t shown_ = 0;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    std::map<xcb_atom_t, Sent> forms_;
    bool owns_ = false;
    // The incremental transfer under way, on the server thread only.
    xcb_selection_request_event_t sending_{};
    std::size_t sent_ = 0;
    const Sent* incremental_ = nullptr;
    std::jthread server_;
};

}  // namespace pellory::platform::testing
