/*
 * Tests the wording of the update question and the decision drawn from its answer. The text is
 * built from plain parameters and compared whole, line breaks included. The decision is tried
 * without a usable window, with a real Tk window whose box is answered by a key press, and with a
 * box that fails to open. When no answer can be had, a required update goes ahead and an optional
 * one is declined. The tests with a window need an X display, which is exported to the environment
 * before the window is made.
 */
#include "update/update_question.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/status_window.h"
#include "support/desktop_user.h"
#include "support/xvfb.h"

namespace orlamo {
namespace {

TEST(UpdatePromptText, LinesFollowTheUpdateKindAndVersions) {
  struct Case {
    const char* name;
    PromptTextParams params;
    std::string text;
  };
  // The cases pin down which lines depend on what. The minimum version appears for a required
  // update that has one, and is left out of an optional update even when given. The blank line
  // before the versions comes with the new version: with a local version alone, its line follows
  // the instructions directly. A custom message replaces everything, and its trailing line feed
  // and blank are kept.
  const Case cases[] = {
      {"required, all versions",
       {.remote_version = "2.1", .local_version = "1.5", .required = true,
        .minimum_supported_version = "2.0", .custom_message = ""},
       "Доступна новая версия ПО. Необходимо обновление.\n"
       "Минимально допустимая версия: 2.0\n"
       "\n"
       "Нажмите 'Да', чтобы загрузить и установить обновление.\n"
       "Нажмите 'Нет', чтобы выйти из программы.\n"
       "\n"
       "Новая версия: 2.1\n"
       "Текущая локальная версия: 1.5"},
      {"optional, no versions",
       {.remote_version = "", .local_version = "", .required = false,
        .minimum_supported_version = "", .custom_message = ""},
       "Доступна новая версия ПО.\n"
       "\n"
       "Нажмите 'Да', чтобы обновить программу сейчас.\n"
       "Нажмите 'Нет', чтобы запустить текущую локальную версию."},
      {"optional, local version only; minimum not shown",
       {.remote_version = "", .local_version = "1.5", .required = false,
        .minimum_supported_version = "2.0", .custom_message = ""},
       "Доступна новая версия ПО.\n"
       "\n"
       "Нажмите 'Да', чтобы обновить программу сейчас.\n"
       "Нажмите 'Нет', чтобы запустить текущую локальную версию.\n"
       "Текущая локальная версия: 1.5"},
      {"required, release version only",
       {.remote_version = "3.0", .local_version = "", .required = true,
        .minimum_supported_version = "", .custom_message = ""},
       "Доступна новая версия ПО. Необходимо обновление.\n"
       "\n"
       "Нажмите 'Да', чтобы загрузить и установить обновление.\n"
       "Нажмите 'Нет', чтобы выйти из программы.\n"
       "\n"
       "Новая версия: 3.0"},
      {"custom message is the whole text, untouched",
       {.remote_version = "2.1", .local_version = "1.5", .required = true,
        .minimum_supported_version = "2.0", .custom_message = "Обновите сейчас.\n "},
       "Обновите сейчас.\n "},
  };
  for (const Case& c : cases) {
    // The trace adds the case name to a failure, which otherwise would show just two long texts.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_update_prompt_text(c.params), c.text);
  }
}

TEST(AskUserForUpdate, WithoutAWindowRequiredGoesAheadOptionalIsDeclined) {
  StatusWindow disabled(false);
  // A missing window and a disabled one must behave alike. The cast gives both list elements the
  // same type; a bare nullptr would keep the list's type from being deduced.
  for (StatusWindow* ui : {static_cast<StatusWindow*>(nullptr), &disabled}) {
    EXPECT_TRUE(ask_user_for_update({.ui = ui, .required = true, .prompt_text = "x"}));
    EXPECT_FALSE(ask_user_for_update({.ui = ui, .required = false, .prompt_text = "x"}));
  }
}

class AskUserWithWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tk reads DISPLAY when it opens its window, so the export has to come first.
    test::process_display().export_to_environment();
    window_ = std::make_unique<StatusWindow>(true);
    // With a disabled window the answers would come from the windowless defaults and no box would
    // be tested, so the test stops here.
    ASSERT_TRUE(window_->enabled());
  }
  std::unique_ptr<StatusWindow> window_;
};

TEST_F(AskUserWithWindow, TheAnswerDecidesAndTheTitleFollowsRequired) {
  struct Case {
    bool required;
    const char* key;
    bool answer;
    const char* title;
  };
  // Each expected answer is the opposite of the default without a window: Escape refuses a
  // required update, Return accepts an optional one. A box that was silently bypassed would
  // therefore fail both cases.
  for (const Case& c : {Case{true, "Escape", false, "Требуется обновление"},
                        Case{false, "Return", true, "Доступно обновление"}}) {
    // Has to be in place before the question is asked, because the call returns only after the box
    // is answered.
    test::MessageBoxAnswerer person(c.key);
    EXPECT_EQ(ask_user_for_update(
                  {.ui = window_.get(), .required = c.required, .prompt_text = "Вопрос"}),
              c.answer);
    EXPECT_EQ(person.title(), c.title);
  }
}

// On X11, tk_messageBox is a script that calls ::tk::MessageBox, so redefining that procedure
// makes every later box in this window raise an error.
TEST_F(AskUserWithWindow, AFailedBoxCountsAsNoAnswer) {
  // The question is asked in Tk's own box.
  window_->eval_for_test("proc ::tk::MessageBox {args} {error {cannot show}}");
  EXPECT_TRUE(ask_user_for_update({.ui = window_.get(), .required = true, .prompt_text = "x"}));
  EXPECT_FALSE(
      ask_user_for_update({.ui = window_.get(), .required = false, .prompt_text = "x"}));
  // The script error stays confined to the question; the window remains usable afterwards.
  EXPECT_TRUE(window_->enabled());
}

}  // namespace
}  // namespace orlamo
