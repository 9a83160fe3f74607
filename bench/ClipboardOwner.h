#pragma once

// Another program that owns the X display's CLIPBOARD, as the drop benchmarks need one: a window
// of a second X connection of the benchmark's own process, served by a thread. It either hands
// over a text, as an editor the user copied a checksum from would, or names its types and never
// sends the text, as a program that hangs would.

#include <QByteArray>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace quillon::bench {

inline xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = atom != nullptr ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(atom);
    return found;
}

/// The clipboard's owner: a window of its own connection. With a text it hands that text over
/// as UTF8_STRING; without one it answers the question for its types and nothing else.
class ClipboardOwner {
public:
    ClipboardOwner(xcb_connection_t* c, std::optional<QByteArray> text)
        : m_c(c), m_text(std::move(text))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        // Painted by the server, so that a compositor gets a frame of it and shows it.
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        m_clipboard = Atom(c, "CLIPBOARD");
        m_targets = Atom(c, "TARGETS");
        m_utf8String = Atom(c, "UTF8_STRING");
    }
    ~ClipboardOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    /// Maps the window; true once the server says it is mapped (a window manager may frame it).
    bool Show()
    {
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
        for (;;) {
            pollfd wait{xcb_get_file_descriptor(m_c), POLLIN, 0};
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            if (xcb_connection_has_error(m_c) != 0 || ::poll(&wait, 1, 10000) <= 0)
                return false;
        }
    }

    /// Takes CLIPBOARD; true once the server says it is ours. From then on a thread answers
    /// the requests for it.
    bool TakeClipboard()
    {
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        const bool owns = owner != nullptr && owner->owner == m_window;
        std::free(owner);
        if (owns)
            m_thread = std::thread([this] { Answer(); });
        return owns;
    }

private:
    void Answer()
    {
        while (!m_stop && xcb_connection_has_error(m_c) == 0) {
            pollfd wait{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&wait, 1, 50);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    Answer(reinterpret_cast<const xcb_selection_request_event_t*>(event));
                std::free(event);
            }
        }
    }

    void Answer(const xcb_selection_request_event_t* request)
    {
        if (request->target == m_targets) {
            const xcb_atom_t offered[] = {m_targets, m_utf8String};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                XCB_ATOM_ATOM, 32, 2, offered);
        } else if (request->target == m_utf8String && m_text) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                m_utf8String, 8, static_cast<uint32_t>(m_text->size()),
                                m_text->constData());
        } else {
            return; // the text is never sent, nor refused
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = request->property;
        xcb_send_event(m_c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c;
    std::optional<QByteArray> m_text;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace quillon::bench
