/*
 * Drives real status windows on an X display and checks them from two sides: scripts run in the
 * window's own Tcl interpreter read widgets and variables, while helpers outside it press keys,
 * close windows and take pictures. Message boxes block the calling thread, so whoever answers them
 * has to be set up before the call. Tests that lose the window finish with the same check,
 * expect_windowless, which asks that later calls return without effect. Some tests change DISPLAY,
 * and the fixture exports it again before each test.
 */
#include "ui/status_window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// POSIX leaves this declaration to the program. The last test copies these variables for its child
// process.
extern char** environ;

namespace orlamo {
namespace {

// The colour of the icon in a message box picture: "red" (Tk's error and
// warning icons), "blue" (its question icon) or "none".
std::string icon_colour(const std::filesystem::path& picture) {
  // The picture is handled as three bytes per pixel in the order red, green, blue.
  const std::string rgb = test::rgb_pixels(picture);
  int red = 0;
  int blue = 0;
  // The bound i + 2 leaves out an incomplete pixel at the end and keeps an empty picture from
  // being read.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // Without the cast a byte of 200 would be -56 where char is signed, and bright pixels would
    // fail the comparisons.
    const int r = static_cast<unsigned char>(rgb[i]);
    const int g = static_cast<unsigned char>(rgb[i + 1]);
    const int b = static_cast<unsigned char>(rgb[i + 2]);
    // A pixel of (200, 30, 30) counts as red and one of (50, 100, 180) as blue; grey such as (160,
    // 160, 160) counts as neither.
    if (r > 150 && g < 90 && b < 90) ++red;
    if (b > 130 && r < 110 && b > r + 40) ++blue;
  }
  // More than 50 pixels are asked for so that a few stray ones decide nothing, and a single pixel
  // of the other colour makes the answer "none".
  if (red > 50 && blue == 0) return "red";
  if (blue > 50 && red == 0) return "blue";
  return "none";
}

class StatusWindowTest : public ::testing::Test {
 protected:
  // Done for each test because some tests unset DISPLAY or point it at a server they then stop.
  void SetUp() override { test::process_display().export_to_environment(); }

  // Results come back as strings, so Tcl's numbers and truth values are compared as "100" or "1".
  static std::string tcl(StatusWindow& window, const std::string& script) {
    return window.eval_for_test(script);
  }
  static std::string status_line(StatusWindow& w) { return tcl(w, "set ::orlamo_status"); }
  static std::string detail_line(StatusWindow& w) { return tcl(w, "set ::orlamo_detail"); }
  static std::string bar(StatusWindow& w, const std::string& option) {
    return tcl(w, ".frame.progress cget " + option);
  }
  // The animation's pending step, empty when the bar is not animated.
  static std::string bar_animation(StatusWindow& w) {
    // after info gives a list of the script and its kind, and index 0 is the script. When the
    // condition is false, if itself yields the empty string.
    return tcl(w,
               "if {[info exists ::ttk::progressbar::Timers(.frame.progress)]} "
               "{lindex [after info $::ttk::progressbar::Timers(.frame.progress)] 0}");
  }

  // Lets the next message box record the options it was shown with in
  // ::shown_box, and answers it "watchdog" if no person does within 20 s, so
  // that a lost key press fails the test instead of hanging it.
  // Both boxes are Tk's own here (tk_messageBox calls it on X11).
  static void record_message_boxes(StatusWindow& w) {
    // The box command is loaded on demand, so auto_load must run before the rename; a later load
    // would otherwise replace the wrapper. The real box waits on ::tk::Priv(button), so the
    // watchdog ends it by writing that variable. Cancelling the watchdog afterwards keeps it from
    // answering a later box.
    tcl(w,
        "auto_load ::tk::MessageBox\n"
        "rename ::tk::MessageBox ::tk::real_MessageBox\n"
        "proc ::tk::MessageBox {args} {\n"
        "  set ::shown_box $args\n"
        "  set watchdog [after 20000 {set ::tk::Priv(button) watchdog}]\n"
        "  set answer [::tk::real_MessageBox {*}$args]\n"
        "  after cancel $watchdog\n"
        "  return $answer\n"
        "}");
  }
  // Needs record_message_boxes and then a shown box, as ::shown_box is set when the box is called.
  // Its option and value pairs can be read as a dict.
  static std::string box_option(StatusWindow& w, const std::string& option) {
    return tcl(w, "dict get $::shown_box " + option);
  }

  // No usable window: every operation returns at once and shows nothing (a
  // box shown by mistake would block here until the test times out).
  static void expect_windowless(StatusWindow& w) {
    w.set_status("x", "y", 50);
    w.set_download_progress(10, 20);
    w.show_fatal("x");
    // No value is different from false: without a window nobody has declined the update.
    EXPECT_EQ(w.ask_update("t", "x", /*required=*/true), std::nullopt);
    // Some callers have closed the window already, so a repeated close has to be harmless.
    w.close();
    EXPECT_FALSE(w.enabled());
  }
};

TEST_F(StatusWindowTest, BuildsTheWindowAsLaidOut) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  EXPECT_EQ(tcl(window, "wm title ."), "Orlamo");
  // The geometry reads like "520x160+10+20"; splitting at "+" drops the position, which the test
  // does not fix.
  EXPECT_EQ(tcl(window, "lindex [split [wm geometry .] +] 0"), "520x160");
  EXPECT_EQ(tcl(window, "wm resizable ."), "0 0");
  // The close button runs a command of the program instead of Tk's default, which would destroy
  // the window at once. ClosingEndsTheWindow relies on this.
  EXPECT_EQ(tcl(window, "wm protocol . WM_DELETE_WINDOW"), "orlamo_close");
  EXPECT_EQ(tcl(window, "winfo ismapped ."), "1");

  EXPECT_EQ(tcl(window, ".frame cget -padding"), "12");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame] -fill"), "both");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame] -expand"), "1");
  // The slaves are listed in packing order, so this fixes the order of the four widgets as well as
  // their names.
  EXPECT_EQ(tcl(window, "pack slaves .frame"),
            ".frame.heading .frame.status .frame.progress .frame.detail");

  EXPECT_EQ(tcl(window, ".frame.heading cget -text"), "Подготовка запуска Orlamo");
  // The braces are Tcl's own quoting of a list element that contains a space.
  EXPECT_EQ(tcl(window, ".frame.heading cget -font"), "{Segoe UI} 11 bold");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.heading] -anchor"), "w");

  EXPECT_EQ(status_line(window), "Запуск...");
  // The label follows the variable, which is why status_line can read the variable in place of the
  // widget. The detail label works the same way.
  EXPECT_EQ(tcl(window, ".frame.status cget -textvariable"), "::orlamo_status");
  EXPECT_EQ(tcl(window, ".frame.status cget -font"), "{Segoe UI} 10");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.status] -anchor"), "w");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.status] -pady"), "10 2");

  EXPECT_EQ(bar(window, "-orient"), "horizontal");
  EXPECT_EQ(bar(window, "-mode"), "indeterminate");
  EXPECT_EQ(bar(window, "-maximum"), "100");
  EXPECT_EQ(bar(window, "-length"), "490");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.progress] -fill"), "x");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.progress] -pady"), "4 6");
  // The last two words are the step time of 8 ms and the step size of 1. A pending step right
  // after construction shows that the bar is moving before the first status call.
  EXPECT_EQ(bar_animation(window), "ttk::progressbar::Autoincrement .frame.progress 8 1");

  EXPECT_EQ(detail_line(window), "");
  EXPECT_EQ(tcl(window, ".frame.detail cget -textvariable"), "::orlamo_detail");
  EXPECT_EQ(tcl(window, ".frame.detail cget -font"), "{Segoe UI} 9");
  EXPECT_EQ(tcl(window, "dict get [pack info .frame.detail] -anchor"), "w");
}

TEST_F(StatusWindowTest, PercentSwitchesTheBarAndIsClamped) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  struct Case {
    double percent;
    const char* shown;
  };
  // Values are clamped to 0 to 100 and their fraction is cut, not rounded: 42.9 gives 42 and 99.99
  // gives 99. A percent of 0 is still a percent and must select the determinate bar.
  for (const Case& c : {Case{150, "100"}, Case{-5, "0"}, Case{42.9, "42"}, Case{0, "0"},
                        Case{-0.5, "0"}, Case{99.99, "99"}}) {
    SCOPED_TRACE(c.percent);
    window.set_status("Шаг", "деталь", c.percent);
    EXPECT_EQ(bar(window, "-mode"), "determinate");
    EXPECT_EQ(bar(window, "-value"), c.shown);
    // The timer has to be stopped along with the change of mode, or its next step would move the
    // value just set.
    EXPECT_EQ(bar_animation(window), "");
  }

  // No percent after a determinate call: the moving block again.
  window.set_status("Дальше");
  EXPECT_EQ(bar(window, "-mode"), "indeterminate");
  EXPECT_EQ(bar_animation(window), "ttk::progressbar::Autoincrement .frame.progress 8 1");
  EXPECT_EQ(status_line(window), "Дальше");
  EXPECT_EQ(detail_line(window), "") << "a call without detail clears the detail line";

  // Already moving: the bar is left alone and keeps moving.
  window.set_status("Снова");
  EXPECT_EQ(bar(window, "-mode"), "indeterminate");
  // Asks just for a pending step, since a bar that was switched to indeterminate without a running
  // timer would stand still.
  EXPECT_NE(bar_animation(window), "");
}

TEST_F(StatusWindowTest, DownloadProgressTexts) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  struct Case {
    std::int64_t downloaded, total;
    const char* detail;
    const char* mode;
    const char* value;  // for the determinate bar
  };
  // A total of 5000 is 4.88 KB and shows as 4.9 KB. A negative count is treated like 0, and a
  // count above the total keeps its text while the bar stops at 100. Total 0 means the size is
  // unknown, so the bar moves. INT64_MAX bytes are 8589934592 GB after rounding; multiplying that
  // count by 100 in 64 bits would overflow.
  const Case cases[] = {
      {0, 5000, "0 из 4.9 KB. Ожидаем ответ сервера, это может занять до 30 секунд.",
       "determinate", "0"},
      {-7, 5000, "0 из 4.9 KB. Ожидаем ответ сервера, это может занять до 30 секунд.",
       "determinate", "0"},
      {524288, 1048576, "512.0 KB из 1.0 MB", "determinate", "50"},
      {2097152, 1048576, "2.0 MB из 1.0 MB", "determinate", "100"},
      {1048576, 0, "1.0 MB", "indeterminate", nullptr},
      {0, 0, "Подключаемся к серверу. Если прогресс долго не меняется, подождите или перезапустите.",
       "indeterminate", nullptr},
      {INT64_MAX, 1024, "8589934592.00 GB из 1.0 KB", "determinate", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.downloaded) + " of " + std::to_string(c.total));
    window.set_download_progress(c.downloaded, c.total);
    EXPECT_EQ(status_line(window), "Загрузка обновления...");
    EXPECT_EQ(detail_line(window), c.detail);
    EXPECT_EQ(bar(window, "-mode"), c.mode);
    // Rows with the moving bar hold a null pointer here, because the animation changes the value
    // by itself.
    if (c.value) {
      EXPECT_EQ(bar(window, "-value"), c.value);
    }
  }
}

TEST_F(StatusWindowTest, TextsShowExactlyAsGiven) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  // These texts are full of Tcl syntax. Pasted into a script, "[destroy .]" would close the window
  // and "[exit 3]" would end the test process, so they must reach the variables as plain data.
  const std::string texts[] = {
      "{unbalanced [exit 3] $env(HOME) \\n \"quoted\" ; }",
      "[destroy .]",
      "Ошибка: файл «Tresk.exe» не найден ✓",
      std::string(5000, 'x'),
      "",
  };
  for (const std::string& text : texts) {
    window.set_status(text, text);
    EXPECT_EQ(status_line(window), text);
    EXPECT_EQ(detail_line(window), text);
  }
  // Bytes that are no UTF-8 show as U+FFFD; a NUL does not cut the text.
  window.set_status("a\xff" "b", std::string_view("c\0d", 3));
  // The literals are split because "\xffb" would be read as one longer hex escape. The single bad
  // byte becomes the three bytes of U+FFFD.
  EXPECT_EQ(status_line(window), "a\xEF\xBF\xBD" "b");
  // The length is taken inside Tcl: "c", the NUL and "d" make 3, while a text cut at the NUL would
  // give 1.
  EXPECT_EQ(tcl(window, "string length $::orlamo_detail"), "3");
  EXPECT_TRUE(window.enabled());
}

// close() ends the window at once, its close button at the next refresh.
TEST_F(StatusWindowTest, ClosingEndsTheWindow) {
  for (const bool by_button : {true, false}) {
    SCOPED_TRACE(by_button ? "close button" : "close()");
    StatusWindow window(true);
    ASSERT_TRUE(window.enabled());
    window.set_status("Проверка обновлений...");
    // The window has to be found while it is open, otherwise the empty result after closing would
    // prove nothing.
    ASSERT_NE(test::visible_windows_named("Orlamo"), "");
    if (by_button) {
      // wm frame gives the id of the outermost window as hexadecimal text with a 0x prefix, which
      // stoul accepts in base 16.
      test::press_close_button(std::stoul(tcl(window, "wm frame ."), nullptr, 16));
      EXPECT_TRUE(window.enabled()) << "nothing happens between two refreshes";
      // This refresh handles the waiting close event, so the window ends inside the call and the
      // new text is not shown.
      window.set_status("Загрузка обновления...");
    } else {
      window.close();
    }
    EXPECT_FALSE(window.enabled());
    EXPECT_EQ(test::visible_windows_named("Orlamo"), "");
    expect_windowless(window);
  }
}

TEST_F(StatusWindowTest, FatalBoxIsAnErrorBoxWithOk) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  record_message_boxes(window);
  const test::TempDir temp;
  struct Case {
    std::string text, shown;
  };
  // An empty second field means that the box shows the text unchanged. The second case has no text
  // and expects the default message.
  for (const Case& c : {Case{"Не удалось запустить Tresk.exe {x} [y]", ""},
                        Case{"", "Ошибка запуска приложения."}}) {
    // show_fatal returns after the box is answered, so the answerer must exist before the call. It
    // also leaves the picture that icon_colour reads below.
    test::MessageBoxAnswerer person("Return", temp / "box.png");
    window.show_fatal(c.text);
    EXPECT_EQ(person.title(), "Orlamo");
    EXPECT_EQ(icon_colour(temp / "box.png"), "red");
    EXPECT_EQ(box_option(window, "-message"), c.shown.empty() ? c.text : c.shown);
    EXPECT_EQ(box_option(window, "-icon"), "error");
    EXPECT_EQ(box_option(window, "-type"), "ok");
    // The error box is shown without a parent, unlike the update question, which names "." as its
    // parent.
    EXPECT_FALSE(tcl(window, "dict exists $::shown_box -parent") == "1");
  }
  // Answering an error box does not end the window; ending the run is left to the caller.
  EXPECT_TRUE(window.enabled());
}

TEST_F(StatusWindowTest, UpdateQuestionAnsweredAsAPersonWould) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  record_message_boxes(window);
  struct Case {
    std::string title;
    bool required;
    const char* key;
    bool answer;
    const char* shown_title;
    const char* icon;
    const char* icon_colour;
  };
  // Return takes the default button, which is yes, and Escape means no. A required update gets the
  // warning icon and an optional one the question icon. The empty title falls back to "Orlamo".
  const Case cases[] = {
      {"Required update", true, "Return", true, "Required update", "warning", "red"},
      {"Optional update", false, "Escape", false, "Optional update", "question", "blue"},
      {"", false, "Return", true, "Orlamo", "question", "blue"},
      // Alt and the underlined letter of "Нет".
      {"Update", true, "alt+Cyrillic_en", false, "Update", "warning", "red"},
  };
  const test::TempDir temp;
  for (const Case& c : cases) {
    // The std::string in the middle is needed because two C strings cannot be added.
    SCOPED_TRACE(c.shown_title + std::string(" ") + c.key);
    window.set_status("Проверка обновлений...");
    test::MessageBoxAnswerer person(c.key, temp / "box.png");
    // The message carries line breaks, "$x" and "[y]" to show that it reaches the box without Tcl
    // substitution.
    EXPECT_EQ(window.ask_update(c.title, "Доступна новая версия ПО.\n\n$x [y]", c.required),
              c.answer);
    EXPECT_EQ(person.title(), c.shown_title);
    EXPECT_EQ(icon_colour(temp / "box.png"), c.icon_colour);
    EXPECT_EQ(box_option(window, "-icon"), c.icon);
    EXPECT_EQ(box_option(window, "-type"), "yesno");
    EXPECT_EQ(box_option(window, "-parent"), ".");
    EXPECT_EQ(box_option(window, "-message"), "Доступна новая версия ПО.\n\n$x [y]");
  }
  EXPECT_TRUE(window.enabled());
}

// The question says to press 'Да' or 'Нет'; its buttons say the same under
// any locale, and the locale is the process's again once it is answered.
TEST_F(StatusWindowTest, QuestionButtonsAreRussianWhateverTheLocale) {
  const struct {
    const char* locale;
    const char* catalogue;  // the message catalogue's own locale under it
  } cases[] = {{"C", "c"}, {"en_US.UTF-8", "en_us"}, {"de_DE.UTF-8", "de_de"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    test::ScopedEnv env;
    // The environment must be set before the window is made, as the message catalogue takes its
    // locale when it is loaded. LC_MESSAGES is removed so that these values alone decide.
    env.set("LC_ALL", c.locale);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", c.locale);
    StatusWindow window(true);
    ASSERT_TRUE(window.enabled());
    // Proves that the foreign locale is really in force; otherwise Russian buttons could come from
    // the environment.
    ASSERT_EQ(tcl(window, "::msgcat::mclocale"), c.catalogue);
    // Reads the buttons' texts as soon as the box has made them.
    tcl(window,
        "proc ::read_buttons {} {\n"
        "  if {[winfo exists .__tk__messagebox.no]} {\n"
        "    set ::buttons [list [.__tk__messagebox.yes cget -text] [.__tk__messagebox.no cget -text]]\n"
        "  } else {\n"
        "    after 10 ::read_buttons\n"
        "  }\n"
        "}\n"
        "after 10 ::read_buttons");
    test::MessageBoxAnswerer person("Escape");
    EXPECT_EQ(window.ask_update("Доступно обновление", "x", /*required=*/false), false);
    EXPECT_EQ(person.title(), "Доступно обновление");
    // The timer runs in the event loop of the open box, so ::buttons has been filled by the time
    // the question returns.
    EXPECT_EQ(tcl(window, "set ::buttons"), "Да Нет");
    // The question may switch the locale for its buttons, but later lookups must see the old one
    // again.
    EXPECT_EQ(tcl(window, "::msgcat::mclocale"), c.catalogue);
    window.close();
  }
}

// The close button pressed while the question is open ends the window and
// the box with it: no one answered, so a required update is not declined.
TEST_F(StatusWindowTest, ClosingTheWindowDuringTheQuestionGivesNoAnswer) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  // The id is read before the question, because ask_update keeps this thread busy and a Tcl
  // interpreter may be used just from the thread that made it.
  const unsigned long frame = std::stoul(tcl(window, "wm frame ."), nullptr, 16);
  // The thread waits for the box's title to appear and then closes the main window behind it.
  // After 15 s it presses the button anyway, so that the test fails on its checks and does not
  // wait forever.
  std::thread person([frame] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (test::visible_windows_named("Update required").empty() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    test::press_close_button(frame);
  });
  EXPECT_EQ(window.ask_update("Update required", "x", /*required=*/true), std::nullopt);
  // A thread that is still joinable when destroyed ends the process, so it is joined before the
  // checks.
  person.join();
  EXPECT_FALSE(window.enabled());
  EXPECT_EQ(test::visible_windows_named("Orlamo"), "");
  expect_windowless(window);
}

TEST_F(StatusWindowTest, FailedMessageBoxDisablesNothing) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  tcl(window,
      "proc tk_messageBox {args} {error {cannot show}}\n"
      "proc ::tk::MessageBox {args} {error {cannot show}}");
  window.show_fatal("x");
  // Both box commands now raise a Tcl error. The question then has no answer, which must not be
  // reported as false.
  EXPECT_EQ(window.ask_update("t", "x", /*required=*/false), std::nullopt);
  // A box that fails is kept apart from a refresh that fails: the former leaves the window in use,
  // the latter disables it, as the next test shows.
  EXPECT_TRUE(window.enabled());
  window.set_status("дальше");
  EXPECT_EQ(status_line(window), "дальше");
}

TEST_F(StatusWindowTest, FailedRefreshDisablesForGood) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  // With the bar gone, the next status call with a percent runs into a Tcl error.
  tcl(window, "destroy .frame.progress");
  window.set_status("x", "", 10);
  EXPECT_FALSE(window.enabled());
  // The window stays as it was; nothing touches it again.
  tcl(window, "set ::orlamo_status kept");
  window.set_status("changed");
  // The interpreter still answers scripts after the window is disabled, so the unchanged variable
  // shows that set_status did nothing.
  EXPECT_EQ(status_line(window), "kept");
  expect_windowless(window);
}

TEST_F(StatusWindowTest, WithoutDisplayOrToolkitTheRunGoesOnWindowless) {
  struct Case {
    const char* name;
    bool unset_display;
    std::vector<std::string> libraries;
  };
  // The first row can find Tcl but has no display; the second has a display but gives library
  // names that cannot be loaded. Each row therefore fails at a different stage of the start.
  const Case cases[] = {
      {"no display", true, {"libtcl8.6.so", "libtcl8.6.so.0"}},
      {"no Tcl library", false, {"libtcl-not-installed.so.8", "/nonexistent/libtcl8.6.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unset_display) ::unsetenv("DISPLAY");
    StatusWindow window(true, c.libraries);
    // The display comes back before the checks, so the window must stay disabled even though a
    // display is available again, and the second row starts with one.
    test::process_display().export_to_environment();
    EXPECT_FALSE(window.enabled());
    expect_windowless(window);
  }
}

// A display that goes away must not take the launcher with it. Both displays
// are up before either ends, so that neither gets the other's number.
TEST_F(StatusWindowTest, LostDisplayLeavesTheRunWindowless) {
  auto between_operations = std::make_unique<test::XvfbDisplay>();
  auto during_question = std::make_unique<test::XvfbDisplay>();
  {
    between_operations->export_to_environment();
    StatusWindow window(true);
    ASSERT_TRUE(window.enabled());
    // Destroying the object stops the server and waits for it, so the connection is already dead
    // when set_status uses it.
    between_operations.reset();
    window.set_status("Проверка обновлений...");
    EXPECT_FALSE(window.enabled());
    expect_windowless(window);
  }
  {
    during_question->export_to_environment();
    StatusWindow window(true);
    ASSERT_TRUE(window.enabled());
    // The pause of 500 ms gives the question time to open, so that the server ends while
    // ask_update is waiting.
    std::thread server_ends([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      during_question.reset();
    });
    // Not "no": a required update must not count as declined.
    EXPECT_EQ(window.ask_update("Требуется обновление", "x", /*required=*/true), std::nullopt);
    server_ends.join();
    EXPECT_FALSE(window.enabled());
    expect_windowless(window);
  }
  // A new window in the same process must still work, which shows that the lost connections left
  // no lasting damage in the toolkit.
  test::process_display().export_to_environment();
  StatusWindow next(true);
  EXPECT_TRUE(next.enabled());
  next.set_status("ещё работает");
  EXPECT_EQ(status_line(next), "ещё работает");
}

TEST_F(StatusWindowTest, WindowDestroyedByAnotherClientDoesNotEndTheProcess) {
  StatusWindow window(true);
  ASSERT_TRUE(window.enabled());
  const unsigned long frame = std::stoul(tcl(window, "wm frame ."), nullptr, 16);
  // The toolkit then makes requests about a window that no longer exists.
  test::destroy_window(frame);
  // X reports errors later than the request that caused them, and Xlib's default handler ends the
  // process. Several calls follow so that such an error has a chance to arrive.
  window.set_status("x", "", 20);
  window.set_status("y");
  window.close();
  // Checked just after close(), because the test does not fix which earlier call notices the loss.
  EXPECT_FALSE(window.enabled());
}

// Run in a fresh process so that no earlier test has loaded Tcl already.
TEST(StatusWindowDisabled, NeverLoadsTheToolkit) {
  // The same test is both parent and child: the variable set for the spawned process selects this
  // branch.
  if (std::getenv("ORLAMO_DISABLED_WINDOW_CHILD")) {
    StatusWindow window(false);
    window.set_status("x", "y", 1);
    window.set_download_progress(1, 2);
    window.show_fatal("x");
    const bool answered = window.ask_update("t", "x", /*required=*/true).has_value();
    window.close();
    // With RTLD_NOLOAD the call gives a handle only if the library is already in the process, so
    // the check does not load it itself.
    const bool loaded = ::dlopen("libtcl8.6.so", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    // Leaves at once with the result as exit code, skipping the test framework's own ending; 0
    // means that all three conditions held.
    std::_Exit(window.enabled() || answered || loaded ? 1 : 0);
  }
  std::string self = "/proc/self/exe";
  // The filter limits the child to this one test, so no other window test can load Tcl there
  // first.
  std::string filter = "--gtest_filter=StatusWindowDisabled.NeverLoadsTheToolkit";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_text = {"ORLAMO_DISABLED_WINDOW_CHILD=1"};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  // The pointers are taken after env_text is complete, since a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so a crash fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orlamo
