#include "platform/posix/x11_api.h"

#include <string>

#include "platform/dynamic_library.h"

namespace orlamo::platform {
namespace {

template <typename Function>
void resolve(const DynamicLibrary& library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(library.symbol(name));
}

DynamicLibrary open_library(const char* name) {
  const std::string names[] = {name};
  return DynamicLibrary::open_first(names);
}

XlibApi load_xlib() {
  const DynamicLibrary library = open_library("libX11.so.6");
  XlibApi api{};
  resolve(library, "XOpenDisplay", api.open_display);
  resolve(library, "XCloseDisplay", api.close_display);
  resolve(library, "XSetErrorHandler", api.set_error_handler);
  resolve(library, "XSetIOErrorHandler", api.set_io_error_handler);
  resolve(library, "XSetIOErrorExitHandler", api.set_io_error_exit_handler);
  resolve(library, "XInternAtom", api.intern_atom);
  resolve(library, "XGetWindowProperty", api.get_window_property);
  resolve(library, "XFree", api.free);
  resolve(library, "XQueryTree", api.query_tree);
  resolve(library, "XGetWindowAttributes", api.get_window_attributes);
  resolve(library, "XGetTransientForHint", api.get_transient_for_hint);
  return api;
}

XResApi load_xres() {
  const DynamicLibrary library = open_library("libXRes.so.1");
  XResApi api{};
  resolve(library, "XResQueryExtension", api.query_extension);
  resolve(library, "XResQueryVersion", api.query_version);
  resolve(library, "XResQueryClientIds", api.query_client_ids);
  resolve(library, "XResGetClientIdType", api.get_client_id_type);
  resolve(library, "XResGetClientPid", api.get_client_pid);
  resolve(library, "XResClientIdsDestroy", api.client_ids_destroy);
  return api;
}

}  // namespace

const XlibApi& xlib_api() {
  static const XlibApi api = load_xlib();
  return api;
}

const XResApi& xres_api() {
  static const XResApi api = load_xres();
  return api;
}

}  // namespace orlamo::platform
