// The question put to the user before an update, and its answer.
#pragma once

#include <string>

namespace orlamo {

class StatusWindow;

struct PromptTextParams {
  std::string remote_version;             // the release's version, may be empty
  std::string local_version;              // from the version file, may be empty
  bool required = false;
  std::string minimum_supported_version;  // may be empty
  std::string custom_message;             // the release's trimmed message, may be empty
};

// The Russian question text, or `custom_message` unchanged when it is not
// empty. Never fails.
std::string build_update_prompt_text(const PromptTextParams& params);

struct AskParams {
  StatusWindow* ui = nullptr;  // none: decide without asking
  bool required = false;
  std::string prompt_text;
};

// True to install the update now. Asks through the window's Yes/No box; with
// no usable window or no answer, a required update goes ahead and an optional
// one is declined. Blocks until the user answers.
bool ask_user_for_update(const AskParams& params);

}  // namespace orlamo
