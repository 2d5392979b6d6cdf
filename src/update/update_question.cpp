/*
 * Turns the facts of a found release into a question for the user and the reply into a yes-or-no
 * decision. The caller passes the text built by the first function to the second, with the same
 * required flag. That flag picks the wording and also stands in for the answer when none can be
 * had.
 */
#include "update/update_question.h"

#include <string_view>
#include <vector>

#include "ui/status_window.h"
#include "text/text.h"

namespace orlamo {

std::string build_update_prompt_text(const PromptTextParams& params) {
  if (!params.custom_message.empty()) return params.custom_message;
  std::vector<std::string> lines;
  if (params.required) {
    lines.emplace_back("Доступна новая версия ПО. Необходимо обновление.");
    if (!params.minimum_supported_version.empty()) {
      lines.push_back("Минимально допустимая версия: " + params.minimum_supported_version);
    }
    // An empty element becomes a blank line once the lines are joined.
    lines.emplace_back();
    lines.emplace_back("Нажмите 'Да', чтобы загрузить и установить обновление.");
    lines.emplace_back("Нажмите 'Нет', чтобы выйти из программы.");
  } else {
    lines.emplace_back("Доступна новая версия ПО.");
    lines.emplace_back();
    lines.emplace_back("Нажмите 'Да', чтобы обновить программу сейчас.");
    lines.emplace_back("Нажмите 'Нет', чтобы запустить текущую локальную версию.");
  }
  if (!params.remote_version.empty()) {
    lines.emplace_back();
    lines.push_back("Новая версия: " + params.remote_version);
  }
  if (!params.local_version.empty()) {
    lines.push_back("Текущая локальная версия: " + params.local_version);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return trim(text);
}

bool ask_user_for_update(const AskParams& params) {
  // The null test must come first, since enabled() is called through the pointer.
  if (params.ui == nullptr || !params.ui->enabled()) return params.required;
  const std::string_view title = params.required ? "Требуется обновление" : "Доступно обновление";
  const std::optional<bool> answer =
      params.ui->ask_update(title, params.prompt_text, /*required=*/params.required);
  // A box closed without an answer counts like no window: true for a required update, false for an
  // optional one.
  return answer.value_or(params.required);
}

}  // namespace orlamo
