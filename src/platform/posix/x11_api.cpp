/*
 * Opens libX11 and libXRes at run time and hands out tables of their function pointers. Each table
 * is built on the first call to its accessor and then shared by reference for the rest of the
 * process.
 */
#include "platform/posix/x11_api.h"

#include <string>

#include "platform/dynamic_library.h"

namespace orlamo::platform {
namespace {

DynamicLibrary open_library(const char* name) {
  const std::string names[] = {name};
  return DynamicLibrary::open_first(names);
}

XlibApi load_xlib() {
  // The pointers in the returned table outlive this local object, so the library must stay mapped
  // after it is destroyed.
  const DynamicLibrary library = open_library("libX11.so.6");
  XlibApi api{};
  library.resolve("XOpenDisplay", api.open_display);
  library.resolve("XCloseDisplay", api.close_display);
  library.resolve("XSetErrorHandler", api.set_error_handler);
  library.resolve("XSetIOErrorHandler", api.set_io_error_handler);
  library.resolve("XSetIOErrorExitHandler", api.set_io_error_exit_handler);
  library.resolve("XInternAtom", api.intern_atom);
  library.resolve("XGetWindowProperty", api.get_window_property);
  library.resolve("XFree", api.free);
  library.resolve("XQueryTree", api.query_tree);
  library.resolve("XGetWindowAttributes", api.get_window_attributes);
  library.resolve("XGetTransientForHint", api.get_transient_for_hint);
  return api;
}

// Kept apart from Xlib, so that a missing libXRes fails only here, which has_client_pids()
// catches.
XResApi load_xres() {
  const DynamicLibrary library = open_library("libXRes.so.1");
  XResApi api{};
  library.resolve("XResQueryExtension", api.query_extension);
  library.resolve("XResQueryVersion", api.query_version);
  library.resolve("XResQueryClientIds", api.query_client_ids);
  library.resolve("XResGetClientIdType", api.get_client_id_type);
  library.resolve("XResGetClientPid", api.get_client_pid);
  library.resolve("XResClientIdsDestroy", api.client_ids_destroy);
  return api;
}

}  // namespace

const XlibApi& xlib_api() {
  // Concurrent first calls wait for a single load. If it throws, the static stays uninitialised,
  // so the next call runs the load again.
  static const XlibApi api = load_xlib();
  return api;
}

const XResApi& xres_api() {
  static const XResApi api = load_xres();
  return api;
}

}  // namespace orlamo::platform
