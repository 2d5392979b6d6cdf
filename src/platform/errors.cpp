#include "platform/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "platform/system_codes.h"

namespace orlamo {

Error::Error(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

OSError::OSError(std::string message, std::optional<int> errno_value,
                 std::optional<int> winerror, std::source_location where)
    : ErrorKind(std::move(message), where), errno_(errno_value), winerror_(winerror) {}

OSError OSError::from_errno(int errno_value, std::string_view detail,
                            std::source_location where) {
  // For number 2 and detail "a.txt" this yields "[Errno 2] No such file or directory: 'a.txt'" on
  // Linux.
  std::string text = "[Errno " + std::to_string(errno_value) + "] " + std::strerror(errno_value);
  if (!detail.empty()) {
    text += ": '";
    text += detail;
    text += "'";
  }
  return OSError(std::move(text), errno_value, std::nullopt, where);
}

OSError OSError::from_error_code(const std::error_code& code, std::string_view detail,
                                 std::source_location where) {
  if (code.category() == std::system_category()) {
    return platform::system_code_error(code.value(), detail, where);
  }
  std::string text = "[Errno " + std::to_string(code.value()) + "] " + code.message();
  if (!detail.empty()) {
    text += ": '";
    text += detail;
    text += "'";
  }
  return OSError(std::move(text), code.value(), std::nullopt, where);
}

TimeoutError::TimeoutError(std::string message, std::source_location where)
    : ErrorKind(std::move(message), std::nullopt, std::nullopt, where) {}

namespace {

std::string reason_text(const URLError::Reason& reason) {
  if (const auto* text = std::get_if<std::string>(&reason)) return *text;
  const auto& error = std::get<ErrorPtr>(reason);
  return error ? error->message() : std::string();
}

std::optional<int> reason_errno(const URLError::Reason& reason) {
  if (const auto* error = std::get_if<ErrorPtr>(&reason)) {
    // The cast also matches kinds derived from OSError, and a null link casts to null, so it ends
    // in nullopt.
    if (const auto* os = dynamic_cast<const OSError*>(error->get())) return os->errno_value();
  }
  return std::nullopt;
}

}  // namespace

// The reason is copied, not moved, because the order in which arguments are evaluated is
// unspecified: a move could empty it before reason_text reads it.
URLError::URLError(Reason reason, std::source_location where)
    : URLError(reason_text(reason), Reason(reason), where) {}

// The base is initialised before reason_, so reason_errno reads the parameter before it is moved
// from.
URLError::URLError(std::string message, Reason reason, std::source_location where)
    : ErrorKind(std::move(message), reason_errno(reason), std::nullopt, where),
      reason_(std::move(reason)) {}

ErrorPtr URLError::reason_error() const {
  if (const auto* error = std::get_if<ErrorPtr>(&reason_)) return *error;
  return nullptr;
}

HTTPError::HTTPError(long status, std::string reason_phrase, std::source_location where)
    : ErrorKind("HTTP Error " + std::to_string(status) + ": " + reason_phrase,
                Reason(reason_phrase), where),
      status_(status) {}

MandatoryUpdateError::MandatoryUpdateError(std::string user_message, std::string state_result,
                                           std::source_location where)
    : ErrorKind(user_message.empty() ? std::string(kDefaultUserMessage) : std::move(user_message),
                where),
      state_result_(state_result.empty() ? std::string(kDefaultStateResult)
                                         : std::move(state_result)) {}

ForeignError::ForeignError(std::string kind_name, std::string message,
                           std::source_location where)
    : ErrorKind(std::move(message), where), kind_name_(std::move(kind_name)) {}

std::string kind_name_of(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Error*>(&error)) return std::string(ours->kind());
  int status = 0;
  const char* mangled = typeid(error).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // When demangling fails the raw name is used. The text is copied here because the malloc'ed
  // buffer is freed on the next line.
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // "std::filesystem::__cxx11::filesystem_error" reads better as "filesystem_error".
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

namespace {

// what() of a system error with the system's text in UTF-8: the library
// builds it from message(), which is in the one-byte code page on Windows.
std::string utf8_what(const std::system_error& error) {
  std::string text = error.what();
  if (error.code().category() != std::system_category()) return text;
  const std::string narrow = error.code().message();
  const std::size_t at = narrow.empty() ? std::string::npos : text.find(narrow);
  if (at != std::string::npos) {
    text.replace(at, narrow.size(), platform::system_code_text(error.code().value()));
  }
  return text;
}

}  // namespace

ErrorPtr capture_current_error() {
  try {
    throw;
  } catch (const Error& error) {
    return error.clone();
  } catch (const std::system_error& error) {
    return std::make_shared<ForeignError>(kind_name_of(error), utf8_what(error));
  } catch (const std::exception& error) {
    return std::make_shared<ForeignError>(kind_name_of(error), error.what());
  } catch (...) {
    return std::make_shared<ForeignError>("Exception", "unknown error");
  }
}

std::string format_error_trace(const Error& error) {
  // Oldest first: follow `cause`, else `context`, guarding against cycles.
  std::vector<const Error*> chain;
  for (const Error* current = &error; current != nullptr;) {
    bool seen = false;
    for (const Error* known : chain) seen = seen || known == current;
    if (seen) break;
    chain.push_back(current);
    const Error* next = current->cause() ? current->cause().get() : current->context().get();
    current = next;
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Error& e = **it;
    // Piece by piece: GCC 12 at -O3 reports a false overlap in `"literal" +
    // std::string` (its bug 105651).
    out += "Error trace:\n  raised at ";
    out += e.where().file_name();
    out += ':';
    out += std::to_string(e.where().line());
    out += " in ";
    out += e.where().function_name();
    out += '\n';
    out += e.kind();
    out += ": ";
    out += e.message();
    if (std::next(it) != chain.rend()) {
      const Error* newer = *std::next(it);
      out += newer->cause().get() == &e
                 ? "\n\nThe error above was the direct cause of the following error:\n\n"
                 : "\n\nWhile handling the error above, another error occurred:\n\n";
    }
  }
  return out;
}

}  // namespace orlamo
