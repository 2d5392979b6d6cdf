// A small windowed stand-in for the application: one visible window with a
// title and a line of text, open until the user closes it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTitle = "Tresk demo";

// The suffix needs the guard variable to be exactly "1" and the token variable to exist. The
// token's content is not looked at, so even an empty one counts.
std::string greeting() {
  const char* guard = std::getenv("TRESKAPP_ENFORCE_START_LAUNCH");
  std::string line = "Tresk demo is running: installed and started by the launcher.";
  if (guard && std::strcmp(guard, "1") == 0 && std::getenv("TRESKAPP_START_TOKEN")) {
    line += " (launch token received)";
  }
  return line;
}

// The display went away (the demo stops its virtual display at its end): the
// application ends with it, without Xlib's report of a broken connection.
int display_gone(Display*) { std::_Exit(0); }

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "Tresk demo: no display, nothing to show\n");
    return 1;
  }
  XSetIOErrorHandler(display_gone);
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, 560, 120, 1,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, kTitle);
  XClassHint class_hint{const_cast<char*>("tresk-demo"), const_cast<char*>("TreskDemo")};
  XSetClassHint(display, window, &class_hint);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  XSelectInput(display, window, ExposureMask | KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);

  const std::string text = greeting();
  const GC gc = DefaultGC(display, screen);
  bool running = true;
  while (running) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) {
          XDrawString(display, window, gc, 20, 50, kTitle, static_cast<int>(std::strlen(kTitle)));
          XDrawString(display, window, gc, 20, 80, text.c_str(), static_cast<int>(text.size()));
        }
        break;
      case ClientMessage:
        running = static_cast<Atom>(event.xclient.data.l[0]) != delete_window;
        break;
      case DestroyNotify:
        running = false;
        break;
      default:
        break;
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
