// The window test on X11. A connection of its own per call, so a failure here
// cannot disturb another client of the display in this process (the status
// window), and Xlib's default handlers, which end the process, never run.
#include <X11/Xatom.h>

#include <climits>
#include <optional>
#include <vector>

#include "platform/posix/x11_api.h"
#include "platform/this_process.h"
#include "platform/window_probe.h"

namespace orlamo::platform {

namespace {

// Xlib reports errors through process-wide C callbacks without a user pointer,
// so the trap's state is static. The launcher has one thread; the trap is
// installed only for the span of one probe and the previous handlers come back.
struct TrapState {
  Display* display = nullptr;
  unsigned long errors = 0;
  XErrorHandler previous = nullptr;
};
TrapState g_trap;

int record_error(Display* display, XErrorEvent* event) {
  if (display == g_trap.display) {
    ++g_trap.errors;
    return 0;
  }
  return g_trap.previous != nullptr ? g_trap.previous(display, event) : 0;
}

// Called when the connection breaks. Returning is allowed since the display
// has an exit handler of its own; every later call on it fails quietly.
int note_io_error(Display*) { return 0; }

void keep_running(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// Opens the display and holds the error trap until destroyed.
class ProbeConnection {
 public:
  ProbeConnection() : display_(xlib_api().open_display(nullptr)) {
    if (display_ == nullptr) return;
    xlib_api().set_io_error_exit_handler(display_, keep_running, &lost_);
    g_trap = TrapState{display_, 0, xlib_api().set_error_handler(record_error)};
    previous_io_ = xlib_api().set_io_error_handler(note_io_error);
  }
  ~ProbeConnection() {
    if (display_ == nullptr) return;
    // Closing flushes and syncs; errors that surface there still meet the trap.
    xlib_api().close_display(display_);
    xlib_api().set_io_error_handler(previous_io_);
    xlib_api().set_error_handler(g_trap.previous);
    g_trap = TrapState{};
  }
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;

  Display* display() const noexcept { return display_; }
  // True while the connection works and no request since `mark` failed.
  bool clean_since(unsigned long mark) const noexcept { return !lost_ && g_trap.errors == mark; }
  unsigned long mark() const noexcept { return g_trap.errors; }
  bool lost() const noexcept { return lost_; }

 private:
  Display* display_;
  bool lost_ = false;
  XIOErrorHandler previous_io_ = nullptr;
};

// The window manager's list of managed windows, or nullopt when none is set.
std::optional<std::vector<Window>> client_list(ProbeConnection& conn) {
  Display* display = conn.display();
  const Atom property = xlib_api().intern_atom(display, "_NET_CLIENT_LIST", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Any type of 32-bit items is taken: the list's items are window ids by
  // definition, whatever type a window manager gave the property.
  const int rc =
      xlib_api().get_window_property(display, DefaultRootWindow(display), property, 0, LONG_MAX,
                                     False, AnyPropertyType, &type, &format, &count, &after, &data);
  std::optional<std::vector<Window>> windows;
  if (rc == Success && type != None && format == 32) {
    // Format-32 properties arrive as an array of long, whatever the width.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    windows.emplace();
    if (ids != nullptr) windows->assign(ids, ids + count);
  }
  if (data != nullptr) xlib_api().free(data);
  return windows;
}

std::optional<std::vector<Window>> root_children(ProbeConnection& conn) {
  Display* display = conn.display();
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (xlib_api().query_tree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                            &count) == 0) {
    return std::nullopt;
  }
  std::vector<Window> windows(children, children + count);
  if (children != nullptr) xlib_api().free(children);
  return windows;
}

// The process of the client that created `window`, from the X-Resource
// extension; -1 when the server cannot tell.
long xres_pid(Display* display, Window window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  long pid = -1;
  if (xres_api().query_client_ids(display, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid < 0; ++i) {
      if (xres_api().get_client_id_type(&values[i]) == XRES_CLIENT_ID_PID)
        pid = xres_api().get_client_pid(&values[i]);
    }
    xres_api().client_ids_destroy(count, values);
  }
  return pid;
}

// The _NET_WM_PID the client announced; -1 when absent.
long announced_pid(Display* display, Window window) {
  const Atom property = xlib_api().intern_atom(display, "_NET_WM_PID", True);
  if (property == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (xlib_api().get_window_property(display, window, property, 0, 1, False, XA_CARDINAL, &type,
                                     &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr) {
    pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) xlib_api().free(data);
  return pid;
}

// False also when the extension's library cannot be loaded: the announced
// pid is the fallback then.
bool has_client_pids(Display* display) noexcept {
  try {
    xres_api();
  } catch (...) {
    return false;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return xres_api().query_extension(display, &event_base, &error_base) &&
         xres_api().query_version(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// One window's tests, without the error check.
bool passes(Display* display, Window window, long pid, bool use_xres) {
  XWindowAttributes attributes{};
  if (xlib_api().get_window_attributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state != IsViewable) return false;
  Window owner = None;
  if (xlib_api().get_transient_for_hint(display, window, &owner) != 0 && owner != None)
    return false;
  long window_pid = use_xres ? xres_pid(display, window) : -1;
  if (window_pid < 0) window_pid = announced_pid(display, window);
  return window_pid == pid;
}

// One window's verdict; a window that vanished meanwhile simply does not match.
bool matches(ProbeConnection& conn, Window window, long pid, bool use_xres) {
  const unsigned long mark = conn.mark();
  // Every request in the tests waits for its reply, so an error of this window
  // has arrived by now and is not charged to the next one.
  const bool passed = passes(conn.display(), window, pid, use_xres);
  return passed && conn.clean_since(mark);
}

}  // namespace

bool has_visible_unowned_window(long pid) noexcept {
  try {
    // Without a display there is nothing to ask, and Xlib is not even loaded.
    const auto display_name = get_env("DISPLAY");
    if (!display_name || display_name->empty()) return false;
    ProbeConnection conn;
    if (conn.display() == nullptr) return false;
    const unsigned long mark = conn.mark();
    const bool use_xres = has_client_pids(conn.display());
    auto windows = client_list(conn);
    if (!windows) windows = root_children(conn);
    if (!windows || !conn.clean_since(mark)) return false;
    for (const Window window : *windows) {
      if (matches(conn, window, pid, use_xres)) return true;
      if (conn.lost()) return false;
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace orlamo::platform
