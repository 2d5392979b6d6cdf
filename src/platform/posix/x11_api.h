// Xlib and the X-Resource extension, opened at run time on first use rather
// than linked, so that a launcher start that never looks at a display does
// not load them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace orlamo::platform {

// The Xlib functions the launcher calls, with their own types.
struct XlibApi {
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XSetErrorHandler) set_error_handler;
  decltype(&::XSetIOErrorHandler) set_io_error_handler;
  decltype(&::XSetIOErrorExitHandler) set_io_error_exit_handler;
  decltype(&::XInternAtom) intern_atom;
  decltype(&::XGetWindowProperty) get_window_property;
  decltype(&::XFree) free;
  decltype(&::XQueryTree) query_tree;
  decltype(&::XGetWindowAttributes) get_window_attributes;
  decltype(&::XGetTransientForHint) get_transient_for_hint;
};

// The X-Resource functions of the window test.
struct XResApi {
  decltype(&::XResQueryExtension) query_extension;
  decltype(&::XResQueryVersion) query_version;
  decltype(&::XResQueryClientIds) query_client_ids;
  decltype(&::XResGetClientIdType) get_client_id_type;
  decltype(&::XResGetClientPid) get_client_pid;
  decltype(&::XResClientIdsDestroy) client_ids_destroy;
};

// Xlib, loaded on the first call. Throws std::runtime_error naming the
// library and the loader's reason when it cannot be loaded; a later call
// tries again.
const XlibApi& xlib_api();

// The X-Resource extension library, the same way.
const XResApi& xres_api();

}  // namespace orlamo::platform
